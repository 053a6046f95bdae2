// The job queue's door: the queue and its tool runs (running.ts, tools.ts),
// and what screens draw of it (hooks.ts, QueueTab.tsx).
export { waitingProgress } from "./queue";
export type { JobKind, JobSnapshot } from "./queue";
export { keepAwake, keepAwakeEnabled, setKeepAwakeEnabled, setKeepAwakeReason } from "./keepAwake";
export {
  activeJobKinds,
  cancelQueuedOfKind,
  cpuCount,
  enqueueJob,
  hasJobs,
  jobQueue,
  registerDefaultJobStops,
  registerJobStop,
  stopJob,
  stopTool,
  whenJobsDrained,
} from "./running";
export { applyPageEdits, dedupPageImage, deleteDuplicatePages, scanSeriesDuplicates, setVolumeCover, undoPageEdit } from "./tools";
export { addVolumeCovers, optimizeImages, OrganizeRunError, organizeByPlan, organizeSeries } from "./tools";
export type { OnProgress, OptimizeArgs, Progress } from "./tools";
export type { WaitingProgress } from "./queue";

export { useJobs, useKeepAwakeActive } from "./hooks";
export { QueueTab } from "./QueueTab";
