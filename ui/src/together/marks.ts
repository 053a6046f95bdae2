// Drawing geometry: points as fractions of the drawing area, and which
// finished strokes are worth keeping.

export type Tool = "pen" | "marker" | "arrow" | "ellipse" | "rect" | "ping" | "stamp";

export const STAMPS = ["❗", "❓", "❤️", "😂", "👀", "⭐"];
export const COLORS = ["#ff4d4f", "#ffb020", "#2fd07c", "#3fa7ff", "#b37bff", "#f5f5f5"];
export const MAX_POINTS = 600;

export const fraction = (v: number): number => Math.round(v * 10000) / 10000;

// Whether a stroke's next point is far enough from the last one (screen px).
export function farEnough(last: [number, number], next: [number, number], w: number, h: number): boolean {
  return Math.hypot((next[0] - last[0]) * w, (next[1] - last[1]) * h) >= 2.5;
}

// A finished shape is kept when it is more than a slip of the pointer.
export function keepShape(kind: Tool, pts: [number, number][], w: number, h: number): boolean {
  if (pts.length < 2) return false;
  const a = pts[0];
  const b = pts[pts.length - 1];
  const apart = Math.hypot((b[0] - a[0]) * w, (b[1] - a[1]) * h) > 5;
  if (kind === "pen" || kind === "marker") return apart || pts.length > 3;
  return apart;
}

// The two head strokes of an arrow from a to b, in area pixels.
export function arrowHead(a: [number, number], b: [number, number]): [[number, number], [number, number]] {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = Math.min(22, Math.max(10, 0.35 * Math.hypot(dx, dy)));
  const ang = Math.atan2(dy, dx);
  const at = (d: number): [number, number] => [b[0] - len * Math.cos(ang + d), b[1] - len * Math.sin(ang + d)];
  return [at(0.5), at(-0.5)];
}
