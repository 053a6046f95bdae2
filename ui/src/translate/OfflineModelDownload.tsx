// The download control of one offline pair: a note, the button, the
// progress while installing, and the failure in amber.
import { platform } from "../model/keys";
import { decimalMb, offlineProgressText, pairName, progressFraction } from "./logic";
import type { OfflineModel } from "./offlineModel";

export const place = (): string => (platform() === "mac" ? "this Mac" : "this computer");

export function OfflineModelDownload({ model, source, target, note = true }: { model: OfflineModel; source: string; target: string; note?: boolean }) {
  const pair = pairName(source, target);
  return (
    <div className="offline-dl">
      {note && (
        <p className="offline-dl-note">
          The built-in translator needs {pair} first — a one-time download{model.bytes ? ` (${decimalMb(model.bytes)} MB)` : ""}. Then it
          translates on {place()}, offline; nothing is uploaded.
        </p>
      )}
      {model.progress ? (
        <div className="offline-dl-progress">
          <span className="offline-dl-text">{offlineProgressText(model.progress)}</span>
          <div className="offline-dl-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progressFraction(model.progress) * 100)}>
            <div className="offline-dl-fill" style={{ width: `${progressFraction(model.progress) * 100}%` }} />
          </div>
        </div>
      ) : (
        <button type="button" className="offline-dl-btn" onClick={() => void model.download()}>
          Download {pair}
        </button>
      )}
      {model.error && <p className="offline-dl-error">{model.error}</p>}
    </div>
  );
}
