// A site page's list of every library series with its match on the site:
// filters, the title filter, paging, "Match <n> now" and the row actions.
import { useMemo, useState } from "react";
import { normalizeTitle } from "../catalog";
import { plural } from "../components/plural";
import type { SiteId } from "./contract";
import { trackingStore, useTracking } from "./instance";
import type { LibrarySeries, SeriesLink } from "./store";

type Filter = "progress" | "none" | "off" | "matched" | "all";
const FILTERS: { key: Filter; label: string }[] = [
  { key: "progress", label: "With progress" },
  { key: "none", label: "Not found" },
  { key: "off", label: "Not tracked" },
  { key: "matched", label: "Matched" },
  { key: "all", label: "All" },
];
const PAGE = 60;

interface Row {
  k: string;
  series: LibrarySeries;
  read: number;
  link: SeriesLink | null;
}

const inFilter = (r: Row, f: Filter) =>
  f === "all" ? true : f === "progress" ? r.read > 0 : f === "none" ? r.link?.how === "none" : f === "off" ? r.link?.how === "off" : r.link?.id != null && r.link.how !== "off";

export function matchLine(r: Row, sentProgress: number | null): string {
  const l = r.link;
  const title = r.series.title ?? "";
  let head: string;
  if (l?.how === "off") head = "Not tracked";
  else if (l?.id != null && l.title && normalizeTitle(l.title) !== normalizeTitle(title)) head = `As “${l.title}”`;
  else if (l?.id != null && l.how === "manual") head = "Picked by you";
  else if (l?.id != null) head = "Matched";
  else if (l?.how === "none") head = "Not found";
  else head = "Not matched yet";
  return head + (r.read > 0 ? ` · ${r.read} read here` : "") + (sentProgress != null ? ` · sent ch. ${sentProgress}` : "");
}

type Matching = { running: true; done: number; total: number } | { running: false; text: string } | null;

export function YourSeries({ site, onFind }: { site: SiteId; onFind: (series: LibrarySeries) => void }) {
  const snap = useTracking();
  const store = trackingStore();
  const name = store.clients.get(site)?.name ?? site;
  const [filter, setFilter] = useState<Filter>("progress");
  const [text, setText] = useState("");
  const [shown, setShown] = useState(PAGE);
  const [matching, setMatching] = useState<Matching>(null);
  // Recomputed on every change of the store.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the snapshot's revision stands for the store's content
  const rows = useMemo(() => store.seriesRows(site), [store, site, snap.rev]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- likewise
  const sent = useMemo(() => store.sent(site), [store, site, snap.rev]);
  const needle = normalizeTitle(text);
  const kept = rows.filter((r) => inFilter(r, filter) && (!needle || normalizeTitle(r.series.title ?? "").includes(needle)));
  const unlinked = rows.filter((r) => r.read > 0 && !r.link).length;
  const running = matching?.running === true;

  const pick = (f: Filter) => {
    setFilter(f);
    setShown(PAGE);
  };
  const matchNow = async () => {
    setMatching({ running: true, done: 0, total: unlinked });
    try {
      const r = await store.matchAll(site, (p) => setMatching({ running: true, ...p }));
      setMatching({ running: false, text: `${r.matched} of ${r.total} ${plural(r.total, "series", "series")} matched.` });
    } catch (err) {
      setMatching({ running: false, text: (err instanceof Error && err.message) || `${name} didn't answer.` });
    }
  };

  return (
    <section className="tracking-your-series" aria-label="Your series">
      <header>
        <h4>Your series</h4>
        {unlinked > 0 && !running && (
          <button type="button" onClick={() => void matchNow()}>
            Match {unlinked} now
          </button>
        )}
      </header>
      {matching && (
        <p className="tracking-note-text" role="status">
          {matching.running ? `Matching with ${name}… ${matching.done} / ${matching.total}` : matching.text}
        </p>
      )}
      <div className="tracking-filters">
        {FILTERS.map((f) => (
          <button key={f.key} type="button" className="tracking-chip" aria-pressed={filter === f.key} onClick={() => pick(f.key)}>
            {f.label} <small>{rows.filter((r) => inFilter(r, f.key)).length}</small>
          </button>
        ))}
        <input
          type="search"
          placeholder="Filter by title"
          aria-label="Filter series by title"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setShown(PAGE);
          }}
        />
      </div>
      {!kept.length ? (
        <p className="tracking-note-text">{store.library.size ? "No series here." : "Your library is empty, or still being scanned."}</p>
      ) : (
        <ul className="tracking-series-rows">
          {kept.slice(0, shown).map((r) => {
            const off = r.link?.how === "off";
            const matched = r.link?.id != null && !off;
            return (
              <li key={r.k}>
                {r.series.coverImage ? <img className="tracking-cover" src={r.series.coverImage} alt="" loading="lazy" /> : <span className="tracking-cover" />}
                <span className="tracking-row-text">
                  <strong>{r.series.title}</strong>
                  <small>{matchLine(r, sent[r.k]?.progress ?? null)}</small>
                </span>
                {off ? (
                  <button type="button" onClick={() => store.clearMatch(site, r.series)}>
                    Track again
                  </button>
                ) : (
                  <>
                    <button type="button" onClick={() => onFind(r.series)}>
                      {matched ? "Change…" : "Find…"}
                    </button>
                    <button type="button" title={`Reading it stops updating ${name}`} onClick={() => store.pickMatch(site, r.series, null)}>
                      Stop
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {kept.length > shown && (
        <button type="button" onClick={() => setShown((n) => n + PAGE)}>
          Show {Math.min(PAGE, kept.length - shown)} more of {kept.length - shown}
        </button>
      )}
    </section>
  );
}
