// What of a long virtualized list is in the page, and a box's width as it changes.
import { useCallback, useLayoutEffect, useState } from "react";

// Only the rows near the viewport are in the page.
export function useWindow(scroller: React.RefObject<HTMLDivElement | null>, body: React.RefObject<HTMLDivElement | null>, rowHeight: number, rows: number) {
  const [range, setRange] = useState<[number, number]>([0, 12]);
  const update = useCallback(() => {
    const s = scroller.current;
    const b = body.current;
    if (!s || !b || rowHeight <= 0) return;
    const top = s.scrollTop - b.offsetTop;
    const first = Math.max(0, Math.floor(top / rowHeight) - 3);
    const last = Math.min(rows, Math.ceil((top + s.clientHeight) / rowHeight) + 3);
    setRange((r) => (r[0] === first && r[1] === last ? r : [first, last]));
  }, [scroller, body, rowHeight, rows]);
  useLayoutEffect(() => {
    update();
    const s = scroller.current;
    if (!s) return;
    s.addEventListener("scroll", update, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    ro?.observe(s);
    return () => {
      s.removeEventListener("scroll", update);
      ro?.disconnect();
    };
  }, [update, scroller]);
  return range;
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
