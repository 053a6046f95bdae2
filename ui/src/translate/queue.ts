// The background translation queue: whole volumes translated one page at a
// time, 120 ms apart, ahead of the reader and after it closes. Jobs and the
// finished map are kept in storage after every change; the pause reason is
// not, so a restart resumes. A job finishes as translated only when none of
// its pages failed.
import { errorText } from "../platform/errors";
import { jobId, type JobArgs } from "./rules";

export type QueueJob = {
  id: string;
  series: string;
  title: string;
  label: string;
  cover: string;
  pages: [number, number][];
  args: JobArgs & Record<string, unknown>;
  rtl: boolean;
  done: number[];
  failed: number[];
  focus: number;
  queuedAt: number;
  running?: boolean;
};

export type QueueJobView = {
  id: string;
  series: string;
  title: string;
  label: string;
  cover: string;
  target: string;
  running: boolean;
  done: number;
  total: number;
};

export type QueueSnapshot = { paused: string; finished: Record<string, number>; jobs: QueueJobView[] };

export type EnqueueRequest = {
  series: string;
  title: string;
  label: string;
  cover: string;
  pages: [number, number][];
  args: JobArgs & Record<string, unknown>;
  rtl: boolean;
  from?: number;
  first?: boolean;
  follow?: boolean;
};

export const PAUSE_GAP_MS = 120;
export const FINISHED_MAX = 300;

export const PAUSE_LLM = "LM Studio isn't answering";
export const PAUSE_APPLE = "Apple's language pack isn't installed";
export const PAUSE_OFFLINE = "The built-in translator's languages aren't downloaded";

// The reason a failure pauses the whole queue, or "" when it only skips the page.
export function pauseReason(message: string): string {
  if (message.includes("llmOffline")) return PAUSE_LLM;
  if (message.includes("offlineNotInstalled")) return PAUSE_OFFLINE;
  if (message.includes("notInstalled")) return PAUSE_APPLE;
  return "";
}

export interface QueueDeps {
  translate(request: Record<string, unknown>): Promise<unknown>;
  load(): { jobs: unknown[]; finished: Record<string, unknown> };
  save(jobs: QueueJob[], finished: Record<string, number>): void;
  keepAwake(on: boolean): void;
  // the log entry's fields, and the one-line detail of the phone's activity list
  activity(type: "translated" | "translateFailed", fields: { title: string; label: string } & Record<string, unknown>, detail: string): void;
  notify(kind: "done" | "failed", title: string, body: string): void;
  targetName(code: string): string;
  sleep(ms: number): Promise<void>;
  now(): number;
}

const isPair = (p: unknown): p is [number, number] =>
  Array.isArray(p) && p.length === 2 && p.every((n) => Number.isInteger(n) && n >= 0);
const positions = (v: unknown, n: number): number[] =>
  Array.isArray(v) ? [...new Set(v.filter((x): x is number => Number.isInteger(x) && x >= 0 && x < n))] : [];

// A stored job, or null when it has no pages to translate.
export function readJob(raw: unknown): QueueJob | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (!Array.isArray(r.pages) || r.pages.length === 0 || !r.pages.every(isPair)) return null;
  if (typeof r.id !== "string" || typeof r.series !== "string" || !r.args || typeof r.args !== "object") return null;
  const pages = r.pages as [number, number][];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const focus = Number.isInteger(r.focus) && (r.focus as number) >= 0 ? (r.focus as number) : 0;
  return {
    id: r.id,
    series: r.series,
    title: text(r.title),
    label: text(r.label),
    cover: text(r.cover),
    pages,
    args: r.args as QueueJob["args"],
    rtl: r.rtl === true,
    done: positions(r.done, pages.length),
    failed: positions(r.failed, pages.length),
    focus,
    queuedAt: typeof r.queuedAt === "number" ? r.queuedAt : 0,
  };
}

function readFinished(raw: Record<string, unknown>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [id, v] of Object.entries(raw)) if (typeof v === "number" && Number.isFinite(v)) out[id] = v;
  return out;
}

