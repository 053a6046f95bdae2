// The Contribute tab's form: add a series from a link or fix a catalog series.
import { useEffect, useMemo, useRef, useState } from "react";
import { catalogState, findByTitle, idOf, normalizeTitle, type CatalogSeries } from "../catalog";
import { readRaw, writeRaw } from "../model/settings";
import { isFilled, shownVolumes, type Reference } from "./chapters";
import { KIND_POINTS, lookupLink, submitContribution, type ContributionItem } from "./contrib";
import { FieldEditors } from "./FieldEditors";
import {
  acceptedLink,
  changedCount,
  checkSubmit,
  correction,
  encodeFields,
  DRAFT_KEY,
  emptyValues,
  ERROR_ORDER,
  fillFromLookup,
  readDraft,
  valuesOf,
  worthKeeping,
  type FieldErrors,
  type Kind,
  type Values,
} from "./form";
import { sanitizeText } from "./text";
import { VolumeEditor, type VolumeEditorHandle } from "./VolumeEditor";

const DETAIL_KEYS = ["title", "altTitles", "author", "status", "chapters", "genres", "coverImage", "description"] as const;

interface Props {
  catalog: CatalogSeries[];
  known: string[];
  fix?: CatalogSeries | null;
  newTitle?: string;
  pending: number;
  max: number;
  onSent(item: ContributionItem): void;
}

