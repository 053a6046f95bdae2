// Reading progress, kept in the interface only and keyed by the title slug so
// that it follows a series across folders and rescans.
import { readRaw, writeRaw } from "./settings";

export const PROGRESS_KEY = "varnel.progress";
export const READING_LOG_KEY = "varnel.readingLog";

export interface ProgressRecord {
  read: number;
  chapterIndex: number;
  pageIndex: number;
  chapterPages: Record<string, number>;
  title: string;
  updatedAt: number;
  volOverrides?: Record<string, boolean>;
}
export type ProgressMap = Record<string, ProgressRecord>;

export interface ProgressSeries {
  id?: string;
  title?: string;
  path?: string;
  read?: number;
  chapters?: number;
  lastChapterIndex?: number;
  lastPageIndex?: number;
  volOverrides?: Record<string, boolean> | null;
}

export function titleSlug(title: string): string {
  return title
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, " ")
    .trim()
    .replace(/ /g, "-");
}

export function progressKey(s: ProgressSeries): string {
  const slug = titleSlug(s.title ?? "");
  if (slug) return `t:${slug}`;
  return s.path || s.id || "";
}

function parseMap(raw: string | null): ProgressMap {
  if (!raw) return {};
  try {
    const v = JSON.parse(raw);
    return v && typeof v === "object" && !Array.isArray(v) ? (v as ProgressMap) : {};
  } catch {
    return {};
  }
}

export function loadProgress(): ProgressMap {
  return parseMap(readRaw(PROGRESS_KEY));
}
export function saveProgress(map: ProgressMap): void {
  writeRaw(PROGRESS_KEY, JSON.stringify(map));
}
// Tells the screens that show progress to read it again.
export function announceProgress(): void {
  window.dispatchEvent(new Event("varnel:progress-changed"));
}
export function commitProgress(map: ProgressMap): void {
  saveProgress(map);
  announceProgress();
}

function blank(title = ""): ProgressRecord {
  return { read: 0, chapterIndex: 0, pageIndex: 0, chapterPages: {}, title, updatedAt: 0 };
}

// Entries take the larger read count and the last position; records under
// an entry's path or id (the older keying) move to the title key.
export function mergeProgress<T extends ProgressSeries>(list: T[]): T[] {
  const map = loadProgress();
  let moved = false;
  const out = list.map((e) => {
    const key = progressKey(e);
    if (!key) return e;
    if (!map[key] && key.startsWith("t:")) {
      for (const old of [e.path, e.id]) {
        if (old && map[old]) {
          map[key] = { ...map[old], title: e.title ?? map[old].title ?? "" };
          delete map[old];
          moved = true;
          break;
        }
      }
    }
    const r = map[key];
    if (!r) return e;
    return {
      ...e,
      read: Math.max(e.read ?? 0, r.read ?? 0),
      lastChapterIndex: r.chapterIndex ?? 0,
      lastPageIndex: r.pageIndex ?? 0,
      volOverrides: r.volOverrides ?? null,
    };
  });
  if (moved) saveProgress(map);
  return out;
}

