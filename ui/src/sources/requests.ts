// The actions that turn a wish into a download request: missing volumes and
// chapters of a library series, the partly organized volumes, the next
// volume from the reader, and what rooms ask of the queue.
import { downloadRoot } from "../library";
import type { AskConfirm, PushToast, VolumesAnswer } from "../model/notices";
import { readRaw } from "../model/settings";
import { normalizeTitle } from "../model/views";
import type { VolCompleteness } from "../model/wire";
import { CHAPTERS_PER_VOLUME, catalogEntries, organizeFormat, organizeTemplate } from "../organize";
import { errorText } from "../platform/errors";
import { libraryList } from "../model/library";
import { downloadQueue } from "./downloads";
import { seriesWithPlanChanges as withPlanChanges } from "./plans";
import { plural, type CatalogSeries, type DownloadRequest, type PlanVol } from "./records";
import { findSeries, suwayomi } from "./seams";
import { MASS_DOWNLOAD_ADVICE } from "./screenLogic";
import { MANUAL_CHOICE, sourcePickerExtra } from "./SourcePicker";
import { chapters as sourceChapters, redownloadNames } from "./api";
import { hasBackend } from "../platform";
import type { CatalogSeries as PlanSeries } from "./plans";

export interface RequestShell {
  push: PushToast;
  askConfirm: AskConfirm;
  openSettingsDownloads(): void;
  openDownloads(): void;
  openPlugins(): void;
  openDiscover(search: string): void;
}

let shell: RequestShell | null = null;
export function lendRequestShell(s: RequestShell | null): void {
  shell = s;
}
const toast: PushToast = (...a) => shell?.push(...a) ?? 0;

export const COULD_NOT_START = "Couldn't start the download.";
const NOT_FOUND = (t: string) => `Couldn't find “${t}” on your sources.`;

// The three download settings always replace the request's own.
export function requestDownload(req: DownloadRequest): string | null {
  const q = downloadQueue();
  if (!q) return null;
  const id = q.enqueue({
    ...req,
    deleteLoose: readRaw("varnel.downloads.deleteLoose") === "1",
    chaptersFolder: readRaw("varnel.downloads.rawChaptersFolder") !== "0",
    volumesInRoot: readRaw("varnel.downloads.volumesInRoot") === "1",
  });
  const title = req.seriesTitle || req.series?.title || "series";
  toast(`Added “${title}” to the download queue.`, "success", 4200, { label: "View", onClick: () => shell?.openDownloads() });
  return id;
}

export function catalogSeriesFor(title: string): CatalogSeries | null {
  const want = normalizeTitle(title);
  if (!want) return null;
  const hit = (catalogEntries() as CatalogSeries[]).find((e) => normalizeTitle(e.title ?? "") === want);
  return hit ? withPlanChanges(hit) : null;
}

// A library series' own folder: its parent as the root, its last part as the name.
export function ownFolder(path: string): { libraryRoot: string; seriesName: string } {
  const parts = path.replace(/[/\\]+$/, "").split(/[/\\]/);
  const seriesName = parts.pop() ?? "";
  const sep = path.includes("\\") && !path.includes("/") ? "\\" : "/";
  return { libraryRoot: parts.join(sep) || sep, seriesName };
}

const planOf = (s: CatalogSeries | null) => (Array.isArray(s?.volumePlan) ? s.volumePlan : []);
const withChapters = (v: PlanVol) => Array.isArray(v.chapters) && v.chapters.length > 0;

async function connected(missingText: string): Promise<boolean> {
  const p = await suwayomi.ping();
  if (p.connected) return true;
  toast(missingText, "error");
  shell?.openPlugins();
  return false;
}

let missingRunning = false;

export async function downloadMissingVolumes(series: { title: string }, path: string, nums: number[]): Promise<void> {
  const cat = catalogSeriesFor(series.title) ?? (series as CatalogSeries);
  const plan = planOf(cat).filter((v) => nums.includes(v.n) && withChapters(v));
  if (!plan.length || !path) {
    toast("Couldn't map the missing volumes to the catalog plan.", "error");
    return;
  }
  if (missingRunning) return;
  missingRunning = true;
  try {
    if (!(await connected("Connect Suwayomi (Plugins) to fetch the missing volumes."))) return;
    const title = cat.title ?? series.title;
    const hit = await findSeries(cat, true, toast);
    if (!hit) {
      toast(NOT_FOUND(title), "error");
      return;
    }
    requestDownload({
      series: cat,
      mangaId: hit.id,
      matchTitle: hit.title,
      seriesTitle: `${title} · ${plural(plan.length, "vol", "vols")}`,
      ...ownFolder(path),
      format: organizeFormat.get(),
      nameTemplate: organizeTemplate.get(),
      plan,
    });
    shell?.openDownloads();
  } catch (e) {
    toast(errorText(e) || COULD_NOT_START, "error");
  } finally {
    missingRunning = false;
  }
}

