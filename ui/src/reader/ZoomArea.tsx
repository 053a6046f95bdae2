// The page area's pointer input: click for the bars, double click and
// Control + wheel to zoom, drag to pan, trackpad swipes to turn. A drag on an
// unzoomed book flips it.
import { useEffect, useRef, useState } from "react";
import { readerController as ctl } from "./controller";
import { clampPan, feedSwipe, newSwipe, zoomAt } from "./logic";
import { NO_ZOOM, type ZoomProps } from "./zoom";

export function ZoomArea({
  zoom,
  setZoom,
  boxRef,
  onToggleBars,
  className,
  book,
  children,
}: ZoomProps & { className: string; book?: boolean; children: React.ReactNode }) {
  const swipe = useRef(newSwipe());
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [drag, setDrag] = useState<{ x: number; y: number; ox: number; oy: number; moved: boolean } | null>(null);
  const dragged = useRef(false);
  const zRef = useRef(zoom);
  zRef.current = zoom;

  useEffect(
    () => () => {
      if (clickTimer.current) clearTimeout(clickTimer.current);
    },
    [],
  );

  // Native listener: wheel must be able to prevent the default.
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey) {
        e.preventDefault();
        const rect = el.getBoundingClientRect();
        setZoom((cur) => {
          const z2 = Math.min(4, Math.max(1, Math.round((cur.z + (e.deltaY < 0 ? 0.25 : -0.25)) * 100) / 100));
          return zoomAt(cur.z, cur.x, cur.y, z2, e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height);
        });
        return;
      }
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? el.clientWidth : 1;
      const dx = e.deltaX * unit;
      const dy = e.deltaY * unit;
      if (zRef.current.z > 1) {
        e.preventDefault();
        const rect = el.getBoundingClientRect();
        setZoom((cur) => ({ ...cur, x: clampPan(cur.x - dx, cur.z, rect.width), y: clampPan(cur.y - dy, cur.z, rect.height) }));
        return;
      }
      const res = feedSwipe(swipe.current, dx, dy, e.timeStamp, ctl.get().readerDirection);
      if (res.handled) e.preventDefault();
      if (res.turn === 1) ctl.nextReaderPage();
      else if (res.turn === -1) ctl.prevReaderPage();
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [boxRef, setZoom]);

  const onClick = (e: React.MouseEvent) => {
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    if (e.detail === 2) {
      if (clickTimer.current) clearTimeout(clickTimer.current);
      clickTimer.current = null;
      const rect = boxRef.current!.getBoundingClientRect();
      setZoom((cur) =>
        cur.z > 1 ? NO_ZOOM : zoomAt(1, 0, 0, 2.5, e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height),
      );
      return;
    }
    if (e.detail !== 1) return;
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      onToggleBars();
    }, 230);
  };

  return (
    <div
      ref={boxRef}
      className={className}
      data-testid={book ? undefined : "page-area"}
      data-zoom={zoom.z}
      onClick={onClick}
      onContextMenu={book ? (e) => e.preventDefault() : undefined}
      onPointerDown={(e) => {
        if (e.button !== 0) {
          if (book) e.stopPropagation();
          return;
        }
        if (zoom.z <= 1 && !book) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDrag({ x: e.clientX, y: e.clientY, ox: zoom.x, oy: zoom.y, moved: false });
      }}
      onPointerMove={(e) => {
        if (!drag) return;
        if (!drag.moved && Math.hypot(e.clientX - drag.x, e.clientY - drag.y) > 4) setDrag({ ...drag, moved: true });
        if (zoom.z <= 1) return;
        const rect = boxRef.current!.getBoundingClientRect();
        setZoom((cur) => ({
          ...cur,
          x: clampPan(drag.ox + e.clientX - drag.x, cur.z, rect.width),
          y: clampPan(drag.oy + e.clientY - drag.y, cur.z, rect.height),
        }));
      }}
      onPointerUp={(e) => {
        if (!drag) return;
        const dx = e.clientX - drag.x;
        dragged.current = drag.moved || Math.abs(dx) > 4;
        setDrag(null);
        // An unzoomed book turns on a drag of 20 px or more.
        if (book && zoom.z <= 1 && Math.abs(dx) >= 20) {
          const forward = dx < 0 === (ctl.get().readerDirection === "ltr");
          if (forward) ctl.nextReaderPage();
          else ctl.prevReaderPage();
        }
      }}
      onPointerCancel={() => setDrag(null)}
    >
      <div
        className="reader-zoom"
        style={{
          transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.z})`,
          transition: drag ? "none" : "transform 0.18s ease",
        }}
      >
        {children}
      </div>
    </div>
  );
}
