// The page editor's pointer on its grid: dragging tiles to a drop gap (the
// grid scrolls near its edges) and drawing a band that chooses the tiles it
// crosses. Positions come from the grid's lines, so tiles out of the page
// count too.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { tileAt, tilesIn, type GridLine } from "./grid";
import { moveTiles, type EditorAction, type Tile } from "./logic";

// `mark`: the tile the drop gap is drawn beside, and on which side.
export type Drag = { ids: Set<number>; x: number; y: number; gap: number | null; gapCh: number | null; mark: { i: number; after: boolean } | null };
// In the grid's own coordinates, so the band grows as the grid scrolls.
type Band = { x0: number; y0: number; x1: number; y1: number };

export function useGridPointer({
  editable,
  chosen,
  tiles,
  lines,
  gridRef,
  rowsRef,
  dispatch,
}: {
  editable: boolean;
  chosen: Set<number>;
  tiles: Tile[];
  lines: GridLine[];
  gridRef: RefObject<HTMLDivElement | null>;
  rowsRef: RefObject<HTMLDivElement | null>;
  dispatch: (a: EditorAction) => void;
}) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [band, setBand] = useState<Band | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  // a drag released over a tile gets a click that must not toggle it
  const dragEnded = useRef(false);

  // A point of the window in the grid's own coordinates.
  const gridPoint = (x: number, y: number) => {
    const r = rowsRef.current?.getBoundingClientRect();
    return r ? { x: x - r.left, y: y - r.top } : null;
  };

  // Drop gap under the pointer: the nearest tile of the row at its height.
  const gapAt = (x: number, y: number): { gap: number; ch: number; mark: { i: number; after: boolean } } | null => {
    const p = gridPoint(x, y);
    const hit = p && tileAt(lines, p.x, p.y);
    if (!hit) return null;
    return { gap: hit.after ? hit.i + 1 : hit.i, ch: tiles[hit.i].ch, mark: hit };
  };

  // Scrolls the grid while the pointer stays near its edges during a drag.
  useEffect(() => {
    if (!drag) return;
    const id = setInterval(() => {
      const g = gridRef.current;
      const p = pointer.current;
      if (!g || !p) return;
      const r = g.getBoundingClientRect();
      if (p.y < r.top + 50) g.scrollTop -= 14;
      else if (p.y > r.bottom - 50) g.scrollTop += 14;
    }, 16);
    return () => clearInterval(id);
  }, [drag, gridRef]);

  const tileDown = (e: ReactPointerEvent, t: Tile) => {
    // A drag released over another tile gets no click to swallow; this press starts afresh.
    dragEnded.current = false;
    if (!editable || e.button !== 0) return;
    const start = { x: e.clientX, y: e.clientY };
    let started: Drag | null = null;
    const move = (ev: PointerEvent) => {
      pointer.current = { x: ev.clientX, y: ev.clientY };
      if (!started && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < 6) return;
      if (!started) started = { ids: chosen.has(t.id) ? new Set(chosen) : new Set([t.id]), x: ev.clientX, y: ev.clientY, gap: null, gapCh: null, mark: null };
      const g = gapAt(ev.clientX, ev.clientY);
      started = g ? { ...started, x: ev.clientX, y: ev.clientY, gap: g.gap, gapCh: g.ch, mark: g.mark } : { ...started, x: ev.clientX, y: ev.clientY };
      setDrag(started);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (started) {
        dragEnded.current = true;
        const d = started;
        if (d.gap !== null) dispatch({ type: "tiles", edit: (ts) => moveTiles(ts, d.ids, d.gap!, d.gapCh ?? undefined) });
        setDrag(null);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const gridDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest(".pe-tile, .pe-chapter")) return;
    const add = e.shiftKey || e.metaKey || e.ctrlKey;
    const base = add ? new Set(chosen) : new Set<number>();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = gridPoint(x0, y0);
    if (!start) return;
    let moved = false;
    const move = (ev: PointerEvent) => {
      if (!moved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 6) return;
      moved = true;
      const g = gridRef.current;
      if (g) {
        const r = g.getBoundingClientRect();
        if (ev.clientY < r.top + 40) g.scrollTop -= 18;
        else if (ev.clientY > r.bottom - 40) g.scrollTop += 18;
      }
      const end = gridPoint(ev.clientX, ev.clientY);
      if (!end) return;
      const rect = { l: Math.min(start.x, end.x), r: Math.max(start.x, end.x), t: Math.min(start.y, end.y), b: Math.max(start.y, end.y) };
      const hit = new Set(base);
      for (const i of tilesIn(lines, rect)) hit.add(tiles[i].id);
      dispatch({ type: "choose", ids: hit });
      setBand({ x0: start.x, y0: start.y, x1: end.x, y1: end.y });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!moved) dispatch({ type: "choose", ids: base });
      setBand(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return { drag, band, tileDown, gridDown, dragEnded };
}
