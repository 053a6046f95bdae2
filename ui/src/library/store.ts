// The interface's library: roots, the cached series list, and the coalescing
// incremental scan over the backend's stat, shallow and full series scans.
import type { SeriesRecord } from "../model/series";
import { hasBackend, invoke, listen, plugin, hostKind, type Unlisten } from "../platform";
import { errorText } from "../platform/errors";
import { kvRead, kvWrite } from "../model/kv";
import { libraryKeys } from "../model/keys";
import { readRaw, writeRaw } from "../model/settings";
import { mergeProgress } from "../model/progress";
import type { ScannedSeries, SeriesStat } from "../model/wire";
import { scannedFields, seriesRecord, uniqueId } from "../model/series";

export interface ScanProgress {
  root?: string;
  done: number;
  total: number;
  label: string;
  phase?: "find" | "chapters";
}

export interface RootState {
  network: boolean;
  online: boolean;
  fs: string;
}

export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// ---- roots ----

export function libraryRoots(): string[] {
  const list = libraryKeys.roots.get().filter(Boolean);
  if (list.length) return list;
  const one = libraryKeys.root.get();
  return one ? [one] : [];
}

export function saveLibraryRoots(list: string[]): void {
  const kept = list.filter((r) => typeof r === "string" && r !== "");
  libraryKeys.roots.set(kept);
  libraryKeys.root.set(kept[0] ?? "");
}

export function addLibraryRoot(path: string): string[] {
  const list = libraryRoots();
  if (!list.includes(path)) list.push(path);
  saveLibraryRoots(list);
  return list;
}

export function removeLibraryRoot(path: string): string[] {
  const remotes = libraryKeys.remotes.get();
  delete remotes[path];
  libraryKeys.remotes.set(remotes);
  setIncludeList(path, null);
  const list = libraryRoots().filter((r) => r !== path);
  saveLibraryRoots(list);
  return list;
}

export function downloadRoot(): string {
  const roots = libraryRoots();
  const v = libraryKeys.downloadRoot.get();
  return v && roots.includes(v) ? v : (roots[0] ?? "");
}
export function setDownloadRoot(path: string): void {
  libraryKeys.downloadRoot.set(path);
}

export function includeList(root: string): string[] | null {
  return libraryKeys.include.get()[root] ?? null;
}
export function setIncludeList(root: string, names: string[] | null): void {
  const all = libraryKeys.include.get();
  if (names) all[root] = names;
  else delete all[root];
  libraryKeys.include.set(all);
}

export async function watchLibrary(roots: string[]): Promise<void> {
  if (!hasBackend()) return;
  await invoke("watch_library", { roots }).catch(() => {});
}

export async function refreshRootInfo(roots: string[]): Promise<Record<string, RootState>> {
  if (!hasBackend() || !roots.length) return {};
  const info: Record<string, RootState> = {};
  try {
    // a list in the order asked; a root whose probe failed is left out
    for (const r of (await invoke("library_root_info", { roots })) ?? []) info[r.path] = { network: r.network, online: r.online, fs: r.fs };
  } catch {
    return {};
  }
  const known = new Set(libraryKeys.networkRoots.get());
  let grew = false;
  const out: Record<string, RootState> = {};
  for (const [root, st] of Object.entries(info)) {
    if (known.has(root) && !st.network) out[root] = { network: true, online: false, fs: "" };
    else out[root] = st;
    if (st.network && st.online && !known.has(root)) {
      known.add(root);
      grew = true;
    }
  }
  if (grew) libraryKeys.networkRoots.set([...known]);
  return out;
}

// ---- cache ----

