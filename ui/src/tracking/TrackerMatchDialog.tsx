// Picking the site's entry for a series by hand: a search on the site, the
// chosen row stored as the manual match.
import { useEffect, useRef, useState } from "react";
import { useEscapeToClose, useModalFocus } from "../components/modal";
import { readRaw } from "../model/settings";
import type { TrackerClient, TrackerMedia } from "./contract";
import { trackingStore } from "./instance";
import type { LibrarySeries } from "./store";
import "./tracking.css";

// Adult series stay out only when Discover hides them.
const adultWanted = () => readRaw("varnel.discover.nsfw") !== "hide";

export function mediaLine(m: TrackerMedia): string {
  return [m.format, m.year ? String(m.year) : "", m.chapters ? `${m.chapters} ch.` : "", m.volumes ? `${m.volumes} vol.` : ""].filter(Boolean).join(" · ");
}

export function TrackerMatchDialog({ client, series, onClose }: { client: TrackerClient; series: LibrarySeries; onClose: () => void }) {
  const store = trackingStore();
  const name = client.name;
  const link = store.seriesTracking(client.id, series).link;
  const current = link && link.how !== "off" ? link.id : null;
  const [query, setQuery] = useState(series.title ?? "");
  const [results, setResults] = useState<TrackerMedia[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const turn = useRef(0);
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEscapeToClose(onClose);

  const search = (q: string) => {
    const mine = ++turn.current;
    setBusy(true);
    setError("");
    store.searchSite(client.id, q, { adult: adultWanted() }).then(
      (list) => {
        if (turn.current !== mine) return;
        setResults(list);
        setBusy(false);
      },
      (err: unknown) => {
        if (turn.current !== mine) return;
        setResults([]);
        setError((err instanceof Error && err.message) || `${name} didn't answer.`);
        setBusy(false);
      },
    );
  };
  useEffect(() => {
    search(series.title ?? "");
    // Closing drops the answer still on its way.
    const searches = turn;
    return () => {
      searches.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, on opening
  }, []);

  return (
    <div className="tracking-backdrop tracking-over" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="tracking-match" role="dialog" aria-modal="true" aria-label={current != null ? `Change ${name} match` : `Find on ${name}`} ref={ref} tabIndex={-1}>
        <header>
          <div>
            <h3>{current != null ? `Change ${name} match` : `Find on ${name}`}</h3>
            <p>Pick the entry that reading {series.title} should update.</p>
          </div>
          <button type="button" onClick={onClose} aria-label="Close">
            ×
          </button>
        </header>
        <form
          className="tracking-match-search"
          onSubmit={(e) => {
            e.preventDefault();
            search(query);
          }}
        >
          <input type="search" placeholder={`Search ${name}`} aria-label={`Search ${name}`} value={query} onChange={(e) => setQuery(e.target.value)} spellCheck={false} />
          <button type="submit" disabled={busy}>
            {busy ? "Searching…" : "Search"}
          </button>
        </form>
        {error ? (
          <p className="tracking-error" role="alert">
            {error}
          </p>
        ) : results && !results.length && !busy ? (
          <p className="tracking-panel-note">Nothing on {name} by that name. Try the Japanese or romaji title.</p>
        ) : null}
        <ul className="tracking-results">
          {(results ?? []).map((m) => (
            <li key={m.id}>
              <button
                type="button"
                className={m.id === current ? "current" : undefined}
                onClick={() => {
                  store.pickMatch(client.id, series, m);
                  onClose();
                }}
              >
                {m.cover ? <img src={m.cover} alt="" loading="lazy" width={36} height={52} /> : <span className="tracking-result-blank" />}
                <span className="tracking-result-text">
                  <strong>{m.title}</strong>
                  {m.subtitle && <small>{m.subtitle}</small>}
                  <small className="tracking-facts">{mediaLine(m)}</small>
                </span>
                <span className="tracking-result-act">{m.id === current ? "Current" : "Use"}</span>
              </button>
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
