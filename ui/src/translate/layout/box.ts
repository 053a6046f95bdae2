// Boxed lettering: the translation wrapped like CSS text in one rectangle,
// at the largest size that fits, over the shape's text rectangles and three
// looks; a bubble without shape grows its box when the text stays too small.
import type { Rect4 } from "../../model/wire";
import type { TextMeasure } from "./measure";
import type { Face } from "./room";
import { textUnits } from "./words";

export type Rect = { left: number; top: number; w: number; h: number };
export type Look = { face: Face; em: number; spacing: number }; // line height and letter spacing in em
export type Box = { rect: Rect; size: number; look: Look };

// Content size of `text` wrapped greedily into `width` at `size`: breaks at
// spaces, and between characters of Chinese and Japanese.
export function wrapped(text: string, lang: string, look: Look, weight: number, size: number, width: number, m: TextMeasure): { lines: number; widest: number } {
  const { units } = textUnits(text, lang, false);
  const ls = look.spacing * size;
  const space = m.width(" ", look.face.face, weight, size) + ls;
  let lines = 0;
  let line = 0;
  let widest = 0;
  for (const u of units) {
    const w = m.width(u.text, look.face.face, weight, size) + ls * Array.from(u.text).length;
    const add = line > 0 && u.start ? space + w : w;
    if (lines === 0 || line + add > width) {
      lines++;
      line = w;
    } else line += add;
    widest = Math.max(widest, line);
  }
  return { lines, widest };
}

type Fit = { weight: number; lang: string; imageHeight: number; pad: { x: number; y: number } };

// The largest size whose wrapped text fits the rectangle within 1 px, by
// bisection between 5 px and the face's size (capped by the image height).
export function fitSize(text: string, rect: Rect, look: Look, o: Fit, m: TextMeasure): number {
  const w = rect.w - 2 * o.pad.x;
  const h = rect.h - 2 * o.pad.y;
  const fits = (size: number) => {
    const c = wrapped(text, o.lang, look, o.weight, size, w, m);
    return c.lines * look.em * size <= h + 1 && c.widest <= w + 1;
  };
  let lo = 5;
  let hi = Math.max(8, Math.min(0.035 * o.imageHeight, look.face.size));
  if (fits(hi)) return hi;
  while (hi - lo > 0.5) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

export const wantedSize = (imageHeight: number, target: number) => Math.min(Math.max(9, 0.012 * imageHeight), target / 0.72);

// Inside a shape: `fit` and the `fits`, each with the three looks; the
// first look whose best size reaches the wanted size ends the search.
export function shapedBox(text: string, rects: Rect[], chosen: Face, condensed: Face, lead: number, o: Fit & { target: number }, m: TextMeasure): Box {
  const looks: Look[] = [
    { face: chosen, em: chosen.em, spacing: 0 },
    { face: chosen, em: Math.min(chosen.em, 1), spacing: -0.02 },
    { face: condensed, em: Math.min(lead * condensed.ink, 1.02), spacing: 0 },
  ];
  const wanted = wantedSize(o.imageHeight, o.target);
  let best: Box | null = null;
  for (const look of looks) {
    let lookBest: Box | null = null;
    for (const rect of rects) {
      const size = fitSize(text, rect, look, o, m);
      if (!lookBest || size > lookBest.size + 0.25 || (Math.abs(size - lookBest.size) <= 0.25 && rect.w * rect.h > lookBest.rect.w * lookBest.rect.h))
        lookBest = { rect, size, look };
    }
    if (lookBest && (!best || lookBest.size > best.size)) best = lookBest;
    if (lookBest && lookBest.size >= wanted) break;
  }
  return best ?? { rect: rects[0], size: 5, look: looks[0] };
}

// Without a shape: the grown box, grown further around its centre while the
// text stays below the wanted size, at most 0.9 of the image's width and
// half its height, and never out of the bound (the free area, else the image).
export function growBox(text: string, box: Rect, image: Rect, free: Rect | null, look: Look, o: Fit & { target: number }, m: TextMeasure): Box {
  const wanted = wantedSize(o.imageHeight, o.target);
  let size = fitSize(text, box, look, o, m);
  let rect = box;
  if (size >= wanted) return { rect, size, look };
  const bound = free ? union(box, free) : image;
  const cx = box.left + box.w / 2;
  const cy = box.top + box.h / 2;
  for (const f of [1.1, 1.2, 1.3, 1.4, 1.5, 1.6]) {
    const w = Math.min(box.w * f, 0.9 * image.w, bound.w);
    const h = Math.min(box.h * Math.min(f, 1.5), 0.5 * image.h, bound.h);
    const left = Math.min(Math.max(cx - w / 2, bound.left), bound.left + bound.w - w);
    const top = Math.min(Math.max(cy - h / 2, bound.top), bound.top + bound.h - h);
    rect = { left, top, w, h };
    size = fitSize(text, rect, look, o, m);
    if (size >= wanted) break;
  }
  return { rect, size, look };
}

export function union(a: Rect, b: Rect): Rect {
  const left = Math.min(a.left, b.left);
  const top = Math.min(a.top, b.top);
  return { left, top, w: Math.max(a.left + a.w, b.left + b.w) - left, h: Math.max(a.top + a.h, b.top + b.h) - top };
}

// A page rectangle in fractions as screen pixels of the image rectangle.
export function toScreen(r: Rect4, image: Rect): Rect {
  return { left: image.left + r[0] * image.w, top: image.top + r[1] * image.h, w: r[2] * image.w, h: r[3] * image.h };
}