export function createTranslateQueue(deps: QueueDeps) {
  const stored = deps.load();
  const jobs: QueueJob[] = stored.jobs.map(readJob).filter((j): j is QueueJob => j !== null);
  let finished = readFinished(stored.finished);
  let paused = "";
  let enabled = false;
  let looping = false;
  let runningId = "";
  let frozen = false;
  let wake: (() => void) | null = null;
  const subs = new Set<(s: QueueSnapshot) => void>();

  const nextPosition = (j: QueueJob) => {
    for (let i = j.focus; i < j.pages.length; i++) if (!j.done.includes(i)) return i;
    return -1;
  };

  function snapshot(): QueueSnapshot {
    return {
      paused,
      finished: { ...finished },
      jobs: jobs.map((j) => ({
        id: j.id,
        series: j.series,
        title: j.title,
        label: j.label,
        cover: j.cover,
        target: String(j.args.target ?? ""),
        running: j.id === runningId,
        done: j.done.filter((p) => p >= j.focus).length,
        total: j.pages.length - j.focus,
      })),
    };
  }

  function changed() {
    if (frozen) return;
    deps.save(
      jobs.map((j) => ({ ...j, running: j.id === runningId })),
      finished,
    );
    deps.keepAwake(enabled && !paused && jobs.length > 0);
    const s = snapshot();
    for (const fn of [...subs]) {
      try {
        fn(s);
      } catch {
        // a subscriber's failure is its own
      }
    }
  }

  function poke() {
    const w = wake;
    wake = null;
    w?.();
  }

  function finish(j: QueueJob) {
    jobs.splice(jobs.indexOf(j), 1);
    const label = j.label || "Volume";
    const pages = j.pages.length - j.focus;
    const failed = j.failed.filter((p) => p >= j.focus).length;
    const target = deps.targetName(String(j.args.target ?? ""));
    if (failed === 0) {
      const next = { ...finished };
      delete next[j.id];
      next[j.id] = j.focus;
      const ids = Object.keys(next);
      for (const id of ids.slice(0, Math.max(0, ids.length - FINISHED_MAX))) delete next[id];
      finished = next;
      deps.activity("translated", { title: j.title, label: j.label, pages, target }, `${label} · ${pages} pages · ${target}`);
      deps.notify("done", j.title, `${label} translated into ${target} · ${pages} pages`);
    } else {
      const error = `${failed} of ${pages} pages not translated`;
      deps.activity("translateFailed", { title: j.title, label: j.label, error }, `${label} · ${error}`);
      deps.notify("failed", j.title, `${label}: ${error} into ${target}`);
    }
    changed();
  }

  async function loop() {
    if (looping) return;
    looping = true;
    try {
      for (;;) {
        if (!enabled || paused || jobs.length === 0) {
          await new Promise<void>((r) => (wake = r));
          continue;
        }
        const job = jobs[0];
        const at = nextPosition(job);
        if (at < 0) {
          finish(job);
          continue;
        }
        runningId = job.id;
        changed();
        const [chapterIndex, pageIndex] = job.pages[at];
        let failure = "";
        try {
          await deps.translate({ path: job.series, chapterIndex, pageIndex, rtl: job.rtl, ...job.args });
        } catch (err) {
          failure = errorText(err) || "failed";
        }
        // the window is going away: its aborted call says nothing about the page
        if (frozen) return;
        runningId = "";
        const reason = failure ? pauseReason(failure) : "";
        if (reason) {
          paused = reason;
          deps.activity("translateFailed", { title: job.title, label: job.label, error: `${reason} — paused` }, `${job.label || "Volume"} · ${reason} — paused`);
          deps.notify("failed", job.title, `Translation paused: ${reason}`);
          changed();
          continue;
        }
        if (jobs.includes(job)) {
          job.done.push(at);
          if (failure && !job.failed.includes(at)) job.failed.push(at);
        }
        changed();
        await deps.sleep(PAUSE_GAP_MS);
      }
    } finally {
      looping = false;
    }
  }

  return {
    enqueue(r: EnqueueRequest): string | null {
      if (!r.series || r.pages.length === 0) return null;
      const from = Math.max(0, Math.min(r.from ?? 0, r.pages.length - 1));
      const id = jobId(r.series, r.pages, r.args, r.rtl);
      let job = jobs.find((j) => j.id === id);
      if (!job && id in finished && finished[id] <= from) return id;
      if (job) {
        const focus = r.follow ? from : Math.min(job.focus, from);
        const moves = !!r.first && jobs[0] !== job;
        if (focus === job.focus && !moves) return id;
        job.focus = focus;
      } else {
        job = {
          id,
          series: r.series,
          title: r.title,
          label: r.label,
          cover: r.cover,
          pages: r.pages,
          args: r.args,
          rtl: r.rtl,
          done: [],
          failed: [],
          focus: from,
          queuedAt: deps.now(),
        };
        jobs.push(job);
      }
      if (r.first) {
        jobs.splice(jobs.indexOf(job), 1);
        jobs.unshift(job);
      }
      changed();
      poke();
      return id;
    },
    // A running page still completes; its answer stays cached and saved.
    remove(id: string) {
      const i = jobs.findIndex((j) => j.id === id);
      if (i < 0) return;
      jobs.splice(i, 1);
      changed();
    },
    resume() {
      paused = "";
      changed();
      poke();
    },
    enable(on: boolean) {
      if (enabled === on) return;
      enabled = on;
      changed();
      if (on) void loop();
      poke();
    },
    // The window closes or reloads: nothing more is saved or asked, so the
    // stored jobs restart from what was really done.
    freeze() {
      frozen = true;
      enabled = false;
    },
    snapshot,
    subscribe(fn: (s: QueueSnapshot) => void): () => void {
      subs.add(fn);
      return () => {
        subs.delete(fn);
      };
    },
  };
}

export type TranslateQueue = ReturnType<typeof createTranslateQueue>;
