// The lines of the page editor's grid that are in the page: chapter
// headings and rows of tiles, with the drop gap of a drag.
import type { RefObject } from "react";
import { GRID, tileLeft, type GridLine } from "./grid";
import { plural, type EditorAction, type PageEditInfo, type Slot, type Tile } from "./logic";
import { TileView, type TileHandlers } from "./TileView";
import type { Drag } from "./useGridPointer";

// A tile's width over its height as shown: half a page's for a half.
export function tileAspect(info: PageEditInfo | null, t: Tile): number {
  const p = info?.pages[t.src];
  const a = p && p.width > 0 && p.height > 0 ? p.width / p.height : 2 / 3;
  return t.half ? a / 2 : a;
}

export function GridLines({
  lines,
  tiles,
  slots,
  info,
  numbers,
  chosen,
  drag,
  flash,
  editable,
  handlers,
  dispatch,
}: {
  lines: GridLine[];
  tiles: Tile[];
  slots: Slot[];
  info: PageEditInfo;
  numbers: Map<number, number>;
  chosen: Set<number>;
  drag: Drag | null;
  flash: number | null;
  editable: boolean;
  handlers: RefObject<TileHandlers>;
  dispatch: (a: EditorAction) => void;
}) {
  const multi = slots.length > 1;
  const tileView = (t: Tile, i: number, line: GridLine) => {
    const page = info.pages[t.src];
    const n = numbers.get(t.id);
    const caption = t.deleted ? "deleted" : n === 1 ? "1 · cover" : String(n);
    const loadedCh = info.chapters[page?.chapter ?? 0] ?? "";
    let right = "";
    if (multi && slots[t.ch]?.orig !== page?.chapter) right = `from ${loadedCh.split("·").pop()!.trim()}`;
    else if (t.half) right = `of ${t.src + 1}`;
    else if (t.id !== i) right = `was ${t.src + 1}`;
    const tip = `${page?.name ?? ""}${t.half ? ` (${t.half} half)` : ""}${multi ? ` · ${slots[t.ch]?.label}` : ""}`;
    return (
      <TileView
        key={t.id}
        tile={t}
        index={i}
        page={page}
        caption={caption}
        right={right}
        rightTip={right.startsWith("from") ? `Comes from ${loadedCh}` : undefined}
        tip={tip}
        on={chosen.has(t.id)}
        dragging={!!drag?.ids.has(t.id)}
        flash={flash === t.id}
        editable={editable}
        aspect={tileAspect(info, t)}
        top={line.top}
        left={tileLeft(line, i)}
        height={line.height}
        handlers={handlers}
      />
    );
  };

  const lineView = (line: GridLine) => {
    if (line.head) {
      const s = slots[line.ch];
      const live = tiles.filter((x) => x.ch === line.ch && !x.deleted).length;
      return (
        <div key={`ch-${line.ch}-${line.from}`} className="pe-chapter" style={{ top: line.top, height: line.height }}>
          <strong>{s?.label}</strong>
          {s?.isNew && <span className="pe-badge new">NEW VOLUME</span>}
          <span>{plural(live, "page")}</span>
          {editable && (
            <button type="button" className="link" title="Select every page of this chapter" onClick={() => dispatch({ type: "chooseMore", ids: tiles.filter((x) => x.ch === line.ch && !x.deleted).map((x) => x.id) })}>
              Select chapter
            </button>
          )}
        </div>
      );
    }
    const row = tiles.slice(line.from, line.to).map((t, k) => tileView(t, line.from + k, line));
    const mark = drag?.mark && drag.mark.i >= line.from && drag.mark.i < line.to ? drag.mark : null;
    if (mark) {
      const left = tileLeft(line, mark.i) + (mark.after ? GRID.tileW + GRID.gap / 2 : -GRID.gap / 2);
      row.push(<span key="gap" className="pe-gap" aria-hidden="true" style={{ top: line.top, left, height: line.height }} />);
    }
    return row;
  };

  return <>{lines.flatMap(lineView)}</>;
}
