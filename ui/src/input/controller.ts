// Game controllers: kinds, names, button labels, the reader bindings store
// and the hint texts.
import { jsonSetting } from "../model/settings";
import { createStore, type ReadStore } from "../model/store";

export type Kind = "xbox" | "playstation" | "nintendo" | "generic";
export const KIND_LABELS: Record<Kind, string> = {
  xbox: "Xbox controller",
  playstation: "PlayStation controller",
  nintendo: "Nintendo controller",
  generic: "Game controller",
};

export const B = { A: 0, B: 1, X: 2, Y: 3, LB: 4, RB: 5, LT: 6, RT: 7, SELECT: 8, START: 9, LS: 10, RS: 11, UP: 12, DOWN: 13, LEFT: 14, RIGHT: 15, HOME: 16 } as const;

export function controllerKind(id: string): Kind {
  const s = id.toLowerCase();
  if (/xbox|xinput|vendor: 045e/.test(s) || s.startsWith("45e-")) return "xbox";
  if (/playstation|dualsense|dualshock|vendor: 054c/.test(s) || s.startsWith("54c-") || s.startsWith("wireless controller"))
    return "playstation";
  if (/nintendo|switch|pro controller|joy-?con|vendor: 057e/.test(s) || s.startsWith("57e-")) return "nintendo";
  return "generic";
}

export function controllerName(id: string): string {
  const name = id
    .replace(/\s*\([^()]*vendor:[^()]*\)\s*$/i, "")
    .replace(/^[0-9a-f]{1,4}-[0-9a-f]{1,4}-/i, "")
    .trim();
  return name || KIND_LABELS[controllerKind(id)];
}

const DPAD = ["D-pad ↑", "D-pad ↓", "D-pad ←", "D-pad →"];
const NAMES: Record<Kind, string[]> = {
  xbox: ["A", "B", "X", "Y", "LB", "RB", "LT", "RT", "View", "Menu", "LS", "RS", ...DPAD, "Xbox"],
  generic: ["A", "B", "X", "Y", "LB", "RB", "LT", "RT", "View", "Menu", "LS", "RS", ...DPAD, "Xbox"],
  playstation: ["✕", "○", "□", "△", "L1", "R1", "L2", "R2", "Create", "Options", "L3", "R3", ...DPAD, "PS"],
  nintendo: ["B", "A", "Y", "X", "L", "R", "ZL", "ZR", "−", "+", "LS", "RS", ...DPAD, "Home"],
};

// Face-button colours (A, B, X, Y) where the controller has them.
const FACE: Partial<Record<Kind, string[]>> = {
  xbox: ["#5fbf3b", "#e5483d", "#3d8fe5", "#e8b923"],
  playstation: ["#7aa7e8", "#e87a8c", "#d98ad6", "#4fc4a5"],
};
export function faceColour(kind: Kind, i: number): string | null {
  return FACE[kind]?.[i] ?? null;
}

export function buttonName(kind: Kind, i: number): string {
  return NAMES[kind][i] ?? `Button ${i + 1}`;
}

export const READER_ACTIONS = [
  ["nextPage", "Next page", [B.A, B.RIGHT, B.RB]],
  ["prevPage", "Previous page", [B.B, B.LEFT, B.LB]],
  ["scrollDown", "Scroll down", [B.DOWN]],
  ["scrollUp", "Scroll up", [B.UP]],
  ["nextChapter", "Next chapter", [B.RT]],
  ["prevChapter", "Previous chapter", [B.LT]],
  ["autoTurn", "Auto-turn on/off", [B.X]],
  ["fullscreen", "Fullscreen", [B.Y]],
  ["exit", "Leave the reader", [B.SELECT]],
] as const;
export type ReaderAction = (typeof READER_ACTIONS)[number][0];
export type Bindings = Record<ReaderAction, number[]>;

export const ACTION_KEYS: Partial<Record<ReaderAction, string>> = {
  nextPage: "ArrowRight",
  prevPage: "ArrowLeft",
  scrollDown: "ArrowDown",
  scrollUp: "ArrowUp",
  autoTurn: "p",
  fullscreen: "f",
  exit: "Escape",
};

export function defaultBindings(): Bindings {
  return Object.fromEntries(READER_ACTIONS.map(([a, , d]) => [a, [...d]])) as Bindings;
}

function cleanBindings(v: unknown): Bindings {
  const out = defaultBindings();
  if (!v || typeof v !== "object") return out;
  for (const [a] of READER_ACTIONS) {
    const list = (v as Record<string, unknown>)[a];
    if (Array.isArray(list) && list.every((n) => Number.isInteger(n) && n >= 0 && n <= 31)) out[a] = [...new Set(list as number[])];
  }
  return out;
}

const setting = jsonSetting<unknown>("varnel.gamepad.bindings", () => null);
const bindings = createStore<Bindings>(cleanBindings(setting.get()));
// The bindings in force, for readers that follow changes.
export const bindingsStore: ReadStore<Bindings> = bindings;

// A fresh copy of the saved bindings, for a caller to edit and save.
export const gamepadBindings = (): Bindings => cleanBindings(setting.get());
export function saveGamepadBindings(b: Bindings): void {
  setting.set(b);
  bindings.set(gamepadBindings());
}
export function resetGamepadBindings(): void {
  setting.clear();
  bindings.set(defaultBindings());
}
export function assignGamepadButton(action: ReaderAction, button: number): void {
  const b = gamepadBindings();
  for (const [a] of READER_ACTIONS) b[a] = b[a].filter((x) => x !== button);
  b[action].push(button);
  saveGamepadBindings(b);
}
export function unassignGamepadButton(action: ReaderAction, button: number): void {
  const b = gamepadBindings();
  b[action] = b[action].filter((x) => x !== button);
  saveGamepadBindings(b);
}

export function controllerNavHint(kind: Kind): string {
  return `D-pad move · ${buttonName(kind, B.A)} select · ${buttonName(kind, B.B)} back · ${buttonName(kind, B.LB)} / ${buttonName(kind, B.RB)} sections`;
}

const ARROWS: Record<number, string> = { [B.UP]: "↑", [B.DOWN]: "↓", [B.LEFT]: "←", [B.RIGHT]: "→" };

export function readerControllerHint(kind: Kind, b: Bindings): string {
  const names = (list: number[]) =>
    list
      .filter((i) => i !== B.UP && i !== B.DOWN)
      .map((i) => ARROWS[i] ?? buttonName(kind, i))
      .join("/");
  const parts: string[] = [];
  const add = (list: number[], what: string) => {
    const n = names(list);
    if (n) parts.push(`${n} ${what}`);
  };
  add(b.nextPage, "next page");
  add(b.prevPage, "back");
  parts.push("↑↓ scroll");
  const prev = names(b.prevChapter);
  const next = names(b.nextChapter);
  if (prev || next) parts.push(`${[prev, next].filter(Boolean).join(" / ")} chapter`);
  add(b.autoTurn, "auto-turn");
  add(b.fullscreen, "fullscreen");
  return parts.join(" · ");
}
