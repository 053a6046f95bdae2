// The flows engine: runs one flow at a time over its series, walking the
// flow's graph from Start for each series, with waits, repeats, pause,
// resume and stop, the stored run (resumed after a reload), the processed
// set and the automatic triggers. Made once at the interface root.
import { createStore, type Store } from "../model/store";
import { readRaw, writeRaw } from "../model/settings";
import {
  blockInfo,
  blockLabel,
  hasBlocks,
  readFlows,
  titleKey,
  type Block,
  type Flow,
  type FlowGraph,
  type FlowTarget,
  type LogLink,
  type Params,
} from "./records";
import { evalTest, resolveFolder, runAction, type FlowInputs, type FlowServices, type ProgressReport, type StepEnv, type WalkContext } from "./actions";

export type RunStatus = "running" | "waiting" | "paused" | "stopped" | "done" | "resuming";
export type LogLevel = "title" | "info" | "ok" | "warn" | "error";
export interface LogEntry {
  at: number;
  text: string;
  level: LogLevel;
  link?: LogLink;
}
export interface RunProgress {
  label: string;
  done: number;
  total: number;
  blockType?: string;
  waiting?: boolean;
}
export interface FlowRun {
  flowId: string;
  flowName: string;
  mode: "manual" | "auto";
  graph?: FlowGraph;
  blocks?: Block[];
  targets: FlowTarget[];
  betweenSeriesWaitSec: number;
  targetIndex: number;
  status: RunStatus;
  nextResumeAt: number;
  progress: RunProgress | null;
  log: LogEntry[];
  startedAt: number;
  finishedAt?: number;
  failures?: number; // series that ended in an error
}

export const RUN_KEY = "varnel.flows.run";
export const PROCESSED_KEY = "varnel.flows.processed";
export const MAX_VISITS = 20_000;
export const MAX_REPEAT = 1000;
const LOG_KEPT = 200;
const LOG_STORED = 60;
const PAUSE_POLL_MS = 300;
const AT_TIME_MS = 30_000;
const STARTUP_MS = 800;
const AFTER_FLOW_MS = 500;

type Outcome = "done" | "stop" | "skip";

const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};
const errorMessage = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const two = (n: number) => String(n).padStart(2, "0");

function readRun(): FlowRun | null {
  try {
    const v = JSON.parse(readRaw(RUN_KEY) ?? "null") as FlowRun | null;
    return v && typeof v === "object" && Array.isArray(v.targets) ? { ...v, log: Array.isArray(v.log) ? v.log : [] } : null;
  } catch {
    return null;
  }
}