function parseList(raw: string | null): SeriesRecord[] | null {
  if (!raw) return null;
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

export function storedLibrary(): SeriesRecord[] | null {
  return parseList(readRaw(libraryKeys.cache));
}

export async function loadLibraryCache(): Promise<SeriesRecord[] | null> {
  const fromDb = await kvRead<unknown>("library").catch(() => null);
  if (Array.isArray(fromDb)) return fromDb as SeriesRecord[];
  const local = storedLibrary();
  if (local && local.length) await kvWrite("library", local).catch(() => {});
  return local;
}

export async function saveLibraryCache(list: SeriesRecord[]): Promise<void> {
  const text = JSON.stringify(list);
  try {
    localStorage.setItem(libraryKeys.cache, text);
  } catch {
    for (const k of libraryKeys.catalogCaches) writeRaw(k, null);
    try {
      localStorage.setItem(libraryKeys.cache, text);
    } catch {
      // the IndexedDB copy below still holds it
    }
  }
  try {
    await kvWrite("library", list);
  } catch (err) {
    console.warn("Could not save the library cache to IndexedDB:", err);
  }
}

// ---- scanning ----

export function scanStatusText(p: ScanProgress | null): string {
  if (!p || p.done >= p.total) return "";
  const word = p.phase === "chapters" ? "Reading chapters" : p.phase === "find" ? "Finding series" : `Scanning ${lastComponent(p.root ?? "")}`;
  return `${word} — ${p.done}/${p.total}${p.label ? ` · ${p.label}` : ""}`;
}

export interface ScanOptions {
  force?: boolean;
  onPartial?: (list: SeriesRecord[]) => void;
}
type Progress = ((p: ScanProgress) => void) | undefined;

interface FollowUp {
  roots: string[];
  progress: Progress;
  options: ScanOptions;
  dropped: boolean;
  promise: Promise<SeriesRecord[] | null>;
}

let running: Promise<SeriesRecord[] | null> | null = null;
let followUp: FollowUp | null = null;
let stopFlag = false;
let stoppedMark = false;

export function isLibraryScanning(): boolean {
  return running !== null;
}
export function lastScanStopped(): boolean {
  return stoppedMark;
}

export function scanLibrary(roots: string[], progress?: Progress, options: ScanOptions = {}): Promise<SeriesRecord[] | null> {
  if (!running) {
    const p = runScan(roots, progress, options);
    running = p;
    const clear = () => {
      if (running === p) running = null;
    };
    p.then(clear, clear);
    return p;
  }
  if (followUp) {
    followUp.roots = roots;
    followUp.progress = progress;
    followUp.options = { ...options, force: Boolean(followUp.options.force || options.force) };
    return followUp.promise;
  }
  const current = running;
  const f: FollowUp = { roots, progress, options, dropped: false, promise: null as never };
  f.promise = current
    .catch(() => null)
    .then(async (result) => {
      if (followUp === f) followUp = null;
      if (f.dropped) return result ?? (await loadLibraryCache()) ?? [];
      return scanLibrary(f.roots, f.progress, f.options);
    });
  followUp = f;
  return f.promise;
}

export function stopLibraryScan(): void {
  if (!running) return;
  stopFlag = true;
  if (followUp) followUp.dropped = true;
  if (hasBackend()) invoke("library_scan_stop").catch(() => {});
}

async function runScan(roots: string[], progress: Progress, options: ScanOptions): Promise<SeriesRecord[] | null> {
  stopFlag = false;
  stoppedMark = false;
  if (!hasBackend()) return [];
  await invoke("library_scan_begin").catch(() => {});
  try {
    return await incrementalScan(roots, progress, options);
  } finally {
    stoppedMark = stopFlag;
    stopFlag = false;
  }
}

function underRoot(e: SeriesRecord, root: string, include: string[] | null): boolean {
  const inside = e.rootPath === root || e.path.startsWith(root + "/") || e.path.startsWith(root + "\\");
  return inside && (!include || include.includes(lastComponent(e.path)));
}

function compareTitle(a: string, b: string): number {
  return a.localeCompare(b, undefined, { sensitivity: "base" });
}

async function incrementalScan(roots: string[], progress: Progress, options: ScanOptions): Promise<SeriesRecord[]> {
  const force = Boolean(options.force);
  const cached = (await loadLibraryCache()) ?? [];
  const cachedByPath = new Map(cached.map((e) => [e.path, e]));
  const memo = force ? {} : libraryKeys.empty.get();
  const rootInfo = await refreshRootInfo(roots);
  const result = new Map<string, SeriesRecord>();
  const stats = new Map<string, SeriesStat>();
  const work: { root: string; paths: string[] }[] = [];
  const carry = (root: string, include: string[] | null, offline: boolean) => {
    for (const e of cached) {
      if (result.has(e.path) || !underRoot(e, root, include)) continue;
      result.set(e.path, offline ? { ...e, offline: true } : e);
    }
  };

  for (const root of roots) {
    if (stopFlag) break;
    const include = includeList(root);
    let list: SeriesStat[] | null = null;
    if (rootInfo[root]?.online !== false) {
      try {
        list = await invoke("scan_library_stat", { root, only: include });
      } catch {
        list = null;
      }
    }
    if (!list) {
      carry(root, include, true);
      continue;
    }
    const changed: string[] = [];
    for (const st of list) {
      stats.set(st.path, st);
      const have = result.get(st.path);
      if (have && !have.offline) continue;
      const c = cachedByPath.get(st.path);
      if (c) result.set(st.path, { ...c, rootPath: root, offline: false });
      const m = memo[st.path];
      const same = !force && (c ? c.mtime === st.mtime && c.entries === st.entries : !!m && m.mtime === st.mtime && m.entries === st.entries);
      if (!same) {
        changed.push(st.path);
        delete memo[st.path];
      }
    }
    if (changed.length) work.push({ root, paths: changed });
  }
  const stoppedInStat = stopFlag;
  if (stopFlag) for (const root of roots) carry(root, includeList(root), false);

  const isWebdav = (root: string) => rootInfo[root]?.fs === "webdav";
  const taken = new Set([...result.values()].map((e) => e.id));
  const merge = (root: string, items: ScannedSeries[]) => {
    for (const s of items) {
      const old = result.get(s.path) ?? cachedByPath.get(s.path);
      if (old) {
        result.set(s.path, { ...old, ...scannedFields(s), id: old.id, bg: old.bg, rootPath: root, offline: false });
      } else {
        const id = uniqueId(s.id, taken);
        taken.add(id);
        result.set(s.path, seriesRecord(s, id, root));
      }
    }
  };
  const published = () => {
    const order = new Map(roots.map((r, i) => [r, i]));
    const list = [...result.values()].sort(
      (a, b) => (order.get(a.rootPath) ?? roots.length) - (order.get(b.rootPath) ?? roots.length) || compareTitle(a.title, b.title),
    );
    return mergeProgress(list);
  };
  const pendingChapters = () => [...result.values()].filter((e) => !e.offline && !isWebdav(e.rootPath) && e.chaptersPending);

  if (!work.length && !pendingChapters().length) {
    progress?.({ done: 1, total: 1, label: "" });
    const list = published();
    saveLibraryRoots(roots);
    await saveLibraryCache(list);
    return list;
  }

  let phase: "find" | "chapters" = "find";
  let lastPublish = 0;
  let lastSave = Date.now();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const publishNow = () => {
    timer = null;
    lastPublish = Date.now();
    const list = published();
    options.onPartial?.(list);
    if (Date.now() - lastSave > 3000) {
      lastSave = Date.now();
      void saveLibraryCache(list);
    }
  };
  const schedule = () => {
    if (timer) return;
    timer = setTimeout(publishNow, Math.max(0, 400 - (Date.now() - lastPublish)));
  };
  const cancelPublish = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const offs: Unlisten[] = [];
  offs.push(
    await listen<{ root: string; items: ScannedSeries[] }>("scan:batch", (p) => {
      if (!p || !Array.isArray(p.items)) return;
      merge(p.root, p.items);
      schedule();
    }),
  );
  if (progress) offs.push(await listen<ScanProgress>("scan:progress", (p) => progress({ ...p, phase })));

  try {
    for (const item of work) {
      if (stopFlag) break;
      let found: ScannedSeries[];
      try {
        found = await invoke("scan_series_paths_shallow", { root: item.root, paths: item.paths });
      } catch {
        continue;
      }
      merge(item.root, found);
      const back = new Set(found.map((s) => s.path));
      for (const p of item.paths) if (!back.has(p)) result.delete(p);
    }
    if (!stopFlag && !stoppedInStat) {
      for (const item of work)
        for (const p of item.paths) {
          const st = stats.get(p);
          if (!result.has(p) && st) memo[p] = { mtime: st.mtime, entries: st.entries };
        }
      for (const p of Object.keys(memo)) if (!stats.has(p)) delete memo[p];
      libraryKeys.empty.set(memo);
      cancelPublish();
      saveLibraryRoots(roots);
      const list = published();
      options.onPartial?.(list);
      lastSave = Date.now();
      await saveLibraryCache(list);
    }
    phase = "chapters";
    const byRoot = new Map<string, string[]>();
    for (const e of pendingChapters()) byRoot.set(e.rootPath, [...(byRoot.get(e.rootPath) ?? []), e.path]);
    for (const [root, paths] of byRoot) {
      if (stopFlag) break;
      try {
        merge(root, await invoke("scan_series_paths", { root, paths }));
        schedule();
      } catch {
        // the cached entries stay
      }
    }
  } finally {
    cancelPublish();
    offs.forEach((off) => off());
  }
  const list = published();
  saveLibraryRoots(roots);
  await saveLibraryCache(list);
  return list;
}

export async function rescanSeries(path: string): Promise<SeriesRecord | null> {
  const s = await invoke("scan_series", { path });
  if (!s) return null;
  const cache = (await loadLibraryCache()) ?? [];
  const old = cache.find((e) => e.path === path);
  const entry: SeriesRecord = old
    ? { ...old, ...scannedFields(s), id: old.id, bg: old.bg }
    : seriesRecord(s, uniqueId(s.id, new Set(cache.map((e) => e.id))));
  const [merged] = mergeProgress([entry]);
  await saveLibraryCache(old ? cache.map((e) => (e.path === path ? merged : e)) : [...cache, merged]);
  return merged;
}

export async function pickFolder(defaultPath = "", title = "Choose your manga folder"): Promise<string> {
  if (hostKind !== "desktop") return "";
  try {
    const v = await plugin<string | null>("dialog", "open", { directory: true, multiple: false, defaultPath, title });
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

// Why a typed library path cannot be used, or "" when it looks like a full
// path. Only full paths name one folder whatever the program's own folder is.
export function folderPathProblem(path: string): string {
  const p = path.trim();
  if (!p) return "Enter the path of the folder that holds your series.";
  if (!/^(\/|[A-Za-z]:[\\/]|\\\\)/.test(p)) return "Enter the folder's full path, such as /home/you/Manga.";
  return "";
}

// The same, then asks the backend whether the folder is there and is a folder.
export async function checkLibraryFolder(path: string): Promise<string> {
  const problem = folderPathProblem(path);
  if (problem || !hasBackend()) return problem;
  try {
    await listSubfolders(path.trim());
    return "";
  } catch (e) {
    return errorText(e);
  }
}

// The paths the backend really moved to the Trash. Only these leave the
// library: an empty answer moved nothing, so nothing is claimed.
export async function deleteSeries(paths: string[]): Promise<string[]> {
  const removed = await invoke("delete_series", { libraryRoots: libraryRoots(), paths });
  return Array.isArray(removed) ? removed.filter((p) => paths.includes(p)) : [];
}

// The chapter and volume numbers a series folder holds; nothing on failure.
export async function heldParts(path: string, volumeArchives: boolean): Promise<{ chapters: number[]; volumes: number[] }> {
  const vols = (await invoke("series_volumes", { path }).catch(() => null)) ?? [];
  const chapters = vols.flatMap((v) => (v.chapters ?? []).map((c) => c.num));
  if (!volumeArchives) chapters.push(...((await invoke("chapter_numbers", { path }).catch(() => null)) ?? []).filter((n): n is number => typeof n === "number"));
  return { chapters, volumes: vols.map((v) => v.n) };
}

export function checkPorts(host: string, ports: number[]) {
  return invoke("net_check_ports", { host, ports });
}
// The mount point of a network share; "cancelled" when the user cancelled the sign-in.
export function mountShare(url: string, user: string | null): Promise<string> {
  return invoke("net_mount", { url, user });
}
// Shows a folder in the file manager: the backend's opener, else the
// desktop's reveal; rejects with the opener's failure when neither works.
export async function openFolder(path: string): Promise<void> {
  try {
    await invoke("open_folder", { path });
  } catch (err) {
    if (hostKind !== "desktop") throw err;
    await plugin("opener", "reveal", { path }).catch(() => {
      throw err;
    });
  }
}

export function libraryBytes(root: string): Promise<number> {
  return invoke("library_bytes", { root });
}
export function listSubfolders(path: string): Promise<string[]> {
  return invoke("list_subfolders", { path });
}

const DEMO_TITLES = ["Harbor Lights", "Paper Moon Club", "Iron Orchard", "The Quiet Tide", "Lantern Street", "Northbound", "Glass Garden", "Second Summer", "Crow & Kettle", "Tidewater", "Blue Hour", "Hollow Pines"];
export function demoLibrary(): SeriesRecord[] {
  return DEMO_TITLES.map((title, i) => ({
    ...seriesRecord({ id: title.toLowerCase().replace(/[^a-z0-9]+/g, "-"), title, path: `/demo/${title}`, chapters: 10 + i * 7, vols: 1 + (i % 5) }, title.toLowerCase().replace(/[^a-z0-9]+/g, "-"), "/demo"),
    read: i % 3 === 0 ? 3 + i : 0,
  }));
}
