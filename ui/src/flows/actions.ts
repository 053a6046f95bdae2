// What a flow's blocks do for one series: the condition tests and the
// actions, over the engine's inputs (download queue, catalog, library list,
// sources, organize defaults) and the tool runners and flow commands.
import type { CatalogEntry, QueuedDownload, QueueRequest } from "../model/services";
import type { DeleteDuplicatesResult, DuplicateReport, PageSelection, PlanVolume, VolumeResult } from "../model/wire";
import { titleKey, type FlowTarget, type LogLink, type OptimizeProfile, type Params } from "./records";

// A catalog series as the queue takes it.
export type { CatalogEntry };

export interface LibrarySeries {
  title: string;
  path: string;
  catalogId?: string | null;
}

// The queue's entries and requests, as the registry declares them.
export type DownloadItem = QueuedDownload;
export type DownloadRequest = QueueRequest;
export interface DownloadQueue {
  items: DownloadItem[];
  enqueue(req: DownloadRequest): Promise<string> | string;
}
export interface SourcesClient {
  sources(): Promise<{ id: unknown }[]>;
  search(sourceId: string, query: string): Promise<{ id: unknown; title: string }[]>;
}

// The engine's inputs, read afresh at every use.
export interface FlowInputs {
  downloadQueue(): DownloadQueue | null;
  suwayomi(): SourcesClient | null;
  catalog(): CatalogEntry[];
  library(): LibrarySeries[];
  preferredSources(): string[];
  orgFormat(): string;
  orgNameTemplate(): string;
  downloadRoot(): string;
  toast(message: string, kind: "info" | "error"): void;
}

export type ProgressReport = { done: number; total: number; label: string; waiting?: boolean };
export type OnProgress = (p: ProgressReport) => void;

// The runners and commands the actions call.
export interface FlowServices {
  rename(path: string, newName: string): Promise<string>;
  move(path: string, dest: string): Promise<string>;
  copy(path: string, dest: string): Promise<string>;
  freeSpace(path: string): Promise<number>;
  writeMetadata(seriesPath: string, record: unknown): Promise<void>;
  chapterCount(path: string): Promise<number>;
  libraryBytes(path: string): Promise<number>;
  organizeSeries(a: { path: string; perVolume: number; format: string; nameTemplate: string }, p: OnProgress): Promise<VolumeResult[]>;
  organizeByPlan(a: { path: string; plan: PlanVolume[]; format: string; nameTemplate: string }, p: OnProgress): Promise<VolumeResult[]>;
  optimize(
    a: { path: string; format: string; maxWidth: number; maxHeight: number; quality: number; grayscale: boolean; threads: number; only: null },
    p: OnProgress,
  ): Promise<unknown>;
  cancelOptimize(): void;
  scanDuplicates(a: { path: string; exact: boolean; similar: boolean; threshold: number }, p: OnProgress): Promise<DuplicateReport | null>;
  cancelDedup(): void;
  deleteDuplicates(selection: PageSelection[]): Promise<DeleteDuplicatesResult | null>;
  profiles(): OptimizeProfile[];
  cancelDownload(): void;
}

export interface WalkContext {
  target: FlowTarget;
  path: string;
  flags: { lastDownloadOk?: boolean };
}

// What the engine gives an action for one step.
export interface StepEnv {
  inputs: FlowInputs;
  services: FlowServices;
  walk: WalkContext;
  processed(): Set<string>;
  progress(p: ProgressReport | null): void;
  // A line of the run's log under the step, with an optional link.
  note(text: string, level: "info" | "warn", link?: LogLink): void;
  setCancel(fn: (() => void) | null): void;
  stopped(): boolean;
  delay(ms: number): Promise<void>;
}

