// Rail geometry: row heights that fit the window, and the width animation.

export const RAIL_EXPANDED = 178;
export const RAIL_COLLAPSED = 62;
export const RAIL_ANIM_MS = 220;

export interface RowSize {
  row: number;
  gap: number;
  tight: boolean;
}

// `n` rows in two blocks within `height` pixels. Once tight, the rail stays
// tight until rows are full height again.
export function railRows(n: number, height: number, wasTight = false): RowSize {
  const gaps = Math.max(0, n - 2);
  if (n <= 0 || n * 42 + gaps * 6 <= height) return { row: 42, gap: 6, tight: false };
  const row = Math.max(24, Math.min(42, Math.floor((height - gaps * 3) / n)));
  return { row, gap: 3, tight: row < 36 || (wasTight && row < 42) };
}

export const railEase = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 3;

// One animation frame: the clock moves by the frame's time, at most 20 ms.
export function railFrame(clock: number, elapsed: number): number {
  return Math.min(RAIL_ANIM_MS, clock + Math.min(20, Math.max(0, elapsed)));
}

export function railWidthAt(from: number, to: number, clock: number): number {
  return from + (to - from) * railEase(clock / RAIL_ANIM_MS);
}
