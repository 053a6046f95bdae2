// The tracking sheet of one series: a tab per active site with the site's
// entry (status, score, chapters, volumes, dates), adding and removing it,
// and changing or stopping the match.
import { useCallback, useEffect, useRef, useState } from "react";
import { useModalFocus } from "../components/modal";
import type { ReadingStatus, PublicationStatus, Patch, SiteId, TrackerClient, TrackerDate, TrackerEntry, TrackerMedia, TrackerUser } from "./contract";
import { formatTrackerDate, STATUS_LABELS, STATUS_WORDS } from "./contract";
import { trackingStore, useTracking } from "./instance";
import type { LibrarySeries, TrackingStore } from "./store";
import { TrackerMark } from "./TrackerMark";
import { TrackerMatchDialog } from "./TrackerMatchDialog";
import "./tracking.css";

export const PUBLICATION_LABELS: Record<Exclude<PublicationStatus, "">, string> = {
  releasing: "Releasing",
  finished: "Finished",
  upcoming: "Not yet released",
  cancelled: "Cancelled",
  hiatus: "On hiatus",
};

// The score picker's options: 0 to 100 by the site's step (MangaBaka: the
// user's rating steps when larger).
export function scoreOptions(client: Pick<TrackerClient, "id" | "scoreStep">, user?: TrackerUser | null): number[] {
  const steps = client.id === "mangabaka" ? (user?.ratingSteps ?? 0) : 0;
  const step = Math.max(1, steps > client.scoreStep ? steps : client.scoreStep);
  const out: number[] = [];
  for (let s = 0; s <= 100; s += step) out.push(s);
  return out;
}

export function scoreLabel(s: number): string {
  if (!s) return "No score";
  return `${s % 10 ? (s / 10).toFixed(1) : s / 10} / 10`;
}

// The option nearest to a score, the lower one on a tie.
export function nearestOption(options: readonly number[], score: number): number {
  let best = options[0] ?? 0;
  for (const o of options) if (Math.abs(o - score) < Math.abs(best - score)) best = o;
  return best;
}

