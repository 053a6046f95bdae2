// The Optimize screen state: settings, the chosen folder with its analysis,
// preview and units, runs and batches, history with undo, savings, profiles,
// the CPU use and the measured series sizes. Made once when the interface
// starts and kept while it lives, so a run goes on while the user is on
// another screen. Runs go through the job queue (kind "optimize").
import { cpuCount, optimizeImages, stopTool, type Progress, type WaitingProgress } from "../jobs";
import { pickFolder } from "../library";
import { addActivity } from "../model/keys";
import type { AskConfirm, PushToast } from "../model/notices";
import type { SeriesRecord } from "../model/series";
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { createStore, useStore } from "../model/store";
import type { ImageAnalysis, OptimizePreview, OptimizeResult, OptimizeUnit } from "../model/wire";
import { errorText } from "../platform/errors";
import { analyzeImages, optimizeTarget, optimizeUnits, organizeCandidates, previewOptimization, seriesBytes, undoOptimize } from "./api";
import {
  addProfile,
  addToTotals,
  batchError,
  cpuMax,
  cpuStart,
  historyEntry,
  INITIAL_SETTINGS,
  lastComponent,
  nextEta,
  plural,
  profileMatches,
  pushHistory,
  recommendation,
  resultToast,
  saving,
  seriesSig,
  sharingFolder,
  updateSavings,
  ZERO_TOTALS,
  type BatchTotals,
  type EtaRef,
  type OptimizeHistoryEntry,
  type OptimizeProfile,
  type Savings,
  type Settings,
} from "./logic";
import { optimizeHistory, optimizeProfiles, optimizeSavings, optimizeSizes, optimizeThreads, type SizeRecord } from "./settings";

export interface Candidate {
  title: string;
  path: string;
  chapters: number;
  optimized: boolean;
}

export type ShownProgress = (Progress & { waiting?: boolean }) | WaitingProgress;

export interface OptimizeState {
  settings: Settings;
  cpus: number;
  threads: number;
  browsed: string | null;
  folder: string | null;
  candidates: Candidate[] | null;
  analysis: ImageAnalysis | null;
  analyzing: boolean;
  preview: OptimizePreview | null;
  previewPending: boolean;
  units: OptimizeUnit[] | null;
  unitsLoading: boolean;
  picked: string[];
  running: boolean;
  progress: ShownProgress | null;
  eta: number | null;
  result: OptimizeResult | null;
  error: string | null;
  queue: { running: boolean; index: number; total: number; current: string } | null;
  batch: BatchTotals | null;
  profiles: OptimizeProfile[];
  history: OptimizeHistoryEntry[];
  savings: Savings;
  sizes: Record<string, SizeRecord>;
  measuring: boolean;
}

export interface StateDeps {
  push: PushToast;
  askConfirm: AskConfirm;
}

function initial(): OptimizeState {
  return {
    settings: { ...INITIAL_SETTINGS },
    cpus: 1,
    threads: 1,
    browsed: null,
    folder: null,
    candidates: null,
    analysis: null,
    analyzing: false,
    preview: null,
    previewPending: false,
    units: null,
    unitsLoading: false,
    picked: [],
    running: false,
    progress: null,
    eta: null,
    result: null,
    error: null,
    queue: null,
    batch: null,
    profiles: optimizeProfiles.get(),
    history: optimizeHistory.get(),
    savings: optimizeSavings.get(),
    sizes: optimizeSizes.get(),
    measuring: false,
  };
}

const store = createStore<OptimizeState>(initial());
let deps: StateDeps | null = null;
let previewTicket = 0;
let previewTimer: ReturnType<typeof setTimeout> | null = null;
let unitsTicket = 0;
let etaRef: EtaRef | null = null;
let cancelQueue = false;
let measureTicket = 0;

const get = () => store.get();
const set = (patch: Partial<OptimizeState>) => store.set((s) => ({ ...s, ...patch }));
const push: PushToast = (...a) => deps?.push(...a) ?? 0;

export const PREVIEW_DELAY_MS = 400;
const MEASURE_GROUP = 20;
const MEASURE_PAUSE_MS = 30;

function onProgress(p: ShownProgress) {
  const now = Date.now();
  const next = nextEta(etaRef, "waiting" in p && p.waiting ? null : p, now);
  etaRef = next.ref;
  set({ progress: p, ...(next.left === undefined ? {} : { eta: next.left }) });
}

function endRun() {
  etaRef = null;
  set({ running: false, progress: null, eta: null });
}

