// Rules of the screen engine that need no page: the close-button match,
// the rail cycle of the bumpers and the hint bar's parts.
import { B, buttonName, type Kind } from "./controller";

// A layer's close button: its name, tooltip or short text (under 40
// characters) starts with a closing word or holds the word "close".
export function isCloseButton(name: string | null, tooltip: string | null, text: string | null): boolean {
  const t = (text ?? "").trim();
  const tries = [name, tooltip, t.length < 40 ? t : null];
  return tries.some((s) => {
    const v = (s ?? "").trim().toLowerCase();
    return v !== "" && (/^(close|cancel|back|not now|×|✕)/.test(v) || /\bclose\b/.test(v));
  });
}

// The rail section before or after the one shown, cyclically; locked
// sections are skipped. `current` may be a view without a section.
export function railStep(order: readonly string[], current: string, dir: 1 | -1, locked: (id: string) => boolean = () => false): string | null {
  const open = order.filter((id) => !locked(id));
  if (open.length === 0) return null;
  const at = order.indexOf(current === "series" || current === "reader" ? "library" : current);
  if (at < 0) return open[dir > 0 ? 0 : open.length - 1];
  for (let i = 1; i <= order.length; i++) {
    const id = order[(at + dir * i + order.length * 2) % order.length];
    if (!locked(id)) return id;
  }
  return null;
}

export type HintContext = "typing" | "layer" | "screen";

// The hint bar's parts as [buttons, what].
export function screenHints(kind: Kind, ctx: HintContext, onLibrary: boolean): [string, string][] {
  const n = (i: number) => buttonName(kind, i);
  if (ctx === "typing") return [[n(B.B), "Done typing"]];
  if (ctx === "layer") return [["D-pad", "Move"], [n(B.A), "Select"], [n(B.B), "Close"]];
  const out: [string, string][] = [["D-pad", "Move"], [n(B.A), "Select"]];
  if (!onLibrary) out.push([n(B.B), "Back"]);
  out.push([`${n(B.LB)} ${n(B.RB)}`, "Section"], [n(B.RS), "Scroll"], [n(B.START), "Search"]);
  return out;
}

// Paint order of overlay layers: the outermost explicit z-index decides,
// later in the page wins a tie. Returns the index of the topmost.
export function topmostLayer(layers: { z: number; order: number }[]): number {
  let best = -1;
  layers.forEach((l, i) => {
    if (best < 0 || l.z > layers[best].z || (l.z === layers[best].z && l.order > layers[best].order)) best = i;
  });
  return best;
}
