// How one source compares with the plan: incomplete volumes with other
// sources that have them, renumbered chapters, and chapters the plan lacks.
import { useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import "./sources.css";
import type { SourceInfo } from "../model/suwayomi";
import { shownName } from "./matching";
import {
  assignChapter,
  chapterList,
  compareWithPlan,
  fmtNum,
  ignoreChapters,
  numberedDifferently,
  seriesKey,
  setVolumeSource,
  volLabel,
  volumeSourcesOf,
  type CatalogSeries,
  type PlanVol,
} from "./plans";
import { currentPlan, usePlanChanges, type Probe } from "./useSourceChecks";

export interface CheckedSource {
  src: SourceInfo;
  probe: Probe | undefined;
}

type Found = Extract<Probe, { state: "found" }>;
const foundOf = (p: Probe | undefined): Found | null => (p && p.state === "found" ? p : null);

function covers(p: Found, v: PlanVol): boolean {
  const have = new Set(p.entries.nums);
  return p.entries.byVolume ? have.has(v.n) : v.chapters.every((c) => have.has(c));
}

const choiceOf = (src: SourceInfo, p: Found) => ({ sourceId: String(src.id), sourceName: shownName(src), mangaId: p.hit.mangaId, matchTitle: p.hit.matchTitle });

// The volume to offer for a loose chapter: the one holding the nearest
// lower planned chapter, else the first.
function nearestVolume(plan: readonly PlanVol[], c: number): number {
  let best: { n: number; ch: number } | null = null;
  for (const v of plan) for (const x of v.chapters) if (x < c && (!best || x > best.ch)) best = { n: v.n, ch: x };
  return best?.n ?? plan[0]?.n ?? 1;
}

export function CompareDialog({
  series,
  source,
  others,
  onClose,
  onUse,
}: {
  series: CatalogSeries;
  source: CheckedSource;
  others: readonly CheckedSource[];
  onClose: () => void;
  onUse?: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  usePlanChanges();
  const [allVols, setAllVols] = useState(false);
  const [allAdds, setAllAdds] = useState(false);
  const [adding, setAdding] = useState(false);
  const [openMissing, setOpenMissing] = useState<number | null>(null);
  const [targets, setTargets] = useState<Record<string, number>>({});
  const found = foundOf(source.probe);
  if (!found) return null;
  const id = seriesKey(series);
  const plan = currentPlan(series);
  const cmp = compareWithPlan(found.entries, plan);
  const renumbered = numberedDifferently(cmp);
  const have = new Set(found.entries.nums);
  const picks = volumeSourcesOf(id);
  const alternatives = others.filter((o) => String(o.src.id) !== String(source.src.id) && foundOf(o.probe));
  const name = shownName(source.src);

  const incomplete = plan
    .map((v) => ({ v, missing: found.entries.byVolume ? (have.has(v.n) ? [] : [...v.chapters]) : v.chapters.filter((c) => !have.has(c)) }))
    .filter((x) => x.missing.length);
  const picked = incomplete.filter((x) => picks[fmtNum(x.v.n)]);
  const open = incomplete.filter((x) => !picks[fmtNum(x.v.n)]);
  const whole = open.filter((x) => x.missing.length === x.v.chapters.length);
  const partial = open.filter((x) => x.missing.length < x.v.chapters.length);
  const complete = plan.length - incomplete.length;
  const altFor = (v: PlanVol) => alternatives.find((o) => covers(foundOf(o.probe)!, v));
  const allFrom = whole.length > 1 ? alternatives.find((o) => whole.every((x) => covers(foundOf(o.probe)!, x.v))) : undefined;
  const anyAlt = open.some((x) => altFor(x.v));

  const top = Math.max(0, ...plan.flatMap((v) => v.chapters));
  const extraBelow = renumbered ? [] : cmp.extra.filter((c) => c < top);
  const extraAbove = cmp.extra.filter((c) => c > top);
  const newVol = Math.max(0, ...plan.map((v) => v.n)) + 1;
  const shownVols = allVols ? incomplete : incomplete.slice(0, 5);
  const shownAdds = allAdds ? extraBelow : extraBelow.slice(0, 8);

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="modal compare-dialog house-controls" role="dialog" aria-modal="true" aria-labelledby="compare-title" onKeyDown={(e) => e.key === "Escape" && onClose()}>
        <h2 id="compare-title">{name}</h2>
        <p className="compare-summary">
          {incomplete.length
            ? `${complete} of ${plan.length} ${plan.length === 1 ? "volume" : "volumes"} complete here${partial.length ? ` · ${partial.length} incomplete` : ""}${whole.length ? ` · ${whole.length} not here at all` : ""}${picked.length ? ` · ${picked.length} from another source` : ""}.`
            : "Every volume in the plan is complete here."}
          {found.entries.byVolume && " This source lists the series as whole volumes, not chapters. Each one downloads as that volume."}
        </p>
        {renumbered && (
          <div className="compare-renumbered">
            <strong>Numbered differently.</strong>{" "}
            {renumbered.kind === "plan-split"
              ? `The plan splits chapters into parts (ch. ${renumbered.planExample}) but this source lists them whole (ch. ${renumbered.sourceExample}).`
              : `This source splits chapters into parts (ch. ${renumbered.sourceExample}) but the plan lists them whole (ch. ${renumbered.planExample}).`}{" "}
            So most of the “missing” chapters are probably here under another number. Volumes from this source would still come out incomplete, so pick a source that matches the plan, or report the plan with Suggest fix.
          </div>
        )}
        {incomplete.length > 0 && (
          <ul className="compare-volumes">
            {shownVols.map(({ v, missing }) => {
              const pick = picks[fmtNum(v.n)];
              if (pick) {
                return (
                  <li key={v.n}>
                    {volLabel(v.n)} · From {pick.sourceName || "another source"}{" "}
                    <button type="button" className="link" onClick={() => setVolumeSource(id, [v.n], null)}>
                      Undo
                    </button>
                  </li>
                );
              }
              const alt = altFor(v);
              const all = missing.length === v.chapters.length;
              return (
                <li key={v.n}>
                  {volLabel(v.n)} ·{" "}
                  <button type="button" className="link" onClick={() => setOpenMissing(openMissing === v.n ? null : v.n)}>
                    {all ? "Not on this source" : `${missing.length} of ${v.chapters.length} chapters missing`}
                  </button>
                  {alt && (
                    <button
                      type="button"
                      className="btn small"
                      title={`Download ${volLabel(v.n)} from ${shownName(alt.src)}, into the same series folder`}
                      onClick={() => setVolumeSource(id, [v.n], choiceOf(alt.src, foundOf(alt.probe)!))}
                    >
                      Get from {shownName(alt.src)}
                    </button>
                  )}
                  {!all && !renumbered && (
                    <button type="button" className="btn small" title={`Leave these chapters out of the plan, so ${volLabel(v.n)} counts as complete without them`} onClick={() => ignoreChapters(id, missing)}>
                      Ignore
                    </button>
                  )}
                  {openMissing === v.n && <div className="dim">Missing ch. {chapterList(missing)}</div>}
                </li>
              );
            })}
          </ul>
        )}
        {incomplete.length > 5 && (
          <button type="button" className="link" onClick={() => setAllVols(!allVols)}>
            {allVols ? "Show less" : `Show all ${incomplete.length} volumes`}
          </button>
        )}
        {allFrom && (
          <button
            type="button"
            className="btn"
            onClick={() =>
              setVolumeSource(
                id,
                whole.map((x) => x.v.n),
                choiceOf(allFrom.src, foundOf(allFrom.probe)!),
              )
            }
          >
            Get all {whole.length} missing volumes from {shownName(allFrom.src)}
          </button>
        )}
        {(whole.length > 0 || partial.length > 0) && (
          <p className="dim">
            {whole.length > 0 && `${whole.length === 1 ? "A volume" : "Volumes"} not on this source won't be downloaded${anyAlt ? " unless you get them from another source" : ""}. `}
            {partial.length > 0 && "Incomplete ones are packed with what's there."}
          </p>
        )}
        {extraBelow.length > 0 && (
          <div className="compare-extra">
            <strong>Not in the plan · {extraBelow.length}</strong>{" "}
            <span>
              ch. {chapterList(allAdds ? extraBelow : extraBelow.slice(0, 12))}
              {!allAdds && extraBelow.length > 12 ? ` and ${extraBelow.length - 12} more` : ""}. They aren&apos;t packed into a volume unless you add them to one; you can also grab them loose from the Chapters tab.
            </span>{" "}
            <button type="button" className="link" onClick={() => setAdding(!adding)}>
              Add to a volume…
            </button>
            {adding && (
              <ul>
                {shownAdds.map((c) => {
                  const to = targets[fmtNum(c)] ?? nearestVolume(plan, c);
                  return (
                    <li key={c}>
                      ch. {fmtNum(c)} add to{" "}
                      <select aria-label={`Volume for ch. ${fmtNum(c)}`} value={to} onChange={(e) => setTargets({ ...targets, [fmtNum(c)]: Number(e.target.value) })}>
                        {plan.map((v) => (
                          <option key={v.n} value={v.n}>
                            {volLabel(v.n)}
                          </option>
                        ))}
                        <option value={newVol}>New {volLabel(newVol)}</option>
                      </select>{" "}
                      <button type="button" className="btn small" onClick={() => assignChapter(id, c, to)}>
                        Add
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
            {adding && extraBelow.length > 8 && (
              <button type="button" className="link" onClick={() => setAllAdds(!allAdds)}>
                {allAdds ? "Show less" : `Show all ${extraBelow.length} chapters`}
              </button>
            )}
          </div>
        )}
        {extraAbove.length > 0 && (
          <p className="compare-extra">
            <strong>Newer than the plan · {extraAbove.length}</strong> ch. {chapterList(extraAbove)}. Not in a volume yet; grab them loose from the Chapters tab, or let auto-download pick them up.
          </p>
        )}
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
          {onUse && (
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                onUse();
                onClose();
              }}
            >
              Use this source
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
