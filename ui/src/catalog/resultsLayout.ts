// Where Discover's results sit: rows of cards of one height (a grid of
// columns at least 178 pixels wide, or a list of one column), a heading line
// before each section. Positions come from the width and the counts alone, so
// only the lines near the view need to be in the page.
import { rowsIn } from "../components/virtualRows";

export const GRID_MIN_COL = 178;
export const GRID_GAP = 24;
// title and meta lines under a grid card's cover
export const GRID_TEXT = 46;
export const LIST_ROW = 96;
export const LIST_GAP = 4;
export const HEAD_H = 40;

export interface ResultsSize {
  cols: number;
  colW: number;
  rowH: number;
  gap: number;
}

export function resultsSize(view: "grid" | "list", width: number): ResultsSize {
  const w = Math.max(1, width);
  if (view === "list") return { cols: 1, colW: w, rowH: LIST_ROW, gap: LIST_GAP };
  const cols = Math.max(1, Math.floor((w + GRID_GAP) / (GRID_MIN_COL + GRID_GAP)));
  const colW = (w - GRID_GAP * (cols - 1)) / cols;
  return { cols, colW, rowH: Math.round(colW * 1.5 + GRID_TEXT), gap: GRID_GAP };
}

// A heading (`head`, with its section's label and size) or the cards
// `from` … `to` - 1.
export interface ResultLine {
  top: number;
  height: number;
  from: number;
  to: number;
  head?: { label: string; count: number };
}

export interface Section {
  label: string;
  count: number;
}

// Sections (null: one without a heading) laid out in order; each starts a row.
export function resultLines(total: number, sections: readonly Section[] | null, size: ResultsSize): { lines: ResultLine[]; height: number } {
  const lines: ResultLine[] = [];
  let top = 0;
  let at = 0;
  const rows = (count: number) => {
    const end = Math.min(total, at + count);
    for (let k = at; k < end; k += size.cols) {
      lines.push({ top, height: size.rowH, from: k, to: Math.min(end, k + size.cols) });
      top += size.rowH + size.gap;
    }
    at = end;
  };
  if (!sections) rows(total);
  else
    for (const s of sections) {
      if (at >= total) break;
      lines.push({ top, height: HEAD_H, from: at, to: at, head: { label: s.label, count: Math.min(s.count, total - at) } });
      top += HEAD_H;
      rows(s.count);
    }
  return { lines, height: lines.length ? top - (lines[lines.length - 1].head ? 0 : size.gap) : 0 };
}

// The lines that reach into [top, bottom] as [first, last).
export function linesIn(lines: readonly ResultLine[], height: number, top: number, bottom: number): [number, number] {
  const { first, last } = rowsIn({ rows: lines.length, start: (i) => (i < lines.length ? lines[i].top : height), end: (i) => lines[i].top + lines[i].height, top, bottom });
  return [first, last];
}

// The top of the line holding card `i`, or -1.
export function topOf(lines: readonly ResultLine[], i: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].head ? lines[mid].from <= i : lines[mid].to <= i) lo = mid + 1;
    else hi = mid;
  }
  const l = lines[lo];
  return l && !l.head && i >= l.from && i < l.to ? l.top : -1;
}
