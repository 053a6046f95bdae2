// The organize runner: the selection, settings, progress, results and
// history behind the Organize screen, kept outside the screen so the series
// screen and the shell can hand it a folder. Commands go through the job
// queue (kind "organize").
import { useSyncExternalStore } from "react";
import {
  addVolumeCovers,
  OrganizeRunError,
  organizeByPlan,
  organizeSeries,
  type Progress,
  type WaitingProgress,
} from "../jobs";
import { library, pickFolder, showFolder } from "../library";
import type { GateAnswer, GateRequest } from "../model/context";
import { addActivity } from "../model/keys";
import type { AskConfirm } from "../model/notices";
import type { SeriesRecord } from "../model/series";
import { hasBackend, invoke } from "../platform";
import { errorText } from "../platform/errors";
import { catalogEntryFor, type CatalogEntry } from "./catalog";
import {
  CHAPTERS_PER_VOLUME,
  bulkGate,
  fileErrorText,
  historyEntry,
  isIncomplete,
  lastComponent,
  plural,
  pushHistory,
  volumeGate,
  type HistoryEntry,
  type OrganizeCandidate,
  type OrganizeFormat,
  type PlanVolume,
  type RecoveredRun,
  type VolCompleteness,
  type VolumeResult,
} from "./logic";
import { organizeAddCovers, organizeFormat, organizeHistory, organizeTemplate } from "./settings";

export type RunStatus = "idle" | "working" | "done";

export interface SeriesSummary {
  title: string;
  path: string;
  volumes: number;
}

export interface OrganizeState {
  status: RunStatus;
  progress: number;
  folder: string | null;
  name: string;
  chapters: number;
  browsed: string | null;
  candidates: OrganizeCandidate[] | null;
  plan: PlanVolume[] | null;
  completeness: VolCompleteness[] | null;
  incomplete: VolCompleteness[];
  results: VolumeResult[] | null;
  seriesResults: SeriesSummary[] | null;
  lastRunPath: string | null;
  error: string | null;
  queue: { running: boolean; index: number; total: number; current: string | null } | null;
  stopping: boolean;
  history: HistoryEntry[];
  format: OrganizeFormat;
  nameTemplate: string;
  addCovers: boolean;
  coversBusy: string | null;
  catalogEntry: CatalogEntry | null;
  selected: string[];
  // Several selected series: volumes and incomplete volumes of those with a plan.
  seriesPlans: Record<string, { volumes: number; incomplete: number }>;
}

export interface RunnerDeps {
  askOrganizeGate(req: GateRequest): Promise<GateAnswer>;
  askBulkOrganizeGate(req: GateRequest): Promise<GateAnswer>;
  push(text: string, kind?: "info" | "success" | "error", duration?: number, action?: { label: string; onClick(): void }): void;
  // the Plugins screen with the Suwayomi card's sources
  openSuwayomi?(): void;
  askConfirm?: AskConfirm;
  library(): SeriesRecord[];
  currentSeries(): SeriesRecord | null;
}

const DOWNLOAD_UNAVAILABLE = "Connect Suwayomi (Plugins) to fetch the missing chapters.";
const downloadUnavailable = () =>
  deps?.push(DOWNLOAD_UNAVAILABLE, "error", 9000, deps.openSuwayomi ? { label: "Plugins", onClick: deps.openSuwayomi } : undefined);

// The downloads feature fetches the missing chapters of partly organized
// volumes; the download then packs them. Lent by the shell.
export type PartialDownloader = (entries: { title: string; path: string; partial: VolCompleteness[] }[]) => Promise<unknown>;
let downloader: PartialDownloader | null = null;
export function setPartialDownloader(fn: PartialDownloader | null): void {
  downloader = fn;
}
function fetchMissing(entries: { title: string; path: string; partial: VolCompleteness[] }[]) {
  if (downloader) void downloader(entries).catch(() => {});
  else downloadUnavailable();
}

function initial(): OrganizeState {
  return {
    status: "idle",
    progress: 0,
    folder: null,
    name: "",
    chapters: 0,
    browsed: null,
    candidates: null,
    plan: null,
    completeness: null,
    incomplete: [],
    results: null,
    seriesResults: null,
    lastRunPath: null,
    error: null,
    queue: null,
    stopping: false,
    history: organizeHistory.get(),
    format: organizeFormat.get(),
    nameTemplate: organizeTemplate.get(),
    addCovers: organizeAddCovers.get(),
    coversBusy: null,
    catalogEntry: null,
    selected: [],
    seriesPlans: {},
  };
}

let state: OrganizeState = initial();
let deps: RunnerDeps | null = null;
let stopFlag = false;
let completenessTicket = 0;
const subs = new Set<() => void>();

