// The reader half takes its series' cover colour as accent, like the series page.
import { useLibraryState } from "../library/controller";
import { useSeriesAccent } from "../components/seriesAccent";
import { useLocalCover } from "../series/data";
import type { ShellSeries } from "./library";

// A WebDAV root: true/false once its kind is known, null while it is not.
function useWebdav(series: ShellSeries | null): boolean | null {
  const lib = useLibraryState();
  const root = typeof series?.rootPath === "string" ? series.rootPath : "";
  if (!root) return false;
  if (lib.rootInfo[root]) return lib.rootInfo[root].fs === "webdav";
  return lib.roots.includes(root) && !lib.rootInfoFor.includes(root) ? null : false;
}

export function useReaderAccent(series: ShellSeries | null, shown: boolean): Record<string, string> | null {
  const s = shown ? series : null;
  const webdav = useWebdav(s);
  const local = useLocalCover(s?.path ?? "", s ? webdav : null);
  // waits for the local cover, as the series page does: both share one cache key
  return useSeriesAccent(
    s && local !== null ? { id: s.id, path: s.path, title: s.title, coverImage: s.coverImage, coverFallback: local || null } : null,
    "accent",
  );
}