function readProcessed(): string[] {
  try {
    const v = JSON.parse(readRaw(PROCESSED_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

// A flow an automatic trigger may start.
const runnable = (f: Flow) => f.enabled !== false && hasBlocks(f) && Array.isArray(f.targets) && f.targets.length > 0;

export interface EngineOptions {
  flows?: () => Flow[];
}

export class FlowEngine {
  private readonly store: Store<FlowRun | null>;
  private stopFlag = false;
  private pauseFlag = false;
  private loopActive = false;
  private cancelHook: (() => void) | null = null;
  private cutWait: (() => void) | null = null;
  private readonly firedAtTime = new Set<string>();
  private seenDone: Set<string> | null = null;
  private readonly timers: ReturnType<typeof setTimeout>[] = [];
  private clock: ReturnType<typeof setInterval> | null = null;
  private readonly flows: () => Flow[];

  constructor(
    private readonly inputs: FlowInputs,
    private readonly services: FlowServices,
    options: EngineOptions = {},
  ) {
    this.flows = options.flows ?? readFlows;
    let run = readRun();
    if (run?.status === "running") run = { ...run, status: "resuming" };
    this.store = createStore<FlowRun | null>(run);
    if (run) this.persist();
    if (run && (run.status === "resuming" || run.status === "waiting")) this.later(0, () => void this.loop());
    else
      this.later(STARTUP_MS, () => {
        if (this.loopActive) return;
        const f = this.flows().find((x) => runnable(x) && x.triggers.some((t) => t.type === "on_startup"));
        if (f) this.start(f, [], "auto");
      });
    this.clock = setInterval(() => this.checkClock(), AT_TIME_MS);
    this.downloadsChanged();
  }

  get run(): FlowRun | null {
    return this.store.get();
  }
  get busy(): boolean {
    const s = this.store.get()?.status;
    return s === "running" || s === "waiting" || s === "resuming";
  }
  subscribe(fn: () => void): () => void {
    return this.store.subscribe(fn);
  }
  getRun = (): FlowRun | null => this.store.get();

  // Stops the timers (the interface is going away, or a test ends).
  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
    if (this.clock) clearInterval(this.clock);
    this.clock = null;
  }

  start(flow: Flow, targets: FlowTarget[] = [], mode: "manual" | "auto" = "manual"): boolean {
    if (!hasBlocks(flow)) {
      this.inputs.toast("The flow has no blocks.", "error");
      return false;
    }
    let list = targets.length ? targets : (flow.targets ?? []);
    if (!list.length) {
      this.inputs.toast("Pick at least one series.", "error");
      return false;
    }
    const max = num(flow.maxTargets);
    if (max > 0) list = list.slice(0, max);
    if (this.loopActive) {
      this.inputs.toast("A flow is already running.", "error");
      return false;
    }
    this.stopFlag = false;
    this.pauseFlag = false;
    const hasGraph = (flow.graph?.nodes ?? []).some((n) => n.id !== "start");
    this.setRun({
      flowId: flow.id,
      flowName: flow.name,
      mode,
      ...(hasGraph || !flow.blocks?.length ? { graph: structuredClone(flow.graph) } : { blocks: structuredClone(flow.blocks) }),
      targets: list,
      betweenSeriesWaitSec: num(flow.betweenSeriesWaitSec),
      targetIndex: 0,
      status: "running",
      nextResumeAt: 0,
      progress: null,
      log: [],
      startedAt: Date.now(),
    });
    this.later(0, () => void this.loop());
    return true;
  }

  stop(): void {
    this.stopFlag = true;
    this.cutWait?.();
    try {
      this.cancelHook?.();
    } catch {
      // the tool's own cancel failing changes nothing here
    }
    try {
      this.services.cancelDownload();
    } catch {
      // nothing is downloading
    }
    if (this.run) this.patch({ status: "stopped", progress: null, nextResumeAt: 0 });
  }

  pause(): void {
    if (!this.run) return;
    this.pauseFlag = true;
    this.cutWait?.();
    this.patch({ status: "paused" });
  }

  resume(): void {
    if (!this.run) return;
    this.pauseFlag = false;
    this.stopFlag = false;
    this.patch({ status: "running" });
    this.later(0, () => void this.loop());
  }

  clearRun(): void {
    this.stopFlag = true;
    this.cutWait?.();
    this.store.set(null);
    writeRaw(RUN_KEY, null);
  }

  // Starts a stored flow by its id, on one series or on its own.
  runById(id: string, target?: FlowTarget, mode: "manual" | "auto" = "manual"): boolean {
    const flow = this.flows().find((f) => String(f.id) === String(id));
    if (!flow) {
      this.inputs.toast("That flow no longer exists.", "error");
      return false;
    }
    return this.start(flow, target ? [target] : [], mode);
  }

  // The download queue's list changed: new finished items start the first
  // flow with an on_new_download trigger.
  downloadsChanged(): void {
    const items = this.inputs.downloadQueue()?.items ?? [];
    const done = new Set(items.filter((i) => i.status === "done").map((i) => String(i.id)));
    const before = this.seenDone;
    this.seenDone = done;
    if (!before) return;
    const fresh = [...done].some((id) => !before.has(id));
    if (!fresh || this.loopActive) return;
    const f = this.flows().find((x) => runnable(x) && x.triggers.some((t) => t.type === "on_new_download"));
    if (f) this.start(f, [], "auto");
  }

  // The time-of-day trigger; runs every 30 seconds.
  checkClock(now = new Date()): void {
    if (this.loopActive) return;
    const time = `${two(now.getHours())}:${two(now.getMinutes())}`;
    for (const f of this.flows()) {
      if (f.enabled === false) continue;
      const trigger = (f.triggers ?? []).find((t) => t.type === "at_time");
      if (!trigger || trigger.time !== time) continue;
      const key = `${f.id}@${now.toDateString()} ${time}`;
      if (this.firedAtTime.has(key)) continue;
      this.firedAtTime.add(key);
      if (hasBlocks(f) && f.targets?.length) {
        this.start(f, [], "auto");
        return;
      }
    }
  }

  // ---- state ----

  private later(ms: number, fn: () => void) {
    this.timers.push(setTimeout(fn, ms));
  }

  private persist(): void {
    const run = this.store.get();
    if (!run) return;
    try {
      writeRaw(RUN_KEY, JSON.stringify({ ...run, log: run.log.slice(-LOG_STORED) }));
    } catch {
      // not kept
    }
  }

  private setRun(next: FlowRun): void {
    const prev = this.store.get();
    this.store.set(next);
    if (!prev || prev.status !== next.status || prev.targetIndex !== next.targetIndex || prev.log.length !== next.log.length)
      this.persist();
  }

  private patch(p: Partial<FlowRun>): void {
    const run = this.store.get();
    if (run) this.setRun({ ...run, ...p });
  }

  // "running", unless the run is held by a pause.
  private running(): RunStatus {
    return this.pauseFlag ? "paused" : "running";
  }

  private log(text: string, level: LogLevel, link?: LogLink): void {
    const run = this.store.get();
    if (!run) return;
    const entry: LogEntry = link ? { at: Date.now(), text, level, link } : { at: Date.now(), text, level };
    this.setRun({ ...run, log: [...run.log, entry].slice(-LOG_KEPT) });
  }

  // A timer that pause and stop end early.
  private delay = (ms: number): Promise<void> =>
    new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (this.cutWait === done) this.cutWait = null;
        resolve();
      };
      const timer = setTimeout(done, Math.max(0, ms));
      this.cutWait = done;
    });

  private async holdWhilePaused(): Promise<void> {
    while (this.pauseFlag && !this.stopFlag) await new Promise((r) => setTimeout(r, PAUSE_POLL_MS));
  }

  private async waitFor(seconds: number, label: string): Promise<void> {
    this.patch({
      status: this.pauseFlag ? "paused" : "waiting",
      nextResumeAt: Date.now() + seconds * 1000,
      progress: { label, done: 0, total: 1 },
    });
    await this.delay(seconds * 1000);
  }

  // ---- the run loop ----

  private async loop(): Promise<void> {
    if (this.loopActive) return;
    this.loopActive = true;
    this.stopFlag = false;
    try {
      for (;;) {
        const run = this.store.get();
        if (!run || this.stopFlag) break;
        if (run.targetIndex >= run.targets.length) {
          this.patch({ status: "done", progress: null, finishedAt: Date.now() });
          const flowId = run.flowId;
          this.later(AFTER_FLOW_MS, () => {
            if (this.loopActive) return;
            const next = this.flows().find(
              (f) => runnable(f) && f.triggers.some((t) => t.type === "after_flow" && t.flowId !== undefined && String(t.flowId) === String(flowId)),
            );
            if (next) this.start(next, [], "auto");
          });
          break;
        }
        const target = run.targets[run.targetIndex];
        this.patch({ status: this.running(), progress: null });
        this.log(`▶ ${target.title}`, "title");
        const walk: WalkContext = { target, path: resolveFolder(target, this.inputs.library()), flags: {} };
        let outcome: Outcome | { error: string };
        try {
          outcome = run.graph && (run.graph.nodes ?? []).length ? await this.walkGraph(run.graph, walk) : await this.walkBlocks(run.blocks ?? [], walk);
        } catch (e) {
          outcome = { error: errorMessage(e) };
        }
        if (outcome === "done") {
          this.markProcessed(target.title);
          this.log("  ✔ Series completed", "ok");
        } else if (outcome === "stop") {
          this.log("  ■ Flow stopped", "warn");
          this.patch({ status: "stopped", progress: null });
          break;
        } else if (typeof outcome === "object") {
          this.log(`  ✗ ${outcome.error}`, "error");
          this.inputs.toast(`Flow: ${outcome.error}`, "error");
          this.patch({ failures: (this.store.get()?.failures ?? 0) + 1 });
        }
        const cur = this.store.get();
        if (!cur) break;
        const pause = Math.max(0, num(cur.betweenSeriesWaitSec));
        if (pause > 0 && cur.targetIndex < cur.targets.length - 1 && !this.stopFlag) await this.waitFor(pause, `Next series in ${pause}s…`);
        if (this.stopFlag) break;
        const after = this.store.get();
        if (!after) break;
        this.patch({ targetIndex: after.targetIndex + 1, status: this.running(), nextResumeAt: 0, progress: null });
      }
    } finally {
      this.loopActive = false;
      this.persist();
    }
  }

  private markProcessed(title: string): void {
    const key = titleKey(title);
    const set = readProcessed();
    if (!set.includes(key)) set.push(key);
    try {
      writeRaw(PROCESSED_KEY, JSON.stringify(set));
    } catch {
      // not kept
    }
  }

  private env(walk: WalkContext): StepEnv {
    return {
      inputs: this.inputs,
      services: this.services,
      walk,
      processed: () => new Set(readProcessed()),
      progress: (p: ProgressReport | null) => this.patch({ progress: p }),
      note: (text, level, link) => this.log(`    ${text}`, level, link),
      setCancel: (fn) => {
        this.cancelHook = fn;
      },
      stopped: () => this.stopFlag,
      delay: this.delay,
    };
  }

  // Before a node or block: the stop check, then hold while paused.
  private async checkpoint(): Promise<boolean> {
    if (this.stopFlag) return false;
    await this.holdWhilePaused();
    return !this.stopFlag;
  }

  private async action(type: string, params: Params, env: StepEnv): Promise<void> {
    this.cancelHook = null;
    const result = await runAction(type, params, env);
    this.log(`  ✓ ${blockLabel(type)}${result ? ` — ${result}` : ""}`, "ok");
  }

  private async waitStep(params: Params): Promise<void> {
    const s = Math.max(0, num(params.seconds));
    await this.waitFor(s, `Waiting ${s}s…`);
    this.patch({ status: this.running(), nextResumeAt: 0, progress: null });
    this.log(`  ✓ Wait ${s}s`, "ok");
  }

  private async walkGraph(graph: FlowGraph, walk: WalkContext): Promise<Outcome> {
    const nodes = new Map(graph.nodes.map((n) => [n.id, n]));
    const edges = graph.edges ?? [];
    const out = (id: string, handle: string) => edges.find((e) => e.source === id && (e.sourceHandle ?? null) === handle)?.target;
    const next = (id: string) => edges.find((e) => e.source === id)?.target;
    const loops = new Map<string, { count: number; started: boolean }>();
    const env = this.env(walk);
    let cur: string | undefined = "start";
    for (let visits = 0; visits < MAX_VISITS; visits++) {
      if (!(await this.checkpoint())) return "stop";
      const node = cur === undefined ? undefined : nodes.get(cur);
      if (!node) return "done";
      const type = node.data?.blockType ?? "";
      const params = node.data?.params ?? {};
      const group = blockInfo(type)?.group ?? node.data?.group;
      if (type === "start") cur = next(node.id);
      else if (group === "condition") {
        const ok = await evalTest(type, params, env);
        this.log(`  ${ok ? "✓" : "◦"} ${blockLabel(type)} → ${ok}`, ok ? "ok" : "warn");
        cur = out(node.id, ok ? "true" : "false");
      } else if (type === "stop") {
        this.log("  ■ Stop flow", "warn");
        return "stop";
      } else if (type === "wait") {
        await this.waitStep(params);
        cur = next(node.id);
      } else if (type === "repeat") {
        const n = Math.min(MAX_REPEAT, Math.max(0, Math.floor(num(params.times))));
        const st = loops.get(node.id) ?? { count: 0, started: false };
        loops.set(node.id, st);
        if (st.count < n) {
          st.count += 1;
          this.log(`  ↻ Repeat ${st.count}/${n}`, "info");
          cur = out(node.id, "loop");
        } else {
          st.count = 0;
          cur = out(node.id, "done");
        }
      } else if (type === "repeat_until") {
        const st = loops.get(node.id) ?? { count: 0, started: false };
        loops.set(node.id, st);
        if (!st.started) {
          st.started = true;
          cur = out(node.id, "loop");
        } else {
          st.count += 1;
          const test = typeof params.test === "string" && params.test ? params.test : "download_ok";
          const met = await evalTest(test, params, env);
          if (met || st.count >= MAX_REPEAT) {
            const count = st.count;
            loops.delete(node.id);
            this.log(`  ↻ Repeat-until: ${met ? "condition met" : "safety limit"} (${count})`, met ? "ok" : "warn");
            cur = out(node.id, "done");
          } else cur = out(node.id, "loop");
        }
      } else if (group === "control") cur = next(node.id);
      else {
        await this.action(type, params, env);
        cur = next(node.id);
      }
    }
    return "done";
  }

  private async walkBlocks(blocks: Block[], walk: WalkContext): Promise<Outcome> {
    const env = this.env(walk);
    const TESTS = ["folder_exists", "count_gt", "size_gt", "download_ok", "already_processed"];
    const walkList = async (list: Block[]): Promise<Outcome> => {
      for (const b of list) {
        if (!(await this.checkpoint())) return "stop";
        const params = b.params ?? {};
        const label = blockLabel(b.type);
        if (b.group === "condition" || TESTS.includes(b.type)) {
          const ok = await evalTest(b.type, params, env);
          if (!ok) {
            const stop = params.onFail === "stop";
            this.log(`  ✗ ${label} — not met → ${stop ? "stop flow" : "skip series"}`, "warn");
            return stop ? "stop" : "skip";
          }
          this.log(`  ✓ ${label}`, "ok");
        } else if (b.type === "wait") await this.waitStep(params);
        else if (b.type === "stop") {
          this.log("  ■ Stop flow", "warn");
          return "stop";
        } else if (b.type === "repeat") {
          const n = Math.min(MAX_REPEAT, Math.max(0, Math.floor(num(params.times))));
          for (let i = 1; i <= n; i++) {
            this.log(`  ↻ Repeat ${i}/${n}`, "info");
            const r = await walkList(b.children ?? []);
            if (r !== "done") return r;
          }
        } else if (b.type === "repeat_until") {
          let met = false;
          for (let i = 1; i <= MAX_REPEAT; i++) {
            const r = await walkList(b.children ?? []);
            if (r !== "done") return r;
            const test = typeof params.test === "string" && params.test ? params.test : "download_ok";
            if (await evalTest(test, params, env)) {
              this.log(`  ↻ Repeat-until: condition met (${i})`, "ok");
              met = true;
              break;
            }
          }
          if (!met) this.log("  ↻ Repeat-until: safety limit", "warn");
        } else if (b.group === "control") continue;
        else await this.action(b.type, params, env);
      }
      return "done";
    };
    return walkList(blocks);
  }
}
