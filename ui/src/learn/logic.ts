// Learn's rules as plain functions: who answers a lookup, the lookup cache
// key, failure texts, the bubble of a pick in a translated page, where the
// outlines go, the order pages are warmed in, and the status line.
import type { EngineChoice } from "../translate";
import type { Bubble } from "../model/wire";
import type { LearnEngine } from "./settings";

export const DEFAULT_URL = "http://127.0.0.1:1234";

// The effective engine: "translate" follows the reader's Translate engine.
export function effectiveEngine(learn: LearnEngine, translate: EngineChoice): { kind: "apple" | "offline" | "llm"; url: string; model: string } {
  const e = learn.kind === "translate" ? translate : learn;
  const kind = e.kind === "translate" ? "apple" : e.kind;
  return { kind, url: e.url.trim() ? e.url : DEFAULT_URL, model: e.model };
}

export type LookupArgs = { llm: { url: string; model: string } | null; offline: boolean };

export function lookupArgs(e: ReturnType<typeof effectiveEngine>): LookupArgs {
  if (e.kind === "llm" && e.model) return { llm: { url: e.url, model: e.model }, offline: false };
  return { llm: null, offline: e.kind === "offline" };
}

export const answererWord = (a: LookupArgs) => (a.llm ? a.llm.model : a.offline ? "offline" : "apple");

export function cacheKey(source: string, target: string, a: LookupArgs, brief: boolean, text: string, sentence: string): string {
  return [source, target, answererWord(a), brief ? "brief" : "full", text, sentence].join("\u0001");
}

const FAILURES: [string, string][] = [
  ["llmOffline", "LM Studio isn't answering. Start its server, or pick the built-in translator in the Learn menu."],
  ["offlineNotInstalled", "The built-in translator needs this language pair downloaded first — it's in the Learn menu."],
  ["llmTimeout", "The local model took too long. Try again."],
  ["notInstalled", "Apple's language pack isn't downloaded yet — download it from the reader's Translate menu."],
  ["unavailable", "Apple Translation isn't available here. Pick the built-in translator or a local model in the Learn menu."],
];

export function failureText(message: string): string {
  for (const [token, text] of FAILURES) if (message.includes(token)) return text;
  return message;
}

type Box = { x: number; y: number; w: number; h: number };

// The bubble of a translated page whose centre lies in the box, else the
// first with the same trimmed text.
export function bubbleOfPick<B extends Box & { original: string; text: string }>(bubbles: B[], box: Box, text: string): B | null {
  const inside = bubbles.find((b) => {
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    return cx >= box.x && cx <= box.x + box.w && cy >= box.y && cy <= box.y + box.h;
  });
  return inside ?? bubbles.find((b) => b.original.trim() === text.trim()) ?? null;
}

const LETTER = /\p{L}/u;
export const lettered = (bubbles: Bubble[]) => bubbles.filter((b) => LETTER.test(b.text));

// One object-position part as a fraction (50% when absent or not a percentage).
function positionPart(p: string | undefined): number {
  if (!p) return 0.5;
  if (p.endsWith("%")) return Number.parseFloat(p) / 100;
  if (p === "left" || p === "top") return 0;
  if (p === "right" || p === "bottom") return 1;
  return 0.5;
}

// The drawn rectangle of a contained image inside its element.
export function containRect(boxW: number, boxH: number, natW: number, natH: number, objectPosition = "50% 50%") {
  if (!natW || !natH || !boxW || !boxH) return { x: 0, y: 0, w: boxW, h: boxH };
  const scale = Math.min(boxW / natW, boxH / natH);
  const w = natW * scale;
  const h = natH * scale;
  const [px, py] = objectPosition.trim().split(/\s+/);
  return { x: (boxW - w) * positionPart(px), y: (boxH - h) * positionPart(py ?? px), w, h };
}

// A bubble's button over the drawn rectangle, 4 px larger on every side.
export function outlineBox(b: Box, r: { x: number; y: number; w: number; h: number }) {
  return { left: r.x + b.x * r.w - 4, top: r.y + b.y * r.h - 4, width: b.w * r.w + 8, height: b.h * r.h + 8 };
}

type Addr = { chapterIndex: number; pageIndex: number };

// Indices into `volume` to warm after the pages in view: every later page,
// then the earlier ones; -1 entries mean "not in the volume".
export function warmOrder(volume: Addr[], inView: Addr[]): number[] | null {
  if (!inView.length) return [];
  const first = volume.findIndex((a) => a.chapterIndex === inView[0].chapterIndex && a.pageIndex === inView[0].pageIndex);
  if (first < 0) return null;
  const out: number[] = [];
  for (let i = first + 1; i < volume.length; i++) out.push(i);
  for (let i = 0; i < first; i++) out.push(i);
  return out;
}

export type StatusInput = { waiting: boolean; hint: boolean; picked: boolean; found: number; failed: boolean };

export function statusLine(s: StatusInput): string {
  if (s.waiting) return "Finding the speech bubbles…";
  if (!s.hint || s.picked) return "";
  if (s.found > 0) return "Click a speech bubble to look up its words";
  return s.failed ? "Couldn't read this page's text" : "No text found on this page";
}

// Whether the 3.5 s hint shows when recognition of the pages in view ends.
export const showHint = (found: number, hintKnown: boolean, justTurnedOn: boolean) => !(found > 0 && (hintKnown || !justTurnedOn));

export const answererName = (engine: string) =>
  engine === "offline" ? "built-in translator" : engine === "llm" ? "local model" : "Apple Translation";

export type VolumeState = { done: number; total: number; finished: boolean } | null;

// The whole-volume line of the Learn menu.
export function volumeText(v: VolumeState, paused: string | null): string {
  if (paused) return `Paused — ${paused}. Resume it in Notifications › Queue.`;
  if (v?.finished) return "This volume is translated";
  return `Translating ahead · ${v?.done ?? 0}/${v?.total ?? 0} pages · keeps going if you close the reader`;
}
