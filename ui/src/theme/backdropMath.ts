// The background picture's arithmetic: sampling, lightness, re-tinting and
// the scrim that keeps text readable over the picture.
import { contrast, hexToOklch, mix, parseHex, paletteFromPixels, toHex } from "./colour";

export type Scheme = "dark" | "light";

export interface BackdropStats {
  samples: string[];
  lightness: number;
  palette: string[];
}

// Every k-th kept pixel is a sample, k = floor(kept / 256), at least 1.
export function sampleStride(kept: number): number {
  return Math.max(1, Math.floor(kept / 256));
}

// Statistics of a small RGBA thumbnail (kept: alpha above 200); the palette
// comes from `paletteData` when given (a larger draw of the same picture).
export function pictureStats(data: ArrayLike<number>, paletteData: ArrayLike<number> = data): BackdropStats {
  const kept: string[] = [];
  let sum = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] <= 200) continue;
    const hex = toHex({ r: data[i], g: data[i + 1], b: data[i + 2] });
    kept.push(hex);
    sum += hexToOklch(hex).l;
  }
  const k = sampleStride(kept.length);
  const samples = kept.filter((_, i) => i % k === 0);
  return { samples, lightness: kept.length ? sum / kept.length : 0, palette: paletteFromPixels(paletteData, 5) };
}

// One channel of the picture dimmed (dark) or washed out (light).
export function retintChannel(c: number, scheme: Scheme): number {
  return scheme === "dark" ? c * 0.3 : 255 - (255 - c) * 0.3;
}

export function retintHex(hex: string, scheme: Scheme): string {
  const rgb = parseHex(hex) ?? { r: 0, g: 0, b: 0 };
  return toHex({ r: retintChannel(rgb.r, scheme), g: retintChannel(rgb.g, scheme), b: retintChannel(rgb.b, scheme) });
}

// Re-tints RGBA pixels in place (alpha untouched).
export function retintPixels(data: Uint8ClampedArray, scheme: Scheme): void {
  for (let i = 0; i + 3 < data.length; i += 4) {
    data[i] = retintChannel(data[i], scheme);
    data[i + 1] = retintChannel(data[i + 1], scheme);
    data[i + 2] = retintChannel(data[i + 2], scheme);
  }
}

// A text colour, possibly see-through ("#rrggbbaa"), as seen over `under`.
function over(fg: string, under: string): string {
  const m = /^#([0-9a-f]{6})([0-9a-f]{2})$/i.exec(fg);
  return m ? mix(under, "#" + m[1], parseInt(m[2], 16) / 255) : fg;
}

// The least scrim (share of `bg` blended over the sample) at which every
// text colour reaches `ratio`; 14 halvings.
export function sampleScrim(sample: string, texts: string[], bg: string, ratio = 4.6): number {
  const ok = (m: number) => {
    const under = mix(sample, bg, m);
    return texts.every((t) => contrast(over(t, under), under) >= ratio);
  };
  if (ok(0)) return 0;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 14; i++) {
    const mid = (lo + hi) / 2;
    if (ok(mid)) hi = mid;
    else lo = mid;
  }
  return hi;
}

// The scrim every sample needs (after re-tinting for the scheme); 0 without statistics.
export function minScrim(stats: BackdropStats | null, scheme: Scheme, texts: string[], bg: string): number {
  if (!stats || stats.samples.length === 0) return 0;
  let m = 0;
  for (const s of stats.samples) m = Math.max(m, sampleScrim(retintHex(s, scheme), texts, bg));
  return m;
}

// Highest picture strength in percent the scrim allows.
export function strengthCap(m: number): number {
  return Math.round((1 - m) * 100);
}

export function scrimOpacity(strength: number, m: number): number {
  return Math.max(1 - strength / 100, m);
}

// A custom theme that suits the picture: light base for bright pictures.
export function matchedTheme(stats: BackdropStats): { base: Scheme; accent: string; tint: number } | null {
  if (stats.palette.length === 0) return null;
  return { base: stats.lightness > 0.62 ? "light" : "dark", accent: stats.palette[0], tint: 30 };
}
