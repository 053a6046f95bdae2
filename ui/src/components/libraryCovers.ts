// Local cover thumbnails of the library's series, asked once per path and primed in the background.
import type { SeriesRecord } from "../model/series";
import { useEffect, useState } from "react";
import { changeCounter } from "./changeCounter";
import { onSeriesRescanned } from "../model/library";
import { hasBackend, invoke, mapSchemeUrl } from "../platform";

export function seriesThumbUrls(paths: string[]): Promise<string[]> {
  return invoke("series_thumb_urls", { paths });
}
function primeSeriesCovers(paths: string[]): void {
  if (hasBackend() && paths.length) invoke("prime_series_covers", { paths }).catch(() => {});
}

// Thumbnail URLs of local covers, asked once per path and again after the
// series was scanned again (an edit or an undo gives its URL a new epoch).
const thumbs = new Map<string, string>();
const asked = new Set<string>();
const primed = new Set<string>();
const rescanned = changeCounter();

onSeriesRescanned((path) => {
  asked.delete(path);
  rescanned.bump();
});

// `skip`: roots whose series get no local covers (yet).
export function useCovers(list: SeriesRecord[], skip: (root: string) => boolean): Map<string, string> {
  const [, bump] = useState(0);
  const again = rescanned.use();
  useEffect(() => {
    if (!hasBackend()) return;
    const want = list.filter((e) => !asked.has(e.path) && !skip(e.rootPath)).map((e) => e.path);
    if (!want.length) return;
    want.forEach((p) => asked.add(p));
    seriesThumbUrls(want)
      .then((urls) => {
        urls.forEach((u, i) => u && thumbs.set(want[i], mapSchemeUrl(u)));
        bump((n) => n + 1);
      })
      .catch(() => want.forEach((p) => asked.delete(p)));
    const prime = list.filter((e) => !e.coverImage && !primed.has(e.path) && !skip(e.rootPath)).map((e) => e.path);
    prime.forEach((p) => primed.add(p));
    primeSeriesCovers(prime);
  }, [list, skip, again]);
  return thumbs;
}
