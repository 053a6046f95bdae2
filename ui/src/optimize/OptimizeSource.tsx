// Step 1 of the Optimize screen: the current source, the library's series
// with their sizes and savings (searched, sorted, ticked), and the series
// found in a browsed folder.
import type { Dispatch } from "react";
import { showFolder } from "../library";
import { useShell } from "../model/context";
import type { SeriesRecord } from "../model/series";
import { formatBytes, plural, savingText, type OptimizeView, type OptimizeViewAction, type SortKey } from "./logic";
import { optimizeSort } from "./settings";
import { optimizeState, useOptimizeState } from "./state";

export type OptimizeRow = SeriesRecord & { sizeBytes?: number; volumes: number; optimizeDir: string };

interface ListProps {
  rows: OptimizeRow[];
  covers: ReadonlyMap<string, string>;
  view: OptimizeView;
  dispatch: Dispatch<OptimizeViewAction>;
  busy: boolean;
  toggleRow(path: string): void;
}

export function SourcePanel({ library, ...list }: ListProps & { library: SeriesRecord[] }) {
  const s = useOptimizeState();
  return (
    <section className="optimize-panel">
      <div className="optimize-step">
        <div>
          <small>STEP 1</small>
          <h2>Choose what to optimize</h2>
        </div>
        <button type="button" className="btn" disabled={list.busy} onClick={() => void optimizeState.chooseFolder()}>
          Browse
        </button>
      </div>
      <div className="optimize-source">
        <small>CURRENT SOURCE</small>
        <span data-testid="optimize-source">{s.folder ?? s.browsed ?? "No folder selected"}</span>
      </div>
      {library.length > 0 ? (
        <LibraryList {...list} />
      ) : (
        !s.candidates?.length && (
          <div className="optimize-empty">
            <strong>No library series loaded yet.</strong>
            <p>Use Browse to pick a folder with images or CBZ archives.</p>
          </div>
        )
      )}
      {!!s.candidates?.length && <FolderCandidates busy={list.busy} />}
    </section>
  );
}

function LibraryList({ rows, covers, view, dispatch, busy, toggleRow }: ListProps) {
  const shell = useShell();
  const s = useOptimizeState();
  const { ticked, query, sortKey, desc } = view;
  const tickedBytes = ticked.reduce((n, p) => n + (s.sizes[p]?.bytes ?? 0), 0);
  return (
    <div className="optimize-library">
      <div className="optimize-library-head">
        <strong>Library series</strong>
        <small>
          {ticked.length} selected{ticked.length ? ` · ${formatBytes(tickedBytes)}` : ""}
        </small>
      </div>
      <input type="search" placeholder="Search your library…" value={query} onChange={(e) => dispatch({ type: "query", query: e.target.value })} aria-label="Search your library" />
      <div className="optimize-library-tools">
        <button type="button" className="btn small" disabled={busy} onClick={() => dispatch({ type: "ticked", paths: rows.map((r) => r.path) })}>
          Select all ({rows.length})
        </button>
        <button type="button" className="btn small" disabled={busy} onClick={() => dispatch({ type: "ticked", paths: [] })}>
          Clear
        </button>
        <label>
          Sort{" "}
          <select className="field"
            value={sortKey}
            onChange={(e) => {
              const k = e.target.value as SortKey;
              dispatch({ type: "sort", key: k });
              optimizeSort.set(k, desc);
            }}
          >
            <option value="title">Title A–Z</option>
            <option value="size">Series size</option>
            <option value="volumes">Volume count</option>
          </select>
        </label>
        <button
          type="button"
          className="btn small"
          onClick={() => {
            dispatch({ type: "flipOrder" });
            optimizeSort.set(sortKey, !desc);
          }}
        >
          {desc ? "Descending" : "Ascending"}
        </button>
      </div>
      {s.queue && (
        <p className="optimize-dim" data-testid="optimize-queue">
          Queue {s.queue.index}/{s.queue.total} · {s.queue.current}
        </p>
      )}
      <ul className="optimize-rows" data-testid="optimize-series">
        {rows.map((e) => {
          const sv = s.savings[e.optimizeDir] ?? s.savings[e.path];
          const cover = covers.get(e.path);
          return (
            <li key={e.path} data-testid="optimize-row" className={ticked.includes(e.path) ? "selected" : ""}>
              <label>
                <input type="checkbox" disabled={busy} checked={ticked.includes(e.path)} onChange={() => toggleRow(e.path)} />
                <span className="optimize-row-cover">{cover ? <img src={cover} alt="" /> : e.title.slice(0, 1)}</span>
                <span className="optimize-row-text">
                  <span>{e.title}</span>
                  <small>
                    {e.volumes ? `${e.volumes} ${plural(e.volumes, "volume")}` : `${e.chapters} chapters`}
                    {e.sizeBytes !== undefined ? ` · ${formatBytes(e.sizeBytes)}` : ""}
                    {sv ? ` · optimized ${savingText(sv.input, sv.output)}` : ""}
                    {!ticked.includes(e.path) && (s.folder === e.optimizeDir || s.folder === e.path) ? " · Current source" : ""}
                  </small>
                </span>
              </label>
              <button type="button" className="btn small" title="Open this series' folder" aria-label="Open this series' folder" onClick={() => void showFolder(e.path, shell)}>
                ↗
              </button>
            </li>
          );
        })}
        {!rows.length && <li className="optimize-dim">No series match “{query.trim()}”.</li>}
      </ul>
    </div>
  );
}

function FolderCandidates({ busy }: { busy: boolean }) {
  const s = useOptimizeState();
  return (
    <div className="optimize-candidates">
      <div className="optimize-library-head">
        <strong>Series found in this folder</strong>
        {s.queue ? (
          <button type="button" className="btn small" onClick={() => optimizeState.cancelQueue()}>
            Cancel queue
          </button>
        ) : (
          <button type="button" className="btn small" disabled={busy} onClick={() => void optimizeState.runAll()}>
            Optimize all
          </button>
        )}
      </div>
      <ul className="optimize-rows">
        {(s.candidates ?? []).map((c) => {
          const sv = s.savings[c.path];
          return (
            <li key={c.path} className={s.folder === c.path ? "selected" : ""}>
              <button type="button" className="optimize-candidate" disabled={!!s.queue} onClick={() => optimizeState.chooseCandidate(c)}>
                <span>{c.title}</span>
                <small>
                  {c.chapters} chapters · {c.optimized ? `optimized${sv ? ` ${savingText(sv.input, sv.output)}` : ""}` : "pending"}
                </small>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
