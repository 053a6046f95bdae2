// Spatial moves of the controller highlight and the on-screen keyboard's
// layouts and selection.
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
export type Dir = "up" | "down" | "left" | "right";

// Index of the best candidate in direction `dir` from `cur`, or -1.
export function pickNext(cur: Box, cands: Box[], dir: Dir): number {
  const horiz = dir === "left" || dir === "right";
  const sign = dir === "right" || dir === "down" ? 1 : -1;
  const cx = (b: Box) => (b.left + b.right) / 2;
  const cy = (b: Box) => (b.top + b.bottom) / 2;
  const along = (b: Box) => (horiz ? cx(b) : cy(b));
  const across = (b: Box) => (horiz ? cy(b) : cx(b));
  const far = (b: Box) => (sign > 0 ? (horiz ? b.right : b.bottom) : horiz ? b.left : b.top);
  let best = -1;
  let bestScore = Infinity;
  cands.forEach((c, i) => {
    if ((along(c) - along(cur)) * sign <= 1) return;
    if ((far(c) - far(cur)) * sign <= 0) return;
    const [a0, a1, b0, b1] = horiz ? [cur.top, cur.bottom, c.top, c.bottom] : [cur.left, cur.right, c.left, c.right];
    const overlap = Math.min(a1, b1) > Math.max(a0, b0);
    const gapAlong = Math.max(0, sign > 0 ? (horiz ? c.left - cur.right : c.top - cur.bottom) : horiz ? cur.left - c.right : cur.top - c.bottom);
    const gapAcross = overlap ? 0 : Math.max(0, b0 - a1, a0 - b1);
    const score = (overlap ? 0 : 100000) + gapAlong + 3 * gapAcross + 0.15 * Math.abs(across(c) - across(cur));
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

export type Layout = "lower" | "upper" | "symbols";
export interface Key {
  label: string;
  col: number;
  span: number;
  action?: "shift" | "layout" | "space" | "backspace" | "done";
}

const ROWS: Record<Layout, string[]> = {
  lower: ["1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-"],
  upper: ["1234567890", "QWERTYUIOP", "ASDFGHJKL'", "ZXCVBNM,.-"],
  symbols: ["1234567890", "!@#$%^&*()", '?/\\:;"_+=~', "<>[]{}|`·…"],
};

export function keyboardRows(layout: Layout): Key[][] {
  const rows: Key[][] = ROWS[layout].map((r) => [...r].map((ch, col) => ({ label: ch, col, span: 1 })));
  rows.push([
    { label: "⇧", col: 0, span: 1, action: "shift" },
    { label: layout === "symbols" ? "ABC" : "?123", col: 1, span: 1, action: "layout" },
    { label: "space", col: 2, span: 5, action: "space" },
    { label: "⌫", col: 7, span: 1, action: "backspace" },
    { label: "Done", col: 8, span: 2, action: "done" },
  ]);
  return rows;
}

export interface KeySel {
  row: number;
  index: number;
}
export const START_SELECTION: KeySel = { row: 1, index: 0 };

export function moveKey(rows: Key[][], sel: KeySel, dir: Dir): KeySel {
  const n = rows.length;
  if (dir === "left" || dir === "right") {
    const len = rows[sel.row].length;
    return { row: sel.row, index: (sel.index + (dir === "right" ? 1 : -1) + len) % len };
  }
  const key = rows[sel.row][sel.index];
  const centre = key.col + (key.span - 1) / 2;
  const row = (sel.row + (dir === "down" ? 1 : -1) + n) % n;
  const target = rows[row];
  let index = target.findIndex((k) => centre >= k.col && centre <= k.col + k.span - 1);
  if (index < 0) {
    let bestD = Infinity;
    target.forEach((k, i) => {
      const d = Math.abs(k.col - centre);
      if (d < bestD) {
        bestD = d;
        index = i;
      }
    });
  }
  return { row, index };
}

// Typing into a field's value at the caret, replacing a selection.
export function typeInto(value: string, start: number, end: number, text: string): { value: string; caret: number } {
  return { value: value.slice(0, start) + text + value.slice(end), caret: start + text.length };
}

export function backspace(value: string, start: number, end: number): { value: string; caret: number } {
  if (start !== end) return { value: value.slice(0, start) + value.slice(end), caret: start };
  if (start === 0) return { value, caret: 0 };
  return { value: value.slice(0, start - 1) + value.slice(start), caret: start - 1 };
}