function set(patch: Partial<OrganizeState>) {
  state = { ...state, ...patch };
  for (const fn of [...subs]) fn();
}


function entryOf(path: string): SeriesRecord | undefined {
  return deps?.library().find((e) => e.path === path);
}

// The plan of a series: the catalog entry handed in, the series entry's own
// plan, else the catalog entry of the same normalized title.
function planFor(path: string, title: string): PlanVolume[] | null {
  const handed = state.catalogEntry?.volumePlan;
  if (handed?.length) return handed;
  const own = entryOf(path)?.volumePlan;
  if (Array.isArray(own) && own.length) return own;
  const plan = catalogEntryFor(title)?.volumePlan;
  return plan?.length ? plan : null;
}

async function completenessOf(path: string, plan: PlanVolume[]): Promise<VolCompleteness[]> {
  if (!hasBackend()) return [];
  try {
    return await invoke("plan_completeness", { path, plan });
  } catch {
    return [];
  }
}

async function refreshCompleteness() {
  const ticket = ++completenessTicket;
  const { folder, name } = state;
  const plan = folder ? planFor(folder, name) : null;
  if (!folder || !plan) return set({ plan, completeness: null, incomplete: [] });
  set({ plan });
  const c = await completenessOf(folder, plan);
  if (ticket !== completenessTicket) return;
  if (!c.length) return set({ completeness: null, incomplete: [] });
  set({ completeness: c, incomplete: c.filter(isIncomplete) });
}

// The plan-based volume counts of the selected rows, when several are.
async function refreshSeriesPlans() {
  const ticket = ++completenessTicket;
  const paths = state.selected;
  const out: OrganizeState["seriesPlans"] = {};
  if (paths.length > 1)
    for (const p of paths) {
      const plan = planFor(p, titleOf(p));
      if (!plan) continue;
      const c = await completenessOf(p, plan);
      if (c.length) out[p] = { volumes: c.filter((v) => v.present > 0).length, incomplete: c.filter(isIncomplete).length };
    }
  if (ticket === completenessTicket) set({ seriesPlans: out });
}

function titleOf(path: string): string {
  const e = entryOf(path);
  return (e?.title as string | undefined) || lastComponent(path);
}

