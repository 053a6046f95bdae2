// One first-in first-out queue for the long library tools: one job at a
// time across all kinds, in the order enqueued. Not persisted.
import { createStore, type ReadStore } from "../model/store";
import type { KeepAwake } from "./keepAwake";

export type JobKind = "organize" | "optimize" | "dedup" | "dedup_delete" | "page_edit";

export interface JobSnapshot {
  id: number;
  kind: JobKind;
  label: string;
  running: boolean;
  queuedAt: number;
  startedAt: number;
  canCancel: boolean;
}

interface QueuedJob extends Omit<JobSnapshot, "canCancel"> {
  canSkip: boolean;
  skipped: boolean;
}

export interface EnqueueOptions<T> {
  onWait?: (label: string) => void;
  onCancelled?: () => T;
}

export interface WaitingProgress {
  done: 0;
  total: 0;
  label: string;
  waiting: true;
}

export function waitingProgress(label: string): WaitingProgress {
  return { done: 0, total: 0, label: `Waiting for ${label} to finish…`, waiting: true };
}

export function createJobQueue(keepAwake: Pick<KeepAwake, "setReason">, now: () => number = Date.now) {
  const jobs: QueuedJob[] = [];
  const generation = new Map<JobKind, number>();
  const stopHandlers = new Map<JobKind, () => void>();
  const state = createStore<JobSnapshot[]>([]);
  const drains = new Set<() => void>();
  let seq = 0;
  let tail: Promise<unknown> = Promise.resolve();

  function build(): JobSnapshot[] {
    return jobs
      .filter((j) => !j.skipped)
      .map((j) => ({
        id: j.id,
        kind: j.kind,
        label: j.label,
        running: j.running,
        queuedAt: j.queuedAt,
        startedAt: j.startedAt,
        canCancel: j.running ? stopHandlers.has(j.kind) : j.canSkip,
      }));
  }

  function notify() {
    keepAwake.setReason("jobs", jobs.length > 0);
    state.set(build());
  }

  function enqueueJob<T>(kind: JobKind, label: string, run: () => Promise<T>, opts: EnqueueOptions<T> = {}): Promise<T> {
    const gen = generation.get(kind) ?? 0;
    if (jobs.length > 0 && opts.onWait) opts.onWait(jobs[0].label);
    const job: QueuedJob = {
      id: ++seq,
      kind,
      label,
      running: false,
      queuedAt: now(),
      startedAt: 0,
      canSkip: opts.onCancelled !== undefined,
      skipped: false,
    };
    jobs.push(job);
    notify();

    const turn = tail.then(async () => {
      if (((generation.get(kind) ?? 0) !== gen || job.skipped) && opts.onCancelled) return opts.onCancelled();
      job.running = true;
      job.startedAt = now();
      notify();
      return run();
    });
    const settle = () => {
      const i = jobs.indexOf(job);
      if (i >= 0) jobs.splice(i, 1);
      notify();
      if (jobs.length === 0) {
        const fns = [...drains];
        drains.clear();
        for (const fn of fns) {
          try {
            fn();
          } catch {
            // ignored
          }
        }
      }
    };
    const done = turn.then(
      (v) => {
        settle();
        return v;
      },
      (e) => {
        settle();
        throw e;
      },
    );
    tail = done.catch(() => undefined);
    return done;
  }

  return {
    enqueueJob,
    registerJobStop(kind: JobKind, handler: () => void) {
      stopHandlers.set(kind, handler);
      notify();
    },
    cancelQueuedOfKind(kind: JobKind) {
      generation.set(kind, (generation.get(kind) ?? 0) + 1);
    },
    stopJob(id: number) {
      const job = jobs.find((j) => j.id === id);
      if (!job) return;
      if (job.running) {
        stopHandlers.get(job.kind)?.();
      } else if (job.canSkip && !job.skipped) {
        job.skipped = true;
        notify();
      }
    },
    // The jobs waiting or running, oldest first; a new list on every change.
    state: state as ReadStore<JobSnapshot[]>,
    snapshot: state.get,
    activeJobKinds: () => new Set(state.get().map((j) => j.kind)),
    hasJobs: () => jobs.length > 0,
    // How many callers wait for the queue to drain.
    drainWaiters: () => drains.size,
    whenJobsDrained(fn: () => void): () => void {
      if (jobs.length === 0) {
        fn();
        return () => {};
      }
      drains.add(fn);
      return () => drains.delete(fn);
    },
  };
}

export type JobQueue = ReturnType<typeof createJobQueue>;
