// The new-chapter watch: the list of series with new chapters, its notice,
// and the automatic pass that queues what is new on the user's sources.
import { catalogState, followModel, idOf, isRecent } from "../catalog";
import { downloadRoot } from "../library";
import { libraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { readRaw, writeRaw } from "../model/settings";
import { createStore, useStore } from "../model/store";
import { normalizeTitle } from "../model/views";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import type { SeriesVolume } from "../model/wire";
import { organizeFormat, organizeTemplate } from "../organize";
import { hasBackend, invoke } from "../platform";
import { errorText } from "../platform/errors";
import type { PushToast } from "../model/notices";
import { suwayomi as calls } from "./calls";
import { downloadQueue } from "./downloads";
import { notifyAllowed, notifySystem } from "./alerts";
import { seriesWithPlanChanges as withPlanChanges } from "./plans";
import { isUnfinished, pad2, plural, type CatalogSeries, type DownloadItem, type DownloadRequest, type PlanVol } from "./records";
import { finite, newChapterPlan, withChapters } from "./logic";
import { deletedOf } from "../model/deletedChapters";
import { ownFolder } from "./requests";
import { findSeries, suwayomi } from "./seams";

export const SEEN_KEY = "varnel.downloads.autoFollowSeen";
export const NOTIFIED_KEY = "varnel.notify.newChaptersSeen";
export const FIRST_PASS_MS = 90_000;
export const PASS_EVERY_MS = 30 * 60_000;
const HOURS = [6, 12, 24, 72, 168];

export interface NewChapterItem {
  id: string;
  catalogId?: string;
  path?: string;
  title: string;
  cover: string;
  newCount: number;
  followed?: boolean;
}

// The library series as the watch reads it.
export type LibrarySeries = Pick<SeriesRecord, "path" | "title" | "status" | "chapters" | "volumeArchives"> & {
  coverImage?: string | null;
};

export const watchOn = (): boolean => readRaw("varnel.plugin.mangatrelo") === "1";
export const completeOnly = (): boolean => readRaw("varnel.downloads.completeVolumesOnly") === "1";
export { newChapterPlan };

export function checkHours(): number {
  const n = Number(readRaw("varnel.downloads.autoFollowCheckHours"));
  return HOURS.includes(n) ? n : 24;
}


// What the check calls, in one object so tests can stand in for them.
export const watchDeps = {
  ping: () => suwayomi.ping(),
  find: (s: CatalogSeries) => findSeries(s),
  chapters: (mangaId: number) => calls.chapters(mangaId, true),
  seriesVolumes: (path: string): Promise<SeriesVolume[] | null> => invoke("series_volumes", { path }),
  chapterNumbers: (path: string): Promise<(number | null)[] | null> => invoke("chapter_numbers", { path }),
  enqueue: (req: DownloadRequest): unknown => downloadQueue()?.enqueue(req),
  queueItems: (): DownloadItem[] => downloadQueue()?.items ?? [],
  downloadRoot: () => downloadRoot(),
  inShell: () => hasBackend(),
  now: () => Date.now(),
};

const planOf = (s: CatalogSeries): PlanVol[] => (Array.isArray(s.volumePlan) ? s.volumePlan.filter(withChapters) : []);

// What the library holds of a series: complete volumes and chapter numbers.
async function ownedOf(lib: LibrarySeries, plan: readonly PlanVol[]): Promise<{ volumes: number[]; chapters: number[] } | null> {
  const vols = (await watchDeps.seriesVolumes(lib.path).catch(() => null)) ?? [];
  const chapters = vols.flatMap((v) => finite((v.chapters ?? []).map((c) => c.num)));
  const volumes = vols
    .filter((v) => {
      const p = plan.find((x) => x.n === v.n);
      const got = new Set(finite((v.chapters ?? []).map((c) => c.num)));
      return !p || !got.size || p.chapters.every((c) => got.has(Number(c)));
    })
    .map((v) => v.n);
  if (!lib.volumeArchives) chapters.push(...finite((await watchDeps.chapterNumbers(lib.path).catch(() => null)) ?? []));
  if (!vols.length && !chapters.length) return null;
  return { volumes, chapters };
}

// Queues what is new of one series: "down" when Suwayomi is not connected,
// else the number of complete volumes plus loose chapters queued.
export async function checkNewChapters(series: CatalogSeries, lib: LibrarySeries | null, onlyComplete: boolean): Promise<"down" | number> {
  if (!(await watchDeps.ping()).connected) return "down";
  const hit = await watchDeps.find(series);
  if (!hit) return 0;
  const list = await watchDeps.chapters(hit.id).catch(() => []);
  const available = finite(list.map((c) => c.number));
  const plan = planOf(series);
  const title = series.title ?? lib?.title ?? "Series";
  // What the user deleted counts as owned: it is never brought back.
  const gone = deletedOf(title);
  const hadSome = gone.chapters.length > 0 || gone.volumes.length > 0;
  let owned = { volumes: gone.volumes, chapters: gone.chapters };
  if (lib) {
    const o = await ownedOf(lib, plan);
    if (!o && !hadSome) return 0;
    if (o) owned = { volumes: [...o.volumes, ...gone.volumes], chapters: [...o.chapters, ...gone.chapters] };
  }
  const { complete, loose } = newChapterPlan(plan, available, owned.volumes, owned.chapters, !!lib || hadSome, onlyComplete);
  const base = {
    series,
    mangaId: hit.id,
    matchTitle: hit.title,
    ...(lib ? ownFolder(lib.path) : { libraryRoot: watchDeps.downloadRoot() }),
    format: organizeFormat.get(),
    nameTemplate: organizeTemplate.get(),
    deleteLoose: readRaw("varnel.downloads.deleteLoose") === "1",
    chaptersFolder: readRaw("varnel.downloads.rawChaptersFolder") !== "0",
    volumesInRoot: readRaw("varnel.downloads.volumesInRoot") === "1",
  };
  if (complete.length) {
    const label = complete.length === 1 ? `Vol. ${pad2(complete[0].n)}` : `${complete.length} new volumes`;
    watchDeps.enqueue({ ...base, seriesTitle: `${title} · ${label}`, plan: complete });
  }
  const m = loose.reduce((a, v) => a + v.chapters.length, 0);
  if (m > 0) watchDeps.enqueue({ ...base, seriesTitle: `${title} · ${m} new ${m === 1 ? "chapter" : "chapters"}`, plan: loose, raw: true });
  return complete.length + m;
}

// The series' signature: what changes when the catalog learns of new chapters.
export function signatureOf(series: CatalogSeries, chaptersUpdatedAt: string | undefined): string {
  const plan = planOf(series);
  const total = plan.reduce((a, v) => a + v.chapters.length, 0);
  return [chaptersUpdatedAt ?? "", Number(series.chaps) || 0, plan.length, total].join("|");
}

type Seen = Record<string, { sig: string; at: number }>;
function readJson<T extends object>(key: string): T {
  try {
    const v = JSON.parse(readRaw(key) ?? "{}") as unknown;
    return (v && typeof v === "object" && !Array.isArray(v) ? v : {}) as T;
  } catch {
    return {} as T;
  }
}

const busyWith = (title: string, items: readonly DownloadItem[]) => {
  const want = normalizeTitle(title);
  return !!want && items.some((e) => isUnfinished(e.status) && normalizeTitle(e.series?.title ?? e.title) === want);
};

export interface WatchInputs {
  library: readonly (LibrarySeries & { matched?: boolean; catalogChaps?: number; catalogId?: string })[];
  catalog: readonly CatalogSeries[];
  updates: { updates: Record<string, { chaptersUpdatedAt?: string }>; windowDays: number };
  follows: ReadonlySet<string>;
  queue: readonly DownloadItem[];
  now: number;
}

// Library series with new chapters first, then followed series not owned.
export function newChapterList(w: WatchInputs): NewChapterItem[] {
  const recent = (id: string) => isRecent(w.updates.updates[id]?.chaptersUpdatedAt, w.updates.windowDays || 7, w.now);
  const busy = (id: string, title: string) =>
    w.queue.some((e) => isUnfinished(e.status) && (String(e.series?.id ?? "") === id || normalizeTitle(e.series?.title ?? e.title) === normalizeTitle(title)));
  const lib: NewChapterItem[] = w.library
    .filter((s) => s.matched && s.catalogId && s.status === "Ongoing" && (s.catalogChaps ?? 0) > (s.chapters || 0) && recent(s.catalogId))
    .map((s) => ({
      id: s.catalogId!,
      catalogId: s.catalogId,
      path: s.path,
      title: s.title,
      cover: s.coverImage ?? "",
      newCount: (s.catalogChaps ?? 0) - (s.chapters || 0),
    }))
    .sort((a, b) => b.newCount - a.newCount);
  const ownedTitles = new Set(w.library.map((s) => normalizeTitle(s.title)));
  const followed: NewChapterItem[] = w.catalog
    .filter((s) => s.status === "Ongoing" && w.follows.has(idOf(s)) && !ownedTitles.has(normalizeTitle(s.title ?? "")) && recent(idOf(s)))
    .map((s) => ({ id: idOf(s), title: s.title ?? "", cover: String(s.coverImage ?? ""), newCount: 0, followed: true }));
  return [...lib, ...followed].filter((i) => !busy(i.id, i.title));
}

// The notice for items whose count changed since they were last told.
export function newChaptersNotice(list: readonly NewChapterItem[], told: Record<string, string>): { title: string; body: string; fresh: NewChapterItem[] } | null {
  const fresh = list.filter((i) => told[i.id] !== String(i.newCount));
  if (!fresh.length) return null;
  if (fresh.length === 1) {
    const i = fresh[0];
    return { title: i.title, body: i.newCount > 0 ? `${plural(i.newCount, "new chapter", "new chapters")} available` : "New chapters available", fresh };
  }
  return { title: "New chapters available", body: `${fresh.length} followed series updated`, fresh };
}

function notifyNew(list: readonly NewChapterItem[]): void {
  if (!watchOn() || !list.length || !notifyAllowed("newChapters")) return;
  const told = readJson<Record<string, string>>(NOTIFIED_KEY);
  const n = newChaptersNotice(list, told);
  if (!n) return;
  for (const i of n.fresh) told[i.id] = String(i.newCount);
  writeRaw(NOTIFIED_KEY, JSON.stringify(told));
  notifySystem("newChapters", n.title, n.body);
}

const listStore = createStore<NewChapterItem[]>([]);
export const newChapters = { get: listStore.get, subscribe: listStore.subscribe };
export function useNewChapters(): NewChapterItem[] {
  return useStore(listStore);
}

// The watch's view of the app; `inputs` is replaced by tests.
export const watchSources = {
  inputs(): WatchInputs {
    const state = catalogState();
    const catalog = state.catalog() as unknown as CatalogSeries[];
    const byTitle = new Map(catalog.map((s) => [normalizeTitle(s.title ?? ""), s]));
    const library = libraryList.entries().map((s) => {
      const rec = byTitle.get(normalizeTitle(s.title ?? ""));
      return rec ? { ...s, matched: true, catalogChaps: Number(rec.chaps) || 0, catalogId: idOf(rec), status: String(rec.status || s.status) } : { ...s, matched: false };
    });
    return { library, catalog, updates: state.updates(), follows: followModel().followedIds(), queue: watchDeps.queueItems(), now: watchDeps.now() };
  },
};

let passing = false;

// Checks every due ongoing and followed series, one after another.
export async function autoDownloadPass(): Promise<void> {
  if (passing || !watchDeps.inShell() || !watchOn() || readRaw("varnel.downloads.autoFollow") !== "1") return;
  passing = true;
  try {
    const onlyComplete = completeOnly();
    const interval = checkHours() * 3_600_000;
    const seen = readJson<Seen>(SEEN_KEY);
    const w = watchSources.inputs();
    const byId = new Map(w.catalog.map((s) => [idOf(s), s]));
    const cands: { series: CatalogSeries; lib: LibrarySeries | null; sig: string }[] = [];
    for (const s of w.library) {
      const rec = s.matched && s.status === "Ongoing" && s.catalogId ? byId.get(s.catalogId) : undefined;
      if (rec) cands.push({ series: withPlanChanges(rec), lib: s, sig: "" });
    }
    for (const item of newChapterList(w).filter((i) => i.followed)) {
      const rec = byId.get(item.id);
      if (rec) cands.push({ series: withPlanChanges(rec), lib: null, sig: "" });
    }
    const now = watchDeps.now();
    const due = cands.filter((c) => {
      const id = idOf(c.series);
      c.sig = signatureOf(c.series, w.updates.updates[id]?.chaptersUpdatedAt);
      const was = seen[id];
      if (!was || was.sig !== c.sig) return true;
      return !!c.lib && now - was.at >= interval;
    });
    if (!due.length) return;
    const checked: Seen = {};
    for (const c of due) {
      if (busyWith(c.series.title ?? "", watchDeps.queueItems())) continue;
      let r: "down" | number = 0;
      try {
        r = await checkNewChapters(c.series, c.lib, onlyComplete);
      } catch {
        // one series' failure does not stop the pass
      }
      if (r === "down") break;
      checked[idOf(c.series)] = { sig: c.sig, at: watchDeps.now() };
    }
    if (Object.keys(checked).length) writeRaw(SEEN_KEY, JSON.stringify({ ...readJson<Seen>(SEEN_KEY), ...checked }));
  } finally {
    passing = false;
  }
}

export interface WatchShell {
  push: PushToast;
  openDownloads(): void;
  openPlugins(): void;
  openDiscover(search: string): void;
}
let shell: WatchShell | null = null;

// The list's download action for one item.
export async function checkOneSeries(item: NewChapterItem): Promise<void> {
  const push: PushToast = (...a) => shell?.push(...a) ?? 0;
  const w = watchSources.inputs();
  const want = item.catalogId ?? item.id;
  const rec = w.catalog.find((s) => idOf(s) === want);
  if (!rec) {
    shell?.openDiscover(item.title);
    return;
  }
  const lib = item.followed ? null : (w.library.find((s) => s.path === item.path) ?? null);
  const title = item.title;
  push(`Checking ${title} for new chapters…`, "info", 3000);
  try {
    const only = completeOnly();
    const r = await checkNewChapters(withPlanChanges(rec), lib, only);
    if (r === "down") push("Connect Suwayomi (Plugins) to download new chapters.", "error", 7000, { label: "Plugins", onClick: () => shell?.openPlugins() });
    else if (r === 0) push(only ? `Nothing to download for ${title} yet: its next volume isn't complete.` : `Nothing new to download for ${title} yet.`, "info", 6000);
    else push(`Queued the new chapters of ${title}.`, "success", 5000, { label: "View", onClick: () => shell?.openDownloads() });
  } catch (e) {
    push(errorText(e), "error");
  }
}

const listSig = (l: readonly NewChapterItem[]) => l.map((i) => `${i.id}:${i.newCount}`).join("|");

// Runs the watch while the main view lives: the list on every change, the
// notice when it changes, and the pass on changes, 90 s after switch-on
// and every 30 minutes.
export function startNewChapterWatch(lent: WatchShell | null, sources: { subscribe(fn: () => void): () => void }[] = defaultSources()): () => void {
  shell = lent;
  let first: ReturnType<typeof setTimeout> | null = null;
  let every: ReturnType<typeof setInterval> | null = null;
  let lastSig: string | null = null;
  let lastCatalog: unknown = null;
  let lastUpdates: unknown = null;
  const stopTimers = () => {
    if (first) clearTimeout(first);
    if (every) clearInterval(every);
    first = every = null;
  };
  const pass = () => void autoDownloadPass().catch(() => {});
  const armTimers = () => {
    stopTimers();
    if (!watchOn() || !watchDeps.inShell()) return;
    first = setTimeout(() => {
      first = null;
      pass();
      every = setInterval(pass, PASS_EVERY_MS);
    }, FIRST_PASS_MS);
  };
  const refresh = (switched = false) => {
    if (!watchOn()) {
      lastSig = null;
      listStore.set([]);
      return;
    }
    const w = watchSources.inputs();
    const list = newChapterList(w);
    const sig = listSig(list);
    const listChanged = sig !== lastSig;
    if (listChanged) listStore.set(list);
    if (listChanged || switched) notifyNew(list);
    lastSig = sig;
    const catalogChanged = w.catalog !== lastCatalog || w.updates !== lastUpdates;
    lastCatalog = w.catalog;
    lastUpdates = w.updates;
    if (watchDeps.inShell() && (listChanged || catalogChanged)) pass();
  };
  const offs = sources.map((s) => s.subscribe(() => refresh()));
  const offSwitch = onWindowEvent(WindowEvents.mangatrelo, () => {
    armTimers();
    refresh(true);
  });
  armTimers();
  refresh(true);
  return () => {
    stopTimers();
    for (const off of offs) off();
    offSwitch();
    shell = null;
  };
}

function defaultSources(): { subscribe(fn: () => void): () => void }[] {
  const q = downloadQueue();
  return [catalogState(), libraryList, followModel(), ...(q ? [q] : [])];
}

export function resetWatchForTests(): void {
  passing = false;
  listStore.set([]);
}