// Preview: 400 ms after the last change, only the newest answer is kept.
function schedulePreview() {
  if (previewTimer) clearTimeout(previewTimer);
  previewTimer = null;
  const ticket = ++previewTicket;
  const { folder, settings } = get();
  if (!folder) return set({ preview: null, previewPending: false });
  set({ previewPending: true });
  previewTimer = setTimeout(() => {
    previewTimer = null;
    previewOptimization(folder, settings).then(
      (p) => ticket === previewTicket && set({ preview: p, previewPending: false }),
      () => ticket === previewTicket && set({ preview: null, previewPending: false }),
    );
  }, PREVIEW_DELAY_MS);
}

async function loadUnits() {
  const ticket = ++unitsTicket;
  const folder = get().folder;
  if (!folder) return set({ units: null, unitsLoading: false });
  set({ unitsLoading: true });
  const units = await optimizeUnits(folder);
  if (ticket === unitsTicket) set({ units, unitsLoading: false });
}

function setFolder(folder: string | null, patch: Partial<OptimizeState> = {}) {
  const changed = folder !== get().folder;
  set({ folder, ...patch, ...(changed ? { picked: [], units: null } : {}) });
  if (changed) void loadUnits();
  schedulePreview();
}

async function analyse(folder: string) {
  set({ analyzing: true, analysis: null });
  try {
    const a = await analyzeImages(folder);
    if (get().folder !== folder) return;
    set({ analysis: a, analyzing: false });
    const rec = recommendation(a);
    if (rec) optimizeState.setSettings({ format: rec.format, quality: rec.quality, maxWidth: rec.maxWidth, maxHeight: rec.maxHeight });
  } catch (e) {
    if (get().folder === folder) set({ error: errorText(e), analyzing: false });
  }
}