export const organize = {
  get: () => state,
  subscribe(fn: () => void) {
    subs.add(fn);
    return () => subs.delete(fn);
  },
  connect(d: RunnerDeps) {
    deps = d;
  },

  recoverInterrupted,

  async selectFolder(path: string, opts: { retainCatalog?: boolean; listCandidates?: boolean; keepRows?: boolean } = {}) {
    set({
      catalogEntry: opts.retainCatalog ? state.catalogEntry : null,
      folder: path,
      browsed: path,
      name: lastComponent(path),
      status: "idle",
      progress: 0,
      results: null,
      seriesResults: null,
      error: null,
      candidates: null,
      selected: opts.keepRows ? state.selected : [],
    });
    if (opts.listCandidates && hasBackend()) {
      const found = await invoke("organize_candidates", { root: path }).catch(() => []);
      const open = found.filter((c) => !c.organized);
      if (found.length && open.length) {
        set({ folder: null, chapters: open.reduce((a, c) => a + c.chapters, 0), candidates: found });
        return refreshCompleteness();
      }
    }
    const chapters = hasBackend() ? await invoke("chapter_count", { path }).catch(() => 0) : 0;
    set({ chapters });
    await refreshCompleteness();
  },

  async browse() {
    const path = await pickFolder("", "Choose your manga folder");
    if (path) await organize.selectFolder(path, { listCandidates: true });
  },

  // The series screen's action: organize this series, by its catalog plan
  // when the catalog has one.
  async organizeSeriesFolder(path: string, title: string) {
    const entry = catalogEntryFor(title);
    // A library series arrives as its selected row, so the run button runs it.
    const inLibrary = !!entryOf(path);
    set({ catalogEntry: entry, selected: inLibrary ? [path] : [] });
    await organize.selectFolder(path, { retainCatalog: true, keepRows: inLibrary });
  },

  // Opening the screen from the rail with nothing chosen.
  async seed(path: string | null) {
    if (state.folder || state.browsed || state.status === "working") return;
    const roots = path ? [path] : [];
    if (roots.length) await organize.selectFolder(roots[0], { listCandidates: true });
    else {
      const cur = deps?.currentSeries();
      if (cur) await organize.selectFolder(cur.path);
    }
  },

  clear() {
    set({ folder: null, browsed: null, name: "", chapters: 0, candidates: null, selected: [], results: null, seriesResults: null, error: null, plan: null, completeness: null, incomplete: [] });
  },

  toggleRow(path: string) {
    if (state.status === "working") return;
    const selected = state.selected.includes(path) ? state.selected.filter((p) => p !== path) : [...state.selected, path];
    set({ selected });
    if (selected.length === 1) void organize.selectFolder(selected[0], { keepRows: true });
    else {
      set({ folder: null, name: "", chapters: 0, plan: null, completeness: null, incomplete: [] });
      void refreshSeriesPlans();
    }
  },
  selectRows(paths: string[]) {
    if (state.status === "working") return;
    set({ selected: paths });
    if (paths.length === 1) void organize.selectFolder(paths[0], { keepRows: true });
    else {
      set({ folder: null, name: "", chapters: 0, plan: null, completeness: null, incomplete: [] });
      void refreshSeriesPlans();
    }
  },

  setFormat(f: OrganizeFormat) {
    organizeFormat.set(f);
    set({ format: f });
  },
  setTemplate(t: string) {
    organizeTemplate.set(t);
    set({ nameTemplate: t });
  },
  setAddCovers(on: boolean) {
    organizeAddCovers.set(on);
    set({ addCovers: on });
  },

  stopAfterCurrent() {
    if (!state.queue?.running) return;
    stopFlag = true;
    set({ stopping: true });
    deps?.push("Cancelling after current series…");
  },

  // The single button: the selected folder.
  async run() {
    const path = state.folder;
    if (state.status === "working" || !path) return;
    set({ status: "working", progress: 0, error: null, results: null, seriesResults: null });
    try {
      const partial = await partialVolumes(path, state.name);
      if (partial.length) {
        const a = await deps!.askOrganizeGate(volumeGate(partial));
        if (a === "download") fetchMissing([{ title: titleOf(path), path, partial }]);
        if (a !== "anyway") return set({ status: "idle" });
      }
      const results = await organizeOne(path, titleOf(path), (p) => set({ progress: p }));
      set({ results, lastRunPath: path, progress: 100, status: "done" });
    } catch (err) {
      failed(err, path);
    }
  },

  // The library rows that are selected.
  async runSelected() {
    if (state.status === "working" || state.queue?.running) return;
    const paths = [...state.selected];
    if (!paths.length) return;
    let run = paths;
    if (paths.length === 1) {
      const partial = await partialVolumes(paths[0], titleOf(paths[0]));
      if (partial.length) {
        const a = await deps!.askOrganizeGate(volumeGate(partial));
        if (a === "download") fetchMissing([{ title: titleOf(paths[0]), path: paths[0], partial }]);
        if (a !== "anyway") return;
      }
    } else {
      const incomplete: { title: string; path: string; partial: VolCompleteness[] }[] = [];
      for (const p of paths) {
        const partial = await partialVolumes(p, titleOf(p));
        if (partial.length) incomplete.push({ title: titleOf(p), path: p, partial });
      }
      if (incomplete.length) {
        const a = await deps!.askBulkOrganizeGate(bulkGate(incomplete));
        if (a === "cancel") return;
        const skip = new Set(incomplete.map((s) => s.path));
        if (a === "skip") run = paths.filter((p) => !skip.has(p));
        if (a === "download") {
          fetchMissing(incomplete);
          run = paths.filter((p) => !skip.has(p));
        }
      }
    }
    if (!run.length) return;
    stopFlag = false;
    set({ status: "working", progress: 0, results: null, seriesResults: null, error: null, stopping: false, queue: { running: true, index: 0, total: run.length, current: null } });
    const summaries: SeriesSummary[] = [];
    let lastResults: VolumeResult[] = [];
    const done: string[] = [];
    try {
      for (let i = 0; i < run.length && !stopFlag; i++) {
        const path = run[i];
        const title = titleOf(path);
        set({ queue: { running: true, index: i + 1, total: run.length, current: title }, folder: path, name: lastComponent(path) });
        lastResults = await organizeOne(path, title, (p) =>
          set({ progress: Math.round(((i + p / 100) / run.length) * 100) }),
        );
        summaries.push({ title, path, volumes: lastResults.length });
        done.push(path);
      }
      set({
        progress: 100,
        results: summaries.length === 1 ? lastResults : null,
        seriesResults: summaries.length === 1 ? null : summaries,
        lastRunPath: summaries.length === 1 ? summaries[0].path : null,
        status: "done",
        queue: null,
        stopping: false,
        selected: state.selected.filter((p) => !done.includes(p)),
      });
    } catch (err) {
      set({ queue: null, stopping: false, selected: state.selected.filter((p) => !done.includes(p)) });
      failed(err, state.folder);
    }
  },

  async undo(entry: HistoryEntry) {
    try {
      if (hasBackend()) await invoke("undo_organize", { path: entry.path, files: entry.files ?? [] });
      const history = state.history.filter((h) => h.id !== entry.id);
      organizeHistory.set(history);
      rescanQuietly(entry.path);
      set({
        history,
        candidates: state.candidates?.map((c) => (c.path === entry.path ? { ...c, organized: false } : c)) ?? null,
        results: null,
        seriesResults: null,
        status: "idle",
        progress: 0,
        error: null,
      });
    } catch (err) {
      set({ error: fileErrorText(errorText(err), entry.path) });
    }
  },

  async addCovers(path: string, title: string) {
    if (state.coversBusy) return;
    set({ coversBusy: path });
    try {
      const { added, total } = await addVolumeCovers({ path, title }, hasBackend());
      // The rewritten volumes' covers and thumbnails are asked again.
      if (added > 0) rescanQuietly(path);
      deps?.push(`Added ${added} of ${total} ${plural(total, "cover")}.`, added > 0 ? "success" : "error");
    } catch (err) {
      deps?.push(errorText(err), "error");
    } finally {
      set({ coversBusy: null });
    }
  },

  reveal(path: string) {
    if (deps?.askConfirm) void showFolder(path, { askConfirm: deps.askConfirm, push: deps.push });
  },

  // For tests: back to a fresh state read from storage.
  resetForTesting() {
    state = initial();
    stopFlag = false;
  },
};

