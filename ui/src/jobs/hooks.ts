// What a component reads of the queue: its jobs and whether the machine is
// kept awake for them.
import { useStore } from "../model/store";
import { keepAwake } from "./keepAwake";
import { jobQueue } from "./running";
import type { JobSnapshot } from "./queue";

export const useJobs = (): JobSnapshot[] => useStore(jobQueue.state);
export const useKeepAwakeActive = (): boolean => useStore(keepAwake.active);
