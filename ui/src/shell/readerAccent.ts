// The reader half takes its series' cover colour as accent, like the series page.
import type { SeriesRecord } from "../model/series";
import { useRootIsWebdav } from "../library/controller";
import { useSeriesAccent } from "../theme/seriesAccent";
import { useLocalCover } from "../series/data";


export function useReaderAccent(series: SeriesRecord | null, shown: boolean): Record<string, string> | null {
  const s = shown ? series : null;
  const webdav = useRootIsWebdav(typeof s?.rootPath === "string" ? s.rootPath : "");
  const local = useLocalCover(s?.path ?? "", s ? webdav : null);
  // waits for the local cover, as the series page does: both share one cache key
  return useSeriesAccent(
    s && local !== null ? { id: s.id, path: s.path, title: s.title, coverImage: s.coverImage, coverFallback: local || null } : null,
    "accent",
  );
}
