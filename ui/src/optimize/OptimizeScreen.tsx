// The Optimize screen: choose a series or folder, see its analysis, a live
// preview and an estimate, set format, quality, size, grayscale and CPU
// use, pick units, run, stop, resume and undo. Everything it shows lives
// in the Optimize screen state (state.ts); the rules in logic.ts.
import { useEffect, useMemo, useReducer, useState } from "react";
import { useEscapeToClose } from "../components/modal";
import { PageHeader } from "../components/PageHeader";
import { useCovers } from "../library";
import { useShell, type ScreenProps } from "../model/context";
import { useLibraryList } from "../model/library";
import type { OptimizeUnit } from "../model/wire";
import {
  estimateBytes,
  estimatePercent,
  formatBytes,
  initialOptimizeView,
  listedSeries,
  optimizeViewReducer,
  pickedShare,
  plural,
  runButton,
  runStatus,
  saving,
  toggledPath,
  undoQuestion,
  type OptimizeHistoryEntry,
} from "./logic";
import { SourcePanel, type OptimizeRow } from "./OptimizeSource";
import { BatchSummary, RunBar, RunResult } from "./OptimizeResults";
import { NowAndEstimate, Profiles, SettingsFields } from "./OptimizeSettings";
import { optimizeSort } from "./settings";
import { optimizeState, useOptimizeState } from "./state";
import "./optimize.css";

const SUBTITLE = "Shrink volumes by re-encoding their pages, with a preview before anything changes and an undo afterwards.";
const noSkip = (): boolean => false;

