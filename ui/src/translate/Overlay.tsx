// The translation drawn over one page image: a layer over the image element,
// the drawn image's rectangle measured on load and on resize, and one
// element per bubble (paper fill, then shaped lines or a box).
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type CSSProperties } from "react";
import type { TranslatedBubble } from "../model/wire";
import { planPage, type BubblePlan } from "./layout/bubble";
import { clearMeasureCachesForTesting } from "./layout/measure";
import type { Rect } from "./layout/box";
import "./overlay.css";

// What the reader's views need to draw: the bubbles of a page address while
// the translation is shown, and the target language.
export type OverlaySource = { bubbles(address: string): TranslatedBubble[] | undefined; lang: string };
export const OverlayContext = createContext<OverlaySource | null>(null);

// Where a "contain"-fitted image is drawn inside its element.
export function containRect(cw: number, ch: number, nw: number, nh: number, pos: [number, number]): Rect {
  const scale = Math.min(cw / nw, ch / nh);
  const w = nw * scale;
  const h = nh * scale;
  return { left: (cw - w) * pos[0], top: (ch - h) * pos[1], w, h };
}

// "50% 50%", "100% 50%" or "0px 50%" as fractions of the free space.
function objectPosition(el: HTMLElement, free: [number, number]): [number, number] {
  const parts = getComputedStyle(el).objectPosition.split(/\s+/);
  return [0, 1].map((i) => {
    const p = parts[i] ?? "50%";
    if (p.endsWith("%")) return parseFloat(p) / 100;
    if (p.endsWith("px") && free[i] > 0) return parseFloat(p) / free[i];
    return 0.5;
  }) as [number, number];
}

type Frame = { box: Rect; image: Rect };

function measure(img: HTMLImageElement): Frame | null {
  const nw = img.naturalWidth;
  const nh = img.naturalHeight;
  const cw = img.clientWidth;
  const ch = img.clientHeight;
  if (!nw || !nh || !cw || !ch) return null;
  const scale = Math.min(cw / nw, ch / nh);
  const pos = objectPosition(img, [cw - nw * scale, ch - nh * scale]);
  return { box: { left: img.offsetLeft, top: img.offsetTop, w: cw, h: ch }, image: containRect(cw, ch, nw, nh, pos) };
}

const same = (a: Frame | null, b: Frame | null) =>
  a === b || (!!a && !!b && (["left", "top", "w", "h"] as const).every((k) => a.box[k] === b.box[k] && a.image[k] === b.image[k]));

function useFrame(img: HTMLImageElement | null): Frame | null {
  const [frame, setFrame] = useState<Frame | null>(null);
  const update = useCallback(() => {
    setFrame((f) => {
      const n = img ? measure(img) : null;
      return same(f, n) ? f : n;
    });
  }, [img]);
  // after every render too: a turned direction moves the image without resizing it
  useLayoutEffect(update);
  useEffect(() => {
    if (!img) return;
    img.addEventListener("load", update);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(update) : null;
    ro?.observe(img);
    if (img.parentElement) ro?.observe(img.parentElement);
    return () => {
      img.removeEventListener("load", update);
      ro?.disconnect();
    };
  }, [img, update]);
  return frame;
}

// The layout benchmark lays pages out without drawing them; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  (window as unknown as { __varnelOverlay: unknown }).__varnelOverlay = { planPage, clearCaches: clearMeasureCachesForTesting };

const MASK = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/;

// The overlay of the page at `address` over the image `image()` names once
// drawn; nothing while the image is unmeasured, the translation is hidden or
// the page has no bubbles.
export function PageOverlay({ address, image }: { address: string; image: () => HTMLImageElement | null }) {
  const source = useContext(OverlayContext);
  const bubbles = source?.bubbles(address);
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  // the image element of the page, set by its own ref; asked only while
  // there are bubbles to lay over it, so a page without any turns in one render
  const wanted = !!bubbles?.length;
  useLayoutEffect(() => {
    if (wanted) setImg(image());
  }, [image, wanted]);
  const frame = useFrame(bubbles?.length ? img : null);
  const lang = source?.lang ?? "";
  const plans = useMemo(() => {
    if (!bubbles?.length || !frame) return [];
    return planPage(bubbles, frame.image, lang);
  }, [bubbles, frame, lang]);
  if (!frame || !plans.length) return null;
  const { box } = frame;
  return (
    <div className="reader-overlay" data-testid="translation-overlay" style={{ left: box.left, top: box.top, width: box.w, height: box.h }}>
      {plans.map((p, i) => (
        <Bubble key={i} plan={p} index={i} />
      ))}
    </div>
  );
}

function Bubble({ plan: p, index }: { plan: BubblePlan; index: number }) {
  const dark = p.dark ? " dark" : "";
  const ink: CSSProperties = { color: p.ink, fontWeight: p.weight, textTransform: p.caps ? "uppercase" : undefined };
  const skew = p.skew ? `skewX(${p.skew}deg)` : undefined;
  const text = { lang: p.lang, dir: "auto", title: p.original, "data-bubble": index };
  const mask = p.fill && MASK.test(p.fill.mask) ? `url("${p.fill.mask}")` : undefined;
  return (
    <>
      {p.fill && (
        <div
          className={`reader-translated-fill${dark}`}
          style={{
            left: p.fill.left,
            top: p.fill.top,
            width: p.fill.w,
            height: p.fill.h,
            background: p.paper,
            maskImage: mask,
            WebkitMaskImage: mask,
            maskSize: "100% 100%",
            WebkitMaskSize: "100% 100%",
            maskRepeat: "no-repeat",
            WebkitMaskRepeat: "no-repeat",
          }}
        />
      )}
      {p.lines?.map((l, j) => (
        <div
          key={j}
          className={`reader-translated-line${dark}`}
          {...text}
          style={{ ...ink, left: l.left, top: l.top, width: l.width, height: l.height, lineHeight: `${l.height}px`, fontSize: l.size, fontFamily: l.face, transform: skew }}
        >
          {l.text}
        </div>
      ))}
      {p.box && (
        <div
          className={`reader-translated${p.box.inBubble ? " in-bubble" : ""}${dark}`}
          {...text}
          style={{
            ...ink,
            left: p.box.rect.left,
            top: p.box.rect.top,
            width: p.box.rect.w,
            height: p.box.rect.h,
            fontSize: p.box.size,
            lineHeight: p.box.em,
            letterSpacing: p.box.spacing ? `${p.box.spacing}em` : undefined,
            fontFamily: p.box.face,
            background: p.fill ? undefined : p.paper,
          }}
        >
          <span style={{ transform: skew }}>{p.text}</span>
        </div>
      )}
    </>
  );
}
