// Where the editor's tiles sit: rows of a fixed size, a chapter heading
// before each run of one slot's tiles. Positions come from the column count
// and the sizes alone, so tiles that are not in the page can still be hit by
// a drag or a band.
import { rowsIn } from "../components/virtualRows";
import type { Tile } from "./logic";

export type GridSize = { tileW: number; rowH: number; headH: number; gap: number };
export const GRID: GridSize = { tileW: 120, rowH: 212, headH: 30, gap: 12 };

// One line of the grid: a heading (`head`) or the tiles `from` … `to` - 1.
export type GridLine = { top: number; height: number; from: number; to: number; ch: number; head: boolean };

export function columnsFor(width: number, size: GridSize = GRID): number {
  return Math.max(1, Math.floor((width + size.gap) / (size.tileW + size.gap)));
}

export function gridLines(tiles: readonly Tile[], cols: number, headings: boolean, size: GridSize = GRID): GridLine[] {
  const lines: GridLine[] = [];
  let top = 0;
  const push = (line: Omit<GridLine, "top">) => {
    lines.push({ ...line, top });
    top += line.height + size.gap;
  };
  let i = 0;
  while (i < tiles.length) {
    const ch = tiles[i].ch;
    let end = i;
    while (end < tiles.length && tiles[end].ch === ch) end++;
    if (headings) push({ height: size.headH, from: i, to: i, ch, head: true });
    for (let k = i; k < end; k += cols) push({ height: size.rowH, from: k, to: Math.min(end, k + cols), ch, head: false });
    i = end;
  }
  return lines;
}

export function gridHeight(lines: readonly GridLine[]): number {
  const last = lines[lines.length - 1];
  return last ? last.top + last.height : 0;
}

// The lines that reach into [top, bottom], as a range of line numbers.
export function linesIn(lines: readonly GridLine[], top: number, bottom: number): [number, number] {
  const { first, last } = rowsIn({ rows: lines.length, start: (i) => lines[i]?.top ?? gridHeight(lines), end: (i) => lines[i].top + lines[i].height, top, bottom });
  return [first, last];
}

// The line holding tile `i`.
export function lineOf(lines: readonly GridLine[], i: number): GridLine | undefined {
  return lines.find((l) => !l.head && i >= l.from && i < l.to);
}

export function tileLeft(line: GridLine, i: number, size: GridSize = GRID): number {
  return (i - line.from) * (size.tileW + size.gap);
}

// The tile nearest a point of the grid among the row at its height (with
// half a gap of slack) and on which side of its middle the point falls.
export function tileAt(lines: readonly GridLine[], x: number, y: number, size: GridSize = GRID): { i: number; after: boolean } | null {
  const slack = size.gap / 2;
  const row = lines.find((l) => !l.head && y >= l.top - slack && y <= l.top + l.height + slack);
  if (!row) return null;
  const step = size.tileW + size.gap;
  const col = Math.min(row.to - row.from - 1, Math.max(0, Math.round((x - size.tileW / 2) / step)));
  return { i: row.from + col, after: x >= col * step + size.tileW / 2 };
}

// Indices of the tiles a rectangle of the grid touches.
export function tilesIn(lines: readonly GridLine[], r: { l: number; t: number; r: number; b: number }, size: GridSize = GRID): number[] {
  const out: number[] = [];
  const step = size.tileW + size.gap;
  for (const line of lines) {
    if (line.head || line.top > r.b || line.top + line.height < r.t) continue;
    for (let i = line.from; i < line.to; i++) {
      const left = (i - line.from) * step;
      if (left <= r.r && left + size.tileW >= r.l) out.push(i);
    }
  }
  return out;
}
