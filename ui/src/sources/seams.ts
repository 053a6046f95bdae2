// The Suwayomi calls the downloads make, in one object so tests can stand
// in for them, and the least form of finding a series on the sources.
import type { SearchManga } from "../model/suwayomi";
import { normalizeTitle } from "../model/views";
import { cancelDownload, downloadSeries, listSources, ping, search } from "./api";
import { orderSources } from "./links";
import type { CatalogSeries } from "./records";

export const suwayomi = {
  ping: () => ping(),
  sources: () => listSources(),
  search: (sourceId: string, query: string) => search(sourceId, query),
  download: downloadSeries,
  cancelDownload,
};

// The series on the user's sources, in their preferred order: the first
// search row whose normalized title equals the series'. The matcher
// replaces this.
export async function findSeries(series: CatalogSeries): Promise<{ id: number; title: string } | null> {
  const title = series.title ?? "";
  const want = normalizeTitle(title);
  if (!want) return null;
  const list = orderSources(await suwayomi.sources());
  for (const s of list) {
    const rows = await suwayomi.search(String(s.id), title).catch(() => [] as SearchManga[]);
    const hit = rows.find((r) => normalizeTitle(r.title) === want);
    if (hit) return { id: hit.id, title: hit.title };
  }
  return null;
}
