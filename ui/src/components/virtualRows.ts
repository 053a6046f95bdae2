// Long lists keep only the rows in and near the view in the page. One rule
// says which rows those are, for rows of one height, of one taller open row,
// or of any heights; one hook reads the view of a scrolling box as it
// scrolls or resizes.
import { useCallback, useLayoutEffect, useState } from "react";

export interface RowSpan {
  first: number; // the first row in the page
  last: number; // one past the last
  before: number; // the space the rows above `first` take
  after: number; // the space the rows from `last` on take
}

// The rows that reach into [top, bottom] with `overscan` rows either side;
// none when the view lies past the last row.
// Row i takes [start(i), end(i)); start(rows) is the height of the whole
// list; both grow with i. `end` defaults to the next row's start.
export function rowsIn(o: {
  rows: number;
  start: (i: number) => number;
  end?: (i: number) => number;
  top: number;
  bottom: number;
  overscan?: number;
}): RowSpan {
  const { rows, start } = o;
  const end = o.end ?? ((i: number) => start(i + 1));
  const overscan = o.overscan ?? 0;
  // first row that ends below `top`
  let lo = 0;
  let hi = rows;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (end(mid) <= o.top) lo = mid + 1;
    else hi = mid;
  }
  // first row that starts below `bottom`
  let stop = lo;
  hi = rows;
  while (stop < hi) {
    const mid = (stop + hi) >> 1;
    if (start(mid) <= o.bottom) stop = mid + 1;
    else hi = mid;
  }
  // past the end nothing is in the page, not even the overscan
  const first = lo >= rows ? rows : Math.max(0, lo - overscan);
  const last = Math.min(rows, Math.max(first, stop + overscan));
  return { first, last, before: start(first), after: start(rows) - start(last) };
}

// Rows of one height.
export const evenRows = (height: number) => (i: number) => i * height;

// The view of a scrolling box, read by `read` now, on each scroll of
// `scroller()` and on each resize of it and of `watched()`. A view that reads
// the same as the last one changes nothing. Returns the view and a function
// that reads it again.
export function useScrollView<V extends Record<string, number>>(
  scroller: () => HTMLElement | null,
  read: (scroller: HTMLElement) => V | null,
  initial: V,
  opts: { onScroll?: boolean; watched?: () => (Element | null)[] } = {},
): [V, () => void] {
  const [view, setView] = useState(initial);
  const { onScroll = true, watched } = opts;
  const measure = useCallback(() => {
    const s = scroller();
    const next = s && read(s);
    if (!next) return;
    setView((v) => (Object.keys(next).every((k) => v[k] === next[k]) ? v : next));
  }, [scroller, read]);
  useLayoutEffect(() => {
    measure();
    const s = scroller();
    if (!s) return;
    if (onScroll) s.addEventListener("scroll", measure, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(s);
    for (const el of watched?.() ?? []) if (el) ro?.observe(el);
    return () => {
      if (onScroll) s.removeEventListener("scroll", measure);
      ro?.disconnect();
    };
  }, [measure, scroller, onScroll, watched]);
  return [view, measure];
}
