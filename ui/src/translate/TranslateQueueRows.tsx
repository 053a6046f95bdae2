// The background translation queue's rows in the Queue tab: one per volume
// with its progress, Stop or Remove, and Resume while the queue is paused.
import { translateQueue, useTranslateQueue } from "./background";
import "./translate.css";

const STOP_TITLE = "Stop translating this volume (what's translated stays saved)";

export function TranslateQueueRows() {
  const q = useTranslateQueue();
  if (q.jobs.length === 0) return null;
  return (
    <div className="tq" data-testid="translate-queue">
      {q.paused && (
        <div className="tq-paused" role="status">
          <span>Translation paused — {q.paused}</span>
          <button type="button" className="btn small" onClick={() => translateQueue.resume()}>
            Resume
          </button>
        </div>
      )}
      <ul className="queue-list">
        {q.jobs.map((j, i) => {
          const state = i === 0 ? (q.paused ? " · paused" : " · translating") : ` · waiting · #${i} in line`;
          const pct = j.total > 0 ? Math.round((j.done / j.total) * 100) : 0;
          return (
            <li key={j.id} className="queue-job tq-job" data-testid="translate-job">
              <span className={`queue-dot${i === 0 && !q.paused ? " running" : ""}`} aria-hidden="true" />
              <span className="queue-label">
                {j.title} · {j.label}
              </span>
              <span className="queue-meta">
                Translate · {j.done}/{j.total} pages{state}
              </span>
              <span className="tq-bar" role="progressbar" aria-valuemin={0} aria-valuemax={j.total} aria-valuenow={j.done}>
                <span style={{ width: `${pct}%` }} />
              </span>
              <button type="button" className="btn small" title={STOP_TITLE} onClick={() => translateQueue.remove(j.id)}>
                {i === 0 ? "Stop" : "Remove"}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
