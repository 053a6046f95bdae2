// Which cells of a long, evenly sized grid are in the page: the rows near the
// view, plus cells that must stay (the focused one and its neighbours).

// Columns of `repeat(auto-fill, minmax(min, 1fr))` in a box `width` wide.
export function columnsFor(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

export interface GridWindow {
  cols: number;
  // One row's height with the gap below it.
  rowH: number;
  // Rows [first, last) are drawn.
  first: number;
  last: number;
}

// The drawn rows for a view from `top` to `bottom` px, measured from the
// grid's top edge, with `overscan` rows beyond each side.
export function windowFor(cols: number, rowH: number, top: number, bottom: number, overscan: number): GridWindow {
  const first = Math.max(0, Math.floor(top / rowH) - overscan);
  const last = Math.max(first, Math.ceil(bottom / rowH) + overscan);
  return { cols, rowH, first, last };
}

// Cell numbers 1..count to draw, in order: those in rows [first, last) and
// every kept cell that exists.
export function cellsIn(count: number, w: GridWindow, keep: readonly (number | null | undefined)[]): number[] {
  const from = w.first * w.cols + 1;
  const to = Math.min(count, w.last * w.cols);
  const out: number[] = [];
  const extra = [...new Set(keep.filter((n): n is number => typeof n === "number" && n >= 1 && n <= count && (n < from || n > to)))].sort(
    (a, b) => a - b,
  );
  let k = 0;
  while (k < extra.length && extra[k] < from) out.push(extra[k++]);
  for (let n = from; n <= to; n++) out.push(n);
  while (k < extra.length) out.push(extra[k++]);
  return out;
}
