// Profile records, the snapshot shared with other readers, pictures and the
// profile accent.
import { hexToOklch, oklchToHex } from "../theme";
import { normalizeTitle, idOf, type CatalogSeries, type CollectionsData } from "../catalog";
import { loadProgress, type ReadingLog } from "../model/progress";
import { MASCOTS, type MascotId } from "./mascots";

export interface ProfileSettings {
  public?: boolean;
  show_follows?: boolean;
  show_online?: boolean;
  rankings?: boolean;
  show_reading?: boolean;
  show_activity?: boolean;
  show_stats?: boolean;
  show_badges?: boolean;
  collections?: string[];
  badges?: string[] | null;
  color?: string | null;
  [key: string]: unknown;
}

export interface OwnProfile {
  username: string;
  image_url?: string;
  still_url?: string;
  banner_url?: string;
  joined?: number;
  settings?: ProfileSettings;
  badges?: Record<string, number>;
  follows?: { followers?: number; following?: number; friends?: number };
  has_photo?: boolean;
  mascot_picked?: boolean;
  photo_hidden?: boolean;
  animated?: boolean;
}

export interface ReadingItem {
  id?: string;
  title: string;
  total?: number;
  read: number;
  at: number;
}

export interface ProfileStats {
  completed: number;
  reading: number;
  chapters: number;
  series: number;
  genres: string[];
}

export interface ProfileSnapshot {
  reading: ReadingItem[];
  collections: { id: string; name: string; items: { id: string; title: string; total?: number }[] }[];
  stats: ProfileStats;
}

export interface ProgressEntry {
  title: string;
  read: number;
  updatedAt: number;
}

const DAY = 86400000;

// Series with a title and a chapter read, most recently read first.
export function progressList(): ProgressEntry[] {
  return Object.values(loadProgress())
    .filter((r) => r && r.title && (r.read ?? 0) > 0)
    .map((r) => ({ title: r.title, read: r.read, updatedAt: r.updatedAt ?? 0 }))
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export interface SnapshotInput {
  catalog: readonly CatalogSeries[];
  collections: CollectionsData;
  settings: ProfileSettings;
  progress: readonly ProgressEntry[];
  log: ReadingLog;
  now: number;
  // Every collection counts as shared (the own preview's edit mode).
  allCollections?: boolean;
}

function total(s: CatalogSeries): number | undefined {
  return typeof s.chaps === "number" ? s.chaps : undefined;
}

interface CatalogIndex {
  byKey: Map<string, CatalogSeries>;
  byId: Map<string, CatalogSeries>;
}
// The catalog list is replaced, never changed in place, so its index keeps.
const indexes = new WeakMap<readonly CatalogSeries[], CatalogIndex>();

function indexOf(catalog: readonly CatalogSeries[]): CatalogIndex {
  let ix = indexes.get(catalog);
  if (ix) return ix;
  ix = { byKey: new Map(), byId: new Map() };
  for (const s of catalog) {
    const k = normalizeTitle(s.title ?? "");
    if (k && !ix.byKey.has(k)) ix.byKey.set(k, s);
    const id = idOf(s);
    if (id) ix.byId.set(id, s);
  }
  indexes.set(catalog, ix);
  return ix;
}

export function buildSnapshot(inp: SnapshotInput): ProfileSnapshot {
  const { byKey, byId } = indexOf(inp.catalog);
  const status = inp.collections.status ?? {};
  const reading: ReadingItem[] = [];
  const added = new Set<string>();
  for (const e of inp.progress) {
    const s = byKey.get(normalizeTitle(e.title));
    const id = s ? idOf(s) : "";
    const st = id ? status[id] : undefined;
    if (st === "completed") continue;
    if (inp.now - e.updatedAt > 30 * DAY && st !== "reading") continue;
    if (s) {
      reading.push({ id, title: s.title ?? e.title, total: total(s), read: e.read, at: e.updatedAt });
      added.add(id);
    } else reading.push({ title: e.title, read: e.read, at: e.updatedAt });
  }
  for (const [id, st] of Object.entries(status)) {
    if (st !== "reading" || added.has(id)) continue;
    const s = byId.get(id);
    if (s) reading.push({ id, title: s.title ?? "", total: total(s), read: 0, at: 0 });
  }
  const shared = new Set(inp.settings.collections ?? []);
  const collections = (inp.collections.collections ?? [])
    .filter((c) => inp.allCollections || shared.has(c.id))
    .map((c) => ({
      id: c.id,
      name: c.name,
      items: (c.ids ?? [])
        .map((id) => byId.get(String(id)))
        .filter((s): s is CatalogSeries => !!s)
        .slice(0, 60)
        .map((s) => ({ id: idOf(s), title: s.title ?? "", total: total(s) })),
    }));
  const values = Object.values(status);
  const genreCount = new Map<string, number>();
  for (const [id, st] of Object.entries(status)) {
    if (st !== "reading" && st !== "completed") continue;
    const s = byId.get(id);
    for (const g of s?.genres ?? (s?.genre ? [s.genre] : [])) genreCount.set(g, (genreCount.get(g) ?? 0) + 1);
  }
  const sumRead = inp.progress.reduce((n, e) => n + e.read, 0);
  const sumLog = Object.values(inp.log).reduce((n, d) => n + (typeof d?.c === "number" ? d.c : 0), 0);
  return {
    reading: reading.slice(0, 24),
    collections,
    stats: {
      completed: values.filter((v) => v === "completed").length,
      reading: values.filter((v) => v === "reading").length,
      chapters: Math.max(sumRead, sumLog),
      series: inp.progress.length,
      genres: [...genreCount.entries()]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 5)
        .map(([g]) => g),
    },
  };
}

