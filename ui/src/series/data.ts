// Per-series backend data the series screen and the reader share: backend
// volumes, chapter numbers and chapter page counts, fetched once per path.
import { useEffect, useState } from "react";
import { hasBackend, invoke } from "../platform";
import type { ReaderChapter } from "../reader/logic";
import { buildCards, type CardSeries, type SeriesVolume, type VolumeCard } from "./cards";

export interface SeriesData {
  volumes: SeriesVolume[] | null;
  numbers: (number | null)[] | null;
  chapters: ReaderChapter[] | null;
}

const cache = new Map<string, Promise<SeriesData>>();

export function forgetSeriesData(path: string): void {
  cache.delete(path);
}

export function seriesData(path: string, s: CardSeries): Promise<SeriesData> {
  const key = `${path}::${s.chapters ?? 0}`;
  let p = cache.get(key);
  if (!p) {
    p = (async () => {
      if (!hasBackend()) return { volumes: null, numbers: null, chapters: null };
      const volumes = await invoke<SeriesVolume[] | null>("series_volumes", { path }).catch(() => null);
      const numbers =
        !s.volumeArchives && !volumes?.length
          ? await invoke<(number | null)[]>("chapter_numbers", { path }).catch(() => null)
          : null;
      const chapters = await invoke<ReaderChapter[]>("reader_chapters", { path }).catch(() => null);
      return { volumes: Array.isArray(volumes) ? volumes : null, numbers: Array.isArray(numbers) ? numbers : null, chapters };
    })();
    cache.set(key, p);
  }
  return p;
}

export function useSeriesCards(entry: (CardSeries & { path: string }) | null): { cards: VolumeCard[]; data: SeriesData | null } {
  const [data, setData] = useState<SeriesData | null>(null);
  const path = entry?.path ?? "";
  const n = entry?.chapters ?? 0;
  useEffect(() => {
    let live = true;
    setData(null);
    if (path) void seriesData(path, entry!).then((d) => live && setData(d));
    return () => {
      live = false;
    };
    // refetch per path and chapter count
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, n]);
  const cards = entry ? buildCards(entry, data?.volumes ?? null, data?.numbers ?? null) : [];
  return { cards, data };
}