function HistoryDialog({ onClose }: { onClose(): void }) {
  useEscapeToClose(onClose);
  const s = useOptimizeState();
  const [asking, setAsking] = useState<OptimizeHistoryEntry | null>(null);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal optimize-history" role="dialog" aria-modal="true" aria-label="Recent optimize operations">
        <div className="modal-eyebrow">History · {s.history.length}</div>
        <h2 className="modal-title">Recent optimize operations</h2>
        <div className="modal-body">Undo deletes the run&apos;s optimized folder. Originals are never touched.</div>
        {!s.history.length && <p className="optimize-dim">No optimize runs yet. Each finished run shows up here so you can undo it.</p>}
        <ul className="optimize-history-list">
          {s.history.map((h) => (
            <li key={h.id} data-testid="optimize-history-row">
              <div>
                <strong>{h.title}</strong>
                <small>
                  {h.picked > 0 ? `${h.picked} picked` : `${h.files} ${plural(h.files, "file")}`} · {h.format.toUpperCase()} q{h.quality}
                  {h.grayscale ? " · gray" : ""}
                  {h.inputBytes > 0 ? ` · −${saving({ input_bytes: h.inputBytes, output_bytes: h.outputBytes })}%` : ""} ·{" "}
                  {new Date(h.at).toLocaleString()}
                </small>
              </div>
              {asking?.id === h.id ? (
                <div className="optimize-ask">
                  <span>{undoQuestion(h, s.history)}</span>
                  <button type="button" className="btn" onClick={() => setAsking(null)}>
                    Cancel
                  </button>
                  <button
                    type="button"
                    className="btn danger"
                    onClick={() => {
                      setAsking(null);
                      void optimizeState.undoFromHistory(h);
                    }}
                  >
                    Yes, undo
                  </button>
                </div>
              ) : (
                <button type="button" className="btn" onClick={() => setAsking(h)}>
                  Undo
                </button>
              )}
            </li>
          ))}
        </ul>
        <div className="modal-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function UnitChoice({ units, loading, choosing, setChoosing, picked, disabled }: { units: OptimizeUnit[] | null; loading: boolean; choosing: boolean; setChoosing(v: boolean): void; picked: string[]; disabled: boolean }) {
  const list = units ?? [];
  const w = list.some((u) => u.kind === "archive") ? "volumes" : "chapters";
  const pickedSet = new Set(picked);
  const pickedBytes = list.filter((u) => pickedSet.has(u.key)).reduce((n, u) => n + u.bytes, 0);
  const notDone = list.filter((u) => !u.optimized);
  const toggle = (k: string) => optimizeState.setPicked(pickedSet.has(k) ? picked.filter((x) => x !== k) : [...picked, k]);
  return (
    <div className="optimize-block" data-testid="optimize-units">
      <h3>What to optimize</h3>
      <div className="optimize-chips">
        <button type="button" className={!choosing ? "active" : ""} disabled={disabled} onClick={() => { setChoosing(false); optimizeState.setPicked([]); }}>
          Whole series
        </button>
        <button type="button" className={choosing ? "active" : ""} disabled={disabled} onClick={() => setChoosing(true)}>
          Choose {w}
        </button>
      </div>
      <p className="optimize-dim">
        {loading && !units
          ? `Reading ${w}…`
          : choosing
            ? picked.length
              ? `Only ${picked.length} of ${list.length} ${w} · ${formatBytes(pickedBytes)}`
              : `Tick the ${w} to optimize.`
            : `All ${list.length} ${w} will be optimized.`}
      </p>
      {choosing && (
        <>
          <div className="optimize-links">
            <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked(list.map((u) => u.key))}>
              Select all
            </button>
            {notDone.length > 0 && notDone.length < list.length && (
              <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked(notDone.map((u) => u.key))}>
                Not optimized yet
              </button>
            )}
            <button type="button" className="link" disabled={disabled} onClick={() => optimizeState.setPicked([])}>
              Clear
            </button>
          </div>
          <ul className="optimize-rows">
            {list.map((u) => (
              <li key={u.key}>
                <label>
                  <input type="checkbox" disabled={disabled} checked={pickedSet.has(u.key)} onChange={() => toggle(u.key)} />
                  <span>{u.label}</span>
                  <small>
                    {u.kind === "folder" ? `${u.files} pages · ` : ""}
                    {formatBytes(u.bytes)}
                    {u.optimized ? " · optimized" : ""}
                  </small>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export default function OptimizeScreen({ active }: ScreenProps) {
  const shell = useShell();
  const s = useOptimizeState();
  const library = useLibraryList();
  const covers = useCovers(library, noSkip);
  const [view, dispatch] = useReducer(optimizeViewReducer, undefined, () => initialOptimizeView(optimizeSort.key(), optimizeSort.desc()));
  const { query, sortKey, desc, ticked, choosing } = view;
  const busy = s.running || !!s.queue;

  useEffect(() => optimizeState.seedFromSeries(shell.optimizeSeed), [shell.optimizeSeed]);
  useEffect(() => dispatch({ type: "choosing", on: false }), [s.folder]);
  useEffect(() => dispatch({ type: "askUndo", on: false }), [s.result]);
  useEffect(() => (active ? optimizeState.measureSeries(library) : undefined), [active, library]);
  useEffect(() => dispatch({ type: "keepTicked", paths: library.map((e) => e.path) }), [library]);

  const rows: OptimizeRow[] = useMemo(() => {
    const withSizes = library.map((e) => {
      const m = s.sizes[e.path];
      return { ...e, sizeBytes: m?.bytes, volumes: m?.target.volumes ?? 0, optimizeDir: m?.target.dir || e.path };
    });
    return listedSeries(withSizes, query, sortKey, desc, s.measuring);
  }, [library, s.sizes, query, sortKey, desc, s.measuring]);

  const picked = new Set(s.picked);
  const est = estimateBytes(s.settings, s.analysis, s.preview);
  const pct = est !== null && s.analysis ? estimatePercent(est, s.analysis.total_bytes) : null;
  const shown = est !== null ? Math.round(est * pickedShare(s.units ?? [], picked)) : null;
  const resumable = !!s.result?.cancelled || !!s.error;
  const btn = runButton({ running: busy, batch: !!s.queue, ticked: ticked.length, picked: s.picked.length, choosing, folder: s.folder, resumable });
  const showUnits = ticked.length <= 1 && !!s.folder && (s.unitsLoading || (s.units?.length ?? 0) > 1);

  const toggleRow = (path: string) => {
    if (busy) return;
    const next = toggledPath(ticked, path);
    dispatch({ type: "ticked", paths: next });
    if (next.length === 1) {
      const row = rows.find((r) => r.path === next[0]);
      if (row) optimizeState.chooseCandidate({ path: row.optimizeDir });
    }
  };
  const onRun = () => {
    if (btn.action === "stop") optimizeState.stop();
    else if (btn.action === "cancelQueue") optimizeState.cancelQueue();
    else if (btn.action === "runSelected")
      void optimizeState.runSelected(rows.filter((r) => ticked.includes(r.path)).map((r) => ({ title: r.title, path: r.path, optimizeDir: r.optimizeDir })));
    else void optimizeState.run();
  };

  return (
    <div className="optimize-screen" data-testid="optimize-screen">
      <PageHeader title="Optimize" subtitle={SUBTITLE} />
      <div className="optimize-panels">
        <SourcePanel library={library} rows={rows} covers={covers} view={view} dispatch={dispatch} busy={busy} toggleRow={toggleRow} />

        <section className="optimize-panel">
          <div className="optimize-step">
            <div>
              <small>STEP 2</small>
              <h2>Settings &amp; run</h2>
            </div>
            <span className="optimize-status" data-testid="optimize-status">
              {runStatus(s)}
            </span>
            <button type="button" className="btn small" onClick={() => dispatch({ type: "history", open: true })}>
              History
            </button>
          </div>
          <p className="optimize-dim">
            Converts loose image pages or CBZ/ZIP archives to WebP or AVIF, resizes them and sets their quality. Originals stay untouched; optimized archives are rebuilt as CBZ in{" "}
            <code>optimized … ({s.settings.format})</code>.
          </p>
          <NowAndEstimate shown={shown} pct={pct} />
          <SettingsFields busy={busy} />
          <Profiles busy={busy} />

          {showUnits && <UnitChoice units={s.units} loading={s.unitsLoading} choosing={choosing} setChoosing={(on) => dispatch({ type: "choosing", on })} picked={s.picked} disabled={busy} />}

          {s.error && (
            <div className="notice danger" role="alert" data-testid="optimize-error">
              {s.error.split("\n").map((line, i) => (
                <div key={i}>{line}</div>
              ))}
            </div>
          )}

          <RunResult askUndo={view.askUndo} dispatch={dispatch} />
          <BatchSummary busy={busy} />
          <RunBar busy={busy} shown={shown} label={btn.label} disabled={btn.disabled} onRun={onRun} />
        </section>
      </div>
      {view.historyOpen && <HistoryDialog onClose={() => dispatch({ type: "history", open: false })} />}
    </div>
  );
}
