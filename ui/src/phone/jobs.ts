// Remote jobs: the phone's task requests become jobs the desktop runs one at
// a time through the tool clients (which wait their turn in the shared job
// queue), with their statuses published back and the waiting ones kept
// over a restart.
import type { SeriesRecord } from "../model/series";
import type { DeleteDuplicatesResult, DuplicateReport, PageSelection, PlanVolume, RemoteTaskReq, TaskStatus } from "../model/wire";
import { errorText } from "../platform/errors";
import {
  joinSourceUrl,
  matchSeries,
  messages,
  pendingJobs,
  progressOf,
  pruneFinished,
  scannedSelections,
  schedule,
  taskStatus,
  titleKey,
  type RemoteJob,
} from "./logic";
import type { DownloadControls, FlowRunner, FlowTarget, OptimizerSettings, SavedFlow, SourceServer } from "../model/services";

type Report = { done: number; total: number; label?: string; waiting?: boolean };
type OnProgress = (p: Report) => void;

export type CatalogEntry = { id: string | number; title: string; volumePlan?: PlanVolume[] };

export type ToolClients = {
  organizeByPlan(a: { path: string; plan: PlanVolume[]; format: string; nameTemplate: string }, p: OnProgress, title: string): Promise<unknown[]>;
  organizeSeries(a: { path: string; perVolume: number; format: string; nameTemplate: string }, p: OnProgress, title: string): Promise<unknown[]>;
  optimizeImages(
    a: { path: string; format: string; maxWidth: number; maxHeight: number; quality: number; grayscale: boolean; threads: number; only: null },
    p: OnProgress,
  ): Promise<unknown>;
  cancelOptimize(): void;
  scanSeriesDuplicates(a: { path: string; exact: boolean; similar: boolean; threshold: number }, p: OnProgress): Promise<DuplicateReport | null>;
  cancelDedup(): void;
  deleteDuplicatePages(selections: PageSelection[]): Promise<DeleteDuplicatesResult | { count?: number } | null>;
};

// What the bridge uses of other features, read at each use; null when the
// feature is not there.
export type PhoneNeighbours = {
  savedFlows: () => SavedFlow[];
  flowRunner: Pick<FlowRunner, "busy" | "start"> | null;
  optimizerSettings: () => OptimizerSettings | null;
  sourceServer: Pick<SourceServer, "linkSources" | "sources" | "findOnSource"> | null;
  downloadControls: DownloadControls | null;
};

export type JobDeps = {
  takeTasks(): Promise<RemoteTaskReq[]>;
  setTasks(items: TaskStatus[]): Promise<void> | void;
  entries(): readonly SeriesRecord[];
  roots(): readonly string[];
  catalog(): readonly CatalogEntry[];
  organizeDefaults(): { format: string; nameTemplate: string };
  tools: ToolClients;
  seams: PhoneNeighbours;
  logActivity(kind: string, title: string, detail: string): void;
  pending: { get(): RemoteJob[]; set(jobs: RemoteJob[]): void };
  now(): number;
  locale?: string;
};

const objectOf = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const numberOr = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
const boolOr = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

// A job ends with a status, a message and optionally a result and an
// activity entry; a throw ends it as "error".
type Outcome = { status?: "done" | "cancelled"; message: string; result?: unknown; activity?: [string, string] | null };

