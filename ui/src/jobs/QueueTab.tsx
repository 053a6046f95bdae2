// The "Queue" tab of the notifications popover.
import { useEffect, useState, type ReactNode } from "react";
import { useJobs } from "./hooks";
import { stopJob } from "./running";
import { formatElapsed, KIND_NAMES } from "./format";

export function QueueTab({ extra, pendingDownloads = 0, onDownloads }: {
  extra?: ReactNode;
  pendingDownloads?: number;
  onDownloads?: () => void;
}) {
  const jobs = useJobs();
  const [now, setNow] = useState(Date.now);
  const running = jobs.some((j) => j.running);
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);

  if (jobs.length === 0 && !extra && pendingDownloads === 0)
    return (
      <p className="queue-empty">
        Nothing running. When you start several Organize, Optimize or Duplicates jobs, they line up here and run one at
        a time — as do volumes translating in the background.
      </p>
    );

  let waitingIndex = 0;
  return (
    <div className="queue">
      <ul className="queue-list">
        {jobs.map((j) => {
          const place = j.running ? 0 : ++waitingIndex;
          return (
            <li key={j.id} className="queue-job">
              <span className={`queue-dot${j.running ? " running" : ""}`} aria-hidden="true" />
              <span className="queue-label">{j.label}</span>
              <span className="queue-meta">
                {KIND_NAMES[j.kind]} ·{" "}
                {j.running ? `running ${formatElapsed(now - j.startedAt)}` : `waiting · #${place} in line`}
              </span>
              {j.canCancel && (
                <button
                  type="button"
                  className="btn small"
                  title={j.running ? "Stop this job" : "Remove from the queue"}
                  onClick={() => stopJob(j.id)}
                >
                  {j.running ? "Stop" : "Remove"}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {extra}
      {pendingDownloads > 0 && (
        <button type="button" className="queue-job queue-downloads" onClick={onDownloads}>
          <span className="queue-dot running" aria-hidden="true" />
          <span className="queue-label">Downloads</span>
          <span className="queue-meta">· {pendingDownloads} in queue (separate line)</span>
        </button>
      )}
    </div>
  );
}