function sorted(keys: string[]) {
  return [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function saveSavings(next: Savings) {
  optimizeSavings.set(next);
  set({ savings: next });
}

function addHistory(r: OptimizeResult | null, path: string, picked: number, title: string | null) {
  const list = pushHistory(get().history, historyEntry(r, path, get().settings, picked, title, Date.now()));
  if (list === get().history) return;
  optimizeHistory.save(list);
  set({ history: list.slice(0, 30) });
}

function runArgs(path: string, only: string[] | null) {
  const { settings, threads } = get();
  return {
    path,
    format: settings.format,
    maxWidth: settings.maxWidth,
    maxHeight: settings.maxHeight,
    quality: settings.quality,
    grayscale: settings.grayscale,
    threads: Math.max(1, threads),
    only,
  };
}

function showResult(r: OptimizeResult) {
  set({ result: r });
  const t = resultToast(r);
  if (t) push(t.text, t.kind);
  if (!r.cancelled && r.files > 0) {
    const s = get();
    addActivity({ kind: "optimize", title: s.folder ? lastComponent(s.folder) : "Images", detail: `${r.files} ${plural(r.files, "file")} · saved ${saving(r)}%` });
  }
}

async function batch(items: { title: string; path: string; alt?: string }[], stopOnFailure: boolean, onDone?: (path: string) => void) {
  cancelQueue = false;
  const started = Date.now();
  let totals: BatchTotals = { ...ZERO_TOTALS };
  const failures: string[] = [];
  set({ queue: { running: true, index: 0, total: items.length, current: "" }, error: null, batch: null, running: true });
  let ran = 0;
  try {
    for (let i = 0; i < items.length && !cancelQueue; i++) {
      const it = items[i];
      set({ queue: { running: true, index: i + 1, total: items.length, current: it.title } });
      onProgress({ done: 0, total: 0, label: it.title });
      let path = it.path;
      let r: OptimizeResult | null;
      try {
        try {
          r = await optimizeImages(runArgs(path, null), onProgress);
        } catch (e) {
          if (!it.alt || it.alt === path || !errorText(e).toLowerCase().includes("not a folder")) throw e;
          path = it.alt;
          r = await optimizeImages(runArgs(path, null), onProgress);
        }
      } catch (e) {
        if (stopOnFailure) {
          set({ error: errorText(e) });
          return;
        }
        failures.push(`${it.title}: ${errorText(e)}`);
        continue;
      }
      ran++;
      if (!r) continue;
      totals = addToTotals(totals, r);
      saveSavings(updateSavings(get().savings, path, r, null, Date.now()));
      addHistory(r, path, 0, it.title);
      onDone?.(path);
      addActivity({ kind: "optimize", title: it.title, detail: "Optimized" });
    }
    if (failures.length) set({ error: batchError(failures) });
    if (ran > 0) {
      set({ batch: { ...totals, elapsedMs: Date.now() - started, cancelled: cancelQueue } });
      push(`Optimized ${totals.series} series${cancelQueue ? " (cancelled)" : ""}.`, failures.length ? "info" : "success");
    }
  } finally {
    set({ queue: null });
    endRun();
  }
}

export const optimizeState = {
  store,
  get,
  connect(d: StateDeps) {
    const first = !deps;
    deps = d;
    if (!first) return;
    void cpuCount().then((cpus) => set({ cpus, threads: cpuStart(optimizeThreads.get(), cpus) }));
  },

  setSettings(patch: Partial<Settings>) {
    set({ settings: { ...get().settings, ...patch } });
    schedulePreview();
  },
  setThreads(n: number) {
    const v = Math.min(Math.max(1, Math.round(n)), cpuMax(get().cpus));
    optimizeThreads.set(v);
    set({ threads: v });
  },
  setPicked(keys: string[]) {
    set({ picked: keys });
  },
  applyRecommended(a: ImageAnalysis | null) {
    const rec = recommendation(a);
    if (rec) this.setSettings({ format: rec.format, quality: rec.quality, maxWidth: rec.maxWidth, maxHeight: rec.maxHeight });
  },
  seedFromSeries(s: Pick<SeriesRecord, "path"> | null) {
    if (!s?.path || get().folder) return;
    setFolder(s.path, { error: null });
    void analyse(s.path);
  },
  async chooseFolder() {
    const picked = await pickFolder();
    if (!picked) return;
    setFolder(picked, { browsed: picked, result: null, error: null, analysis: null, preview: null });
    try {
      const found = await organizeCandidates(picked);
      if (found.length) {
        set({ candidates: found.map((c) => ({ title: c.title, path: c.path, chapters: c.chapters, optimized: false })) });
        setFolder(null);
        return;
      }
      set({ candidates: [] });
    } catch {
      // the candidates stay as they were
    }
    void analyse(picked);
  },
  chooseCandidate(c: { path: string }) {
    setFolder(c.path, { result: null, error: null, preview: null });
    void analyse(c.path);
  },

  async saveProfile() {
    const s = get().settings;
    const found = get().profiles.find((p) => profileMatches(p, s));
    if (found) return void push(`These settings are already saved as “${found.name}”.`, "info");
    const name = await deps?.askConfirm({
      eyebrow: "Save profile",
      title: "Name this profile",
      body: "Save the current format, size, quality and grayscale setting as a reusable profile.",
      input: { placeholder: "e.g. Best quality" },
      okLabel: "Save",
    });
    if (typeof name !== "string" || !name.trim()) return;
    const again = get().profiles.find((p) => profileMatches(p, get().settings));
    if (again) return void push(`These settings are already saved as “${again.name}”.`, "info");
    const list = addProfile(get().profiles, name, get().settings, Date.now());
    optimizeProfiles.set(list);
    set({ profiles: list });
  },
  deleteProfile(id: string) {
    const list = get().profiles.filter((p) => p.id !== id);
    optimizeProfiles.set(list);
    set({ profiles: list });
  },
  useProfile(p: OptimizeProfile) {
    this.setSettings({ format: p.format, maxWidth: p.width, maxHeight: p.height, quality: p.quality, grayscale: p.grayscale });
  },

  async run() {
    const { folder, running } = get();
    if (!folder || running) return;
    set({ running: true, result: null, error: null });
    onProgress({ done: 0, total: 0, label: "Starting…" });
    const keys = sorted(get().picked);
    try {
      const r = await optimizeImages(runArgs(folder, keys.length ? keys : null), onProgress);
      if (r) {
        showResult(r);
        saveSavings(updateSavings(get().savings, folder, r, keys.length ? keys.join("|") : null, Date.now()));
        addHistory(r, folder, keys.length, null);
        void loadUnits();
      }
    } catch (e) {
      set({ error: errorText(e) });
    } finally {
      endRun();
    }
  },
  stop() {
    try {
      stopTool("optimize");
    } catch {
      // nothing to stop
    }
  },
  cancelQueue() {
    cancelQueue = true;
    this.stop();
  },
  async runAll() {
    const pending = (get().candidates ?? []).filter((c) => !c.optimized);
    if (!pending.length || get().queue) return;
    await batch(pending, true, (path) =>
      set({ candidates: (get().candidates ?? []).map((c) => (c.path === path ? { ...c, optimized: true } : c)) }),
    );
  },
  async runSelected(series: { title: string; path: string; optimizeDir?: string }[]) {
    const list = series.filter((s) => s.path);
    if (!list.length || get().queue || get().running) return;
    await batch(
      list.map((s) => ({ title: s.title, path: s.optimizeDir || s.path, alt: s.path })),
      false,
    );
  },

  async undoLast() {
    const r = get().result;
    if (!r?.output_dir) return;
    try {
      await undoOptimize(r.output_dir);
    } catch (e) {
      return set({ error: errorText(e) });
    }
    const history = get().history.filter((h) => h.outputDir !== r.output_dir);
    optimizeHistory.save(history);
    const folder = get().folder;
    set({
      history,
      result: null,
      candidates: get().candidates?.map((c) => (c.path === folder ? { ...c, optimized: false } : c)) ?? null,
    });
    if (folder) saveSavings(updateSavings(get().savings, folder, null, null, Date.now()));
    void loadUnits();
    push("Optimized output removed.", "info");
  },
  async undoFromHistory(e: OptimizeHistoryEntry) {
    const group = sharingFolder(get().history, e);
    try {
      await undoOptimize(e.outputDir);
    } catch (err) {
      return set({ error: errorText(err) });
    }
    const paths = new Set(group.map((g) => g.path));
    const history = get().history.filter((h) => h.outputDir !== e.outputDir);
    optimizeHistory.save(history);
    let savings = get().savings;
    for (const p of paths) savings = updateSavings(savings, p, null, null, Date.now());
    saveSavings(savings);
    set({
      history,
      candidates: get().candidates?.map((c) => (paths.has(c.path) ? { ...c, optimized: false } : c)) ?? null,
      ...(get().result?.output_dir === e.outputDir ? { result: null } : {}),
    });
    void loadUnits();
    push("Optimized output removed.", "info");
  },

  // Sizes and optimize folders of the library series, measured one at a
  // time and published in groups; stops when `stop` is called.
  measureSeries(series: Pick<SeriesRecord, "path" | "mtime" | "entries">[]): () => void {
    const ticket = ++measureTicket;
    const live = () => ticket === measureTicket;
    void (async () => {
      const cache = optimizeSizes.get();
      const known = get().sizes;
      const fresh: Record<string, SizeRecord> = {};
      const todo: typeof series = [];
      for (const s of series) {
        if (!s.path) continue;
        const sig = seriesSig(s);
        const have = known[s.path];
        if (have && (!sig || have.sig === sig)) continue;
        const cached = cache[s.path];
        if (cached && cached.sig && cached.sig === sig) fresh[s.path] = cached;
        else todo.push(s);
      }
      if (Object.keys(fresh).length) set({ sizes: { ...get().sizes, ...fresh } });
      if (!todo.length) return;
      set({ measuring: true });
      let pending: Record<string, SizeRecord> = {};
      const publish = () => {
        if (!Object.keys(pending).length) return;
        optimizeSizes.set({ ...optimizeSizes.get(), ...pending });
        set({ sizes: { ...get().sizes, ...pending } });
        pending = {};
      };
      for (let i = 0; i < todo.length && live(); i++) {
        const s = todo[i];
        try {
          const [bytes, target] = await Promise.all([seriesBytes(s.path), optimizeTarget(s.path)]);
          pending[s.path] = { sig: seriesSig(s), bytes: bytes || 0, target: target ?? { dir: s.path, volumes: 0 } };
        } catch {
          pending[s.path] = { sig: "", bytes: 0, target: { dir: s.path, volumes: 0 } };
        }
        if (Object.keys(pending).length >= MEASURE_GROUP) publish();
        await new Promise((r) => setTimeout(r, MEASURE_PAUSE_MS));
      }
      publish();
      if (live()) set({ measuring: false });
    })();
    return () => {
      if (live()) {
        measureTicket++;
        set({ measuring: false });
      }
    };
  },

  // Back to a fresh state, as at start-up.
  reset() {
    deps = null;
    previewTicket++;
    unitsTicket++;
    measureTicket++;
    if (previewTimer) clearTimeout(previewTimer);
    previewTimer = null;
    etaRef = null;
    cancelQueue = false;
    store.set(initial());
  },
};

// The screen's current settings and CPU use, for runs started elsewhere
// (remote jobs take each setting they were not given from here).
export function optimizerSettings() {
  const { settings, threads } = store.get();
  return { ...settings, threads };
}

export function useOptimizeState(): OptimizeState {
  return useStore(store);
}

// The known series sizes in bytes by path, for other screens; the series
// are measured while `measuring` is true.
export function useSeriesSizes(series: Pick<SeriesRecord, "path" | "mtime" | "entries">[], measuring: boolean): ReadonlyMap<string, number> {
  const sizes = useSyncExternalStore(store.subscribe, () => store.get().sizes);
  useEffect(() => (measuring ? optimizeState.measureSeries(series) : undefined), [measuring, series]);
  return useMemo(() => new Map(Object.entries(sizes).flatMap(([path, r]) => (r.bytes > 0 ? [[path, r.bytes] as const] : []))), [sizes]);
}

// Whether a run or a batch is in progress, for the rail.
export function useOptimizeBusy(): boolean {
  return useStore(store).running;
}