export const MANGA_SOURCES_UNAVAILABLE = "Manga sources is not available in this version of Varnel yet.";
const NOT_ON_DISK = "The series isn't on disk yet (missing a download step?).";
const DOWNLOAD_POLL_MS = 600;
// How long a finished download may take to show up in the library list.
const RESCAN_WAIT_MS = 60_000;

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

// The series folder: by exact path, then catalog id, then title key.
export function resolveFolder(target: FlowTarget, library: LibrarySeries[]): string {
  if (target.path && library.some((s) => s.path === target.path)) return target.path;
  if (target.catalogId !== null && target.catalogId !== undefined && target.catalogId !== "") {
    const byId = library.find((s) => s.catalogId !== null && s.catalogId !== undefined && String(s.catalogId) === String(target.catalogId));
    if (byId) return byId.path ?? "";
  }
  const key = titleKey(target.title);
  return library.find((s) => titleKey(s.title) === key)?.path ?? "";
}

export function catalogEntryOf(target: FlowTarget, catalog: CatalogEntry[]): CatalogEntry | undefined {
  const key = titleKey(target.title);
  const hasId = target.catalogId !== null && target.catalogId !== undefined && target.catalogId !== "";
  return catalog.find((e) => (hasId && e.id !== undefined && e.id !== null && String(e.id) === String(target.catalogId)) || titleKey(e.title) === key);
}

export function metadataRecord(target: FlowTarget, entry: CatalogEntry | undefined, now = new Date()) {
  const e = entry ?? {};
  const plan = Array.isArray(e.volumePlan) ? e.volumePlan : null;
  return {
    title: e.title ?? target.title,
    author: e.author ?? null,
    description: e.description ?? null,
    genres: e.genres ?? e.tags ?? [],
    status: e.status ?? null,
    chapters: e.chaps ?? e.chapters ?? null,
    volumes: plan ? plan.length : (e.vols ?? null),
    coverImage: e.coverImage ?? null,
    source: "varnel-catalog",
    savedAt: now.toISOString(),
  };
}