export function createRemoteJobs(deps: JobDeps) {
  let jobs: RemoteJob[] = [];
  let restored = false;
  let running = false;
  let taking = false;
  let cancelHook: (() => void) | null = null;

  function publish() {
    deps.pending.set(pendingJobs(jobs));
    void deps.setTasks(jobs.map(taskStatus));
  }

  function patch(job: RemoteJob, p: Partial<RemoteJob>) {
    Object.assign(job, p);
  }

  function accept(req: RemoteTaskReq) {
    const params = objectOf(req.params);
    const base: RemoteJob = {
      id: req.id,
      kind: String(req.kind ?? ""),
      series: String(req.series ?? ""),
      title: String(req.title ?? ""),
      params,
      path: "",
      status: "queued",
      runAt: 0,
      progress: 0,
      message: "Queued",
      result: null,
    };
    if (base.kind === "source_link") {
      const job = { ...base, status: "active" as const, message: "Looking it up" };
      jobs.push(job);
      void lookUpLink(job);
      return;
    }
    const needsSeries = !(base.kind === "dedup_delete" || (base.kind === "flow" && !base.series));
    if (needsSeries) {
      const entry = matchSeries(deps.entries(), base.series, base.title);
      if (!entry || !entry.path) {
        jobs.push({ ...base, title: base.title || base.series, status: "error", message: "Series not found on your PC" });
        return;
      }
      base.path = entry.path;
      base.title ||= entry.title;
    }
    jobs.push({ ...base, ...schedule(params, deps.now(), deps.locale) });
  }

  async function intake() {
    if (taking) return;
    taking = true;
    try {
      if (!restored) {
        restored = true;
        const known = new Set(jobs.map((j) => j.id));
        for (const j of deps.pending.get()) if (!known.has(j.id)) jobs.push(j);
      }
      const reqs = await deps.takeTasks();
      for (const req of reqs) {
        if (!req || typeof req.id !== "string" || !req.id || jobs.some((j) => j.id === req.id)) continue;
        accept(req);
      }
      if (reqs.length) {
        jobs = pruneFinished(jobs);
        publish();
      }
    } finally {
      taking = false;
    }
    run();
  }

  async function lookUpLink(job: RemoteJob) {
    try {
      const server = deps.seams.sourceServer;
      const entry = deps.catalog().find((c) => String(c.id) === job.series);
      const series = { id: entry ? String(entry.id) : job.series, title: entry?.title ?? job.title };
      const sources = server ? await server.sources().catch(() => []) : [];
      const src = sources.find((s) => String(s.id) === String(job.params.sourceId ?? ""));
      let link = "";
      if (src && series.title && server) {
        const found = await server.findOnSource(String(src.id), series);
        link = found ? joinSourceUrl(src.base_url ?? "", found.url) : "";
      }
      if (link) patch(job, { status: "done", progress: 1, message: "", result: { url: link } });
      else patch(job, { status: "error", message: src ? "Not found on this source" : "Source not installed" });
    } catch {
      patch(job, { status: "error", message: "Not found on this source" });
    }
    publish();
  }

  function onProgress(job: RemoteJob): OnProgress {
    return (p) => {
      const shown = progressOf(p);
      if (!shown) return;
      patch(job, shown);
      publish();
    };
  }

  async function runKind(job: RemoteJob): Promise<Outcome | null> {
    const p = job.params;
    const title = job.title || "Library";
    const report = onProgress(job);
    switch (job.kind) {
      case "organize": {
        const key = titleKey(job.title);
        const entry = deps.catalog().find((c) => String(c.id) === job.series || (!!key && titleKey(c.title) === key));
        const { format, nameTemplate } = deps.organizeDefaults();
        const made = entry?.volumePlan?.length
          ? await deps.tools.organizeByPlan({ path: job.path, plan: entry.volumePlan, format, nameTemplate }, report, title)
          : await deps.tools.organizeSeries(
              { path: job.path, perVolume: numberOr(p.perVolume, 0) || 8, format, nameTemplate },
              report,
              title,
            );
        // the organize client logs this very entry itself
        return { message: messages.organized(Array.isArray(made) ? made.length : 0, deps.locale), activity: null };
      }
      case "optimize": {
        const cur = deps.seams.optimizerSettings() ?? {};
        cancelHook = deps.tools.cancelOptimize;
        const result = await deps.tools.optimizeImages(
          {
            path: job.path,
            format: typeof p.format === "string" && p.format ? p.format : cur.format || "webp",
            maxWidth: numberOr(p.maxWidth, cur.maxWidth ?? 0),
            maxHeight: numberOr(p.maxHeight, cur.maxHeight ?? 0),
            quality: numberOr(p.quality, cur.quality ?? 80),
            threads: numberOr(p.threads, cur.threads ?? 0),
            grayscale: boolOr(p.grayscale, cur.grayscale ?? false),
            only: null,
          },
          report,
        );
        return { message: "Images optimized", result: result ?? null, activity: ["optimize", title] };
      }
      case "dedup": {
        cancelHook = deps.tools.cancelDedup;
        const report2 = await deps.tools.scanSeriesDuplicates(
          { path: job.path, exact: p.exact !== false, similar: p.similar !== false, threshold: numberOr(p.threshold, 5) },
          report,
        );
        const groups = Array.isArray(report2?.groups) ? report2!.groups.length : 0;
        return {
          status: report2?.cancelled ? "cancelled" : "done",
          message: messages.found(groups, deps.locale),
          result: report2 ?? null,
          activity: ["dedup", title],
        };
      }
      case "flow": {
        const runner = deps.seams.flowRunner;
        const flow = deps.seams.savedFlows().find((f) => String(f.id) === String(p.flowId ?? ""));
        if (!flow || !runner) throw new Error("That flow no longer exists on your PC");
        if (runner.busy()) throw new Error("Another flow is already running");
        const own = Array.isArray(flow.targets) ? (flow.targets as FlowTarget[]) : [];
        const targets: FlowTarget[] = job.path ? [{ title: job.title, id: null, path: job.path }] : own;
        if (!targets.length) throw new Error("The flow has no series — add some on your PC or pick one");
        runner.start(flow, targets, job.path ? "manual" : "auto");
        const name = flow.name || "Flow";
        return { message: messages.flowStarted(name, targets.length), activity: ["flow", name] };
      }
      case "dedup_delete": {
        const sel = scannedSelections(p.selections, jobs, deps.roots());
        if (sel === null) throw new Error("Those pages aren't from a duplicate scan on this PC.");
        const ans = (await deps.tools.deleteDuplicatePages(sel)) as { deleted?: unknown; count?: unknown } | null;
        const n = typeof ans?.deleted === "number" ? ans.deleted : typeof ans?.count === "number" ? ans.count : sel.length;
        return { message: messages.deleted(n, deps.locale), activity: ["dedup", title] };
      }
      default:
        return null;
    }
  }

  function run(): void {
    let woke = false;
    const now = deps.now();
    for (const j of jobs)
      if (j.status === "scheduled" && j.runAt <= now) {
        patch(j, { status: "queued", message: "Queued" });
        woke = true;
      }
    if (woke) publish();
    if (running) return;
    const job = jobs.find((j) => j.status === "queued");
    if (!job) return;
    running = true;
    patch(job, { status: "active", progress: 0, message: "Starting…" });
    publish();
    void (async () => {
      try {
        const out = await runKind(job);
        if (!out) patch(job, { status: "error", message: "Unknown job" });
        else {
          patch(job, { status: out.status ?? "done", progress: 1, message: out.message, ...(out.result !== undefined ? { result: out.result } : {}) });
          if (out.activity) deps.logActivity(out.activity[0], out.activity[1], out.message);
        }
      } catch (e) {
        patch(job, { status: "error", message: (e instanceof Error || typeof e === "string" ? errorText(e) : "") || "Failed" });
      } finally {
        cancelHook = null;
        running = false;
        publish();
        run();
      }
    })();
  }

  // A "cancel" control that named no download.
  function cancel(id: string): void {
    const job = jobs.find((j) => j.id === id);
    if (!job) return;
    if (job.status === "active") {
      if (!cancelHook) return;
      cancelHook();
      patch(job, { message: "Cancelling…" });
    } else if (job.status === "queued" || job.status === "scheduled") {
      patch(job, { status: "cancelled", message: "Cancelled" });
      publish();
    }
  }

  return { intake, run, cancel, jobs: () => jobs.map((j) => ({ ...j })), publish };
}

export type RemoteJobs = ReturnType<typeof createRemoteJobs>;
