// The interface's one job queue: the instance every tool enqueues on, and the
// stops that reach the program for the tools it runs.
import { hasBackend, invoke } from "../platform";
import { keepAwake } from "./keepAwake";
import { createJobQueue, type JobKind } from "./queue";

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
