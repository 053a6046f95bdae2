// The phone bridge's rules as plain functions: the reader snapshot, the
// tools blob, the organizable series, title keys, task scheduling and the
// remote jobs' texts.
import type { SeriesRecord } from "../model/series";
import type { LinkSource, SavedFlow } from "../model/services";
import type { ActivityRecord, DuplicateReport, PageSelection, TaskStatus } from "../model/wire";

// Lower-cased, compatibility-decomposed, accents dropped, only a-z and 0-9.
export function titleKey(title: string): string {
  return String(title ?? "")
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]/g, "");
}

// Reader snapshot ------------------------------------------------------------

export type RecentSeries = { id: string; title: string; path: string; read: number; chapters: number };

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Started but unfinished series, most chapters read first, at most 8.
export function recentSeries(entries: readonly SeriesRecord[]): RecentSeries[] {
  return entries
    .map((e) => ({ id: e.id, title: e.title, path: e.path, read: num(e.read), chapters: num(e.chapters) }))
    .filter((e) => e.read > 0 && e.read < e.chapters)
    .sort((a, b) => b.read - a.read)
    .slice(0, 8);
}

// The number of the volume holding `chapter`: the last whose first chapter
// is not after it, else the first; null without a volume list.
export function volumeOf(volumes: readonly { n: number; start: number }[], chapter: number): number | null {
  if (!volumes.length) return null;
  let at = volumes[0];
  for (const v of volumes) if (v.start <= chapter) at = v;
  return at.n;
}

export type ReaderInput = {
  shown: boolean;
  series: { id: string; title: string; path: string } | null;
  page: {
    chapter_index: number;
    total_chapters: number;
    chapter_label: string;
    page_index: number;
    total_pages: number;
  } | null;
  partner: { chapter_index: number; page_index: number } | null;
  chapterLabels: readonly string[];
  volumes: readonly { n: number; start: number }[];
  mode: string;
  direction: string;
  book: boolean;
  autoTurn: boolean;
  autoTurnSecs: number;
  fullscreen: boolean;
  recent: RecentSeries[];
};

export function readerSnapshot(i: ReaderInput): Record<string, unknown> {
  const p = i.page;
  if (!i.shown || !i.series || !p) return { open: false, recent: i.recent };
  const page2 = i.mode === "double" && i.partner && i.partner.chapter_index === p.chapter_index ? i.partner.page_index : null;
  return {
    open: true,
    recent: i.recent,
    path: i.series.path,
    seriesId: i.series.id,
    title: i.series.title,
    chapter: p.chapter_index,
    totalChapters: p.total_chapters,
    chapterLabel: i.chapterLabels[p.chapter_index] || p.chapter_label || "",
    page: p.page_index,
    page2,
    totalPages: p.total_pages,
    volume: volumeOf(i.volumes, p.chapter_index),
    mode: i.mode,
    direction: i.direction,
    book: i.book && i.mode !== "webtoon",
    autoTurn: i.autoTurn,
    autoTurnSecs: i.autoTurnSecs,
    fullscreen: i.fullscreen,
  };
}

// Tools blob -----------------------------------------------------------------

export type { LinkSource, SavedFlow };

export const TASK_KINDS = ["organize", "optimize", "dedup", "flow", "source_link"];

export function toolsBlob(flows: readonly SavedFlow[], sources: readonly LinkSource[]) {
  return {
    scheduling: true,
    kinds: TASK_KINDS,
    flows: flows.map((f) => ({ id: String(f.id), name: f.name || "Flow", targets: Array.isArray(f.targets) ? f.targets.length : 0 })),
    sources: [...sources],
  };
}

// A saved source list: entries with a text id, anything else dropped.
export function readLinkSources(v: unknown): LinkSource[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((s): s is Record<string, unknown> => !!s && typeof s === "object" && (typeof s.id === "string" || typeof s.id === "number"))
    .map((s) => ({ id: String(s.id), label: typeof s.label === "string" ? s.label : "Source", icon: typeof s.icon === "string" ? s.icon : "" }));
}

// Organizable series ---------------------------------------------------------

// One line per series: folder, change time, entries, chapters.
export function librarySignature(entries: readonly SeriesRecord[]): string {
  return entries.map((e) => `${e.path}\t${e.mtime}\t${e.entries}\t${e.chapters}`).join("\n");
}

export function organizable(entries: readonly SeriesRecord[], looseFolders: readonly string[]): { ids: string[]; titles: Set<string> } {
  const loose = new Set(looseFolders);
  const hit = entries.filter((e) => loose.has(e.path));
  return { ids: hit.map((e) => e.id), titles: new Set(hit.map((e) => titleKey(e.title))) };
}

// Activity -------------------------------------------------------------------

export function activityItems(log: readonly { kind: string; title: string; detail?: string; at: number }[]): ActivityRecord[] {
  return log.slice(0, 50).map((a) => ({
    kind: String(a.kind ?? ""),
    title: String(a.title ?? ""),
    detail: String(a.detail ?? ""),
    at: Math.max(0, Math.floor(num(a.at))),
  }));
}

// Remote jobs ----------------------------------------------------------------

export type JobStatus = "queued" | "scheduled" | "active" | "done" | "error" | "cancelled";

export type RemoteJob = {
  id: string;
  kind: string;
  series: string;
  title: string;
  params: Record<string, unknown>;
  path: string;
  status: JobStatus;
  runAt: number;
  progress: number;
  message: string;
  result: unknown;
};

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function taskStatus(j: RemoteJob): TaskStatus {
  return {
    id: j.id,
    kind: j.kind,
    title: j.title ?? "",
    status: j.status ?? "",
    progress: clamp01(j.progress),
    message: j.message ?? "",
    result: j.result ?? null,
    run_at: j.runAt || 0,
  };
}

