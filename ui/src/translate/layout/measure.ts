// Text measurement for lettering: the three font stacks, widths and ink
// boxes on one shared off-screen canvas, and the ink ratio of a face.

// Comic Neue comes from the system's packages and heads every stack, so
// mixed-case text is lettered too; the others are the faces of the
// platforms that ship them, falling back to the system sans-serif.
export const LETTERING_FACE = '"Comic Neue", "Comic Sans MS", "Chalkboard SE", "Marker Felt", sans-serif';
export const PLAIN_FACE = '"Comic Neue", "Avenir Next", "Helvetica Neue", Helvetica, sans-serif';
export const CONDENSED_FACE = '"Comic Neue", "Avenir Next Condensed", "Arial Narrow", "Helvetica Neue", sans-serif';

export type VBox = { ascent: number; descent: number };

// What the layouts ask of text: widths scale with the size, so a width is
// asked at 100 px and scaled.
export type TextMeasure = {
  width(text: string, face: string, weight: number, size: number): number;
  ink(text: string, face: string, weight: number, size: number): VBox;
  font(face: string, weight: number, size: number): VBox | null;
};

const font = (face: string, weight: number, size: number) => `${weight} ${size}px ${face}`;

let context: CanvasRenderingContext2D | null | undefined;
function canvas(): CanvasRenderingContext2D | null {
  if (context !== undefined) return context;
  try {
    const el = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(8, 8) : document.createElement("canvas");
    context = (el.getContext("2d") as CanvasRenderingContext2D | null) ?? null;
  } catch {
    context = null;
  }
  return context;
}

const WIDTH_LIMIT = 20000;
const widths = new Map<string, number>();

// Measures on the shared canvas; without one (a test host) every character
// is half an em wide and letters sit 0.72 em high.
export const canvasMeasure: TextMeasure = {
  width(text, face, weight, size) {
    const key = `${weight}|${face}|${text}`;
    let w = widths.get(key);
    if (w === undefined) {
      const ctx = canvas();
      if (ctx) {
        ctx.font = font(face, weight, 100);
        w = ctx.measureText(text).width;
      } else w = Array.from(text).length * 50;
      if (widths.size >= WIDTH_LIMIT) widths.clear();
      widths.set(key, w);
    }
    return (w * size) / 100;
  },
  ink(text, face, weight, size) {
    const ctx = canvas();
    if (!ctx) return { ascent: 0.72 * size, descent: 0 };
    ctx.font = font(face, weight, size);
    const m = ctx.measureText(text);
    return { ascent: m.actualBoundingBoxAscent, descent: m.actualBoundingBoxDescent };
  },
  font(face, weight, size) {
    const ctx = canvas();
    if (!ctx) return null;
    ctx.font = font(face, weight, size);
    const m = ctx.measureText("Hg");
    if (!(m.fontBoundingBoxAscent > 0)) return null;
    return { ascent: m.fontBoundingBoxAscent, descent: m.fontBoundingBoxDescent };
  },
};

const RATIO_LIMIT = 500;
const ratios = new Map<string, number>();

// The ink height of a sample at 100 px over 100: capitals measure
// "HAMBURGEFONTSIV", other text its own letters. Off values fall back.
export function inkRatio(face: string, weight: number, caps: boolean, original: string, m: TextMeasure = canvasMeasure): number {
  const letters = Array.from(original).filter((c) => /\p{L}/u.test(c)).join("");
  const sample = caps ? "HAMBURGEFONTSIV" : letters || "Hamburgefontsiv";
  const key = `${face}|${weight}|${sample}`;
  const hit = ratios.get(key);
  if (hit !== undefined) return hit;
  const box = m.ink(sample, face, weight, 100);
  let r = (box.ascent + box.descent) / 100;
  if (!(r > 0.3 && r < 1.5)) r = caps ? 0.72 : 0.95;
  if (ratios.size >= RATIO_LIMIT) ratios.clear();
  ratios.set(key, r);
  return r;
}

export function clearMeasureCachesForTesting(): void {
  widths.clear();
  ratios.clear();
}

export function inkRatioCacheSizeForTesting(): number {
  return ratios.size;
}
