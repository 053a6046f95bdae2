// The library's live state and actions, one instance for the whole interface.
// The application component mounts `useLibrary` once; screens and the rail
// read `useLibraryState` and call `library.*`.
import type { SeriesRecord } from "../model/series";
import { useEffect } from "react";
import { createStore, useStore } from "../model/store";
import type { AskConfirm } from "../components/confirm";
import type { PushToast } from "../components/toasts";
import { hasJobs, whenJobsDrained } from "../jobs";
import { hasBackend, hostKind, invoke, listen, type Unlisten } from "../platform";
import { errorText } from "../platform/errors";
import { libraryKeys, thumbsLimitMb } from "../model/keys";
import { libraryList, seriesRescanned } from "../model/library";
import { rememberDeleted } from "../model/deletedChapters";
import type { ViewId } from "../model/views";
import { mergeProgress, setReadCount } from "../model/progress";
import { addLibraryRoot, deleteSeries, demoLibrary, heldParts, includeList, lastComponent, lastScanStopped, libraryBytes, libraryRoots, loadLibraryCache, pickFolder, refreshRootInfo, removeLibraryRoot, rescanSeries, saveLibraryCache, scanLibrary, scanStatusText, setDownloadRoot, setIncludeList, stopLibraryScan, storedLibrary, watchLibrary, type RootState, type ScanProgress } from "./store";
import { seriesNoun } from "./visible";


export interface LibraryState {
  roots: string[];
  rootInfo: Record<string, RootState>;
  // the roots the last root-state refresh asked about
  rootInfoFor: string[];
  scanning: boolean;
  scanStatus: string;
  libBytesByRoot: Record<string, number>;
  addOpen: boolean;
  chooser: string | null;
}

export interface LibraryDeps {
  push: PushToast;
  askConfirm: AskConfirm;
  navigate(view: ViewId): void;
  selectedRoot: () => string | null;
  clearSelectedRoot(): void;
}

const store = createStore<LibraryState>({ roots: [], rootInfo: {}, rootInfoFor: [], scanning: false, scanStatus: "", libBytesByRoot: {}, addOpen: false, chooser: null });
let deps: LibraryDeps | null = null;

function set(patch: Partial<LibraryState>) {
  if (patch.roots) libraryList.setRoots(patch.roots);
  store.set((s) => ({ ...s, ...patch }));
}

export function useLibraryState(): LibraryState {
  return useStore(store);
}

// Whether a library root is on WebDAV: true/false once its kind is known,
// null while its state has not come back.
export function rootIsWebdav(lib: Pick<LibraryState, "rootInfo" | "rootInfoFor" | "roots">, root: string): boolean | null {
  if (!root) return false;
  if (lib.rootInfo[root]) return lib.rootInfo[root].fs === "webdav";
  return lib.roots.includes(root) && !lib.rootInfoFor.includes(root) ? null : false;
}

export function useRootIsWebdav(root: string | null | undefined): boolean | null {
  return rootIsWebdav(useLibraryState(), root ?? "");
}

export function entries(): SeriesRecord[] {
  return libraryList.entries() as SeriesRecord[];
}
function setLibrarySeries(list: SeriesRecord[]) {
  libraryList.setEntries(list);
}

function onScanProgress(p: ScanProgress) {
  if (store.get().scanStatus === "Stopping…") return;
  set({ scanStatus: scanStatusText(p) });
}

function setRoots(roots: string[]) {
  const changed = roots.join("\n") !== store.get().roots.join("\n");
  set({ roots });
  if (changed) void rootsChanged(roots);
}

async function rootsChanged(roots: string[]) {
  void watchLibrary(roots);
  const info = await refreshRootInfo(roots);
  set({ rootInfo: info, rootInfoFor: roots });
  await refreshLibBytes(roots.filter((r) => !info[r]?.network));
}

async function refreshLibBytes(roots = store.get().roots) {
  if (!hasBackend()) return;
  const next = { ...store.get().libBytesByRoot };
  for (const r of roots) {
    try {
      next[r] = await libraryBytes(r);
    } catch {
      // sizes are a nicety
    }
  }
  set({ libBytesByRoot: next });
}

// `keepCached`: an empty result leaves the list as it is (start-up).
async function scanAll(progress: boolean, keepCached = false) {
  const roots = libraryRoots();
  const list = await scanLibrary(roots, progress ? onScanProgress : undefined, {
    onPartial: (l) => l.length && setLibrarySeries(l),
  });
  if (list && (list.length || !keepCached)) setLibrarySeries(list);
  return list ?? [];
}

// A scan of all roots with the status shown in the rail and the screen.
async function scanWithStatus(keepCached = false): Promise<SeriesRecord[]> {
  set({ scanning: true });
  try {
    return await scanAll(true, keepCached);
  } finally {
    set({ scanning: false, scanStatus: "" });
  }
}

// A folder's change time is whole seconds: a rename within the second of
// its last change leaves the signature the rescan compares as it was. So
// the series holding a change the watcher reported are read once more, by
// themselves, after a settle.
const SETTLE_RESCAN_MS = 1500;

