// The narrator's rules: language tags, Kokoro-style voice names and their
// labels, the voices offered per engine, the stored rate, the engine
// signature and the highlight frame.
import type { Bubble, TranslatedBubble } from "../model/wire";

export type EngineKind = "system" | "server" | "kokoro";
export type EngineSetting = { kind: EngineKind; url: string; model: string };
export const DEFAULT_URL = "http://localhost:8880";
export const DEFAULT_ENGINE: EngineSetting = { kind: "system", url: DEFAULT_URL, model: "kokoro" };

export type Descriptor =
  | { cmd: "tts_speak"; args: { url: string; model: string; voice: string } }
  | { cmd: "kokoro_speak"; args: { voice: string } }
  | null;

export const MIN_RATE = 0.6;
export const MAX_RATE = 1.8;

const TAGS: Record<string, string> = {
  en: "en-US",
  es: "es-ES",
  pt: "pt-BR",
  "pt-PT": "pt-PT",
  "pt-BR": "pt-BR",
  "zh-Hans": "zh-CN",
  zh: "zh-CN",
  "zh-Hant": "zh-TW",
  ja: "ja-JP",
  ko: "ko-KR",
  fr: "fr-FR",
  de: "de-DE",
  it: "it-IT",
  ru: "ru-RU",
  uk: "uk-UA",
};
export const langTag = (code: string): string => TAGS[code] ?? code;

const LETTERS: Record<string, string[]> = {
  en: ["a", "b"],
  es: ["e"],
  fr: ["f"],
  hi: ["h"],
  it: ["i"],
  ja: ["j"],
  pt: ["p"],
  "pt-BR": ["p"],
  "pt-PT": ["p"],
  zh: ["z"],
  "zh-Hans": ["z"],
  "zh-Hant": ["z"],
};
export const kokoroLetters = (code: string): string[] => LETTERS[code] ?? LETTERS[code.split("-")[0]] ?? [];

const LETTER_LABELS: Record<string, string> = {
  a: "US English",
  b: "UK English",
  e: "Spanish",
  f: "French",
  h: "Hindi",
  i: "Italian",
  j: "Japanese",
  p: "Portuguese",
  z: "Chinese",
};

const KOKORO_DEFAULTS: Record<string, string> = {
  en: "af_heart",
  es: "ef_dora",
  fr: "ff_siwis",
  it: "if_sara",
  pt: "pf_dora",
  "pt-BR": "pf_dora",
  "pt-PT": "pf_dora",
  hi: "hf_alpha",
};

const KOKORO_NAME = /^[a-z][fm]_/;
export type EngineVoice = { name: string; label: string };

// A speech engine's names for a language: all of them unlabelled when fewer
// than half are Kokoro-style, else the Kokoro-style names of its letters.
export function engineVoices(names: string[], code: string): EngineVoice[] {
  const styled = names.filter((n) => KOKORO_NAME.test(n));
  if (styled.length < names.length / 2) return names.map((name) => ({ name, label: "" }));
  const letters = kokoroLetters(code);
  return styled
    .filter((n) => letters.includes(n[0]))
    .map((name) => ({ name, label: `${LETTER_LABELS[name[0]]} · ${name[1] === "f" ? "female" : "male"}` }));
}

// The built-in engine's list: the language's default voice first.
export function kokoroVoices(names: string[], code: string): EngineVoice[] {
  const list = engineVoices(names, code);
  const d = KOKORO_DEFAULTS[code];
  const at = list.findIndex((v) => v.name === d);
  if (at > 0) list.unshift(...list.splice(at, 1));
  return list;
}

export function readRate(raw: string | null): number {
  if (raw === null || raw.trim() === "") return 1;
  const v = Number(raw);
  return Number.isFinite(v) && v >= MIN_RATE && v <= MAX_RATE ? v : 1;
}

export function readEngine(raw: string | null): EngineSetting {
  try {
    const v = raw === null ? null : JSON.parse(raw);
    if (!v || typeof v !== "object" || Array.isArray(v)) return { ...DEFAULT_ENGINE };
    const out = { ...DEFAULT_ENGINE, ...v } as EngineSetting;
    if (!["system", "server", "kokoro"].includes(out.kind)) out.kind = "system";
    return out;
  } catch {
    return { ...DEFAULT_ENGINE };
  }
}

export const signatureOf = (d: Descriptor, rate: number): string =>
  d ? `${d.cmd}|${JSON.stringify(d.args)}|${rate}` : "";

// A failure's text without the leading "Error: " a thrown error carries.
export const failureText = (e: unknown): string => String(e instanceof Error ? e.message : e).replace(/^Error: /, "");

export const cut = (text: string, max = 120): string => (text.length > max ? `${text.slice(0, max)}…` : text);

export type Spoken = Bubble | TranslatedBubble | (Bubble & { outline?: [number, number, number, number] });

// Where the frame goes around a bubble, as fractions of the page image,
// with its margin and corner radius in pixels (the radius of a shape or an
// outline follows the frame's smaller side).
export function highlightOf(b: Spoken): { x: number; y: number; w: number; h: number; margin: number; shaped: boolean } {
  const shape = "shape" in b && b.shape ? b.shape.interior : null;
  const outline = "outline" in b && Array.isArray(b.outline) ? b.outline : null;
  const r = shape ?? outline;
  if (r) return { x: r[0], y: r[1], w: r[2], h: r[3], margin: 3, shaped: true };
  return { x: b.x, y: b.y, w: b.w, h: b.h, margin: 6, shaped: false };
}

export const frameRadius = (shaped: boolean, wPx: number, hPx: number): number =>
  shaped ? 0.3 * Math.min(wPx, hPx) + 3 : 10;