export const isFinished = (j: RemoteJob) => j.status !== "queued" && j.status !== "scheduled" && j.status !== "active";

// Keeps the newest 20 finished jobs; the others are untouched.
export function pruneFinished(jobs: RemoteJob[], keep = 20): RemoteJob[] {
  let extra = jobs.filter(isFinished).length - keep;
  if (extra <= 0) return jobs;
  return jobs.filter((j) => !(isFinished(j) && extra-- > 0));
}

// The jobs worth keeping over a restart.
export function pendingJobs(jobs: readonly RemoteJob[]): RemoteJob[] {
  return jobs.filter((j) => j.status === "queued" || j.status === "scheduled").map((j) => ({ ...j, result: null }));
}

export function readPendingJobs(v: unknown): RemoteJob[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((j): j is RemoteJob => !!j && typeof j === "object" && typeof j.id === "string" && (j.status === "queued" || j.status === "scheduled"))
    .map((j) => ({
      id: j.id,
      kind: String(j.kind ?? ""),
      series: String(j.series ?? ""),
      title: String(j.title ?? ""),
      params: j.params && typeof j.params === "object" && !Array.isArray(j.params) ? j.params : {},
      path: String(j.path ?? ""),
      status: j.status,
      runAt: num(j.runAt),
      progress: 0,
      message: String(j.message ?? ""),
      result: null,
    }));
}

// The library series a task names: by id, else by title key.
export function matchSeries(entries: readonly SeriesRecord[], series: string, title: string): SeriesRecord | null {
  const id = String(series ?? "");
  const byId = id ? entries.find((e) => e.id === id) : undefined;
  if (byId) return byId;
  const key = titleKey(title);
  return key ? (entries.find((e) => titleKey(e.title) === key) ?? null) : null;
}

export function whenText(at: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { weekday: "short", hour: "2-digit", minute: "2-digit" }).format(new Date(at));
}

// Queued, or scheduled when `runAt` lies more than 5 s ahead.
export function schedule(params: Record<string, unknown>, now: number, locale?: string): Pick<RemoteJob, "status" | "runAt" | "message"> {
  const at = typeof params.runAt === "number" && Number.isFinite(params.runAt) ? params.runAt : 0;
  if (at > now + 5000) return { status: "scheduled", runAt: at, message: `Scheduled · ${whenText(at, locale)}` };
  return { status: "queued", runAt: 0, message: "Queued" };
}

// "1 volume", "3 volumes" by the locale's plural rules.
export function counted(n: number, one: string, other: string, locale?: string): string {
  return `${n} ${new Intl.PluralRules(locale).select(n) === "one" ? one : other}`;
}

export const messages = {
  organized: (n: number, locale?: string) => `${counted(n, "volume", "volumes", locale)} organized`,
  found: (groups: number, locale?: string) =>
    groups > 0 ? `${counted(groups, "duplicate group", "duplicate groups", locale)} found` : "No duplicates found",
  deleted: (n: number, locale?: string) => `${counted(n, "duplicate page", "duplicate pages", locale)} deleted`,
  flowStarted: (name: string, n: number) => `Flow “${name}” started on ${n} series`,
};

// A tool's progress report as the job shows it.
export function progressOf(p: { done: number; total: number; label?: string; waiting?: boolean }): { progress?: number; message: string } | null {
  if (p.waiting) return { message: p.label ?? "" };
  if (!(p.total > 0)) return null;
  const frac = `${p.done}/${p.total}`;
  return { progress: clamp01(p.done / p.total), message: p.label ? `${p.label} · ${frac}` : frac };
}

// The selections a phone may delete: pages of a finished duplicate scan of
// this desktop, lying under a library root; null when any is not.
export function scannedSelections(
  wanted: unknown,
  jobs: readonly RemoteJob[],
  roots: readonly string[],
): PageSelection[] | null {
  if (!Array.isArray(wanted)) return [];
  const pages = new Map<string, PageSelection>();
  for (const j of jobs) {
    if (j.kind !== "dedup" || j.status !== "done") continue;
    const groups = (j.result as DuplicateReport | null)?.groups;
    if (!Array.isArray(groups)) continue;
    for (const g of groups)
      for (const p of g?.pages ?? [])
        pages.set(`${p.chapter_path}\n${p.entry}`, { chapterPath: p.chapter_path, entry: p.entry, inArchive: !!p.in_archive });
  }
  const out: PageSelection[] = [];
  for (const s of wanted) {
    const o = (s && typeof s === "object" ? s : {}) as Record<string, unknown>;
    const hit = typeof o.chapterPath === "string" && typeof o.entry === "string" ? pages.get(`${o.chapterPath}\n${o.entry}`) : undefined;
    if (!hit || !underRoot(hit.chapterPath, roots)) return null;
    out.push(hit);
  }
  return out;
}

export function underRoot(path: string, roots: readonly string[]): boolean {
  if (path.split(/[\\/]/).some((part) => part === "..")) return false;
  return roots.some((r) => {
    const base = r.replace(/[\\/]+$/, "");
    return !!base && (path.startsWith(base + "/") || path.startsWith(base + "\\"));
  });
}

// A base address joined with a series address.
export function joinSourceUrl(base: string, address: string): string {
  if (!address) return "";
  if (/^https?:\/\//.test(address)) return address;
  const b = base.replace(/\/+$/, "");
  return address.startsWith("/") ? b + address : `${b}/${address}`;
}
