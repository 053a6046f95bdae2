// Page typography: one ink height and leading per bubble, drawn from the
// medians of the page so that bubbles lettered alike come out alike. Pure.
import type { TranslatedBubble } from "../../model/wire";

export type Typo = { ink: number; lead: number }; // ink: fraction of the page height; lead: pitch over ink height

export function median(list: number[]): number {
  if (!list.length) return 0;
  const s = [...list].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

type Measured = Pick<TranslatedBubble, "ink_h" | "pitch" | "line_h">;

export function pageTypography(bubbles: Measured[]): Typo[] {
  const i = median(bubbles.filter((b) => b.ink_h > 0).map((b) => b.ink_h));
  const l = median(bubbles.filter((b) => b.ink_h > 0 && b.pitch > 0).map((b) => b.pitch / b.ink_h)) || 1.35;
  return bubbles.map((b) => {
    let ink = b.ink_h > 0 ? b.ink_h : i > 0 ? i : 0.75 * b.line_h;
    if (i > 0 && Math.abs(ink / i - 1) <= 0.2) ink = i;
    const u = b.pitch > 0 && b.ink_h > 0 ? b.pitch / b.ink_h : l;
    const lead = Math.abs(u / l - 1) <= 0.15 ? l : u;
    return { ink, lead: Math.min(1.75, Math.max(1.15, lead)) };
  });
}
