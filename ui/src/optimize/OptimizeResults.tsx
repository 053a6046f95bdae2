// The end of the Optimize screen: the last run's result with its undo,
// a batch's summary, and the run bar with its progress and button.
import type { Dispatch } from "react";
import { showFolder } from "../library";
import { useShell } from "../model/context";
import { formatBytes, formatDuration, lastComponent, plural, progressPercent, saving, savingWords, sizeChange, type OptimizeViewAction } from "./logic";
import { optimizeState, useOptimizeState } from "./state";

export function RunResult({ askUndo, dispatch }: { askUndo: boolean; dispatch: Dispatch<OptimizeViewAction> }) {
  const shell = useShell();
  const s = useOptimizeState();
  const r = s.result;
  if (!r || s.running) return null;
  return (
    <div className="optimize-result" data-testid="optimize-result">
      <strong>
        {r.cancelled ? "Stopped · " : ""}
        {r.files} {plural(r.files, r.volumes.length ? "volume" : "image")} optimized{r.cancelled ? " so far" : ""}
        {!r.cancelled && r.input_bytes > 0 ? ` · ${savingWords(saving(r))}` : ""}
        {r.volumes.length && r.images > 0 ? ` · ${r.images} ${plural(r.images, "page")} re-encoded` : ""}
        {r.skipped > 0 ? ` · ${r.skipped} already done` : ""}
      </strong>
      <small>{r.cancelled ? "Press Optimize to resume where it stopped." : r.output_dir}</small>
      {r.volumes.map((v) => (
        <small key={v.name}>
          {v.skipped ? "· " : ""}
          {v.name} {formatBytes(v.input_bytes)} → {formatBytes(v.output_bytes)} {sizeChange(v.input_bytes, v.output_bytes)}
        </small>
      ))}
      {r.damaged?.map((d) => (
        <small key={d} className="optimize-damaged" data-testid="optimize-damaged">
          Damaged, left as it is: {d}
        </small>
      ))}
      <div className="optimize-buttons">
        {r.output_dir && (
          <button type="button" className="btn small" onClick={() => void showFolder(r.output_dir, shell)}>
            Open folder
          </button>
        )}
        {!r.cancelled && r.output_dir && !askUndo && (
          <button type="button" className="btn small" onClick={() => dispatch({ type: "askUndo", on: true })}>
            Undo (delete output)
          </button>
        )}
      </div>
      {askUndo && (
        <div className="optimize-ask">
          <span>Delete the “{lastComponent(r.output_dir)}” folder? Originals stay untouched.</span>
          <button type="button" className="btn small" onClick={() => dispatch({ type: "askUndo", on: false })}>
            Cancel
          </button>
          <button type="button" className="btn small danger" onClick={() => void optimizeState.undoLast()}>
            Yes, delete
          </button>
        </div>
      )}
    </div>
  );
}

export function BatchSummary({ busy }: { busy: boolean }) {
  const s = useOptimizeState();
  if (!s.batch || busy) return null;
  return (
    <div className="optimize-result" data-testid="optimize-batch">
      <strong>Batch summary{s.batch.cancelled ? " · cancelled" : ""}</strong>
      <small>
        {s.batch.series} series · {s.batch.files} {plural(s.batch.files, "file")}
        {s.batch.images ? ` · ${s.batch.images} images` : ""}
      </small>
      <small>
        {formatBytes(s.batch.inputBytes)} → {formatBytes(s.batch.outputBytes)}{" "}
        {s.batch.inputBytes > s.batch.outputBytes
          ? `-${saving({ input_bytes: s.batch.inputBytes, output_bytes: s.batch.outputBytes })}% · ${formatBytes(s.batch.inputBytes - s.batch.outputBytes)} saved`
          : "no change"}
      </small>
      <small>
        {formatDuration(s.batch.elapsedMs ?? 0)} total
        {s.batch.failed ? ` · ${s.batch.failed} ${plural(s.batch.failed, "page")} kept as-is` : ""}
      </small>
    </div>
  );
}

export function RunBar({ busy, shown, label, disabled, onRun }: { busy: boolean; shown: number | null; label: string; disabled: boolean; onRun(): void }) {
  const s = useOptimizeState();
  const pct = progressPercent(s.progress);
  return (
    <div className="optimize-runbar" data-testid="optimize-runbar">
      <div className="optimize-runtext">
        {busy ? (
          <>
            <span>
              {s.queue ? `Series ${s.queue.index}/${s.queue.total} · ` : ""}
              {s.progress?.total ? `${s.progress.done} / ${s.progress.total}` : "Starting…"}
              {s.progress?.label ? ` · ${s.progress.label}` : ""}
            </span>
            <span>
              {pct !== null ? `${pct}%` : ""}
              {s.eta !== null ? ` · ${formatDuration(s.eta)} left` : ""}
            </span>
            <progress max={s.progress?.total || 1} value={s.progress?.done ?? 0} />
          </>
        ) : (
          <span>
            {s.settings.format.toUpperCase()} · q{s.settings.quality}
            {s.settings.maxWidth ? ` · ${s.settings.maxWidth}px` : ""}
            {s.settings.grayscale ? " · gray" : ""}
            {shown !== null ? ` · ≈ ${formatBytes(shown)}` : ""}
          </span>
        )}
      </div>
      <button type="button" className="btn primary" data-testid="optimize-run" disabled={disabled} onClick={onRun}>
        {label}
      </button>
    </div>
  );
}