export interface PartialEntry {
  series: { title: string };
  partials: VolCompleteness[];
  onDisk: number[];
  path: string;
}

export async function downloadPartialVolumes(entry: PartialEntry, quiet: boolean): Promise<boolean> {
  const cat = catalogSeriesFor(entry.series.title);
  const title = cat?.title ?? entry.series.title;
  const wanted = entry.onDisk.length ? entry.onDisk : entry.partials.map((p) => p.n);
  const vols = planOf(cat).filter((v) => wanted.includes(v.n) && withChapters(v));
  if (!cat || !vols.length) {
    toast(`Couldn't map the missing volumes of “${title}” to the catalog plan.`, "error");
    return false;
  }
  const missing = entry.partials.reduce((a, p) => a + (p.missing?.length ?? 0), 0);
  try {
    if (!(await connected("Connect Suwayomi (Plugins) to fetch the missing chapters."))) return false;
    const hit = await findSeries(cat, true, toast);
    if (!hit) {
      toast(NOT_FOUND(title), "error");
      return false;
    }
    requestDownload({
      series: cat,
      mangaId: hit.id,
      matchTitle: hit.title,
      seriesTitle: `${title} · ${missing} missing ch + organize ${plural(vols.length, "vol", "vols")}`,
      ...ownFolder(entry.path),
      format: organizeFormat.get(),
      nameTemplate: organizeTemplate.get(),
      plan: vols,
    });
    if (!quiet) shell?.openDownloads();
    return true;
  } catch (e) {
    toast(errorText(e) || COULD_NOT_START, "error");
    return false;
  }
}

// Several series at once: each quietly, then one toast.
export async function downloadPartialMany(entries: PartialEntry[]): Promise<number> {
  let ok = 0;
  for (const e of entries) if (await downloadPartialVolumes(e, true)) ok++;
  if (ok > 0)
    toast(`Downloading the missing chapters of ${ok} series — they'll be organized when done.`, "success", 5200, {
      label: "View",
      onClick: () => shell?.openDownloads(),
    });
  return ok;
}

export type VolumeState = "downloading" | "queued" | "done" | "idle";

export function volumeState(series: { title?: string }, vol: { n: number }): VolumeState {
  const want = normalizeTitle(series.title ?? "");
  const hits = (downloadQueue()?.items ?? []).filter(
    (e) =>
      normalizeTitle(e.series?.title ?? e.title) === want &&
      (e.plan ?? []).some((v) => v.n === vol.n) &&
      ["queued", "active", "paused", "done"].includes(e.status),
  );
  if (!hits.length) return "idle";
  if (hits.some((e) => e.status === "active")) return "downloading";
  if (hits.some((e) => e.status === "queued" || e.status === "paused")) return "queued";
  return "done";
}

// The next volume at the end of the reader: the first plan volume whose
// highest chapter lies beyond the open one.
export function nextPlanVolume(plan: PlanVol[], openChapter: number): { vol: PlanVol; incomplete: boolean; after: number[] } | null {
  const vol = [...plan].sort((a, b) => a.n - b.n).find((v) => v.chapters.length && Math.max(...v.chapters) > openChapter);
  if (!vol) return null;
  return { vol, incomplete: Math.min(...vol.chapters) <= openChapter, after: vol.chapters.filter((c) => c > openChapter) };
}

export async function downloadNextVolume(series: CatalogSeries, vol: PlanVol): Promise<boolean> {
  const title = series.title ?? "";
  const fallback = () => {
    shell?.openDiscover(title);
    toast(`Open “${title}” in Discover to download Vol. ${vol.n}.`, "info");
    return false;
  };
  try {
    if (!(await suwayomi.ping()).connected) return fallback();
    const hit = await findSeries(series);
    if (!hit) return fallback();
    requestDownload({
      series,
      mangaId: hit.id,
      matchTitle: hit.title,
      seriesTitle: `${title} · Vol. ${vol.n}`,
      libraryRoot: downloadRoot(),
      format: organizeFormat.get(),
      nameTemplate: organizeTemplate.get(),
      plan: [vol],
    });
    return true;
  } catch {
    return fallback();
  }
}

