// Learn's backend calls: the word tutor with its cache, the recognised
// bubbles of a page and the translation of one picked bubble.
import { hasBackend, invoke } from "../platform";
import type { Bubble, LearnLookup } from "../model/wire";
import { parseAddress, type SeriesArgs } from "../translate";
import { bubbleOfPick, cacheKey, type LookupArgs } from "./logic";

export const learnBackend = hasBackend;

const cache = new Map<string, Promise<LearnLookup>>();

export type LookupRequest = {
  text: string;
  sentence: string;
  brief: boolean;
  source: string;
  target: string;
  sourceName: string;
  targetName: string;
  args: LookupArgs;
};

// One request per key; a failed one is forgotten so the next asks again.
export function lookup(r: LookupRequest): Promise<LearnLookup> {
  const key = cacheKey(r.source, r.target, r.args, r.brief, r.text, r.sentence);
  const hit = cache.get(key);
  if (hit) return hit;
  if (!learnBackend()) return Promise.reject(new Error("Learn needs the Varnel app."));
  const p = invoke("learn_lookup", {
    text: r.text,
    sentence: r.sentence,
    source: r.source,
    target: r.target,
    sourceName: r.sourceName,
    targetName: r.targetName,
    llm: r.args.llm,
    offline: r.args.offline,
    brief: r.brief,
  });
  cache.set(key, p);
  p.catch(() => cache.delete(key));
  return p;
}

export function clearLookupCacheForTesting() {
  cache.clear();
}

export function ocrPage(address: string, rtl: boolean, lang: string): Promise<Bubble[]> {
  const a = parseAddress(address);
  if (!a) return Promise.reject(new Error("not a page address"));
  return invoke("ocr_page", { path: a.path, chapterIndex: a.chapterIndex, pageIndex: a.pageIndex, rtl, lang });
}

export const llmModelList = (url: string): Promise<string[]> => invoke("llm_models", { url });

// The translated text of the picked bubble, from the page's translation.
export async function bubbleTranslation(
  address: string,
  box: { x: number; y: number; w: number; h: number },
  text: string,
  rtl: boolean,
  args: SeriesArgs,
): Promise<string | null> {
  const a = parseAddress(address);
  if (!learnBackend() || !a) return null;
  const bubbles = await invoke("translate_page", {
    path: a.path,
    chapterIndex: a.chapterIndex,
    pageIndex: a.pageIndex,
    rtl,
    ...args,
    force: false,
  });
  return bubbleOfPick(bubbles, box, text)?.text ?? null;
}