export function heldBy(series: string, changed: string[]): boolean {
  const base = series.endsWith("/") ? series : `${series}/`;
  return changed.some((p) => p === series || p.startsWith(base));
}

async function settleRescan(): Promise<void> {
  if (!hasBackend()) return;
  if (hasJobs()) {
    whenJobsDrained(() => void settleRescan());
    return;
  }
  const changed = await invoke("take_library_changes").catch(() => [] as string[]);
  for (const e of entries().filter((x) => heldBy(x.path, changed))) {
    const fresh = await rescanSeries(e.path).catch(() => null);
    if (!fresh) continue;
    setLibrarySeries(entries().map((x) => (x.path === e.path ? { ...fresh, id: x.id, bg: x.bg } : x)));
    seriesRescanned(e.path);
  }
}

let quietRunning = false;
let quietWaiting = false;
export async function quietRescan(): Promise<void> {
  if (!hasBackend() || !libraryRoots().length || quietRunning) return;
  if (hasJobs()) {
    if (!quietWaiting) {
      quietWaiting = true;
      whenJobsDrained(() => {
        quietWaiting = false;
        void quietRescan();
      });
    }
    return;
  }
  quietRunning = true;
  try {
    const list = await scanLibrary(libraryRoots());
    if (list) setLibrarySeries(list);
  } finally {
    quietRunning = false;
  }
}

async function addLibraryFolder(root: string, opts: { remote?: { url: string; user: string; protocol: string; label: string }; include?: string[] | null } = {}) {
  if (opts.remote) libraryKeys.remotes.set({ ...libraryKeys.remotes.get(), [root]: opts.remote });
  setIncludeList(root, opts.include ?? null);
  setRoots(addLibraryRoot(root));
  deps?.navigate("library");
  const list = await scanWithStatus();
  if (lastScanStopped()) {
    const n = list.filter((e) => e.rootPath === root).length;
    const name = lastComponent(root);
    const keep = await deps?.askConfirm({
      title: "Scan stopped",
      body: `${n} series from ${name} made it in before you stopped. Keep the library? The rest comes in on the next scan — or choose its series from the sidebar to bring in only some.`,
      detail: root,
      okLabel: "Keep it",
      cancelLabel: "Remove library",
    });
    if (!keep) await dropRoot(root);
  }
}

async function dropRoot(root: string) {
  const roots = removeLibraryRoot(root);
  setRoots(roots);
  await scanWithStatus();
  if (deps?.selectedRoot() === root) deps.clearSelectedRoot();
}

