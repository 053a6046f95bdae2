// What of a long virtualized list is in the page, a box's width as it
// changes, and a scroll position kept while another view shows.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { evenRows, rowsIn, useScrollView } from "../components/virtualRows";
import { keptValue, setKeptValue } from "./kept";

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

// The scroll position under `scrollAt`: restored when the screen shows
// again, reset by a new `scrollKey` (going to the library from the rail).
export function useKeptScroll(scroller: React.RefObject<HTMLDivElement | null>, active: boolean, scrollAt: string, scrollKey: number) {
  const restoring = useRef<{ top: number; until: number } | null>(null);
  useLayoutEffect(() => {
    const was = keptValue<{ key: number; top: number } | null>(scrollAt, null);
    if (was && was.key === scrollKey) restoring.current = { top: was.top, until: performance.now() + 1500 };
    else {
      restoring.current = null;
      setKeptValue(scrollAt, { key: scrollKey, top: 0 });
      if (scroller.current) scroller.current.scrollTop = 0;
    }
  }, [scroller, scrollKey, scrollAt]);
  useEffect(() => {
    const s = scroller.current;
    if (!s) return;
    if (active) s.scrollTop = keptValue(scrollAt, { key: 0, top: 0 }).top;
    const keep = () => {
      if (!restoring.current) setKeptValue(scrollAt, { key: scrollKey, top: s.scrollTop });
    };
    const userMoved = () => (restoring.current = null);
    s.addEventListener("scroll", keep, { passive: true });
    s.addEventListener("wheel", userMoved, { passive: true });
    s.addEventListener("pointerdown", userMoved);
    s.addEventListener("keydown", userMoved);
    return () => {
      s.removeEventListener("scroll", keep);
      s.removeEventListener("wheel", userMoved);
      s.removeEventListener("pointerdown", userMoved);
      s.removeEventListener("keydown", userMoved);
    };
  }, [scroller, active, scrollAt, scrollKey]);
  // the body reaches its height over a few renders (width, rows): retry until
  // the kept position fits, for a moment at most
  useLayoutEffect(() => {
    const s = scroller.current;
    const want = restoring.current;
    if (!s || !want) return;
    s.scrollTop = want.top;
    if (Math.abs(s.scrollTop - want.top) <= 1 || performance.now() > want.until) restoring.current = null;
  });
}
