// Reading controllers once per frame: held buttons (the left stick counts
// as the D-pad), presses, repeats, and buttons held at connect ignored.
import { B } from "./controller";

// Shared input mode: whether the controller is in use, when it was last
// used, and how many components hold the controller for themselves.
export const inputMode = { controller: false, lastInput: 0, capture: 0 };

export interface PadLike {
  index: number;
  id: string;
  connected?: boolean;
  buttons: readonly { pressed: boolean; value: number }[];
  axes: readonly number[];
}

// The browser's controller slots (empty ones null); none where it has no
// controller support or refuses to say.
export function pads(): (PadLike | null)[] {
  try {
    return [...(navigator.getGamepads?.() ?? [])] as (PadLike | null)[];
  } catch {
    return [];
  }
}

export interface Repeat {
  first: number;
  every: number;
}

interface PadState {
  held: Set<number>;
  ignored: Set<number>;
  since: Map<number, number>;
  fired: Map<number, number>;
  stick: { x: number; y: number };
}

// Stick direction with hysteresis: beyond 0.6 presses, back within 0.3 releases.
function stickAxis(prev: number, v: number): number {
  if (prev !== 0) return Math.abs(v) <= 0.3 ? 0 : prev;
  return v > 0.6 ? 1 : v < -0.6 ? -1 : 0;
}

export function heldButtons(p: PadLike, stick: { x: number; y: number }): Set<number> {
  const held = new Set<number>();
  p.buttons.forEach((b, i) => {
    if (b && (b.pressed || b.value > 0.5)) held.add(i);
  });
  stick.x = stickAxis(stick.x, p.axes[0] ?? 0);
  stick.y = stickAxis(stick.y, p.axes[1] ?? 0);
  if (stick.x < 0) held.add(B.LEFT);
  if (stick.x > 0) held.add(B.RIGHT);
  if (stick.y < 0) held.add(B.UP);
  if (stick.y > 0) held.add(B.DOWN);
  return held;
}

export type PressFn = (button: number, pad: PadLike, repeat: boolean) => void;

export function createPadReader(repeatFor: (button: number) => Repeat | null) {
  const pads = new Map<string, PadState>();
  const key = (p: PadLike) => `${p.index}:${p.id}`;
  return {
    // Everything held now is ignored until released (an engine became active).
    ignoreHeld(list: readonly (PadLike | null)[]) {
      for (const p of list) {
        if (!p) continue;
        const s = pads.get(key(p));
        if (s) for (const b of s.held) s.ignored.add(b);
      }
    },
    frame(list: readonly (PadLike | null)[], now: number, press: PressFn) {
      const seen = new Set<string>();
      for (const p of list) {
        if (!p || p.connected === false) continue;
        const k = key(p);
        seen.add(k);
        let s = pads.get(k);
        const fresh = !s;
        if (!s) {
          s = { held: new Set(), ignored: new Set(), since: new Map(), fired: new Map(), stick: { x: 0, y: 0 } };
          pads.set(k, s);
        }
        const held = heldButtons(p, s.stick);
        for (const b of [...s.ignored]) if (!held.has(b)) s.ignored.delete(b);
        if (fresh) for (const b of held) s.ignored.add(b);
        for (const b of held) {
          if (s.ignored.has(b)) continue;
          if (!s.held.has(b)) {
            s.since.set(b, now);
            s.fired.set(b, now);
            press(b, p, false);
            continue;
          }
          const r = repeatFor(b);
          if (!r) continue;
          const since = s.since.get(b)!;
          const last = s.fired.get(b)!;
          const due = last === since ? since + r.first : last + r.every;
          if (now >= due) {
            s.fired.set(b, now);
            press(b, p, true);
          }
        }
        s.held = held;
      }
      for (const k of [...pads.keys()]) if (!seen.has(k)) pads.delete(k);
    },
  };
}
