// The download queue's records and the pure rules around them: entry ids,
// the split of a request by volume source, the cover rules, volume labels.
import type { DownloadResult, IncompleteVolume, SuwaProgress } from "../model/suwayomi";

export interface PlanVol {
  n: number;
  chapters: number[];
  count?: number;
  sizeBytes?: number;
  [more: string]: unknown;
}

// A catalog series as the queue keeps it: whole, with what it reads.
export interface CatalogSeries {
  id?: string | number;
  catalogId?: string | number;
  title?: string;
  volumePlan?: PlanVol[];
  catalogPlan?: PlanVol[];
  planTail?: number[];
  vols?: number;
  downloadSizeBytes?: number;
  [more: string]: unknown;
}

export interface DownloadRequest {
  series?: CatalogSeries | null;
  mangaId: number | string;
  matchTitle?: string;
  seriesTitle?: string;
  cover?: string;
  libraryRoot: string;
  seriesName?: string | null;
  format?: string;
  nameTemplate?: string | null;
  plan?: PlanVol[] | null;
  deleteLoose?: boolean;
  chaptersFolder?: boolean;
  volumesInRoot?: boolean;
  raw?: boolean;
  force?: boolean;
}

export type DownloadStatus = "queued" | "active" | "paused" | "done" | "error" | "cancelled";

export interface DownloadItem {
  id: string;
  title: string;
  matchTitle: string;
  cover: string;
  series?: CatalogSeries;
  mangaId: number | string;
  libraryRoot: string;
  seriesName: string | null;
  format: string;
  nameTemplate: string | null;
  plan: PlanVol[] | null;
  deleteLoose: boolean;
  chaptersFolder: boolean;
  volumesInRoot: boolean;
  vols: number;
  status: DownloadStatus;
  progress: null;
  result: Partial<DownloadResult> | null;
  error: string;
  raw: boolean;
  chapterPull: boolean;
  force: boolean;
  addedAt: number;
  attempts?: number;
  retryAt?: number;
  finishedAt?: number;
  coversMissing?: number;
  skippedPages?: string[];
  bytes?: number;
}

export type CoversRecord = { phase: "covers"; covers: [number, string][] };
export type ProgressRecord = SuwaProgress | CoversRecord;

// {series id → {volume number → choice}}
export interface VolumeSourceChoice {
  sourceId?: string;
  sourceName?: string;
  mangaId: number | string;
  matchTitle?: string;
}
export type VolumeSources = Record<string, VolumeSourceChoice>;

export const UNFINISHED: readonly DownloadStatus[] = ["queued", "active", "paused"];
export const isUnfinished = (s: DownloadStatus): boolean => UNFINISHED.includes(s);

// The volumes of a finished run that miss pages.
export function incompleteVolumes(e: DownloadItem): IncompleteVolume[] {
  return e.status === "done" ? (e.result?.incomplete_volumes ?? []) : [];
}

export const plural = (n: number, one: string, many: string): string => `${n} ${n === 1 ? one : many}`;
export const pad2 = (n: number): string => (Number.isInteger(n) && n >= 0 && n < 10 ? `0${n}` : String(n));

// "Vol. 01–05" for an unbroken run of more than two, else "Vol. 01, 03, 04".
export function splitVolumesLabel(nums: number[]): string {
  const s = [...nums].sort((a, b) => a - b);
  const run = s.length > 2 && s.every((v, i) => i === 0 || v === s[i - 1] + 1);
  return run ? `Vol. ${pad2(s[0])}–${pad2(s[s.length - 1])}` : `Vol. ${s.map(pad2).join(", ")}`;
}

const planOf = (s: CatalogSeries | null | undefined): PlanVol[] | null => (Array.isArray(s?.volumePlan) ? s.volumePlan : null);

// Plan changes applied, then a finished series' tail merged into its last volume.
function adjustedSeries(series: CatalogSeries, withPlanChanges: (s: CatalogSeries) => CatalogSeries): CatalogSeries {
  const s = withPlanChanges(series);
  const plan = planOf(s);
  const tail = Array.isArray(s.planTail) ? s.planTail.map(Number).filter(Number.isFinite) : [];
  if (!plan?.length || !tail.length) return s;
  const top = plan.reduce((a, b) => (b.n > a.n ? b : a));
  const chapters = [...new Set([...top.chapters.map(Number), ...tail])].sort((a, b) => a - b);
  return { ...s, volumePlan: plan.map((v) => (v === top ? { ...v, chapters, count: chapters.length } : v)) };
}

export interface SplitDeps {
  withPlanChanges(s: CatalogSeries): CatalogSeries;
  volumeSourcesOf(key: string): VolumeSources;
}

