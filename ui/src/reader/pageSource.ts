// The reader's pages from the backend: a bounded cache of `reader_page`
// answers (entries of an older edit epoch are dropped), each page's image
// preloaded once it is known, and the chapters' landscape lists.
import type { ReaderPage } from "../model/wire";
import type { Invoke } from "../platform";
import { urlEpoch } from "./logic";

export const CACHE_MAX = 36;

export function createPageSource(deps: { invoke: Invoke; preload: (src: string) => void }) {
  const cache = new Map<string, ReaderPage>();
  const landscape = new Map<number, boolean[]>();
  const key = (path: string, c: number, p: number) => `${path}::${c}::${p}`;

  function dropStale(path: string, epoch: number) {
    for (const [k, v] of cache) if (k.startsWith(`${path}::`) && urlEpoch(v.src) !== epoch) cache.delete(k);
  }

  return {
    async page(path: string, c: number, p: number, fresh = false): Promise<ReaderPage> {
      const k = key(path, c, p);
      const hit = fresh ? undefined : cache.get(k);
      if (hit) return hit;
      const page = await deps.invoke("reader_page", { path, chapterIndex: c, pageIndex: p });
      if (page?.src) dropStale(path, urlEpoch(page.src));
      cache.delete(k);
      cache.set(k, page);
      while (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value as string);
      if (page?.src) deps.preload(page.src);
      return page;
    },
    // A chapter's landscape list, asked once; null when the backend has none.
    async landscapeOf(path: string, c: number): Promise<boolean[] | null> {
      const known = landscape.get(c);
      if (known) return known;
      let list: boolean[] = [];
      try {
        list = await deps.invoke("chapter_page_landscape", { path, chapterIndex: c });
      } catch {
        list = [];
      }
      if (!Array.isArray(list) || list.length === 0) return null;
      landscape.set(c, list);
      return list;
    },
    // A page already answered, without waiting; null when it is not cached.
    cached: (path: string, c: number, p: number) => cache.get(key(path, c, p)) ?? null,
    knownLandscape: (c: number) => landscape.get(c) ?? null,
    // Another series: landscape lists are per chapter index.
    forgetLandscape: () => landscape.clear(),
    size: () => cache.size,
    has: (path: string, c: number, p: number) => cache.has(key(path, c, p)),
  };
}
