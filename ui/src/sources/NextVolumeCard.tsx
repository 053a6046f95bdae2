// The card at the end of a series in the reader: the next volume of the
// catalog's plan, to download or follow in the queue.
import { useState } from "react";
import { useDownloadItems } from "./downloads";
import "./endcard.css";
import { catalogSeriesFor, downloadNextVolume, nextPlanVolume, volumeState, type VolumeState } from "./requests";

export function NextVolumeCard({ title, chapterPosition, onDownloads }: { title: string; chapterPosition: number; onDownloads(): void }) {
  useDownloadItems();
  const [requested, setRequested] = useState<number | null>(null);
  const [preparing, setPreparing] = useState(false);
  const cat = catalogSeriesFor(title);
  const plan = Array.isArray(cat?.volumePlan) ? cat.volumePlan : [];
  const next = cat ? nextPlanVolume(plan, chapterPosition) : null;
  if (!cat || !next) return null;
  const n = next.vol.n;
  let state: VolumeState = volumeState(cat, next.vol);
  if (state === "done" && requested !== n) state = "idle";
  if (state === "idle" && preparing) state = "queued";
  const download = async () => {
    setPreparing(true);
    const ok = await downloadNextVolume(cat, next.vol);
    setPreparing(false);
    if (ok) setRequested(n);
  };
  return (
    <div className="reader-end-card" role="region" aria-label="Next volume" data-state={state}>
      <strong>{cat.title ?? title}</strong>
      <span>
        Vol. {n}
        {next.incomplete ? ` · continues with ch. ${next.after.join(", ")}` : ""}
      </span>
      {state === "idle" && (
        <button type="button" className="btn small primary" onClick={() => void download()}>
          Download Vol. {n}
        </button>
      )}
      {state === "queued" && <span className="reader-end-state">queued</span>}
      {state === "downloading" && <span className="reader-end-state">downloading</span>}
      {state === "done" && <span className="reader-end-state">downloaded</span>}
      {state !== "idle" && (
        <button type="button" className="btn small" onClick={onDownloads}>
          Go to Downloads
        </button>
      )}
    </div>
  );
}
