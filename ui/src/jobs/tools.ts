// The tool runs that go through the job queue: each returns the command's
// result unchanged, or the tool's cancelled result when stopped while waiting.
import type { CoverBakeResult, OrganizePartial, PlanVolume, VolumeResult } from "../model/wire";
import { hasBackend, invoke, listen } from "../platform";
import { errorText } from "../platform/errors";
import { addActivity, dedupThreads } from "../model/keys";
import { waitingProgress } from "./queue";
import { enqueueJob } from "./running";
import type { WaitingProgress } from "./queue";
import type { DeleteDuplicatesResult, DuplicateReport, OptimizeResult, PageSelection } from "../model/wire";

export interface Progress {
  done: number;
  total: number;
  label: string;
}
export type OnProgress = (p: Progress | WaitingProgress) => void;

export function folderName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// Subscribes to the progress event only while the command runs.
async function withProgress<T>(event: string | null, onProgress: OnProgress | undefined, run: () => Promise<T>) {
  if (!event || !onProgress) return run();
  const off = await listen<Progress>(event, onProgress);
  try {
    return await run();
  } finally {
    off();
  }
}

const waitHandler = (onProgress?: OnProgress) => (onProgress ? (label: string) => onProgress(waitingProgress(label)) : undefined);

// A finished organize run goes into the activity log.
function logOrganized<T>(title: string | undefined) {
  return (result: T) => {
    const n = Array.isArray(result) ? result.length : 0;
    addActivity({ kind: "organize", title: title || "Library", detail: `${n} ${n === 1 ? "volume" : "volumes"} organized` });
    return result;
  };
}

// An organize run that failed after writing some volumes: the volumes it
// finished (from "organize:volumes"), so they can still be undone.
export class OrganizeRunError extends Error {
  constructor(
    message: string,
    readonly volumes: VolumeResult[],
  ) {
    super(message);
  }
  override toString() {
    return this.message;
  }
}

// Runs one organize command, turning a failure into an OrganizeRunError.
async function organizeRun(run: () => Promise<VolumeResult[]>, onProgress?: OnProgress): Promise<VolumeResult[]> {
  let finished: VolumeResult[] = [];
  const off = await listen<OrganizePartial>("organize:volumes", (p) => {
    finished = p.volumes ?? [];
  });
  try {
    return await withProgress("organize:progress", onProgress, run);
  } catch (err) {
    throw new OrganizeRunError(errorText(err), finished);
  } finally {
    off();
  }
}

export function organizeSeries(
  args: { path: string; perVolume: number; format: string; nameTemplate: string },
  onProgress?: OnProgress,
  title?: string,
) {
  return enqueueJob("organize", `Organize · ${folderName(args.path)}`, () =>
    organizeRun(() => invoke("organize_series", args), onProgress),
  { onWait: waitHandler(onProgress) }).then(logOrganized(title));
}

// An empty plan answers an empty list without a call.
export function organizeByPlan(
  args: { path: string; plan: PlanVolume[]; format: string; nameTemplate: string },
  onProgress?: OnProgress,
  title?: string,
): Promise<VolumeResult[]> {
  if (!args.plan.length) return Promise.resolve([]);
  return enqueueJob("organize", `Organize · ${folderName(args.path)}`, () =>
    organizeRun(() => invoke("organize_by_plan", args), onProgress),
  { onWait: waitHandler(onProgress) }).then(logOrganized(title));
}

// `files`: the volumes one run wrote, so that only they get covers.
export function addVolumeCovers(
  args: { path: string; title: string; files?: string[] },
  inShell: boolean,
  onWait?: (label: string) => void,
): Promise<CoverBakeResult> {
  if (!inShell || !args.path) return Promise.resolve({ added: 0, total: 0 });
  return enqueueJob(
    "organize",
    `Covers · ${folderName(args.path)}`,
    () => withProgress("organize:progress", () => {}, () => invoke("add_volume_covers", args)),
    { onWait },
  );
}

export interface OptimizeArgs {
  path: string;
  format: string;
  maxWidth: number;
  maxHeight: number;
  quality?: number;
  grayscale?: boolean;
  threads: number;
  only?: string[] | null;
}

