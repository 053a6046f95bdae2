// The library's body: the virtualized rows of cards, the empty states and
// the selection bar.
import type { Dispatch } from "react";
import type { SeriesRecord } from "../model/series";
import { library } from "./controller";
import type { EmptyState, PaneAction } from "./logic";
import { GridCard, ListRow, type CardProps } from "./SeriesCard";

export interface Layout {
  grid: boolean;
  cols: number;
  gap: number;
  rowHeight: number;
  rows: number;
}

// Rows [first, last) of `list`, `layout.cols` cards each.
export function CardRows({ list, layout, first, last, card }: { list: SeriesRecord[]; layout: Layout; first: number; last: number; card(e: SeriesRecord): Omit<CardProps, "e"> }) {
  const { grid, cols, gap, rowHeight, rows } = layout;
  const out = [];
  for (let r = first; r < Math.min(last, rows); r++) {
    const items = list.slice(r * cols, r * cols + cols);
    out.push(
      <div
        key={r}
        className={grid ? "lib-grid-row" : "lib-list-row"}
        style={
          {
            top: r * rowHeight,
            gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`,
            columnGap: gap,
            height: rowHeight - gap,
            "--cover-h": `${Math.max(40, rowHeight - gap - 64)}px`,
          } as React.CSSProperties
        }
      >
        {items.map((e) => {
          const props: CardProps = { e, ...card(e) };
          return grid ? <GridCard key={e.path} {...props} /> : <ListRow key={e.path} {...props} />;
        })}
      </div>,
    );
  }
  return <>{out}</>;
}

export function EmptyPane({ kind, search, filters, hasRoots, dispatch }: { kind: EmptyState; search: string; filters: string[]; hasRoots: boolean; dispatch: Dispatch<PaneAction> }) {
  switch (kind) {
    case null:
      return null;
    case "noMatches":
      return (
        <div className="lib-empty">
          <h2>No matches for “{search.trim()}”</h2>
          <p>Try a different title, author, or genre. Search also looks through alternate titles.</p>
        </div>
      );
    case "noFilterMatches":
      return (
        <div className="lib-empty">
          <h2>{filters.length > 1 ? "No series match these filters" : `No series match “${filters[0]}”`}</h2>
          <p>Try another filter, or clear it to see the whole library.</p>
          <button type="button" className="btn" onClick={() => dispatch({ type: "clearFilters" })}>
            {filters.length > 1 ? "Clear filters" : "Clear filter"}
          </button>
        </div>
      );
    case "scanning":
      return (
        <div className="lib-empty">
          <h2>Scanning your folder…</h2>
          <p>Reading chapter files locally.</p>
        </div>
      );
    case "noSeries":
      return (
        <div className="lib-empty">
          <h2>{hasRoots ? "No series found here" : "Your library is empty"}</h2>
          <p>Pick the folder where your manga lives. Each subfolder becomes a series; varnel counts the chapters locally.</p>
          <button type="button" className="btn primary" onClick={library.openAdd}>
            Choose folder…
          </button>
        </div>
      );
  }
}

export function SelectionBar({
  selected,
  list,
  excludedView,
  dispatch,
  onExclude,
  onRestore,
}: {
  selected: ReadonlySet<string>;
  list: SeriesRecord[];
  excludedView: boolean;
  dispatch: Dispatch<PaneAction>;
  onExclude(): void;
  onRestore(): void;
}) {
  const clear = () => dispatch({ type: "clearSelection" });
  return (
    <div className="lib-selbar" role="toolbar" aria-label="Selection">
      <span>{selected.size} series</span>
      {list.some((e) => !selected.has(e.path)) && (
        <button type="button" className="btn small" onClick={() => dispatch({ type: "select", paths: list.map((e) => e.path) })}>
          Select all {list.length}
        </button>
      )}
      {excludedView ? (
        <button type="button" className="btn small primary" onClick={onRestore}>
          Add back to library
        </button>
      ) : (
        <>
          <button type="button" className="btn small" onClick={() => (library.markRead([...selected], true), clear())}>
            Mark read
          </button>
          <button type="button" className="btn small" onClick={() => (library.markRead([...selected], false), clear())}>
            Mark unread
          </button>
          <button type="button" className="btn small" title="Hide these from your library (files stay on disk)" onClick={onExclude}>
            Exclude
          </button>
          <button
            type="button"
            className="btn small danger"
            onClick={async () => {
              const paths = [...selected];
              clear();
              await library.deleteSeries(paths);
            }}
          >
            Delete
          </button>
        </>
      )}
      <button type="button" className="btn small" aria-label="Clear selection" onClick={clear}>
        ×
      </button>
    </div>
  );
}
