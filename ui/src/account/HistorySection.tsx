// The download history of the Downloads screen: synced rows by local day.
import { useEffect, useMemo, useState } from "react";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { deviceId } from "./client";
import { fetchDownloadHistory, lastDownloadHistory } from "./downloads";
import { groupByDay, HISTORY_FIRST, historyMore, rowSummary, type DownloadRecord } from "./logic";
import "./account.css";

function Cover({ src }: { src: string }) {
  const [broken, setBroken] = useState(false);
  if (!src || broken) return <span className="history-cover empty" aria-hidden="true" />;
  return <img className="history-cover" src={src} alt="" width={30} onError={() => setBroken(true)} />;
}

export function HistorySection({ finished, load = fetchDownloadHistory }: { finished: number; load?: () => Promise<DownloadRecord[]> }) {
  const [rows, setRows] = useState<DownloadRecord[]>(lastDownloadHistory);
  const [shown, setShown] = useState(HISTORY_FIRST);
  const [me, setMe] = useState("");

  useEffect(() => {
    let live = true;
    void deviceId().then((d) => live && setMe(d));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    let live = true;
    const reload = () => void load().then((r) => live && setRows(r));
    reload();
    const off = onWindowEvent(WindowEvents.downloadsLogged, reload);
    return () => {
      live = false;
      off();
    };
  }, [finished, load]);

  const groups = useMemo(() => groupByDay(rows.slice(0, shown), Date.now()), [rows, shown]);
  if (!rows.length) return null;
  const { more, less } = historyMore(Math.min(shown, rows.length), rows.length);
  const time = (at: number) => new Date(at).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  return (
    <section className="history" aria-label="History">
      <header className="history-head">
        <h2>History</h2>
        <span className="history-note">Synced to your account</span>
      </header>
      {groups.map((g, i) => (
        <div key={`${g.label}-${i}`} className="history-day">
          <h3>{g.label}</h3>
          <ul>
            {g.rows.map((r, j) => (
              <li key={`${r.id}-${j}`} className="history-row">
                <Cover src={r.cover} />
                <span className="history-title">{r.title}</span>
                <span className="history-what">{rowSummary(r)}</span>
                {me && r.device && r.device !== me && (
                  <span className="history-other" title="Downloaded on another device">
                    Another device
                  </span>
                )}
                <time className="history-time">{time(r.at)}</time>
              </li>
            ))}
          </ul>
        </div>
      ))}
      <footer className="history-foot">
        <span>
          {Math.min(shown, rows.length)} of {rows.length}
        </span>
        {more > 0 && (
          <button type="button" className="btn small" onClick={() => setShown((s) => s + more)}>
            Show {more} more
          </button>
        )}
        {less && (
          <button type="button" className="btn small" onClick={() => setShown(HISTORY_FIRST)}>
            Show less
          </button>
        )}
      </footer>
    </section>
  );
}