// One request per volume source: the rest first, then each other manga id
// in the order first met.
export function splitRequest(req: DownloadRequest, deps: SplitDeps): (DownloadRequest & { title?: string })[] {
  if (!req.series || req.raw) return [req];
  const series = adjustedSeries(req.series, deps.withPlanChanges);
  const own = planOf(series) ?? [];
  const plan = req.plan ? req.plan.map((v) => own.find((o) => o.n === v.n) ?? v) : null;
  const key = String(series.catalogId ?? series.id ?? "");
  const sources = key ? deps.volumeSourcesOf(key) : {};
  const stayed: PlanVol[] = [];
  const groups = new Map<string, { choice: VolumeSourceChoice; vols: PlanVol[] }>();
  for (const v of plan ?? own) {
    const c = sources[String(v.n)];
    if (c && c.mangaId !== undefined && String(c.mangaId) !== String(req.mangaId)) {
      const g = groups.get(String(c.mangaId)) ?? { choice: c, vols: [] };
      g.vols.push(v);
      groups.set(String(c.mangaId), g);
    } else stayed.push(v);
  }
  if (!groups.size) return [{ ...req, series, plan }];
  const out: (DownloadRequest & { title?: string })[] = [];
  if (stayed.length) out.push({ ...req, series, plan: stayed });
  const name = series.title ?? req.seriesTitle ?? "Series";
  for (const { choice, vols } of groups.values()) {
    const from = choice.sourceName ? ` from ${choice.sourceName}` : "";
    out.push({
      ...req,
      series,
      plan: vols,
      mangaId: choice.mangaId,
      matchTitle: choice.matchTitle ?? "",
      title: `${name} · ${splitVolumesLabel(vols.map((v) => v.n))}${from}`,
    });
  }
  return out;
}

// The catalog's 256-pixel thumbnail of a MangaDex cover, also inside a
// proxy address.
export function thumbnailUrl(url: string): string {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return url;
  }
  const inner = u.pathname.endsWith("/api/covers/image") || u.pathname.endsWith("/api/covers/square") ? u.searchParams.get("url") : null;
  if (inner) {
    u.searchParams.set("url", thumbnailUrl(inner));
    return u.toString();
  }
  if (!u.pathname.includes("/covers/")) return url;
  if (/\.256\.jpg$/.test(u.pathname)) return url;
  u.pathname = /512\.jpg$/.test(u.pathname) ? u.pathname.replace(/512\.jpg$/, "256.jpg") : `${u.pathname}.256.jpg`;
  return u.toString();
}

const MANGADEX_UPLOADS = "uploads.mangadex.org";

export function proxiedCover(url: string, origin: string): string {
  try {
    if (new URL(url).hostname !== MANGADEX_UPLOADS) return url;
  } catch {
    return url;
  }
  return `${origin}/api/covers/image?url=${encodeURIComponent(url)}`;
}

// The cover for an entry from [volume, URL] pairs: its lowest planned
// volume's, else the lowest listed, else the first.
export function chooseCover(pairs: [number, string][], plan: PlanVol[] | null, origin: string): string | null {
  if (!pairs.length) return null;
  const want = plan?.length ? Math.min(...plan.map((v) => v.n)) : Math.min(...pairs.map((p) => Number(p[0])));
  const hit = pairs.find((p) => Number(p[0]) === want) ?? pairs[0];
  return proxiedCover(thumbnailUrl(String(hit[1])), origin);
}

export function volsOf(plan: PlanVol[] | null | undefined, series: CatalogSeries | null | undefined): number {
  if (Array.isArray(plan)) return plan.length;
  return planOf(series)?.length ?? 0;
}

// The arguments of one run, without the connection the wrapper adds.
export function runArgs(e: DownloadItem) {
  const seriesPlan = planOf(e.series);
  return {
    mangaId: Number(e.mangaId),
    libraryRoot: e.libraryRoot,
    seriesName: e.seriesName || e.series?.title || e.title,
    plan: (Array.isArray(e.plan) ? e.plan : (seriesPlan ?? [])).map((v) => ({ n: v.n, chapters: v.chapters })),
    format: e.format || "cbz",
    nameTemplate: e.nameTemplate || null,
    deleteLoose: e.deleteLoose,
    raw: e.chapterPull,
    chaptersFolder: e.chaptersFolder,
    volumesInRoot: e.volumesInRoot,
    force: e.force,
  };
}

// What the stored list keeps: every unfinished entry and the last 100
// finished, in list order, progress dropped.
export const KEEP_FINISHED = 100;
export function storedList(items: readonly DownloadItem[]): DownloadItem[] {
  let finished = items.reduce((n, e) => (isUnfinished(e.status) ? n : n + 1), 0);
  const out: DownloadItem[] = [];
  for (const e of items) {
    if (!isUnfinished(e.status) && finished-- > KEEP_FINISHED) continue;
    out.push(e.progress === null ? e : { ...e, progress: null });
  }
  return out;
}

// A stored list read back: "active" runs again, covers through the proxy.
export function restoredList(raw: string | null, origin: string): DownloadItem[] {
  let v: unknown;
  try {
    v = JSON.parse(raw ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is DownloadItem => !!e && typeof e === "object" && typeof (e as DownloadItem).id === "string")
    .map((e) => ({
      ...e,
      cover: e.cover ? proxiedCover(e.cover, origin) : "",
      status: e.status === "active" ? "queued" : e.status,
      progress: null,
    }));
}