export function ContribForm({ catalog, known, fix, newTitle, pending, max, onSent }: Props) {
  const start = useMemo(() => {
    if (fix) return { kind: "edit" as Kind, picked: fix, values: valuesOf(fix), link: "", note: "", draft: false };
    if (newTitle) return { kind: "new" as Kind, picked: null, values: { ...emptyValues(), title: newTitle }, link: "", note: "", draft: false };
    const d = readDraft(readRaw(DRAFT_KEY), catalog);
    if (d) {
      const picked = d.kind === "edit" ? (catalog.find((s) => idOf(s) === String(d.seriesId)) ?? null) : null;
      return { kind: d.kind, picked, values: d.values, link: d.link, note: d.note, draft: true };
    }
    return { kind: "new" as Kind, picked: null, values: emptyValues(), link: "", note: "", draft: false };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the opening values are read once, when the form opens
  }, []);
  const [kind, setKind] = useState<Kind>(start.kind);
  const [picked, setPicked] = useState<CatalogSeries | null>(start.picked);
  const [values, setValuesRaw] = useState<Values>(start.values);
  const [link, setLink] = useState(start.link);
  const [note, setNote] = useState(start.note);
  const [draftBanner, setDraftBanner] = useState(start.draft);
  const [editors, setEditors] = useState(!!fix || !!newTitle || start.draft);
  const [details, setDetails] = useState(!!newTitle || (start.draft && start.kind === "new"));
  const [errors, setErrors] = useState<FieldErrors>({});
  const [general, setGeneral] = useState("");
  const [reading, setReading] = useState(false);
  const [sending, setSending] = useState(false);
  const [lookup, setLookup] = useState<{ source: string; filled: string[]; volumes: number; fields: Record<string, unknown> } | null>(null);
  const [focusSignal, setFocusSignal] = useState(0);
  const [query, setQuery] = useState("");
  const root = useRef<HTMLFormElement>(null);
  const volumeEditor = useRef<VolumeEditorHandle>(null);
  const base = useMemo(() => (picked ? valuesOf(picked) : null), [picked]);

  // no errors stays the same object, so what shows them need not redraw
  const clearErrors = () => setErrors((e) => (Object.keys(e).length ? {} : e));
  const setValues = (v: Values) => {
    setValuesRaw(v);
    clearErrors();
  };

  // A picked series without its plan gets it.
  useEffect(() => {
    if (!picked || picked.volumePlan?.length) return;
    let live = true;
    void catalogState()
      .ensurePlan(picked)
      .then((s) => {
        if (live && s !== picked && s.volumePlan?.length) {
          setPicked(s);
          setValuesRaw((v) => (changedCount(v, valuesOf(picked)) ? v : valuesOf(s)));
        }
      });
    return () => {
      live = false;
    };
  }, [picked]);

  // The draft is written once the keystroke has painted, with the latest
  // values; leaving the form or the page writes a pending one at once.
  const draft = useRef<{ write(): void; due: boolean }>({ write() {}, due: false });
  useEffect(() => {
    draft.current.write = () => {
      draft.current.due = false;
      if (worthKeeping(kind, values, link, note, base))
        writeRaw(DRAFT_KEY, JSON.stringify({ kind, seriesId: picked ? idOf(picked) : null, values, link, note, at: Date.now() }));
      else writeRaw(DRAFT_KEY, null);
    };
    if (draft.current.due) return;
    draft.current.due = true;
    requestAnimationFrame(() => setTimeout(() => draft.current.due && draft.current.write(), 0));
  }, [kind, values, link, note, base, picked]);
  useEffect(() => {
    const d = draft.current;
    const flush = () => d.due && d.write();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, []);

  const reset = (k: Kind, keepNote: boolean) => {
    setKind(k);
    setPicked(null);
    setValuesRaw(emptyValues());
    setLink("");
    setLookup(null);
    setErrors({});
    setGeneral("");
    setEditors(false);
    setDetails(false);
    if (!keepNote) setNote("");
  };

  const pick = async (s: CatalogSeries) => {
    const full = await catalogState()
      .ensurePlan(s)
      .catch(() => s);
    setKind("edit");
    setPicked(full);
    setValuesRaw(valuesOf(full));
    setErrors({});
    setLookup(null);
    setEditors(true);
    setQuery("");
  };

  const read = async (url = link) => {
    if (!acceptedLink(url) || reading) return;
    setReading(true);
    setGeneral("");
    try {
      const r = await lookupLink(url.trim());
      const { values: next, filled } = fillFromLookup(kind, values, r.fields);
      setValues(next);
      setLookup({ source: r.source, filled, volumes: r.fields.volumes ?? 0, fields: r.fields as Record<string, unknown> });
      setEditors(true);
      setFocusSignal((n) => n + 1);
    } catch (e) {
      setGeneral((e as Error).message || "Couldn't read that link.");
    } finally {
      setReading(false);
    }
  };

  const reference: Reference | null = lookup && lookup.volumes > 0 ? { site: lookup.source, volumes: lookup.volumes } : null;

  const dup = useMemo(() => {
    if (kind !== "new") return null;
    for (const t of [values.title, ...values.altTitles.split("\n")]) {
      if (t.trim().length < 2) continue;
      const hit = findByTitle(t, catalog);
      if (hit) return hit;
    }
    return null;
  }, [kind, values.title, values.altTitles, catalog]);

  const offers = useMemo(() => {
    const q = normalizeTitle(query);
    if (q.length < 2) return [];
    return catalog
      .filter((s) => [s.title, s.titleRomaji, ...(s.altTitles ?? [])].some((t) => typeof t === "string" && normalizeTitle(t).includes(q)))
      .slice(0, 8);
  }, [query, catalog]);

  const submit = async () => {
    const check = checkSubmit(kind, values, link, picked, base);
    setGeneral(check.general);
    if (check.general) return;
    if (Object.keys(check.errors).length) {
      setErrors(check.errors);
      setEditors(true);
      if (check.errors.title) setDetails(true);
      const first = ERROR_ORDER.find((k) => check.errors[k]);
      const before = document.activeElement;
      requestAnimationFrame(() => {
        if (document.activeElement !== before) return;
        const smooth = !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
        if (first === "volumePlan") {
          // the volume's cell may be out of the page until shown
          const n = Array.from({ length: shownVolumes(values.volumes, values.volumePlan) }, (_, i) => i + 1);
          const bad = n.find((i) => isFilled(values.volumePlan[i]) && check.errors.volumePlan?.startsWith(`Volume ${i}:`)) ?? n.find((i) => !isFilled(values.volumePlan[i]));
          if (bad !== undefined) volumeEditor.current?.showVolume(bad, smooth);
          return;
        }
        const el = root.current?.querySelector<HTMLElement>(`[data-field="${first}"]`) ?? null;
        el?.scrollIntoView?.({ block: "center", behavior: smooth ? "smooth" : "auto" });
        el?.focus();
      });
      return;
    }
    setSending(true);
    try {
      const item = await submitContribution({
        kind,
        seriesId: kind === "edit" && picked ? idOf(picked) : null,
        seriesTitle: kind === "edit" && picked ? (picked.title ?? null) : null,
        fields: kind === "edit" && base ? correction(values, base) : encodeFields(values),
        link: link.trim() || null,
        note: note.trim() || null,
      });
      writeRaw(DRAFT_KEY, null);
      reset(kind, false);
      onSent(item);
    } catch (e) {
      setGeneral((e as Error).message || "Something went wrong. Try again.");
    } finally {
      setSending(false);
    }
  };

  const shown = shownVolumes(values.volumes, values.volumePlan);
  const filledVols = Array.from({ length: shown }, (_, i) => i + 1).filter((n) => isFilled(values.volumePlan[n])).length;
  const atLimit = pending >= max;
  const changes = base ? changedCount(values, base) : 0;
  const detailsFilled = DETAIL_KEYS.filter((k) => values[k].trim()).length;

  // The details redraw only when a detail changes, not on each key in the
  // volume editor; an edit there takes the current values, not these.
  const detailValues = DETAIL_KEYS.map((k) => values[k]);
  const detailsSection = useMemo(
    () => (
      <details className="contrib-details" open={details} onToggle={(e) => setDetails((e.target as HTMLDetailsElement).open)}>
        <summary>
          Series details{" "}
          <span className="contrib-dim">
            {errors.title ? "Title missing" : kind === "edit" ? `${changes} changed` : detailsFilled ? `${detailsFilled} of 8 filled` : "Title, author, status, genres…"}
          </span>
        </summary>
        <FieldEditors
          keys={[...DETAIL_KEYS]}
          values={values}
          onChange={(v) => {
            setValuesRaw((cur) => {
              const next = { ...cur };
              for (const k of DETAIL_KEYS) next[k] = v[k];
              return next;
            });
            clearErrors();
          }}
          baseline={base}
          errors={errors}
          known={known}
          placeholders={kind === "new" ? { title: "e.g. Vinland Saga", coverImage: "https://…" } : {}}
          afterTitle={dup && details ? <Duplicate dup={dup} onFix={() => void pick(dup)} /> : null}
        />
      </details>
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `values` only for its details, listed one by one
    [details, errors, kind, changes, detailsFilled, base, known, dup, ...detailValues],
  );

  return (
    <form
      ref={root}
      className="contrib-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="contrib-kinds" role="group" aria-label="Contribution type">
        <button type="button" aria-pressed={kind === "new"} onClick={() => kind !== "new" && reset("new", true)}>
          Add a series <span className="contrib-pts">+10</span>
        </button>
        <button type="button" aria-pressed={kind === "edit"} onClick={() => kind !== "edit" && reset("edit", true)}>
          Fix a series <span className="contrib-pts">+3</span>
        </button>
      </div>
      {draftBanner && (
        <div className="contrib-banner">
          Picked up where you left off.{" "}
          <button
            type="button"
            onClick={() => {
              writeRaw(DRAFT_KEY, null);
              reset(kind, false);
              setDraftBanner(false);
            }}
          >
            Discard draft
          </button>
        </div>
      )}
      {kind === "edit" &&
        (picked ? (
          <div className="contrib-picked">
            {picked.coverImage && <img src={picked.coverImage} alt="" />}
            <div>
              <b>{picked.title}</b>
              <div className="contrib-dim">{picked.author || "Unknown author"}</div>
            </div>
            <button type="button" onClick={() => reset("edit", true)}>
              Change
            </button>
          </div>
        ) : (
          <div className="contrib-search" data-field="series" tabIndex={-1}>
            <input
              aria-label="Series to correct"
              placeholder="Search the catalog for the series to fix…"
              value={query}
              onChange={(e) => setQuery(sanitizeText(e.target.value))}
            />
            {errors.series && <div className="contrib-err">{errors.series}</div>}
            {offers.map((s) => (
              <button type="button" key={idOf(s)} className="contrib-offer" onClick={() => void pick(s)}>
                {s.coverImage && <img src={s.coverImage} alt="" />} {s.title}
                {s.author ? ` · ${s.author}` : ""}
              </button>
            ))}
            {normalizeTitle(query).length >= 2 && !offers.length && <div className="contrib-dim">Not in the catalog. Add it as a new series instead.</div>}
          </div>
        ))}
      {(kind === "new" || picked) && (
        <div className="contrib-link">
          {kind === "new" && (
            <>
              <h3>Paste the series' link</h3>
              <p className="contrib-dim">From AniList or MangaDex. The title, author, cover, volumes and chapters fill in for you.</p>
            </>
          )}
          <div className="contrib-link-row">
            <input
              data-field="link"
              aria-label="Source link"
              className={kind === "new" ? "large" : ""}
              placeholder={kind === "new" ? "https://anilist.co/manga/… or https://mangadex.org/title/…" : "AniList or MangaDex link (optional)"}
              value={link}
              maxLength={500}
              onChange={(e) => {
                setLink(sanitizeText(e.target.value, false, 500));
                setErrors({});
              }}
              onPaste={(e) => {
                const t = sanitizeText(e.clipboardData.getData("text"), false, 500);
                if (acceptedLink(t)) {
                  e.preventDefault();
                  setLink(t);
                  void read(t);
                }
              }}
            />
            <button type="button" title="Read the title, author, volumes and more from the link" disabled={!acceptedLink(link) || reading} onClick={() => void read()}>
              {reading ? "Reading…" : "Fill from link"}
            </button>
          </div>
          {errors.link && <div className="contrib-err">{errors.link}</div>}
          {kind === "edit" && lookup && (
            <div className="contrib-dim">
              {lookup.filled.length ? `Filled ${lookup.filled.join(", ")} from ${lookup.source}. The changes are marked below.` : `${lookup.source} has nothing new for this series.`}
            </div>
          )}
          {kind === "new" && lookup && (
            <div className="contrib-found">
              <div className="contrib-dim">Found on {lookup.source}</div>
              {values.coverImage.startsWith("https://") && <img src={values.coverImage} alt="" />}
              <b>{values.title || "Untitled"}</b>
              <div>{values.author || "Unknown author"}</div>
              <div className="contrib-dim">{[values.status, values.volumes && `${values.volumes} vol.`, values.chapters && `${values.chapters} ch.`].filter(Boolean).join(" · ")}</div>
            </div>
          )}
          {dup && !details && <Duplicate dup={dup} onFix={() => void pick(dup)} />}
          {kind === "new" && !lookup && !editors && (
            <button
              type="button"
              className="contrib-link-btn"
              onClick={() => {
                setEditors(true);
                setDetails(true);
              }}
            >
              No link? Fill it in by hand
            </button>
          )}
        </div>
      )}
      {editors && (kind === "new" || picked) && (
        <>
          <VolumeEditor
            ref={volumeEditor}
            values={values}
            onChange={(v) => setValues({ ...values, ...v })}
            baseline={base?.volumePlan ?? null}
            errors={errors}
            required={kind === "new"}
            reference={reference}
            focusSignal={focusSignal}
          />
          {detailsSection}
          <label className="contrib-note">
            Note for the reviewer (optional) <span className="contrib-dim">{note.length}/500</span>
            <input
              value={note}
              maxLength={500}
              placeholder="Anything that helps the review, e.g. where the numbers come from"
              onChange={(e) => setNote(sanitizeText(e.target.value, false, 500))}
            />
          </label>
        </>
      )}
      <footer className="contrib-footer">
        {general && <div className="contrib-err">{general}</div>}
        {atLimit && (
          <div className="contrib-err">
            You have {pending} of {max} contributions in review. Once some are reviewed you can send more.
          </div>
        )}
        <span className="contrib-dim">
          {kind === "edit" && picked ? (
            changes ? (
              `${changes} ${changes === 1 ? "field" : "fields"} changed`
            ) : (
              "Nothing changed yet"
            )
          ) : (
            <>
              {shown > 0 && <span className={filledVols === shown ? "contrib-green" : ""}>{`${filledVols} of ${shown} volumes · `}</span>}
              {`+${KIND_POINTS[kind]} pts if approved`}
            </>
          )}
          {pending > 0 && !atLimit ? ` · ${pending} of ${max} in review` : ""}
        </span>
        <button type="submit" className="primary" disabled={sending || atLimit}>
          {sending ? "Sending…" : "Send for review"}
        </button>
      </footer>
    </form>
  );
}

function Duplicate({ dup, onFix }: { dup: CatalogSeries; onFix(): void }) {
  return (
    <div className="contrib-banner">
      <b>{dup.title}</b> is already in the catalog.{" "}
      <button type="button" onClick={onFix}>
        Fix it instead
      </button>
    </div>
  );
}