export function today(now = new Date()): TrackerDate {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

// The patch of choosing a status: completing fills the finish date and
// raises progress to the site's totals; reading or completing fills a
// missing start date.
export function statusPatch(status: ReadingStatus, entry: TrackerEntry | null, media: TrackerMedia, fields: { volumes: boolean }, day: TrackerDate = today()): Patch {
  const patch: Patch = { status };
  if (status === "completed") {
    if (!entry?.completedAt) patch.completedAt = day;
    if (media.chapters > 0 && media.chapters > (entry?.progress ?? 0)) patch.progress = media.chapters;
    if (fields.volumes && media.volumes > 0 && media.volumes > (entry?.volumes ?? 0)) patch.volumes = media.volumes;
  }
  if ((status === "reading" || status === "completed") && !entry?.startedAt?.year) patch.startedAt = day;
  return patch;
}

// The series menu's "Tracking" entry and its second line.
export function trackingMenuLine(store: Pick<TrackingStore, "activeSites">): string {
  const names = store.activeSites().map((c) => c.name);
  if (!names.length) return "Sync with a tracking site";
  return `Your ${names.join(", ")} ${names.length > 1 ? "entries" : "entry"}`;
}

// The series as the tracking store knows it (with the catalog's titles and
// cover), else as given.
export function trackedSeries(store: TrackingStore, series: LibrarySeries, key: string): LibrarySeries {
  return store.library.get(key) ?? series;
}

export function TrackingSheet({ series, onClose, onPlugins }: { series: LibrarySeries; onClose: () => void; onPlugins?: () => void }) {
  const snap = useTracking();
  const store = trackingStore();
  const active = store.activeSites();
  const [chosen, setChosen] = useState<SiteId | null>(null);
  const current = active.find((c) => c.id === chosen) ?? active[0] ?? null;
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  // Escape closes the match dialog first (it stops the key itself).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const waiting = [...store.clients.values()].filter((c) => c.configured && !store.isActive(c.id)).map((c) => c.name);
  return (
    <div className="tracking-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="tracking-sheet house-controls" role="dialog" aria-modal="true" aria-label="Tracking" ref={ref} tabIndex={-1}>
        <header>
          <div>
            <h2>Tracking</h2>
            <p className="tracking-sheet-title">{series.title}</p>
          </div>
          <button type="button" onClick={onClose} aria-label="Close">
            ×
          </button>
        </header>
        {active.length > 1 && (
          <div className="tracking-tabs" role="tablist" aria-label="Trackers">
            {active.map((c) => (
              <button key={c.id} type="button" role="tab" aria-selected={c.id === current?.id} onClick={() => setChosen(c.id)}>
                <TrackerMark site={c.id} size={16} radius={4} /> {c.name}
              </button>
            ))}
          </div>
        )}
        <div className="tracking-sheet-body">
          {current ? (
            <EntryPanel key={`${current.id}:${snap.t[current.id].auth?.user?.id ?? ""}`} client={current} series={series} />
          ) : (
            <div className="tracking-empty">
              <p>
                Connect a tracker{waiting.length ? ` (${waiting.join(", ")})` : ""} to track this series: your reading here moves your list there forward, and you can set its status, score and dates from this page.
              </p>
              {onPlugins && (
                <button
                  type="button"
                  onClick={() => {
                    onClose();
                    onPlugins();
                  }}
                >
                  Connect a tracker in Plugins
                </button>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

type SaveState = "" | "saving" | "saved";

function EntryPanel({ client, series }: { client: TrackerClient; series: LibrarySeries }) {
  const snap = useTracking();
  const store = trackingStore();
  const site = client.id;
  const name = client.name;
  const { link } = store.seriesTracking(site, series);
  const linkId = link && link.how !== "off" ? link.id : null;
  const [data, setData] = useState<{ media: TrackerMedia; entry: TrackerEntry | null } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [saveState, setSaveState] = useState<SaveState>("");
  const [matchOpen, setMatchOpen] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  // A failed save puts the fields back to the entry as it was.
  const [fieldsRev, setFieldsRev] = useState(0);
  const asked = useRef(0);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const hasLink = !!link;
  useEffect(() => {
    if (!hasLink) void store.autoMatch(site, series);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- again only when the series loses its link
  }, [hasLink, site]);

  useEffect(() => {
    const turn = ++asked.current;
    if (linkId == null) {
      setData(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setError("");
    store.getSiteEntry(site, linkId).then(
      (got) => {
        if (asked.current !== turn) return;
        setData(got);
        setLoading(false);
      },
      (err: unknown) => {
        if (asked.current !== turn) return;
        setError((err instanceof Error && err.message) || `${name} didn't answer.`);
        setLoading(false);
      },
    );
  }, [linkId, site, name, store]);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const save = useCallback(
    async (patch: Patch) => {
      if (!data) return;
      setSaveState("saving");
      setError("");
      try {
        const entry = await store.saveEntry(site, series, data.media, data.entry, patch);
        setData((d) => (d ? { ...d, entry } : d));
        setSaveState("saved");
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSaveState(""), 1600);
      } catch (err) {
        setSaveState("");
        setFieldsRev((r) => r + 1);
        setError((err instanceof Error && err.message) || `${name} didn't save that.`);
      }
    },
    [data, store, site, series, name],
  );

  const remove = async () => {
    if (!data) return;
    setConfirmRemove(false);
    setSaveState("saving");
    setError("");
    try {
      await store.removeEntry(site, series, data.media, data.entry);
      setData((d) => (d ? { ...d, entry: null } : d));
      setSaveState("");
    } catch (err) {
      setSaveState("");
      setError((err instanceof Error && err.message) || `${name} didn't remove it.`);
    }
  };

  const fields = { volumes: client.fields.volumes !== false, dates: client.fields.dates !== false };
  const user = snap.t[site].auth?.user ?? null;
  let view;
  if (link?.how === "off") {
    view = (
      <div className="tracking-panel-note">
        <p>You stopped tracking this series on {name}: reading it doesn't update your list there.</p>
        <button
          type="button"
          onClick={() => {
            store.clearMatch(site, series);
            void store.autoMatch(site, series);
          }}
        >
          Track it again
        </button>
      </div>
    );
  } else if (linkId != null && loading && !data) {
    view = <p className="tracking-panel-note">Loading your {name} entry…</p>;
  } else if (linkId != null && data) {
    const { media, entry } = data;
    const open = () => store.openExternal(media.url);
    const facts = [media.status ? PUBLICATION_LABELS[media.status] : "", media.chapters ? `${media.chapters} ch.` : "", media.volumes ? `${media.volumes} vol.` : ""].filter(Boolean).join(" · ");
    const options = scoreOptions(client, user);
    view = (
      <div className="tracking-entry">
        <div className="tracking-entry-head">
          <button type="button" className="tracking-cover" title={`Open on ${name}`} onClick={open}>
            {media.coverLarge || media.cover ? <img src={media.coverLarge || media.cover} alt="" width={62} height={90} /> : <span className="tracking-cover-none"><TrackerMark site={site} size={32} /></span>}
          </button>
          <div>
            <button type="button" className="tracking-entry-title" title={`Open on ${name}`} onClick={open}>
              {media.title} ↗
            </button>
            {facts && <div className="tracking-facts">{facts}</div>}
            <div className="tracking-entry-state">
              <span className={`tracking-status-pill${entry?.status === "completed" ? " done" : ""}`}>{entry ? STATUS_LABELS[entry.status] : "Not on your list"}</span>
              {saveState === "saving" && <span>Saving…</span>}
              {saveState === "saved" && <span className="tracking-saved">Saved to {name}</span>}
            </div>
          </div>
        </div>
        {entry ? (
          <div className="tracking-fields" key={fieldsRev}>
            <label>
              Status
              <select value={entry.status} onChange={(e) => void save(statusPatch(e.target.value as ReadingStatus, entry, media, fields))}>
                {STATUS_WORDS.map((s) => (
                  <option key={s} value={s}>
                    {STATUS_LABELS[s]}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Score
              <select value={nearestOption(options, entry.score)} onChange={(e) => void save({ score: Number(e.target.value) })}>
                {options.map((s) => (
                  <option key={s} value={s}>
                    {scoreLabel(s)}
                  </option>
                ))}
              </select>
            </label>
            <NumberStepper label="Chapters" unit="chapter" value={entry.progress} max={media.chapters} commit={(n) => void save({ progress: n })} />
            {fields.volumes && <NumberStepper label="Volumes" unit="volume" value={entry.volumes} max={media.volumes} commit={(n) => void save({ volumes: n })} />}
            {fields.dates && <DateField label="Started" value={entry.startedAt} commit={(d) => void save({ startedAt: d })} />}
            {fields.dates && <DateField label="Finished" value={entry.completedAt} commit={(d) => void save({ completedAt: d })} />}
          </div>
        ) : (
          <div className="tracking-panel-note">
            <p>This series isn't on your {name} list yet. It's added as you read, or add it now.</p>
            <div className="tracking-buttons">
              <button type="button" onClick={() => void save(statusPatch("planning", null, media, fields))}>
                Plan to read
              </button>
              <button type="button" onClick={() => void save(statusPatch("reading", null, media, fields))}>
                Add as Reading
              </button>
            </div>
          </div>
        )}
      </div>
    );
  } else if (linkId == null) {
    view = (
      <div className="tracking-panel-note">
        <p>
          Varnel didn't find {series.title} on {name} by its title. Find it to start tracking.
        </p>
        <button type="button" onClick={() => setMatchOpen(true)}>
          Find on {name}…
        </button>
      </div>
    );
  }
  return (
    <section className="tracking-panel" aria-label={name}>
      {error && (
        <p className="tracking-error" role="alert">
          {error}
        </p>
      )}
      {view}
      {linkId != null && data && (
        <footer className="tracking-panel-foot">
          <button type="button" onClick={() => setMatchOpen(true)}>
            Wrong series? Change…
          </button>
          {data.entry &&
            (confirmRemove ? (
              <span className="tracking-confirm">
                Remove from your {name} list?
                <button type="button" onClick={() => setConfirmRemove(false)}>
                  Keep
                </button>
                <button type="button" className="danger" onClick={() => void remove()}>
                  Remove
                </button>
              </span>
            ) : (
              <button type="button" onClick={() => setConfirmRemove(true)}>
                Remove from list
              </button>
            ))}
          {!confirmRemove && (
            <button type="button" title={`Reading this series stops updating ${name}; your list stays as it is`} onClick={() => store.pickMatch(site, series, null)}>
              Stop tracking
            </button>
          )}
        </footer>
      )}
      {matchOpen && <TrackerMatchDialog client={client} series={series} onClose={() => setMatchOpen(false)} />}
    </section>
  );
}

// A committed value: its whole part, from 0 to the maximum (99999 without one).
export function stepperValue(text: string, max: number): number {
  const n = Math.trunc(Number(text));
  return Math.min(max > 0 ? max : 99999, Math.max(0, Number.isFinite(n) ? n : 0));
}

function NumberStepper({ label, unit, value, max, commit }: { label: string; unit: string; value: number; max: number; commit: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const done = (raw: string) => {
    const n = stepperValue(raw, max);
    setText(String(n));
    if (n !== value) commit(n);
  };
  return (
    <div className="tracking-stepper">
      <label htmlFor={`tracking-${unit}`}>{label}</label>
      <div>
        <button type="button" aria-label={`One ${unit} less`} onClick={() => done(String(stepperValue(text, max) - 1))}>
          −
        </button>
        <input
          id={`tracking-${unit}`}
          inputMode="numeric"
          value={text}
          onChange={(e) => setText(e.target.value.replace(/\D/g, ""))}
          onBlur={(e) => done(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") done(e.currentTarget.value);
          }}
        />
        <button type="button" aria-label={`One ${unit} more`} onClick={() => done(String(stepperValue(text, max) + 1))}>
          +
        </button>
        <span>/ {max > 0 ? max : "?"}</span>
      </div>
    </div>
  );
}

// "YYYY-MM-DD" or nothing; any other text clears the date.
export function dateOfField(text: string): TrackerDate | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return m ? { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) } : null;
}

function DateField({ label, value, commit }: { label: string; value: TrackerDate | null; commit: (d: TrackerDate | null) => void }) {
  const shown = formatTrackerDate(value);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const done = (raw: string) => {
    if (raw.trim() === shown) return;
    const d = dateOfField(raw.trim());
    setText(formatTrackerDate(d));
    commit(d);
  };
  return (
    <label>
      {label}
      <input
        value={text}
        placeholder="YYYY-MM-DD"
        inputMode="numeric"
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onBlur={(e) => done(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") done(e.currentTarget.value);
        }}
      />
    </label>
  );
}
