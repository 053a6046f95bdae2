// The Optimize screen's rules: the recommendation, the estimate, the CPU
// advice, remaining time, sizes and savings, profiles, history and the
// texts built from results. Pure; the state in state.ts holds the values.
import type { ImageAnalysis, OptimizePreview, OptimizeResult, OptimizeUnit } from "../model/wire";

export type OptimizeFormat = "webp" | "avif";

export interface Settings {
  format: OptimizeFormat;
  maxWidth: number;
  maxHeight: number;
  quality: number;
  grayscale: boolean;
}

export const INITIAL_SETTINGS: Settings = { format: "webp", maxWidth: 1600, maxHeight: 0, quality: 80, grayscale: false };

export interface OptimizeProfile {
  id: string;
  name: string;
  format: OptimizeFormat;
  width: number;
  height: number;
  quality: number;
  grayscale: boolean;
}

export interface OptimizeHistoryEntry {
  id: string;
  title: string;
  path: string;
  outputDir: string;
  format: string;
  quality: number;
  grayscale: boolean;
  files: number;
  picked: number;
  inputBytes: number;
  outputBytes: number;
  at: number;
}

export interface SavingsEntry {
  input: number;
  output: number;
  at: number;
  parts?: Record<string, { input: number; output: number }>;
}
export type Savings = Record<string, SavingsEntry>;

export const MAX_PROFILES = 8;
export const MAX_HISTORY = 30;

export function plural(n: number, word: string, many = `${word}s`): string {
  return n === 1 ? word : many;
}

export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function parentOf(path: string): string | null {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 1 ? parts[parts.length - 2] : null;
}