const wholeOrZero = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0);

// The one route into the optimizer (the Optimize screen, flows and remote
// jobs). Queued as "optimize"; a job skipped or stopped before its turn
// answers the cancelled result with the given counts. Null outside the
// program or without a path.
export function optimizeImages(
  a: OptimizeArgs,
  onProgress?: OnProgress,
  files = 0,
  images = 0,
  inputBytes = 0,
): Promise<OptimizeResult | null> {
  if (!a.path || !hasBackend()) return Promise.resolve(null);
  const q = typeof a.quality === "number" && Number.isFinite(a.quality) && a.quality !== 0 ? a.quality : 80;
  const args = {
    path: a.path,
    format: a.format,
    maxWidth: wholeOrZero(a.maxWidth),
    maxHeight: wholeOrZero(a.maxHeight),
    quality: Math.min(100, Math.max(1, Math.round(q))),
    grayscale: !!a.grayscale,
    threads: wholeOrZero(a.threads),
    only: a.only && a.only.length ? a.only : null,
  };
  return enqueueJob<OptimizeResult>("optimize", `Optimize · ${folderName(a.path)}`, () =>
    withProgress("optimize:progress", onProgress, () => invoke("optimize_images", args)),
  {
    onWait: waitHandler(onProgress),
    onCancelled: (): OptimizeResult => ({
      output_dir: "",
      files,
      images,
      skipped: 0,
      failed: 0,
      cancelled: true,
      input_bytes: inputBytes,
      output_bytes: 0,
      volumes: [],
    }),
  });
}

export interface DedupScanArgs {
  path: string;
  exact: boolean;
  similar: boolean;
  threshold?: number;
}

// A missing, zero or non-numeric threshold is sent as 5.
export function dedupThreshold(t: unknown): number {
  const n = typeof t === "number" ? t : Number.NaN;
  return !Number.isFinite(n) || n === 0 ? 5 : Math.min(64, Math.max(0, Math.round(n)));
}

export function scanSeriesDuplicates(a: DedupScanArgs, onProgress?: OnProgress): Promise<DuplicateReport | null> {
  if (!a.path || !hasBackend()) return Promise.resolve(null);
  const args = {
    path: a.path,
    exact: !!a.exact,
    similar: !!a.similar,
    threshold: dedupThreshold(a.threshold),
    threads: dedupThreads.get(),
  };
  return enqueueJob("dedup", `Duplicate scan · ${folderName(a.path)}`, () =>
    withProgress("dedup:progress", onProgress, () => invoke("scan_series_duplicates", args)),
  {
    onWait: waitHandler(onProgress),
    onCancelled: (): DuplicateReport => ({ groups: [], scanned_pages: 0, chapters: 0, cancelled: true }),
  });
}

export function deleteDuplicatePages(selections: PageSelection[]): Promise<DeleteDuplicatesResult | null> {
  if (!hasBackend()) return Promise.resolve(null);
  const sent = selections.map((s) => ({ chapterPath: s.chapterPath, entry: s.entry, inArchive: !!s.inArchive }));
  return enqueueJob("dedup_delete", "Deleting duplicate pages", () => invoke("delete_duplicate_pages", { selections: sent }));
}

// One page at full size for the preview, outside the queue; "" on any failure.
export async function dedupPageImage(p: PageSelection): Promise<string> {
  if (!hasBackend()) return "";
  try {
    const url = await invoke("dedup_page_image", { chapterPath: p.chapterPath, entry: p.entry, inArchive: !!p.inArchive });
    return typeof url === "string" ? url : "";
  } catch {
    return "";
  }
}

export function applyPageEdits(args: { path: string; indices: unknown; sig: unknown; keep: unknown; title: string }) {
  return enqueueJob("page_edit", "Saving page edits", () => invoke("apply_page_edits", args));
}

export function undoPageEdit(undoId: string) {
  return enqueueJob("page_edit", "Undoing page edits", () => invoke("undo_page_edit", { undoId }));
}

export function setVolumeCover(args: { path: string; indices: unknown; url: unknown; file: unknown; title: string }) {
  return enqueueJob("page_edit", "Adding a cover", () => invoke("set_volume_cover", args));
}