// The planned volumes that have chapters on disk but not all of them.
async function partialVolumes(path: string, title: string): Promise<VolCompleteness[]> {
  const plan = planFor(path, title);
  if (!plan) return [];
  return (await completenessOf(path, plan)).filter(isIncomplete);
}

// The library list learns of new or removed volumes.
function rescanQuietly(path: string) {
  if (entryOf(path)) void library.rescanOne(path, true).catch(() => {});
}

function recordHistory(path: string, title: string, files: string[]) {
  if (!files.length) return;
  rescanQuietly(path);
  const history = pushHistory(state.history, historyEntry({ title, path, files, format: state.format }));
  organizeHistory.set(history);
  set({ history });
}

// Runs killed part-way (found through the run journal): their part files
// are gone, and the volumes an organize run finished become a history
// entry, so that Undo removes them.
async function recoverInterrupted(): Promise<void> {
  if (!hasBackend()) return;
  let runs: RecoveredRun[];
  try {
    runs = await invoke("recover_interrupted_runs");
  } catch {
    return;
  }
  let history = state.history;
  for (const r of runs) {
    if (r.tool !== "organize" || !r.files.length) continue;
    const format = (/\.([^./]+)$/.exec(r.files[0])?.[1] ?? "cbz").toLowerCase();
    history = pushHistory(history, historyEntry({ title: `${lastComponent(r.series)} (interrupted run)`, path: r.series, files: r.files, format }));
    rescanQuietly(r.series);
    deps?.push(`An interrupted organize run of ${lastComponent(r.series)} left ${r.files.length} ${plural(r.files.length, "volume")}: they are in the history, where Undo removes them.`, "info");
  }
  if (history === state.history) return;
  organizeHistory.set(history);
  set({ history });
}

// Organizes one series by its plan, else by 8 chapters a volume.
async function organizeOne(path: string, title: string, onPercent: (p: number) => void): Promise<VolumeResult[]> {
  await recoverInterrupted();
  const plan = planFor(path, title);
  const onProgress = (p: Progress | WaitingProgress) => {
    if (p.total > 0) onPercent(Math.round((p.done / p.total) * 100));
  };
  const args = { path, format: state.format, nameTemplate: state.nameTemplate };
  let results: VolumeResult[];
  try {
    results = plan
      ? await organizeByPlan({ ...args, plan }, onProgress, title)
      : await organizeSeries({ ...args, perVolume: CHAPTERS_PER_VOLUME }, onProgress, title);
  } catch (err) {
    // Volumes finished before the failure stay on disk: keep them undoable.
    if (err instanceof OrganizeRunError && err.volumes.length) {
      recordHistory(path, title, err.volumes.map((v) => v.file));
      set({ results: err.volumes });
    }
    throw err;
  }
  recordHistory(path, title, results.map((r) => r.file));
  if (state.addCovers) {
    set({ coversBusy: path });
    const files = results.map((r) => r.file);
    const baked = await addVolumeCovers({ path, title, files }, hasBackend()).catch(() => null);
    if (baked && baked.added > 0) rescanQuietly(path);
    set({ coversBusy: null });
  }
  set({ candidates: state.candidates?.map((c) => (c.path === path ? { ...c, organized: true } : c)) ?? null });
  return results;
}

function failed(err: unknown, path: string | null) {
  const message = fileErrorText(errorText(err), path);
  addActivity({ kind: "organize", title: path ? lastComponent(path) : "Organize", detail: message });
  set({ error: message, status: "idle", lastRunPath: path });
}

export function useOrganize(): OrganizeState {
  return useSyncExternalStore(organize.subscribe, organize.get, organize.get);
}
