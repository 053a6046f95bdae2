// "Edit volume plan": one row of chapters per volume, saved as the user's
// own plan changes and optionally sent to the catalog's reviewers.
import { plural } from "../components/plural";
import { useEffect, useMemo, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import "./sources.css";
import { checkRows, planSuggestions, rowsPlan, rowText, samePlan, suggestRanges, type EditorRow } from "./planEditor";
import { chapterList, savePlan, seriesKey, volLabel, withPlanChanges, type CatalogSeries, type PlanVol } from "./plans";

const POINTS = 3;

// The plan's rows plus an empty one per volume announced beyond it.
function planRows(plan: readonly PlanVol[], pending: readonly { n: number }[]): EditorRow[] {
  const top = Math.max(0, ...plan.map((v) => v.n));
  const rows: EditorRow[] = plan.map((v) => ({ n: v.n, text: rowText(v.chapters), announced: false }));
  for (const p of pending) if (p.n > top && !rows.some((r) => r.n === p.n)) rows.push({ n: p.n, text: "", announced: true });
  return rows.sort((a, b) => a.n - b.n);
}

// `focusVolume`: the row the dialog opens at (an announced volume's "Add").
export function PlanEditor({ series, onClose, focusVolume }: { series: CatalogSeries; onClose: () => void; focusVolume?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  const id = seriesKey(series);
  const catalog = useMemo(() => series.catalogPlan ?? series.volumePlan ?? [], [series]);
  const opened = useMemo(() => planRows(withPlanChanges(series).volumePlan ?? [], series.pendingVolumes ?? []), [series]);
  const [rows, setRows] = useState<EditorRow[]>(opened);
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState("");
  const inputs = useRef<(HTMLInputElement | null)[]>([]);
  const focusNext = useRef<number | null>(null);
  // after the dialog took the focus, so closing it still returns it to the opener
  useEffect(() => {
    const at = focusVolume === undefined ? -1 : opened.findIndex((r) => r.n === focusVolume);
    const input = at >= 0 ? inputs.current[at] : null;
    if (!input) return;
    input.focus();
    input.scrollIntoView?.({ block: "center" });
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, when it opens

  const openedPlan = useMemo(() => rowsPlan(opened), [opened]);
  const planTop = Math.max(0, ...catalog.flatMap((v) => v.chapters));
  const beyond = useMemo(() => (series.newChapters ?? []).filter((c) => Number.isFinite(c) && c > planTop), [series, planTop]);
  const suggestions = useMemo(() => suggestRanges(openedPlan, series.pendingVolumes ?? [], beyond.length ? Math.max(...beyond) : null), [openedPlan, series, beyond]);
  const { checks, valid } = checkRows(rows, catalog);
  const plan = rowsPlan(rows);
  const fromCatalog = !samePlan(plan, catalog);
  const changedSinceOpen = !samePlan(plan, openedPlan);
  const chapterCount = plan.reduce((k, v) => k + v.chapters.length, 0);
  const announced = rows.some((r) => r.announced);

  const setText = (i: number, text: string) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, text } : r)));
  const addVolume = () => {
    focusNext.current = rows.length;
    setRows((rs) => [...rs, { n: Math.max(0, ...rs.map((r) => r.n)) + 1, text: "", announced: false }]);
  };
  const removeLast = () => setRows((rs) => rs.slice(0, -1));

  const saveForMe = () => {
    savePlan(id, catalog, plan);
    onClose();
  };
  const saveAndSuggest = async () => {
    setSending(true);
    setError("");
    try {
      const fields: { volumePlan: typeof plan; volumes?: number } = { volumePlan: plan };
      if (plan.length !== (series.vols ?? catalog.length)) fields.volumes = plan.length;
      await planSuggestions.send({ kind: "edit", seriesId: id, title: series.title, fields, ...(note.trim() ? { note: note.trim().slice(0, 500) } : {}) });
      savePlan(id, catalog, plan);
      setSent(true);
    } catch (e) {
      setError((e instanceof Error && e.message) || "Couldn't send it. Try again.");
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="modal plan-editor" role="dialog" aria-modal="true" aria-labelledby="plan-editor-title" onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <h2 id="plan-editor-title">Edit volume plan</h2>
        <div className="modal-eyebrow">
          {plan.length} {plural(plan.length, "volume")} · {chapterCount} {plural(chapterCount, "chapter")}
        </div>
        {sent ? (
          <>
            <p className="modal-body">Sent for review. +{POINTS} pts if it&apos;s approved.</p>
            <div className="modal-buttons">
              <button type="button" className="btn primary" onClick={onClose}>
                Done
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="modal-body">
              {series.unverified ? "These ranges haven't been checked yet. " : ""}
              {announced ? "Fill in the chapters of the new volumes, or fix any chapter that's in the wrong volume. " : "Fix any chapter that's in the wrong volume. "}
              <b>Save for me</b> keeps it for your downloads; <b>Save &amp; suggest</b> also sends it to Varnel to review.
            </p>
            <div className="plan-rows">
              {rows.map((r, i) => {
                const c = checks[i];
                const s = r.announced && !r.text.trim() ? suggestions.get(r.n) : undefined;
                const placeholder = r.announced && !r.text.trim() ? (s ? `Suggested: ${s.start}-${s.end}` : "No range yet") : "e.g. 1-7, 7.5";
                const canRemove = i === rows.length - 1 && rows.length > 1 && !r.announced;
                return (
                  <div className="plan-row" key={r.n}>
                    <label>
                      <span className="plan-row-label">{volLabel(r.n)}</span>
                      <input
                        ref={(el) => {
                          inputs.current[i] = el;
                          if (el && focusNext.current === i) {
                            focusNext.current = null;
                            el.focus();
                          }
                        }}
                        value={r.text}
                        maxLength={400}
                        placeholder={placeholder}
                        aria-invalid={!!c.message}
                        onChange={(e) => setText(i, e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") {
                            e.preventDefault();
                            inputs.current[i + 1]?.focus();
                          }
                        }}
                      />
                    </label>
                    {canRemove && (
                      <button type="button" className="btn ghost" aria-label={`Remove ${volLabel(r.n)}`} onClick={removeLast}>
                        ×
                      </button>
                    )}
                    {c.message && (
                      <div className="plan-row-message" role="alert">
                        {c.message}
                      </div>
                    )}
                    {!c.message && c.note && <div className="plan-row-note">{c.note}</div>}
                    {s && (
                      <div className="plan-row-suggest">
                        Suggested from the volumes before it.{" "}
                        <button type="button" className="btn small" onClick={() => setText(i, `${s.start}-${s.end}`)}>
                          Use {s.start}-{s.end}
                        </button>
                      </div>
                    )}
                  </div>
                );
              })}
            </div>
            {beyond.length > 0 && <p className="plan-beyond">Not in a volume yet: Ch. {chapterList(beyond)}</p>}
            <div className="plan-tools">
              <button type="button" className="btn" onClick={addVolume}>
                Add volume
              </button>
              {fromCatalog && (
                <button type="button" className="btn ghost" onClick={() => setRows(planRows(catalog, series.pendingVolumes ?? []))}>
                  Back to the catalog plan
                </button>
              )}
            </div>
            <label className="plan-note">
              <span>
                Note for the reviewers <small>(optional, sent with Save &amp; suggest)</small>
              </span>
              <textarea value={note} maxLength={500} placeholder="Where you checked it, e.g. the volume's table of contents" onChange={(e) => setNote(e.target.value)} />
            </label>
            {error && (
              <p className="plan-error" role="alert">
                {error}
              </p>
            )}
            <div className="modal-buttons">
              <button type="button" className="btn" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="btn" disabled={!valid || !changedSinceOpen} onClick={saveForMe}>
                Save for me
              </button>
              <button type="button" className="btn primary" disabled={!valid || !fromCatalog || sending} onClick={() => void saveAndSuggest()}>
                Save &amp; suggest
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