// Consecutive days read, from today or, when today is empty, from yesterday.
export function streakOf(log: ReadingLog, now: number): number {
  const count = (d: Date) => log[dayKey(d)]?.c ?? 0;
  const d = new Date(now);
  if (count(d) <= 0) d.setDate(d.getDate() - 1);
  let n = 0;
  while (count(d) > 0) {
    n += 1;
    d.setDate(d.getDate() - 1);
  }
  return n;
}

function dayKey(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// The reading-log days of the last 30 days, newest first.
export function recentActivity(log: ReadingLog, now: number): { date: string; chapters: number; titles: string[] }[] {
  const from = dayKey(new Date(now - 30 * DAY));
  return Object.keys(log)
    .filter((k) => k >= from)
    .sort()
    .reverse()
    .map((k) => ({ date: k, chapters: log[k]?.c ?? 0, titles: (log[k]?.t ?? []).slice(0, 5) }));
}

// Pictures.

export function defaultMascot(username: string): MascotId {
  let h = 0;
  for (const ch of username) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return MASCOTS[h % 16].id;
}

const MASCOT_PATH = /\/api\/profile\/mascot\/([a-z]+)\.svg(?:$|[?#])/;

export type Picture = { mascot: MascotId } | { url: string };

export function resolvePicture(imageUrl: string | undefined | null, username: string): Picture {
  if (!imageUrl) return { mascot: defaultMascot(username) };
  const m = MASCOT_PATH.exec(imageUrl);
  const known = m && MASCOTS.find((x) => x.id === m[1]);
  return known ? { mascot: known.id } : { url: imageUrl };
}

// Sizes of the processed pictures.

export const PHOTO_GIF_MAX = 4_000_000;
export const BANNER_GIF_MAX = 3_000_000;
export const GIF_TOO_BIG = "That GIF is too big (4 MB max).";
export const BANNER_GIF_TOO_BIG = "That GIF is too big for a banner (3 MB max).";
export const UNREADABLE = "That file couldn't be read.";

export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  w: number;
  h: number;
}

export function photoCrop(width: number, height: number): Crop {
  const side = Math.min(width, height);
  const out = Math.min(512, side);
  return { sx: (width - side) / 2, sy: (height - side) / 2, sw: side, sh: side, w: out, h: out };
}

export function bannerCrop(width: number, height: number): Crop {
  const sw = Math.min(width, height * 3);
  const sh = sw / 3;
  const w = Math.round(Math.min(1500, sw));
  return { sx: (width - sw) / 2, sy: (height - sh) / 2, sw, sh, w, h: Math.round(w / 3) };
}

// Accent.

// The text colour is the theme's "#rrggbb" when known, else its variable.
export function accentVars(color: string | null | undefined, text?: string): Record<string, string> {
  if (!color || !/^#[0-9a-f]{6}$/i.test(color)) return { "--pf-accent": "var(--accent)", "--pf-accent-text": "var(--accent-text)" };
  const mixed = text && /^#[0-9a-f]{6}$/i.test(text) ? mixOklch(color, text, 0.72) : `color-mix(in oklch, ${color} 72%, var(--text))`;
  return { "--pf-accent": color, "--pf-accent-text": mixed };
}

// `a` weighted `w` against `b`, in OKLCH, hue along the shorter arc.
export function mixOklch(a: string, b: string, w: number): string {
  const x = hexToOklch(a);
  const y = hexToOklch(b);
  let dh = y.h - x.h;
  if (dh > 180) dh -= 360;
  if (dh < -180) dh += 360;
  const h = x.c < 1e-4 ? y.h : y.c < 1e-4 ? x.h : x.h + dh * (1 - w);
  return oklchToHex({ l: x.l * w + y.l * (1 - w), c: x.c * w + y.c * (1 - w), h: ((h % 360) + 360) % 360 });
}

// Failures as the screens show them.
export function profileErrorText(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err);
  if (err instanceof SyntaxError || /expected pattern|json/i.test(text)) return "The profile service didn't answer as expected. Try again in a moment.";
  return text;
}

// The 30-day chart: one bar per local day, oldest first.
export interface ChartBar {
  date: string;
  chapters: number;
  height: string;
  opacity: number;
}

export function chartBars(activity: readonly { date: string; chapters: number }[], now: number): ChartBar[] {
  const by = new Map(activity.map((d) => [d.date, d.chapters]));
  const days: { date: string; chapters: number }[] = [];
  for (let k = 29; k >= 0; k--) {
    const d = new Date(now);
    d.setDate(d.getDate() - k);
    const date = dayKey(d);
    days.push({ date, chapters: by.get(date) ?? 0 });
  }
  const max = Math.max(1, ...days.map((d) => d.chapters));
  return days.map((d) => (d.chapters > 0 ? { ...d, height: `${Math.max(10, (d.chapters / max) * 100)}%`, opacity: 0.5 + (0.5 * d.chapters) / max } : { ...d, height: "3px", opacity: 1 }));
}

// "Today", "Yesterday", else the short weekday, month and day.
export function dayLabel(date: string, now: number, locale?: string): string {
  const [y, m, d] = date.split("-").map(Number);
  const noon = new Date(y, (m ?? 1) - 1, d ?? 1, 12);
  const today = new Date(now);
  today.setHours(12, 0, 0, 0);
  const diff = Math.round((today.getTime() - noon.getTime()) / DAY);
  if (diff === 0) return "Today";
  if (diff === 1) return "Yesterday";
  return noon.toLocaleDateString(locale, { weekday: "short", month: "short", day: "numeric" });
}
