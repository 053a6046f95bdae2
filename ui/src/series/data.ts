// Per-series backend data the series screen and the reader share: backend
// volumes, chapter numbers and chapter page counts, fetched once per path,
// and the volume previews and local cover, asked once per path.
import { useEffect, useMemo, useState } from "react";
import { changeCounter } from "../components/changeCounter";
import { onSeriesRescanned } from "../model/library";
import { hasBackend, invoke, mapSchemeUrl } from "../platform";
import type { ReaderChapter, SeriesVolume } from "../model/wire";
import { useRootIsWebdav } from "../library";
import { buildCards, type CardSeries, type VolumeCard } from "./cards";

export interface SeriesData {
  volumes: SeriesVolume[] | null;
  numbers: (number | null)[] | null;
  chapters: ReaderChapter[] | null;
}

// "{path}::{chapter count}" → data
const cache = new Map<string, Promise<SeriesData>>();
// "{path}::{n}" → preview URL
const previews = new Map<string, string>();
// path → what the previews were last asked for
const previewsAsked = new Map<string, string>();
// path → local cover URL ("" when none)
const covers = new Map<string, Promise<string>>();
// path → times forgotten, so answers asked before a rescan are dropped
const generation = new Map<string, number>();

const forgotten = changeCounter();
const previewsChanged = changeCounter();

const keyPath = (key: string) => key.slice(0, key.lastIndexOf("::"));
export const previewKey = (path: string, n: string) => `${path}::${n}`;

// Drops everything cached for one series (after a rescan).
export function forgetSeriesData(path: string): void {
  for (const m of [cache, previews] as Map<string, unknown>[]) for (const k of [...m.keys()]) if (keyPath(k) === path) m.delete(k);
  previewsAsked.delete(path);
  covers.delete(path);
  generation.set(path, (generation.get(path) ?? 0) + 1);
  forgotten.bump();
  previewsChanged.bump();
}

onSeriesRescanned(forgetSeriesData);

export function seriesData(path: string, s: CardSeries): Promise<SeriesData> {
  const key = `${path}::${s.chapters ?? 0}`;
  let p = cache.get(key);
  if (!p) {
    p = (async () => {
      if (!hasBackend()) return { volumes: null, numbers: null, chapters: null };
      const volumes = await invoke("series_volumes", { path }).catch(() => null);
      const numbers =
        !s.volumeArchives && !volumes?.length
          ? await invoke("chapter_numbers", { path }).catch(() => null)
          : null;
      const chapters = await invoke("reader_chapters", { path }).catch(() => null);
      return { volumes: Array.isArray(volumes) ? volumes : null, numbers: Array.isArray(numbers) ? numbers : null, chapters };
    })();
    cache.set(key, p);
  }
  return p;
}

// Asks the preview of every card (its first chapter's thumbnail). Nothing is
// asked for a WebDAV root; a failed or short answer leaves cards without one.
export async function loadPreviews(path: string, cards: Pick<VolumeCard, "n" | "startIndex">[], webdav: boolean): Promise<void> {
  if (webdav || !path || !cards.length || !hasBackend()) return;
  const indices = cards.map((c) => Math.max(0, c.startIndex));
  const sig = cards.map((c, i) => `${c.n}:${indices[i]}`).join(",");
  if (previewsAsked.get(path) === sig) return;
  previewsAsked.set(path, sig);
  const gen = generation.get(path) ?? 0;
  let urls: unknown = null;
  try {
    urls = await invoke("chapter_thumb_urls", { path, indices });
  } catch {
    urls = null;
  }
  if ((generation.get(path) ?? 0) !== gen || previewsAsked.get(path) !== sig) return;
  if (urls === null) previewsAsked.delete(path);
  for (const k of [...previews.keys()]) if (keyPath(k) === path) previews.delete(k);
  const list = Array.isArray(urls) ? urls : [];
  cards.forEach((c, i) => {
    const u = list[i];
    if (typeof u === "string" && u) previews.set(previewKey(path, c.n), mapSchemeUrl(u));
  });
  previewsChanged.bump();
}

export function previewOf(path: string, n: string): string | undefined {
  return previews.get(previewKey(path, n));
}

// The series' local cover (chapter 0's thumbnail); "" on a WebDAV root or failure.
export function localCover(path: string, webdav: boolean): Promise<string> {
  if (webdav || !path || !hasBackend()) return Promise.resolve("");
  let p = covers.get(path);
  if (!p) {
    p = invoke("series_thumb_urls", { paths: [path] }).then(
      (urls) => (Array.isArray(urls) && typeof urls[0] === "string" && urls[0] ? mapSchemeUrl(urls[0]) : ""),
      () => "",
    );
    covers.set(path, p);
  }
  return p;
}

export function useSeriesCards(entry: (CardSeries & { path: string }) | null): { cards: VolumeCard[]; data: SeriesData | null } {
  const [data, setData] = useState<SeriesData | null>(null);
  const path = entry?.path ?? "";
  const n = entry?.chapters ?? 0;
  forgotten.use();
  const gen = generation.get(path) ?? 0;
  useEffect(() => {
    let live = true;
    setData(null);
    if (path) void seriesData(path, entry!).then((d) => live && setData(d));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- refetch per path and chapter count, and after the path was forgotten
  }, [path, n, gen]);
  // records are replaced, never changed, so a redraw of the same ones builds nothing
  const cards = useMemo(() => (entry ? buildCards(entry, data?.volumes ?? null, data?.numbers ?? null) : []), [entry, data]);
  return { cards, data };
}

// Card previews of a series, keyed by card number. `webdav` null: the root's
// kind is not known yet, so nothing is asked.
export function useVolumePreviews(path: string, cards: VolumeCard[], webdav: boolean | null): Record<string, string> {
  forgotten.use();
  previewsChanged.use();
  const sig = cards.map((c) => `${c.n}:${c.startIndex}`).join(",");
  const gen = generation.get(path) ?? 0;
  useEffect(() => {
    if (webdav === null) return;
    void loadPreviews(path, cards, webdav);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the card numbers and starts are captured by `sig`
  }, [path, sig, webdav, gen]);
  const out: Record<string, string> = {};
  if (webdav !== false) return out;
  for (const c of cards) {
    const u = previewOf(path, c.n);
    if (u) out[c.n] = u;
  }
  return out;
}

// The local cover URL; null until it is known ("" when there is none).
export function useLocalCover(path: string, webdav: boolean | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  forgotten.use();
  const gen = generation.get(path) ?? 0;
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (webdav === null) return;
    void localCover(path, webdav).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [path, webdav, gen]);
  return url;
}

// A volume's cover (its preview) or else the series' own, asked only while
// `wanted`; "" until one is known.
export function useVolumeCover(series: { path: string; rootPath?: string | null } | null, cards: VolumeCard[], n: string | null, wanted: boolean): string {
  const webdav = useRootIsWebdav(series?.rootPath);
  const path = wanted ? (series?.path ?? "") : "";
  const previews = useVolumePreviews(path, wanted ? cards : [], webdav);
  const local = useLocalCover(path, webdav);
  return (n !== null && previews[n]) || local || "";
}
