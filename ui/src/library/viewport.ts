// What of a long virtualized list is in the page, and a box's width as it changes.
import { useCallback, useLayoutEffect, useState } from "react";
import { evenRows, rowsIn, useScrollView } from "../components/virtualRows";

// Only the rows near the viewport are in the page: [first, last).
export function useWindow(scroller: React.RefObject<HTMLDivElement | null>, body: React.RefObject<HTMLDivElement | null>, rowHeight: number, rows: number) {
  const box = useCallback(() => scroller.current, [scroller]);
  const read = useCallback((s: HTMLElement) => {
    const b = body.current;
    if (!b || rowHeight <= 0) return null;
    const top = s.scrollTop - b.offsetTop;
    const { first, last } = rowsIn({ rows, start: evenRows(rowHeight), top, bottom: top + s.clientHeight, overscan: 3 });
    return { first, last };
  }, [body, rowHeight, rows]);
  const [range] = useScrollView(box, read, { first: 0, last: 12 });
  return [range.first, range.last] as const;
}

export function useWidth(ref: React.RefObject<HTMLDivElement | null>): number {
  const [w, setW] = useState(800);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setW(el.clientWidth || 800);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setW(el.clientWidth || 800));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return w;
}
