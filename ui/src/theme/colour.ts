// Colour engine: sRGB hex, WCAG contrast, OKLab/OKLCH, gamut mapping and
// readable variants. All colours in and out are "#rrggbb".

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Oklch {
  l: number;
  c: number;
  h: number;
}

export function parseHex(hex: string): Rgb | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  let s = m[1];
  if (s.length === 3) s = s[0] + s[0] + s[1] + s[1] + s[2] + s[2];
  const n = parseInt(s, 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

function byte(v: number): number {
  return Math.max(0, Math.min(255, Math.round(v)));
}

export function toHex({ r, g, b }: Rgb): string {
  return "#" + [r, g, b].map((v) => byte(v).toString(16).padStart(2, "0")).join("");
}

function rgbOf(hex: string): Rgb {
  return parseHex(hex) ?? { r: 0, g: 0, b: 0 };
}

// Mixes the gamma-encoded channels linearly: t = 0 gives a, 1 gives b.
export function mix(a: string, b: string, t: number): string {
  const x = rgbOf(a);
  const y = rgbOf(b);
  return toHex({ r: x.r + (y.r - x.r) * t, g: x.g + (y.g - x.g) * t, b: x.b + (y.b - x.b) * t });
}

// "#rrggbb" plus two hex digits of alpha.
export function withAlpha(hex: string, alpha: number): string {
  return toHex(rgbOf(hex)) + byte(alpha * 255).toString(16).padStart(2, "0");
}

function linear(c8: number): number {
  const c = c8 / 255;
  return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

function encode(c: number): number {
  const v = c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
  return v * 255;
}

export function luminance(hex: string): number {
  const { r, g, b } = rgbOf(hex);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function hexToOklab(hex: string): { l: number; a: number; b: number } {
  const { r, g, b } = rgbOf(hex);
  const R = linear(r);
  const G = linear(g);
  const B = linear(b);
  const l = Math.cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
  const m = Math.cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
  const s = Math.cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
  return {
    l: 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    a: 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    b: 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  };
}

// Linear sRGB channels (may fall outside 0..1).
function oklabToLinear(L: number, A: number, Bv: number): [number, number, number] {
  const l = (L + 0.3963377774 * A + 0.2158037573 * Bv) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * Bv) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * Bv) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

export function hexToOklch(hex: string): Oklch {
  const { l, a, b } = hexToOklab(hex);
  const c = Math.hypot(a, b);
  let h = (Math.atan2(b, a) * 180) / Math.PI;
  if (h < 0) h += 360;
  return { l, c, h };
}

export function rgbToOklch(r: number, g: number, b: number): Oklch {
  return hexToOklch(toHex({ r, g, b }));
}

const EPS = 1e-4;

function inGamut(ch: [number, number, number]): boolean {
  return ch.every((v) => v >= -EPS && v <= 1 + EPS);
}

function lchToLinear({ l, c, h }: Oklch): [number, number, number] {
  const rad = (h * Math.PI) / 180;
  return oklabToLinear(l, c * Math.cos(rad), c * Math.sin(rad));
}

function linearToHex(ch: [number, number, number]): string {
  return toHex({ r: encode(clamp01(ch[0])), g: encode(clamp01(ch[1])), b: encode(clamp01(ch[2])) });
}

function clamp01(v: number): number {
  return Math.max(0, Math.min(1, v));
}

// An OKLCH colour out of gamut loses chroma by x0.88 up to 24 times, else all of it.
export function oklchToHex(colour: Oklch): string {
  let c = colour.c;
  for (let i = 0; i <= 24; i++) {
    const ch = lchToLinear({ ...colour, c });
    if (inGamut(ch)) return linearToHex(ch);
    c *= 0.88;
  }
  return linearToHex(lchToLinear({ ...colour, c: 0 }));
}

// Moves the lightness by 0.01 per step until the colour reaches `ratio`
// against every background; white (+1) or black (-1) after 100 tries.
export function readable(colour: string, backgrounds: string[], ratio: number, dir: 1 | -1): string {
  const start = hexToOklch(colour);
  let l = start.l;
  for (let i = 0; i < 100; i++) {
    const hex = oklchToHex({ ...start, l });
    if (backgrounds.every((bg) => contrast(hex, bg) >= ratio)) return hex;
    l = clamp01(l + 0.01 * dir);
  }
  return dir > 0 ? "#ffffff" : "#000000";
}

// Keeps e's chroma and hue; lightness L(t) + (L(e) - L(t)) * r.
export function relight(e: string, t: string, r: number): string {
  const ce = hexToOklch(e);
  const lt = hexToOklch(t).l;
  return oklchToHex({ ...ce, l: clamp01(lt + (ce.l - lt) * r) });
}

// Dominant colours of RGBA pixels: kept are alpha > 200, chroma >= 0.04 and
// lightness in 0.2..0.96; binned by hue in 15-degree steps, best first by
// sqrt(count) x mean chroma, skipping bins whose hue is within 25 degrees of
// one already taken.
export function paletteFromPixels(data: ArrayLike<number>, max = 5): string[] {
  const bins = new Map<number, { n: number; l: number; c: number; sx: number; sy: number }>();
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] <= 200) continue;
    const p = rgbToOklch(data[i], data[i + 1], data[i + 2]);
    if (p.c < 0.04 || p.l < 0.2 || p.l > 0.96) continue;
    const key = Math.round(((p.h + 360) % 360) / 15);
    let b = bins.get(key);
    if (!b) bins.set(key, (b = { n: 0, l: 0, c: 0, sx: 0, sy: 0 }));
    const rad = (p.h * Math.PI) / 180;
    b.n++;
    b.l += p.l;
    b.c += p.c;
    b.sx += Math.cos(rad);
    b.sy += Math.sin(rad);
  }
  const ranked = [...bins.values()]
    .map((b) => {
      let h = (Math.atan2(b.sy, b.sx) * 180) / Math.PI;
      if (h < 0) h += 360;
      return { l: b.l / b.n, c: b.c / b.n, h, score: Math.sqrt(b.n) * (b.c / b.n) };
    })
    .sort((x, y) => y.score - x.score);
  const taken: typeof ranked = [];
  for (const bin of ranked) {
    if (taken.length >= max) break;
    if (taken.some((t) => hueDistance(t.h, bin.h) < 25)) continue;
    taken.push(bin);
  }
  return taken.map((b) =>
    oklchToHex({
      l: Math.min(0.78, Math.max(0.58, b.l)),
      c: Math.min(0.2, Math.max(0.1, 1.15 * b.c)),
      h: b.h,
    }),
  );
}

function hueDistance(a: number, b: number): number {
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

export function accentFromPixels(data: ArrayLike<number>): string | null {
  return paletteFromPixels(data, 1)[0] ?? null;
}
