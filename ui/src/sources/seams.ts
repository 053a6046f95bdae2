// The Suwayomi calls the downloads make, in one object so tests can stand
// in for them, and finding a series on the sources.
import type { PushToast } from "../model/notices";
import { cancelDownload, downloadSeries, listSources, ping, search } from "./api";
import { findOnSources, moreChaptersHint, shownName, type MatchSeries } from "./matching";
import type { CatalogSeries } from "./records";

export const suwayomi = {
  ping: () => ping(),
  sources: () => listSources(),
  search: (sourceId: string, query: string) => search(sourceId, query),
  download: downloadSeries,
  cancelDownload,
};

// The series on the user's sources, with the hint on a
// source that has more chapters when the caller compares.
export async function findSeries(series: CatalogSeries, compare = false, push?: PushToast): Promise<{ id: number; title: string; source?: string } | null> {
  const title = series.title ?? "";
  const found = await findOnSources({ ...series, id: String(series.id ?? ""), catalogId: series.catalogId === undefined ? undefined : String(series.catalogId), title } as MatchSeries, compare);
  if (!found) return null;
  if (compare && push) moreChaptersHint(found, title, push);
  return { ...found.manga, source: shownName(found.src) };
}