// "{title}" filled in, then the characters folders cannot hold removed.
export function renamedName(template: unknown, title: string): string {
  const t = typeof template === "string" && template ? template : "{title}";
  return t.split("{title}").join(title).replace(/[\\/:*?"<>|]/g, "").trim();
}

export async function evalTest(test: string, params: Params, env: StepEnv): Promise<boolean> {
  const path = env.walk.path;
  switch (test) {
    case "folder_exists":
      return path !== "";
    case "download_ok":
      return !!env.walk.flags.lastDownloadOk;
    case "already_processed": {
      const done = env.processed().has(titleKey(env.walk.target.title));
      return params.negate === true ? !done : done;
    }
    case "count_gt":
      return path !== "" && (await env.services.chapterCount(path).catch(() => 0)) > num(params.value);
    case "size_gt":
      return path !== "" && (await env.services.libraryBytes(path).catch(() => 0)) > num(params.value) * 1_048_576;
    case "space_lt": {
      const at = path || env.inputs.downloadRoot();
      return (await env.services.freeSpace(at).catch(() => 0)) < num(params.value) * 1_073_741_824;
    }
    default:
      return true;
  }
}

const withType = (env: StepEnv, type: string) => (p: ProgressReport) => env.progress({ ...p, blockType: type } as ProgressReport);

async function findOnSources(client: SourcesClient, title: string, preferred: string[]) {
  const sources = await client.sources().catch(() => []);
  if (!Array.isArray(sources) || sources.length === 0) throw new Error("No sources installed in Suwayomi.");
  const pos = (id: unknown) => {
    const i = preferred.indexOf(String(id));
    return i < 0 ? 999 : i;
  };
  const ordered = sources.map((s, i) => ({ s, i })).sort((a, b) => pos(a.s.id) - pos(b.s.id) || a.i - b.i);
  const want = titleKey(title);
  for (const { s } of ordered) {
    const found = await client.search(String(s.id), title).catch(() => []);
    if (Array.isArray(found) && found.length) return found.find((r) => titleKey(r.title) === want) ?? found[0];
  }
  throw new Error(`Couldn't find "${title}" in your sources.`);
}

async function download(env: StepEnv): Promise<string> {
  const { inputs, walk } = env;
  const entry = catalogEntryOf(walk.target, inputs.catalog());
  if (!entry) throw new Error(`"${walk.target.title}" isn't in the catalog — can't resolve the source.`);
  walk.flags.lastDownloadOk = false;
  const progress = withType(env, "download");
  progress({ done: 0, total: 1, label: "Searching sources…" });
  const client = inputs.suwayomi();
  const queue = inputs.downloadQueue();
  if (!client || !queue) throw new Error(MANGA_SOURCES_UNAVAILABLE);
  const title = String(entry.title ?? walk.target.title);
  const found = await findOnSources(client, title, inputs.preferredSources());
  const id = await queue.enqueue({
    series: entry,
    mangaId: found.id,
    seriesTitle: title,
    matchTitle: found.title,
    libraryRoot: inputs.downloadRoot(),
    format: inputs.orgFormat() || "cbz",
    nameTemplate: inputs.orgNameTemplate() || null,
  });
  progress({ done: 0, total: 1, label: "Queued for download…" });
  for (;;) {
    await env.delay(DOWNLOAD_POLL_MS);
    if (env.stopped()) throw new Error("cancelado");
    const item = (inputs.downloadQueue()?.items ?? []).find((i) => i.id === id);
    if (!item) continue;
    if (item.status === "done") break;
    if (item.status === "error") throw new Error(item.error || "descarga falló");
    if (item.status === "cancelled" || item.status === "paused") throw new Error("descarga cancelada");
  }
  walk.flags.lastDownloadOk = true;
  // A series new to the library has a folder once the download's rescan
  // has merged it into the list.
  for (let waited = 0; !env.stopped(); waited += DOWNLOAD_POLL_MS) {
    const path = resolveFolder(walk.target, inputs.library());
    if (path) {
      walk.path = path;
      break;
    }
    if (walk.path || waited >= RESCAN_WAIT_MS) break;
    await env.delay(DOWNLOAD_POLL_MS);
  }
  return "downloaded";
}

// All but the first of each exact group; similar groups are never deleted
// unattended, only reported for review.
export function pagesToDelete(report: DuplicateReport): PageSelection[] {
  const out: PageSelection[] = [];
  for (const g of report.groups) {
    if (g.kind !== "exact") continue;
    const pages = g.pages.filter((p) => p.deletable !== false);
    for (const p of pages.slice(1)) out.push({ chapterPath: p.chapter_path, entry: p.entry, inArchive: p.in_archive });
  }
  return out;
}

// Runs one action; answers its result text, if any. Failures throw.
export async function runAction(type: string, params: Params, env: StepEnv): Promise<string | undefined> {
  if (type === "download") return download(env);
  const { walk, services, inputs } = env;
  const known = ["optimize", "dedup", "organize", "create_cbz", "rename", "move", "copy", "metadata"];
  if (!known.includes(type)) return undefined;
  if (!walk.path) throw new Error(NOT_ON_DISK);
  const path = walk.path;
  const progress = withType(env, type);
  switch (type) {
    case "optimize": {
      const profiles = services.profiles();
      const profile = profiles.find((p) => p.id === params.profileId) ?? profiles[0];
      if (!profile) throw new Error("No Optimize profile saved. Create one in Optimize.");
      env.setCancel(() => services.cancelOptimize());
      const quality = num(profile.quality);
      await services.optimize(
        {
          path,
          format: profile.format || "webp",
          maxWidth: num(profile.width),
          maxHeight: num(profile.height),
          quality: quality || 80,
          grayscale: !!profile.grayscale,
          threads: 0,
          only: null,
        },
        progress,
      );
      return `optimized (${profile.name || profile.format || "webp"})`;
    }
    case "dedup": {
      env.setCancel(() => services.cancelDedup());
      const exact = params.exact !== false;
      const threshold = params.threshold === undefined ? 5 : num(params.threshold);
      const report = await services.scanDuplicates({ path, exact, similar: params.similar !== false, threshold }, progress);
      for (const d of report?.damaged ?? []) env.note(`Damaged chapter, its unreadable pages were not compared: ${d}`, "warn");
      const groups = report?.groups ?? [];
      if (!report || groups.length === 0) return "no duplicates";
      const similar = groups.filter((g) => g.kind !== "exact").length;
      if (similar)
        env.note(`${similar} similar group(s) left for review — nothing deleted from them`, "info", {
          kind: "view",
          view: "duplicates",
          label: "Review in Duplicates",
        });
      if (!params.del) return `${groups.length} duplicate group(s) (report only)`;
      // A similar group takes in the exact copies among its pages: those
      // come from an exact scan of their own (its digests are cached by now).
      const exactReport = similar && exact ? await services.scanDuplicates({ path, exact: true, similar: false, threshold }, progress) : report;
      const selection = exact && exactReport ? pagesToDelete(exactReport) : [];
      if (!selection.length) return similar === groups.length ? "no exact copies" : `${groups.length} group(s), nothing deletable`;
      const r = (await services.deleteDuplicates(selection)) as (DeleteDuplicatesResult & { count?: number }) | null;
      for (const w of r?.warnings ?? []) env.note(w, "warn");
      const k = r?.deleted ?? r?.count ?? selection.length;
      if (r?.undoId) env.note("The deleted pages are kept in the page editor's history", "info", { kind: "undo", undoId: r.undoId, label: "Undo" });
      return `${k} exact copy page(s) deleted`;
    }
    case "organize": {
      const entry = catalogEntryOf(walk.target, inputs.catalog());
      const plan = Array.isArray(entry?.volumePlan) ? (entry.volumePlan as PlanVolume[]) : [];
      const format = (typeof params.format === "string" && params.format) || inputs.orgFormat() || "cbz";
      const nameTemplate = (typeof params.nameTemplate === "string" && params.nameTemplate) || inputs.orgNameTemplate() || "";
      const volumes = plan.length
        ? await services.organizeByPlan({ path, plan, format, nameTemplate }, progress)
        : await services.organizeSeries({ path, perVolume: 8, format, nameTemplate }, progress);
      for (const v of volumes) for (const d of v.damaged_chapters ?? []) env.note(`Damaged chapter, unreadable pages left out of VOL.${v.n}: ${d}`, "warn");
      return `${volumes.length} volume(s) organized`;
    }
    case "create_cbz": {
      const volumes = await services.organizeSeries(
        { path, perVolume: 100_000, format: inputs.orgFormat() || "cbz", nameTemplate: inputs.orgNameTemplate() || "" },
        progress,
      );
      return `${volumes.length} CBZ created`;
    }
    case "rename": {
      const name = renamedName(params.template, walk.target.title);
      if (!name) throw new Error("The resulting name is empty.");
      const next = await services.rename(path, name);
      if (next) walk.path = next;
      return `renamed → ${name}`;
    }
    case "move": {
      const dest = typeof params.dest === "string" ? params.dest : "";
      if (!dest) throw new Error("Missing destination folder.");
      const next = await services.move(path, dest);
      if (next) walk.path = next;
      return `moved to ${dest}`;
    }
    case "copy": {
      const dest = typeof params.dest === "string" ? params.dest : "";
      if (!dest) throw new Error("Missing destination folder.");
      await services.copy(path, dest);
      return `copied to ${dest}`;
    }
    case "metadata": {
      await services.writeMetadata(path, metadataRecord(walk.target, catalogEntryOf(walk.target, inputs.catalog())));
      return "metadata.json saved";
    }
  }
  return undefined;
}
