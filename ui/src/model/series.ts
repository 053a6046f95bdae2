// The interface's one series record: what the library grid, the series
// screen, the reader and the shell hold for a series. Built from the
// backend's ScannedSeries here and nowhere else.
import type { PlanVolume, ScannedSeries } from "./wire";

export interface SeriesRecord {
  id: string;
  title: string;
  path: string;
  author: string;
  genre: string;
  kanji: string;
  bg: string;
  vols: number;
  chapters: number;
  volumeArchives: boolean;
  volumesEstimated: boolean;
  chaptersPending: boolean;
  organizedFormats: string[];
  read: number;
  status: string;
  mtime: number;
  entries: number;
  rootPath: string;
  offline: boolean;
  lastChapterIndex?: number;
  lastPageIndex?: number;
  volOverrides?: Record<string, boolean> | null;
  // Catalog series (from an online source) also carry these.
  coverImage?: string | null;
  coverFallback?: string | null;
  genres?: string[];
  altTitles?: string[];
  score?: number;
  description?: string;
  // The catalog's volume plan, when the series is matched to the catalog.
  volumePlan?: PlanVolume[];
}

const PALETTE = ["#2b3340", "#3a2a2c", "#233028", "#2e2838", "#322a1e", "#33271f", "#34262e", "#25303a", "#322a22", "#243038", "#283324", "#322d22"];

export function coverColour(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return PALETTE[h % 12];
}

// The title's first CJK or half-width kana character, else its first
// non-blank character upper-cased.
export function kanjiOf(title: string): string {
  const cjk = /[\u3000-\u9fff\uff66-\uff9f]/.exec(title);
  if (cjk) return cjk[0];
  const first = title.trimStart()[0];
  return first ? first.toUpperCase() : "?";
}

// The fields a scan decides; a rescan overwrites these and keeps the rest.
export function scannedFields(s: ScannedSeries) {
  return {
    title: s.title,
    path: s.path,
    vols: s.vols ?? 0,
    chapters: s.chapters ?? 0,
    volumeArchives: Boolean(s.volume_archives),
    volumesEstimated: Boolean(s.volumes_estimated),
    chaptersPending: Boolean(s.chapters_pending),
    organizedFormats: s.organized_formats ?? [],
    mtime: s.mtime ?? 0,
    entries: s.entries ?? 0,
  };
}

export function seriesRecord(s: ScannedSeries, id = s.id, rootPath = ""): SeriesRecord {
  return {
    id,
    author: "Local files",
    genre: "Local",
    kanji: kanjiOf(s.title),
    bg: coverColour(id),
    read: 0,
    status: "Local",
    rootPath,
    offline: false,
    ...scannedFields(s),
  };
}

export function uniqueId(base: string, taken: Set<string>): string {
  let id = base;
  for (let n = 2; taken.has(id); n++) id = `${base}-${n}`;
  return id;
}

// Records for a scan's list, with ids made unique in list order.
export function seriesRecords(list: ScannedSeries[]): SeriesRecord[] {
  const taken = new Set<string>();
  return list.map((s) => {
    const id = uniqueId(s.id, taken);
    taken.add(id);
    return seriesRecord(s, id);
  });
}
