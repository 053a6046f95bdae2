// The keys that tie a translation to its settings: the series key, the
// glossary signature, the engine key and arguments, the page address, the
// result key of a page in view and the queue's job id. Pure.
import type { GlossaryTerm } from "../model/wire";
import { languageName } from "./logic";
import { llmUrl, type EngineChoice } from "./prefs";

export type { GlossaryTerm } from "../model/wire";

export type EngineArgs =
  | { llm: { url: string; model: string }; sourceName: string; targetName: string }
  | { offline: boolean };

// What a series translation sends besides the page: read from storage by the queue's feeders.
export type SeriesArgs = { source: string; target: string; glossary: GlossaryTerm[] } & EngineArgs;

export type PageAddress = { path: string; chapterIndex: number; pageIndex: number };

export function seriesKey(path: string | null | undefined, title: string | null | undefined): string {
  return path || title || "";
}

export function glossarySignature(glossary: GlossaryTerm[]): string {
  return glossary.map((t) => `${t.from}\u0001${t.to}`).join("\u0002");
}

export function engineKey(e: EngineChoice): string {
  if (e.kind === "llm") return `llm:${e.model}@${e.url}`;
  return e.kind;
}

export function engineArgs(e: EngineChoice, source: string, target: string): EngineArgs {
  if (e.kind === "llm")
    return { llm: { url: llmUrl(e), model: e.model }, sourceName: languageName(source), targetName: languageName(target) };
  return { offline: e.kind === "offline" };
}

export function resultKey(source: string, target: string, signature: string, engine: string, address: string): string {
  return `${source}>${target}|${signature}|${engine}|${address}`;
}

function fromBase64Url(text: string): string | null {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  try {
    const bin = atob(text.replace(/-/g, "+").replace(/_/g, "/") + "=".repeat((4 - (text.length % 4)) % 4));
    const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

const INDEX = /^\d+$/;

// The series path and indices a page URL names; null without a valid path or
// with an index that is not a non-negative whole number. The reader asks again
// for every page of the volume on each turn, so answers are kept (frozen).
const parsed = new Map<string, Readonly<PageAddress> | null>();
export function parseAddress(src: string): Readonly<PageAddress> | null {
  const hit = parsed.get(src);
  if (hit !== undefined) return hit;
  const a = readAddress(src);
  if (parsed.size >= 4096) parsed.clear();
  parsed.set(src, a && Object.freeze(a));
  return a;
}

function readAddress(src: string): PageAddress | null {
  const q = src.indexOf("?");
  if (q < 0) return null;
  const params = new URLSearchParams(src.slice(q + 1));
  const p = params.get("p");
  const c = params.get("c") ?? "";
  const pg = params.get("pg") ?? "";
  if (!p || !INDEX.test(c) || !INDEX.test(pg)) return null;
  const path = fromBase64Url(p);
  if (!path) return null;
  return { path, chapterIndex: Number(c), pageIndex: Number(pg) };
}

export type JobArgs = { source: string; target: string; llm?: { model: string }; offline?: boolean };

export function jobId(series: string, pages: [number, number][], args: JobArgs, rtl: boolean): string {
  const [c0, p0] = pages[0];
  const [cN, pN] = pages[pages.length - 1];
  const word = args.llm ? args.llm.model : args.offline ? "offline" : "apple";
  return `${series}|${c0}:${p0}|${cN}:${pN}|${pages.length}|${args.source}>${args.target}|${word}|${rtl ? "rtl" : "ltr"}`;
}
