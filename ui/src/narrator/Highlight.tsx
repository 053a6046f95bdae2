// The frame around the bubble being read, over one page image.
import { createContext, useContext, useLayoutEffect, useState } from "react";
import { containRect } from "../translate";
import { frameRadius, highlightOf } from "./logic";
import type { SpokenBubble } from "./loop";

// The bubble being read and the page address it is on.
export type Reading = { src: string; box: SpokenBubble } | null;
export const ReadingContext = createContext<Reading>(null);

type Rect = { left: number; top: number; w: number; h: number };

// The image's object-position as fractions of its free space (a page of a
// spread sits against the spine).
function position(img: HTMLImageElement, free: [number, number]): [number, number] {
  const parts = getComputedStyle(img).objectPosition.split(/\s+/);
  return [0, 1].map((i) => {
    const p = parts[i] ?? "50%";
    if (p.endsWith("%")) return parseFloat(p) / 100;
    if (p.endsWith("px") && free[i] > 0) return parseFloat(p) / free[i];
    return 0.5;
  }) as [number, number];
}

function drawn(img: HTMLImageElement): Rect | null {
  const nw = img.naturalWidth;
  const nh = img.naturalHeight;
  const cw = img.clientWidth;
  const ch = img.clientHeight;
  if (!nw || !nh || !cw || !ch) return null;
  const scale = Math.min(cw / nw, ch / nh);
  const r = containRect(cw, ch, nw, nh, position(img, [cw - nw * scale, ch - nh * scale]));
  return { left: img.offsetLeft + r.left, top: img.offsetTop + r.top, w: r.w, h: r.h };
}

export function NarrationFrame({ address, image }: { address: string; image: () => HTMLImageElement | null }) {
  const reading = useContext(ReadingContext);
  const mine = reading && reading.src === address ? reading.box : null;
  const [rect, setRect] = useState<Rect | null>(null);
  useLayoutEffect(() => {
    const img = mine ? image() : null;
    setRect(img ? drawn(img) : null);
  }, [mine, image]);
  if (!mine || !rect) return null;
  const h = highlightOf(mine);
  const w = h.w * rect.w + 2 * h.margin;
  const ht = h.h * rect.h + 2 * h.margin;
  return (
    <div
      className="narrator-frame"
      data-testid="narrator-frame"
      style={{
        left: rect.left + h.x * rect.w - h.margin,
        top: rect.top + h.y * rect.h - h.margin,
        width: w,
        height: ht,
        borderRadius: frameRadius(h.shaped, w, ht),
      }}
    />
  );
}