export const library = {
  openAdd: () => set({ addOpen: true }),
  closeAdd: () => set({ addOpen: false }),
  openChooser: (root: string) => set({ chooser: root }),
  includeOf: (root: string) => includeList(root),
  closeChooser: () => set({ chooser: null }),
  // Without the native picker (the browser host) the add-library dialog asks.
  async chooseFolder() {
    if (hostKind !== "desktop") return set({ addOpen: true });
    const path = await pickFolder();
    if (path) await addLibraryFolder(path);
  },
  addLibraryFolder,
  async chooseDownloadFolder() {
    const path = await pickFolder();
    if (!path) return;
    const roots = addLibraryRoot(path);
    setDownloadRoot(path);
    await scanWithStatus();
    setRoots(roots);
    deps?.push("New downloads will be saved to this folder.", "success");
  },
  async chooseSeries(root: string, include: string[] | null) {
    setIncludeList(root, include);
    await scanWithStatus();
  },
  async removeLibraryFolder(root: string) {
    const ok = await deps?.askConfirm({
      title: "Remove library",
      body: "This removes the folder from Varnel only — your files stay on disk, and you can add it again anytime.",
      detail: root,
      okLabel: "Remove",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (ok) await dropRoot(root);
  },
  async reconnectRoot(root: string) {
    const remote = libraryKeys.remotes.get()[root];
    if (!remote) return;
    try {
      await invoke("net_mount", { url: remote.url, user: remote.user || null });
    } catch (err) {
      if (errorText(err) !== "cancelled") deps?.push(errorText(err), "error");
    }
    const info = await refreshRootInfo(store.get().roots);
    set({ rootInfo: info, rootInfoFor: store.get().roots });
    const name = lastComponent(root);
    if (info[root]?.online) {
      void watchLibrary(store.get().roots);
      void quietRescan();
      deps?.push(`${name} is connected again.`, "success");
    } else {
      deps?.push(
        `Connected to ${remote.label || "the server"}, but ${name} isn't there. It may be mounted under another name — remove the library and add it again.`,
        "error",
      );
    }
  },
  stopScan() {
    if (!store.get().scanning) return;
    set({ scanStatus: "Stopping…" });
    stopLibraryScan();
  },
  async rescanOne(path: string, quiet = false) {
    if (!hasBackend() || !path) {
      deps?.push("Re-scan needs the desktop app with this series on disk.", "info");
      return;
    }
    set({ scanning: true });
    try {
      const e = await rescanSeries(path);
      if (e) {
        setLibrarySeries(entries().map((x) => (x.path === path ? { ...e, id: x.id, bg: x.bg } : x)));
        seriesRescanned(path);
        if (!quiet) deps?.push("Series re-scanned.", "success");
      } else deps?.push("No chapters found in this folder.", "info");
      if (store.get().roots[0]) void refreshLibBytes([store.get().roots[0]]);
    } catch (err) {
      deps?.push(errorText(err), "error");
    } finally {
      set({ scanning: false });
    }
  },
  // Moves series to the Trash; only what the backend reports as moved leaves
  // the library.
  async deleteSeries(paths: string[]): Promise<boolean> {
    const chosen = entries().filter((e) => paths.includes(e.path));
    const titles = chosen.slice(0, 8).map((e) => e.title).join(" · ") + (chosen.length > 8 ? ` …and ${chosen.length - 8} more` : "");
    const ok = await deps?.askConfirm({
      title: `Move ${seriesNoun(paths.length)} to the Recycle Bin?`,
      body: "The files go to your system Recycle Bin, so you can restore them from there.",
      detail: titles,
      okLabel: "Move to Recycle Bin",
      danger: true,
    });
    if (!ok) return false;
    // Automatic downloads never bring back what is deleted here.
    const held = hasBackend() ? await Promise.all(chosen.map((e) => heldParts(e.path, e.volumeArchives).catch(() => null))) : [];
    let removed: string[];
    try {
      removed = await deleteSeries(paths);
    } catch (err) {
      deps?.push(errorText(err), "error");
      return false;
    }
    const gone = new Set(removed);
    chosen.forEach((e, i) => {
      const parts = held[i];
      if (parts && gone.has(e.path)) rememberDeleted(e.title, parts);
    });
    const next = entries().filter((e) => !gone.has(e.path));
    setLibrarySeries(next);
    void saveLibraryCache(next);
    void refreshLibBytes();
    if (removed.length === 1) {
      const t = chosen.find((e) => e.path === removed[0])?.title ?? lastComponent(removed[0]);
      deps?.push(`Moved ${t} to the Recycle Bin.`, "success");
    } else if (removed.length > 1) deps?.push(`Moved ${removed.length} series to the Recycle Bin.`, "success");
    if (removed.length < paths.length)
      deps?.push(`${paths.length - removed.length} of them could not be moved to the Recycle Bin and stay in your library.`, "error");
    return removed.length > 0;
  },
  markRead(paths: string[], read: boolean) {
    const want = new Set(paths);
    setLibrarySeries(
      entries().map((e) => {
        if (!want.has(e.path)) return e;
        const rec = setReadCount(e, read ? e.chapters : 0);
        return rec ? { ...e, read: rec.read, lastChapterIndex: rec.chapterIndex, lastPageIndex: rec.pageIndex, volOverrides: null } : e;
      }),
    );
  },
  refreshLibBytes,
  setLibrarySeries,
};

// Mounted once by the application component.
export function useLibrary(d: LibraryDeps): void {
  deps = d;
  useEffect(() => {
    if (!hasBackend()) {
      setLibrarySeries(demoLibrary());
      return;
    }
    const roots = libraryRoots();
    const cached = storedLibrary();
    if (cached) setLibrarySeries(mergeProgress(cached));
    setRoots(roots);
    if (roots.length) scanWithStatus(true).catch(() => {});
    invoke("set_thumb_cache_limit", { mb: thumbsLimitMb.get() }).catch(() => {});
    void loadLibraryCache().then((list) => {
      if (list && !entries().length) setLibrarySeries(mergeProgress(list));
    });
    const onSynced = () => setLibrarySeries(mergeProgress(entries()));
    window.addEventListener("varnel:progress-synced", onSynced);

    let timer: ReturnType<typeof setTimeout> | undefined;
    let off: Unlisten | null = null;
    let live = true;
    let settle: ReturnType<typeof setTimeout> | undefined;
    void listen("library:changed", () => {
      clearTimeout(timer);
      clearTimeout(settle);
      timer = setTimeout(() => {
        void quietRescan();
        settle = setTimeout(() => void settleRescan(), SETTLE_RESCAN_MS);
      }, 500);
    }).then((u) => (live ? (off = u) : u()));

    let lastCheck = Date.now();
    const check = async () => {
      lastCheck = Date.now();
      const before = store.get().rootInfo;
      const anyNet = store.get().roots.some((r) => before[r]?.network || before[r]?.online === false);
      if (!anyNet) return;
      const info = await refreshRootInfo(store.get().roots);
      set({ rootInfo: info, rootInfoFor: store.get().roots });
      if (store.get().roots.some((r) => info[r]?.online !== before[r]?.online)) void watchLibrary(store.get().roots);
      void quietRescan();
    };
    const every = setInterval(check, 600_000);
    const onFocus = () => Date.now() - lastCheck >= 120_000 && void check();
    window.addEventListener("focus", onFocus);
    return () => {
      live = false;
      off?.();
      clearTimeout(timer);
      clearTimeout(settle);
      clearInterval(every);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("varnel:progress-synced", onSynced);
    };
  }, []);
}