// Base 1024, no decimals for bytes, one otherwise.
export function formatBytes(n: number): string {
  if (!(n > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let v = n;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${units[u]}`;
}

// The settings an analysis suggests; none without size groups.
export function recommendation(a: ImageAnalysis | null): Settings | null {
  if (!a || !a.dimensions.length) return null;
  return { format: "webp", quality: 82, maxWidth: a.dimensions[0].width > 2400 ? 2400 : 0, maxHeight: 0, grayscale: false };
}

// The projected size of the whole folder, or null when nothing is known.
export function estimateBytes(s: Settings, a: ImageAnalysis | null, p: OptimizePreview | null): number | null {
  if (!a || !(a.total_bytes > 0)) return null;
  if (p && p.input_bytes > 0) return Math.round((a.total_bytes * p.output_bytes) / p.input_bytes);
  if (!a.dimensions.length) return null;
  let px = 0;
  let scaled = 0;
  for (const d of a.dimensions) {
    const term = d.width * d.height * d.files;
    let k = 1;
    if (s.maxWidth > 0) k = Math.min(k, s.maxWidth / d.width);
    if (s.maxHeight > 0) k = Math.min(k, s.maxHeight / d.height);
    px += term;
    scaled += term * k * k;
  }
  const ratio = px === 0 ? 1 : scaled / px;
  const factor = s.format === "avif" ? 0.18 + (0.58 * s.quality) / 100 : 0.22 + (0.72 * s.quality) / 100;
  return Math.round(a.total_bytes * ratio * factor);
}

export function estimatePercent(estimate: number, total: number): number {
  return Math.round((1 - estimate / total) * 100);
}

// "about 20% smaller", "about 5% larger", "about the same size".
export function savingWords(percent: number): string {
  if (percent > 0) return `about ${percent}% smaller`;
  if (percent < 0) return `about ${-percent}% larger`;
  return "about the same size";
}

// The share of the folder that the picked units make up.
export function pickedShare(units: OptimizeUnit[], picked: Set<string>): number {
  if (!picked.size) return 1;
  const all = units.reduce((n, u) => n + u.bytes, 0);
  if (!(all > 0)) return 1;
  return units.filter((u) => picked.has(u.key)).reduce((n, u) => n + u.bytes, 0) / all;
}

export function notSmaller(p: OptimizePreview | null, percent: number | null): boolean {
  if (p) return p.output_bytes >= p.input_bytes;
  return percent !== null && percent <= 0;
}

export function saving(r: Pick<OptimizeResult, "input_bytes" | "output_bytes">): number {
  if (!(r.input_bytes > 0)) return 0;
  return Math.max(0, Math.round((1 - r.output_bytes / r.input_bytes) * 100));
}

// CPU use: the slider, its recommended value and the texts.
export const cpuMax = (cpus: number) => Math.max(1, cpus - 1);
export const cpuRecommended = (cpus: number) => Math.max(1, Math.floor(cpus / 2));

export function cpuStart(stored: number, cpus: number): number {
  return stored > 0 ? Math.min(stored, cpuMax(cpus)) : cpuRecommended(cpus);
}

export function cpuWarning(value: number, cpus: number): string | null {
  const max = cpuMax(cpus);
  if (cpus <= 2 || value / max <= 0.75) return null;
  return `${value >= max ? "Using every core but one." : "Using most of your cores."} Your PC may lag while it runs.`;
}

export const CPU_HINT =
  "How many cores encode pages at the same time. More cores finish sooner, but optimizing is CPU-heavy, so your PC may lag while it runs; one core is always kept free so Varnel stays responsive. Right now: ";

export function cpuAdvice(value: number, cpus: number): string {
  if (cpus <= 1) return "Your CPU has a single core, so pages are optimized one at a time.";
  if (value >= cpus - 1) return "Fastest — uses every core but one (kept free so Varnel stays responsive). Your PC may lag while it runs.";
  if (value / cpus > 0.75) return "Very fast. Your PC may feel a bit slow during the job.";
  if (value / cpus >= 0.4) return "Balanced — good speed while keeping your PC usable.";
  return "Gentle — slower, but your PC stays fully responsive for other work.";
}

export function cpuLabel(value: number, cpus: number): string {
  return `${value} of ${cpus} cores${value === cpuRecommended(cpus) ? " · recommended" : ""}`;
}

// "<1s", "45s", "1m 30s", "2h 05m".
export function formatDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 1) return "<1s";
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  return `${Math.floor(s / 3600)}h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}m`;
}

// Remaining time from a reference point that resets when the run changes.
export interface EtaRef {
  at: number;
  done: number;
  total: number;
  last: number; // the latest done seen
}
// `left` undefined keeps the time shown before.
export function nextEta(
  ref: EtaRef | null,
  p: { done: number; total: number } | null,
  now: number,
): { ref: EtaRef | null; left: number | null | undefined } {
  if (!p || !p.total) return { ref: null, left: null };
  if (!ref || ref.total !== p.total || p.done < ref.last) return { ref: { at: now, done: p.done, total: p.total, last: p.done }, left: null };
  const seen = { ...ref, last: p.done };
  if (p.done >= p.total) return { ref: seen, left: null };
  if (now - ref.at >= 1000 && p.done > ref.done) return { ref: seen, left: ((now - ref.at) / (p.done - ref.done)) * (p.total - p.done) };
  return { ref: seen, left: undefined };
}

// Profiles.
export function profileMatches(p: OptimizeProfile, s: Settings): boolean {
  return p.format === s.format && p.width === s.maxWidth && p.height === s.maxHeight && p.quality === s.quality && p.grayscale === s.grayscale;
}

export function readProfiles(v: unknown): OptimizeProfile[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v
    .filter((p) => p && typeof p === "object" && typeof p.id === "string")
    .map((p) => ({
      id: String(p.id),
      name: String(p.name ?? ""),
      format: p.format === "avif" ? "avif" : "webp",
      width: Number(p.width) || 0,
      height: Number(p.height) || 0,
      quality: Number(p.quality) || 80,
      grayscale: !!p.grayscale,
    }));
}

export function addProfile(list: OptimizeProfile[], name: string, s: Settings, now: number): OptimizeProfile[] {
  const p: OptimizeProfile = { id: String(now), name: name.trim(), format: s.format, width: s.maxWidth, height: s.maxHeight, quality: s.quality, grayscale: s.grayscale };
  return [p, ...list].slice(0, MAX_PROFILES);
}

export function profileTip(p: OptimizeProfile): string {
  const size = `${p.width || "?"}×${p.height || "?"}`;
  return `${p.format.toUpperCase()} · ${size} · q${p.quality}${p.grayscale ? " · grayscale" : ""}`;
}

// History.
export function historyTitle(path: string, title?: string | null): string {
  if (title) return title;
  const name = lastComponent(path);
  const lower = name.toLowerCase();
  if ((lower === "volumes" || lower.startsWith("volumes ")) && parentOf(path)) return parentOf(path) as string;
  return name;
}

export function historyEntry(
  r: OptimizeResult | null,
  path: string,
  s: Settings,
  picked: number,
  title: string | null,
  now: number,
  rand: () => number = Math.random,
): OptimizeHistoryEntry | null {
  if (!r || r.cancelled || !r.output_dir) return null;
  let suffix = "";
  for (let i = 0; i < 5; i++) suffix += Math.floor(rand() * 36).toString(36);
  return {
    id: `${now}_${suffix}`,
    title: historyTitle(path, title),
    path,
    outputDir: r.output_dir,
    format: s.format,
    quality: s.quality,
    grayscale: s.grayscale,
    files: r.files,
    picked,
    inputBytes: r.input_bytes,
    outputBytes: r.output_bytes,
    at: now,
  };
}

export function pushHistory(list: OptimizeHistoryEntry[], e: OptimizeHistoryEntry | null): OptimizeHistoryEntry[] {
  return e ? [e, ...list].slice(0, MAX_HISTORY) : list;
}

// The history entries undone together with one: all saved in its folder.
export function sharingFolder(list: OptimizeHistoryEntry[], e: OptimizeHistoryEntry): OptimizeHistoryEntry[] {
  return list.filter((x) => x.outputDir === e.outputDir);
}

export function undoQuestion(e: OptimizeHistoryEntry, list: OptimizeHistoryEntry[]): string {
  const others = sharingFolder(list, e).length - 1;
  const folder = lastComponent(e.outputDir);
  const base = `Delete the “${folder}” folder? Originals stay untouched.`;
  return others > 0 ? `${base} This also undoes ${others} other ${plural(others, "run")} saved there.` : base;
}

// Savings per folder.
export function updateSavings(map: Savings, path: string, r: OptimizeResult | null, key: string | null, now: number): Savings {
  if (!path) return map;
  if (!r) {
    const next = { ...map };
    delete next[path];
    return next;
  }
  if (r.cancelled || !(r.input_bytes > 0)) return map;
  if (!key) return { ...map, [path]: { input: r.input_bytes, output: r.output_bytes, at: now } };
  const parts = { ...(map[path]?.parts ?? {}), [key]: { input: r.input_bytes, output: r.output_bytes } };
  const sum = Object.values(parts).reduce((t, p) => ({ input: t.input + p.input, output: t.output + p.output }), { input: 0, output: 0 });
  return { ...map, [path]: { ...sum, at: now, parts } };
}

export function savingText(input: number, output: number): string {
  const saved = Math.max(0, input - output);
  const pct = input > 0 ? Math.round((saved / input) * 100) : 0;
  return `−${formatBytes(saved)} (−${pct}%)`;
}

// Texts of a finished run.
export function resultToast(r: OptimizeResult): { text: string; kind: "info" | "success" } | null {
  if (r.cancelled) return { text: `Optimize stopped · ${r.files} done. Press Optimize to resume.`, kind: "info" };
  if (r.files === 0) return null;
  const failed = r.failed > 0 ? ` · ${r.failed} ${plural(r.failed, "page")} kept as-is (couldn't decode)` : "";
  return {
    text: `Optimized ${r.files} ${plural(r.files, "file")} · saved ${saving(r)}%${failed}.`,
    kind: r.failed > 0 ? "info" : "success",
  };
}

export const CANCELLED_RESULT: OptimizeResult = {
  output_dir: "",
  files: 0,
  images: 0,
  skipped: 0,
  failed: 0,
  cancelled: true,
  input_bytes: 0,
  output_bytes: 0,
  volumes: [],
};

export interface BatchTotals {
  series: number;
  files: number;
  images: number;
  failed: number;
  inputBytes: number;
  outputBytes: number;
  elapsedMs?: number;
  cancelled?: boolean;
}
export const ZERO_TOTALS: BatchTotals = { series: 0, files: 0, images: 0, failed: 0, inputBytes: 0, outputBytes: 0 };

export function addToTotals(t: BatchTotals, r: OptimizeResult): BatchTotals {
  return {
    ...t,
    series: t.series + 1,
    files: t.files + r.files,
    images: t.images + r.images,
    failed: t.failed + r.failed,
    inputBytes: t.inputBytes + r.input_bytes,
    outputBytes: t.outputBytes + r.output_bytes,
  };
}

export function batchError(failures: string[]): string {
  const n = failures.length;
  return [`${n} ${plural(n, "series", "series")} stopped with an error — press Optimize again to resume where it left off.`, ...failures].join("\n");
}

// The library list: search, then sort (sizes fall back to title while measured).
export interface ListedSeries {
  path: string;
  title: string;
  sizeBytes?: number;
  volumes?: number;
}
export type SortKey = "title" | "size" | "volumes";

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function listedSeries<T extends ListedSeries>(list: T[], query: string, key: SortKey, desc: boolean, measuring: boolean): T[] {
  const q = query.trim().toLowerCase();
  const rows = list.filter((s) => !q || s.title.toLowerCase().includes(q));
  const by = measuring && key === "size" ? "title" : key;
  const value = (s: T) => (by === "size" ? s.sizeBytes ?? 0 : by === "volumes" ? s.volumes ?? 0 : 0);
  return rows
    .map((s, i) => [s, i] as const)
    .sort((x, y) => {
      const c = (by === "title" ? 0 : value(x[0]) - value(y[0])) || collator.compare(x[0].title, y[0].title);
      return (desc ? -c : c) || x[1] - y[1];
    })
    .map(([s]) => s);
}

// The series' change signature as the size cache keys it.
export function seriesSig(s: { mtime?: number; entries?: number }): string {
  return typeof s.mtime === "number" && s.mtime > 0 ? `${s.mtime}|${s.entries ?? 0}` : "";
}

// Which run button shows.
export function runButton(o: {
  running: boolean;
  batch: boolean;
  ticked: number;
  picked: number;
  choosing: boolean;
  folder: string | null;
  resumable: boolean;
}): { label: string; action: "stop" | "cancelQueue" | "runSelected" | "run"; disabled: boolean } {
  if (o.running) return o.batch ? { label: "Cancel queue", action: "cancelQueue", disabled: false } : { label: "Stop", action: "stop", disabled: false };
  if (o.ticked > 1 || (o.ticked === 1 && o.picked === 0 && !o.choosing)) return { label: `Optimize selected (${o.ticked})`, action: "runSelected", disabled: false };
  if (o.choosing && o.picked === 0) return { label: "Pick volumes to optimize", action: "run", disabled: true };
  const label = o.resumable ? "Resume optimize" : o.picked > 0 ? `Optimize ${o.picked} selected` : "Optimize images";
  return { label, action: "run", disabled: !o.folder };
}

// The screen's own state: the library list's search, order and ticks, the
// "choose volumes" mode and the open dialog or question.
export interface OptimizeView {
  query: string;
  sortKey: SortKey;
  desc: boolean;
  ticked: readonly string[]; // library series, in ticking order
  choosing: boolean;
  historyOpen: boolean;
  askUndo: boolean;
}

export type OptimizeViewAction =
  | { type: "query"; query: string }
  | { type: "sort"; key: SortKey }
  | { type: "flipOrder" }
  | { type: "ticked"; paths: readonly string[] }
  | { type: "keepTicked"; paths: readonly string[] } // the library's series: other ticks drop
  | { type: "choosing"; on: boolean }
  | { type: "history"; open: boolean }
  | { type: "askUndo"; on: boolean };

export function initialOptimizeView(sortKey: SortKey, desc: boolean): OptimizeView {
  return { query: "", sortKey, desc, ticked: [], choosing: false, historyOpen: false, askUndo: false };
}

export function toggledPath(list: readonly string[], path: string): string[] {
  return list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
}

export function optimizeViewReducer(v: OptimizeView, a: OptimizeViewAction): OptimizeView {
  switch (a.type) {
    case "query":
      return { ...v, query: a.query };
    case "sort":
      return { ...v, sortKey: a.key };
    case "flipOrder":
      return { ...v, desc: !v.desc };
    case "ticked":
      return { ...v, ticked: a.paths };
    case "keepTicked": {
      const kept = v.ticked.filter((p) => a.paths.includes(p));
      return kept.length === v.ticked.length ? v : { ...v, ticked: kept };
    }
    case "choosing":
      return v.choosing === a.on ? v : { ...v, choosing: a.on };
    case "history":
      return { ...v, historyOpen: a.open };
    case "askUndo":
      return v.askUndo === a.on ? v : { ...v, askUndo: a.on };
  }
}

export function progressPercent(p: { done: number; total: number } | null | undefined): number | null {
  return p?.total ? Math.floor((p.done / p.total) * 100) : null;
}

// The short status beside "Settings & run": the queue's place, the run's
// percentage, or how the last run ended.
export function runStatus(o: {
  queue: { index: number; total: number } | null;
  running: boolean;
  progress: { done: number; total: number } | null;
  result: { cancelled: boolean } | null;
}): string {
  if (o.queue) return `${o.queue.index}/${o.queue.total}`;
  const pct = progressPercent(o.progress);
  if (o.running && pct !== null) return `${pct}%`;
  if (o.result) return o.result.cancelled ? "stopped" : "done";
  return "";
}

// A volume's change in size: "-40%", "+5%" or "0%".
export function sizeChange(input: number, output: number): string {
  const d = input > 0 ? Math.round((1 - output / input) * 100) : 0;
  return d > 0 ? `-${d}%` : d < 0 ? `+${-d}%` : "0%";
}
