// The interface's one job queue and its hooks.
import { useStore } from "../model/store";
import { hasBackend, invoke } from "../platform";
import { keepAwake } from "./keepAwake";
import { createJobQueue, type JobKind, type JobSnapshot } from "./queue";

export { waitingProgress } from "./queue";
export type { JobKind, JobSnapshot } from "./queue";
export { keepAwake, keepAwakeEnabled, setKeepAwakeEnabled, setKeepAwakeReason } from "./keepAwake";
export { applyPageEdits, dedupPageImage, deleteDuplicatePages, scanSeriesDuplicates, setVolumeCover, undoPageEdit } from "./tools";

export const jobQueue = createJobQueue(keepAwake);
export const { enqueueJob, registerJobStop, cancelQueuedOfKind, stopJob, hasJobs, whenJobsDrained, activeJobKinds } =
  jobQueue;

// Called once at start-up.
export function registerDefaultJobStops(): void {
  const cancel = (cmd: "cancel_optimize" | "cancel_dedup") => () => {
    if (hasBackend()) invoke(cmd).catch(() => {});
  };
  registerJobStop("optimize", cancel("cancel_optimize"));
  registerJobStop("dedup", cancel("cancel_dedup"));
}

// The processors a tool run may use; 1 when unknown or outside the program.
export async function cpuCount(): Promise<number> {
  if (!hasBackend()) return 1;
  try {
    const n = Number(await invoke("cpu_count"));
    return n > 0 ? n : 1;
  } catch {
    return 1;
  }
}

// Stops a whole tool: its waiting jobs and then the running one.
export function stopTool(kind: Extract<JobKind, "optimize" | "dedup">): void {
  cancelQueuedOfKind(kind);
  const running = jobQueue.snapshot().find((j) => j.running);
  if (running?.kind === kind && hasBackend())
    invoke(kind === "optimize" ? "cancel_optimize" : "cancel_dedup").catch(() => {});
}

export const useJobs = (): JobSnapshot[] => useStore(jobQueue.state);
export const useKeepAwakeActive = (): boolean => useStore(keepAwake.active);

// What other features use of the job queue beyond the queue itself.
export { QueueTab } from "./QueueTab";
export { addVolumeCovers, optimizeImages, OrganizeRunError, organizeByPlan, organizeSeries } from "./tools";
export type { OptimizeArgs } from "./tools";
export type { OnProgress, Progress } from "./tools";
export type { WaitingProgress } from "./queue";