// Shared reading rooms ask about volumes by series title and label.
export function roomVolumeNumber(label: string): number | null {
  const all = [...label.matchAll(/(?:volume|vol\.?|v)\s*0*(\d+(?:\.\d+)?)/gi)];
  return all.length ? Number(all[all.length - 1][1]) : null;
}

export function haveOf(item: { series: string; label: string; catalogTitle?: string }): { state: "downloading" | "ready" | "missing"; progress: number } {
  const q = downloadQueue();
  const keys = [normalizeTitle(item.series), normalizeTitle(item.catalogTitle ?? "")].filter(Boolean);
  const n = roomVolumeNumber(item.label);
  const e = (q?.items ?? []).find(
    (x) =>
      ["queued", "active", "paused"].includes(x.status) &&
      keys.includes(normalizeTitle(x.series?.title ?? x.title)) &&
      (n === null || !x.plan || x.plan.some((v) => v.n === n)),
  );
  if (e) {
    if (e.status !== "active") return { state: "downloading", progress: 0 };
    const p = q?.progress.get(e.id);
    return { state: "downloading", progress: p?.phase === "download" && p.total ? p.done / p.total : 0.95 };
  }
  const have = libraryList.entries().some((s) => keys.includes(normalizeTitle(s.title)));
  return { state: have ? "ready" : "missing", progress: 0 };
}

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
export function estimateText(bytes: number): string {
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  if (bytes >= MiB) return `${(bytes / MiB).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

// What the whole-series confirmation says: the count, the size, the warning.
export function confirmAllTexts(series: CatalogSeries, format: string) {
  const plan = planOf(series);
  const count = plan.length || Number(series.vols) || 0;
  const size = Number(series.downloadSizeBytes) || plan.reduce((a, v) => a + (Number(v.sizeBytes) || 0), 0);
  const parts = [count > 0 ? plural(count, "volume", "volumes") : "", size > 0 ? `≈ ${estimateText(size)}` : ""].filter(Boolean);
  const ext = (format || "cbz").toLowerCase();
  const body = plan.some(withChapters)
    ? `${parts.length ? `${parts.join(" · ")}. ` : ""}All volumes will be downloaded, organized into volumes, and compressed to .${ext} in your library.`
    : `${size > 0 ? `≈ ${estimateText(size)}. ` : ""}This series has no volume plan yet: every chapter will be downloaded and packed ${CHAPTERS_PER_VOLUME} to a volume, compressed to .${ext} in your library, as Organize does without one.`;
  const tip = plan.length ? " Tip: use “Choose volumes” to grab a few at a time." : "";
  const warning = count >= 10 || size >= GiB ? `${MASS_DOWNLOAD_ADVICE}${tip}` : undefined;
  return { title: series.title ? `Download every volume of ${series.title}?` : "Download every volume of this series?", body, warning };
}

export type ConfirmAll = false | { manual: true } | { volumes: number[] } | { all: true };

export async function confirmDownloadAll(series: CatalogSeries): Promise<ConfirmAll> {
  if (!shell) return false;
  const t = confirmAllTexts(series, organizeFormat.get());
  const a = (await shell.askConfirm({
    eyebrow: "Download whole series",
    title: t.title,
    body: t.body,
    warning: t.warning,
    okLabel: "Download all",
    cancelLabel: "Cancel",
    // no plan, no volumes to choose from
    volumes: planOf(series).length ? planOf(series).map((v) => ({ n: v.n, chapters: v.chapters.map((num) => ({ num })) })) : undefined,
    // the picker's links close the dialog before they open their screen
    extra: series.id
      ? (ctl) =>
          sourcePickerExtra(series as unknown as PlanSeries, {
            onSettings: () => (ctl.cancel(), shell?.openSettingsDownloads()),
            onPlugins: () => (ctl.cancel(), shell?.openPlugins()),
          })(ctl)
      : undefined,
  })) as VolumesAnswer | typeof MANUAL_CHOICE | boolean;
  if (a === MANUAL_CHOICE) return { manual: true };
  if (!a || (typeof a === "object" && !a.confirmed)) return false;
  if (typeof a === "object" && a.volumes?.length) return { volumes: a.volumes };
  return { all: true };
}

// The names copies would get in the download folder.
export function previewRedownload(series: CatalogSeries, what: { chapters?: number[]; volumes?: number[] }) {
  return redownloadNames({
    libraryRoot: downloadRoot(),
    seriesName: series.title ?? "",
    chapters: what.chapters ?? [],
    volumes: what.volumes ?? [],
    format: organizeFormat.get(),
    nameTemplate: organizeTemplate.get(),
    volumesInRoot: readRaw("varnel.downloads.volumesInRoot") === "1",
  });
}

export interface MissingChapter {
  n: number;
  vol: number;
  planned: boolean;
}

// The source's chapters the library lacks, each with the volume it belongs
// to; chapters past the plan go to the volume after its last.
export function missingChapters(plan: PlanVol[], sourceNumbers: number[], owned: number[]): MissingChapter[] {
  const volOf = new Map<number, number>();
  for (const v of plan) for (const c of v.chapters) volOf.set(Number(c), v.n);
  const next = plan.length ? Math.max(...plan.map((v) => v.n)) + 1 : 1;
  const have = new Set(owned.map(Number));
  const nums = [...new Set(sourceNumbers.filter(Number.isFinite))].filter((n) => !have.has(n)).sort((a, b) => a - b);
  return nums.map((n) => ({ n, vol: volOf.get(n) ?? next, planned: volOf.has(n) }));
}

let picked: { path: string; series: CatalogSeries; hit: { id: number; title: string }; items: MissingChapter[] } | null = null;

export async function listMissingChapters(series: { title: string }, path: string, owned: number[]): Promise<{ items: MissingChapter[]; source: string } | null> {
  const cat = catalogSeriesFor(series.title) ?? (series as CatalogSeries);
  const title = cat.title ?? series.title;
  try {
    if (!(await connected("Connect Suwayomi (Plugins) to fetch the missing chapters."))) return null;
    const hit = await findSeries(cat, true, toast);
    if (!hit) {
      toast(NOT_FOUND(title), "error");
      return null;
    }
    const list = await sourceChapters(hit.id, true).catch(() => []);
    const items = missingChapters(planOf(cat), list.map((c) => Number(c.number)), owned);
    picked = { path, series: cat, hit, items };
    return { items, source: hit.source || "your source" };
  } catch (e) {
    toast(errorText(e) || "Couldn't reach your sources.", "error");
    return null;
  }
}

export function downloadChosenChapters(series: { title: string }, path: string, chosen: number[]): boolean {
  if (!picked || picked.path !== path) {
    toast("Couldn't start the download — open the picker again.", "error");
    return false;
  }
  try {
    const want = new Set(chosen);
    const byVol = new Map<number, number[]>();
    for (const it of picked.items) if (want.has(it.n)) byVol.set(it.vol, [...(byVol.get(it.vol) ?? []), it.n]);
    const plan = [...byVol.entries()].sort((a, b) => a[0] - b[0]).map(([n, chapters]) => ({ n, chapters, count: chapters.length }));
    const count = plan.reduce((a, v) => a + v.chapters.length, 0);
    requestDownload({
      series: picked.series,
      mangaId: picked.hit.id,
      matchTitle: picked.hit.title,
      seriesTitle: `${picked.series.title ?? series.title} · ${plural(count, "chapter", "chapters")}`,
      ...ownFolder(path),
      format: organizeFormat.get(),
      nameTemplate: organizeTemplate.get(),
      plan,
      raw: true,
    });
    shell?.openDownloads();
    return true;
  } catch (e) {
    toast(errorText(e) || COULD_NOT_START, "error");
    return false;
  }
}

// A room's wish for a volume: a message, or empty text once it is on its way.
export async function getVolume(item: { series: string; label: string; catalogTitle?: string }): Promise<string> {
  if (!hasBackend()) return "Downloads work in the Varnel app.";
  const cat = catalogSeriesFor(item.catalogTitle || item.series) ?? catalogSeriesFor(item.series);
  if (!cat) return `“${item.series}” isn't in the Varnel catalog. Ask the host to send it.`;
  const n = roomVolumeNumber(item.label);
  const vol = planOf(cat).find((v) => v.n === n && withChapters(v));
  if (!vol) return `Couldn't tell which volume “${item.label || item.series}” is. Get it from Discover.`;
  if (haveOf(item).state === "downloading") return "";
  if (!(await suwayomi.ping()).connected) return "Connect Suwayomi (Plugins) to download.";
  const title = cat.title ?? item.series;
  const hit = await findSeries(cat);
  if (!hit) return NOT_FOUND(title);
  requestDownload({
    series: cat,
    mangaId: hit.id,
    matchTitle: hit.title,
    seriesTitle: `${title} · Vol. ${vol.n}`,
    libraryRoot: downloadRoot(),
    format: organizeFormat.get(),
    nameTemplate: organizeTemplate.get(),
    plan: [vol],
  });
  return "";
}