export function localDay(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export interface LogDay {
  c: number;
  t: string[];
}
export type ReadingLog = Record<string, LogDay>;

// The whole log; an empty one when missing or unreadable.
export function readReadingLog(): ReadingLog {
  try {
    const v = JSON.parse(readRaw(READING_LOG_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as ReadingLog) : {};
  } catch {
    return {};
  }
}

// Adds `count` chapters of `title` to today, keeps 8 titles a day and 60
// days; the event goes out even when the save failed.
export function recordReading(title: string, count = 1, now = Date.now()): void {
  if (!(count > 0)) return;
  const log = readReadingLog();
  const today = localDay(new Date(now));
  const old = log[today];
  const day: LogDay = { c: (typeof old?.c === "number" ? old.c : 0) + count, t: Array.isArray(old?.t) ? old.t : [] };
  if (title && !day.t.includes(title)) day.t = [title, ...day.t].slice(0, 8);
  log[today] = day;
  const oldest = localDay(new Date(now - 60 * 86400000));
  for (const d of Object.keys(log)) if (d < oldest) delete log[d];
  writeRaw(READING_LOG_KEY, JSON.stringify(log));
  window.dispatchEvent(new Event("varnel:reading-logged"));
}

// The read count after viewing chapter c, page p of n pages.
export function nextReadCount(old: Pick<ProgressRecord, "read" | "chapterIndex"> | null, c: number, p: number, n: number): number {
  const r = old?.read ?? 0;
  const atEnd = n <= 0 || p + 2 >= n;
  if (c === r) return atEnd ? r + 1 : r;
  if (c === r + 1 && old && old.chapterIndex === r) return atEnd ? c + 1 : c;
  return r;
}

// Saves at once; `quiet` leaves announcing it to the caller.
export function recordProgress(s: ProgressSeries, c: number, p: number, n: number, now = Date.now(), quiet = false): ProgressRecord | null {
  const key = progressKey(s);
  if (!key) return null;
  const map = loadProgress();
  const old = map[key] ?? null;
  const read = nextReadCount(old, c, p, n);
  const rec: ProgressRecord = {
    ...(old ?? blank()),
    read,
    chapterIndex: c,
    pageIndex: p,
    chapterPages: { ...(old?.chapterPages ?? {}), [c]: p },
    title: s.title || old?.title || "",
    updatedAt: now,
  };
  map[key] = rec;
  if (quiet) saveProgress(map);
  else commitProgress(map);
  const rose = read - (old?.read ?? 0);
  recordReading(rec.title, rose, now);
  return rec;
}

export function chapterPagesOf(s: ProgressSeries): Record<string, number> {
  return loadProgress()[progressKey(s)]?.chapterPages ?? {};
}

export function lastPageInChapter(s: ProgressSeries, c: number): number | null {
  const v = chapterPagesOf(s)[c];
  return typeof v === "number" ? v : null;
}

export function resumePoint(e: ProgressSeries): { chapterIndex: number; pageIndex: number } {
  const L = e.lastChapterIndex ?? 0;
  const P = e.lastPageIndex ?? 0;
  const r = e.read ?? 0;
  const n = e.chapters ?? 0;
  if (L + 1 < r && r < n) return { chapterIndex: r, pageIndex: lastPageInChapter(e, r) ?? 0 };
  return { chapterIndex: L, pageIndex: P };
}

export function setReadCount(s: ProgressSeries, n: number, now = Date.now()): ProgressRecord | null {
  const key = progressKey(s);
  if (!key) return null;
  const map = loadProgress();
  const rec: ProgressRecord = { ...(map[key] ?? blank(s.title ?? "")), read: Math.max(0, n), updatedAt: now };
  delete rec.volOverrides;
  if (rec.read === 0) {
    rec.chapterIndex = 0;
    rec.pageIndex = 0;
    rec.chapterPages = {};
  }
  const before = map[key]?.read ?? 0;
  map[key] = rec;
  commitProgress(map);
  if (rec.read > before) recordReading(rec.title, rec.read - before, now);
  return rec;
}

export function raiseReadCount(s: ProgressSeries, n: number, now = Date.now()): boolean {
  const key = progressKey(s);
  if (!key) return false;
  const m = Math.max(0, Math.floor(n));
  const map = loadProgress();
  const old = map[key] ?? blank();
  if (!(m > (old.read ?? 0) && m > (s.read ?? 0))) return false;
  map[key] = { ...old, read: Math.max(m, old.read ?? 0), title: s.title ?? old.title, updatedAt: now };
  commitProgress(map);
  recordReading(map[key].title, m - (old.read ?? 0), now);
  return true;
}

export function setVolumeOverrides(s: ProgressSeries, overrides: Record<string, unknown>, now = Date.now()): ProgressRecord | null {
  const key = progressKey(s);
  if (!key) return null;
  const map = loadProgress();
  const rec: ProgressRecord = { ...(map[key] ?? blank(s.title ?? "")), updatedAt: now };
  const kept = Object.fromEntries(Object.entries(overrides).filter(([, v]) => typeof v === "boolean")) as Record<string, boolean>;
  if (Object.keys(kept).length) rec.volOverrides = kept;
  else delete rec.volOverrides;
  map[key] = rec;
  commitProgress(map);
  return rec;
}

type PageMove = [number, number, number, number];
type ChapterMove = [number, number];

// Moves the position, the per-chapter pages and the read count through the
// page and chapter maps of an edit.
export function remapRecord(rec: ProgressRecord, pageMap: PageMove[], chapterMap: ChapterMove[]): ProgressRecord {
  const chap = new Map(chapterMap.map(([a, b]) => [a, b]));
  const translate = (c: number): number | null => (chapterMap.length ? (chap.get(c) ?? null) : c);
  const pages = new Map(pageMap.map(([c, p, nc, np]) => [`${c}:${p}`, [nc, np] as const]));
  const paged = new Set(pageMap.map(([c]) => c));
  const out: ProgressRecord = { ...rec, chapterPages: {} };
  const hit = pages.get(`${rec.chapterIndex}:${rec.pageIndex}`);
  const tc = translate(rec.chapterIndex);
  if (hit) [out.chapterIndex, out.pageIndex] = hit;
  else if (tc !== null) [out.chapterIndex, out.pageIndex] = [tc, rec.pageIndex];
  else [out.chapterIndex, out.pageIndex] = [0, 0];
  for (const [k, p] of Object.entries(rec.chapterPages ?? {})) {
    const c = Number(k);
    if (paged.has(c)) {
      const m = pages.get(`${c}:${p}`);
      const t = translate(c);
      if (m && t !== null) out.chapterPages[t] = m[1];
    } else {
      const t = translate(c);
      if (t !== null) out.chapterPages[t] = p;
    }
  }
  if (chapterMap.length) {
    let hi = -1;
    for (const [a, b] of chapterMap) if (a < rec.read && b > hi) hi = b;
    out.read = hi + 1;
  }
  return out;
}

export function remapProgressAfterEdit(s: ProgressSeries, pageMap: PageMove[], chapterMap: ChapterMove[], now = Date.now()): boolean {
  if (!pageMap.length && !chapterMap.length) return false;
  const key = progressKey(s);
  if (!key) return false;
  const map = loadProgress();
  const rec = map[key];
  if (!rec) return false;
  const next = remapRecord(rec, pageMap, chapterMap);
  if (JSON.stringify(next) === JSON.stringify(rec)) return false;
  map[key] = { ...next, updatedAt: now };
  commitProgress(map);
  return true;
}

export function recentProgress(): { key: string; title: string; read: number; chapterIndex: number; updatedAt: number }[] {
  return Object.entries(loadProgress())
    .filter(([k, r]) => k.startsWith("t:") && r.title && r.read > 0)
    .map(([key, r]) => ({ key, title: r.title, read: r.read, chapterIndex: r.chapterIndex, updatedAt: r.updatedAt }))
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export function titleKeyedProgress(): ProgressMap {
  return Object.fromEntries(Object.entries(loadProgress()).filter(([k]) => k.startsWith("t:")));
}

export function mergeRemoteProgress(remote: ProgressMap): boolean {
  const map = loadProgress();
  let changed = false;
  for (const [k, r] of Object.entries(remote ?? {})) {
    if (!r || typeof r !== "object") continue;
    if ((r.updatedAt ?? 0) > (map[k]?.updatedAt ?? -1)) {
      map[k] = r;
      changed = true;
    }
  }
  if (changed) saveProgress(map);
  return changed;
}

export function seriesBubbleOrder(s: ProgressSeries): "ltr" | "rtl" {
  try {
    const v = JSON.parse(readRaw(`varnel.reader.series.${progressKey(s)}`) ?? "{}");
    return v?.bubbleOrder === "ltr" ? "ltr" : "rtl";
  } catch {
    return "rtl";
  }
}

export function resetProgress(): void {
  writeRaw(PROGRESS_KEY, null);
}
