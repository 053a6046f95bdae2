// What the overlay draws for one translated bubble: the paper fill through
// the shape's mask, and the text either as shaped lines or in one box.
import type { TranslatedBubble } from "../../model/wire";
import { growBox, shapedBox, toScreen, type Rect } from "./box";
import { CONDENSED_FACE, LETTERING_FACE, PLAIN_FACE, canvasMeasure, inkRatio, type TextMeasure } from "./measure";
import { roomLayout, type Face } from "./room";
import { pageTypography, type Typo } from "./typography";

export type LinePlan = { text: string; left: number; top: number; width: number; height: number; size: number; face: string };
export type BoxPlan = { rect: Rect; size: number; em: number; spacing: number; face: string; inBubble: boolean };

export type BubblePlan = {
  text: string;
  original: string;
  lang: string;
  ink: string;
  paper: string;
  weight: number;
  caps: boolean;
  dark: boolean;
  skew: number; // degrees
  fill: (Rect & { mask: string }) | null;
  lines: LinePlan[] | null;
  box: BoxPlan | null;
};

const rgb = (c: [number, number, number]) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;

export function upper(text: string, lang: string): string {
  try {
    return text.toLocaleUpperCase(lang);
  } catch {
    return text.toUpperCase();
  }
}

export function planBubble(b: TranslatedBubble, typo: Typo, image: Rect, lang: string, m: TextMeasure = canvasMeasure): BubblePlan {
  const text = b.caps ? upper(b.text, lang) : b.text;
  const weight = b.weight || 700;
  const face = b.caps ? LETTERING_FACE : PLAIN_FACE;
  const target = typo.ink * image.h;
  const faceOf = (f: string): Face => {
    const ink = inkRatio(f, weight, b.caps, b.original, m);
    return { face: f, size: target / ink, em: typo.lead * ink, ink };
  };
  const chosen = faceOf(face);
  const condensed = faceOf(CONDENSED_FACE);
  const slant = b.slant > 0 ? b.slant : 0;
  const plan: BubblePlan = {
    text,
    original: b.original,
    lang,
    ink: rgb(b.ink),
    paper: b.paper ? rgb(b.paper) : rgb([b.tone, b.tone, b.tone]),
    weight,
    caps: b.caps,
    dark: b.dark,
    skew: slant > 0 ? (-Math.atan(slant) * 180) / Math.PI : 0,
    fill: null,
    lines: null,
    box: null,
  };
  const fit = { weight, lang, imageHeight: image.h, target };
  const shape = b.shape;
  if (shape) {
    plan.fill = { ...toScreen(shape.bbox, image), mask: shape.mask };
    if (shape.room.length > 2) {
      const rows = shape.room.map(([y, l, r]) => ({ y: image.top + y * image.h, left: image.left + l * image.w, right: image.left + r * image.w }));
      const res = roomLayout(text, rows, chosen, condensed, { weight, slant, lang, imageHeight: image.h, target }, m);
      if (res) {
        plan.lines = res.lines.map((l) => ({
          text: l.text,
          left: l.centre - l.width / 2 - 4,
          top: l.top,
          width: l.width + 8,
          height: res.lineHeight,
          size: res.size,
          face: res.face,
        }));
        return plan;
      }
    }
    const rects = [shape.fit, ...shape.fits].map((r) => toScreen(r, image));
    const box = shapedBox(text, rects, chosen, condensed, typo.lead, { ...fit, pad: { x: 0, y: 0 } }, m);
    plan.box = { rect: box.rect, size: box.size, em: box.look.em, spacing: box.look.spacing, face: box.look.face.face, inBubble: true };
    return plan;
  }
  const s = slant * b.h * image.h;
  const own = toScreen([b.x, b.y, b.w, b.h], image);
  const grown = { left: own.left - 3 - s / 2, top: own.top - 3, w: own.w + 6 + s, h: own.h + 6 };
  const free = b.free ? toScreen(b.free, image) : null;
  const bound = free ? { left: free.left - 3, top: free.top - 3, w: free.w + 6, h: free.h + 6 } : null;
  const box = growBox(text, grown, image, bound, { face: chosen, em: chosen.em, spacing: 0 }, { ...fit, pad: { x: 3, y: 2 } }, m);
  plan.box = { rect: box.rect, size: box.size, em: box.look.em, spacing: 0, face: chosen.face, inBubble: false };
  return plan;
}

// Every bubble of a page, with the page's typography.
export function planPage(bubbles: TranslatedBubble[], image: Rect, lang: string, m: TextMeasure = canvasMeasure): BubblePlan[] {
  const typo = pageTypography(bubbles);
  return bubbles.map((b, i) => planBubble(b, typo[i], image, lang, m));
}
