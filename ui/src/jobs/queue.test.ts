import { describe, expect, it, vi } from "vitest";
import { createKeepAwake } from "./keepAwake";
import { createJobQueue, type JobSnapshot } from "./queue";

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function setup(enabled = true) {
  let on = enabled;
  const sent: boolean[] = [];
  const ka = createKeepAwake({ send: (v) => sent.push(v), enabled: { get: () => on, set: (v) => (on = v) } });
  const q = createJobQueue(ka, () => 1000);
  const snaps: JobSnapshot[][] = [];
  q.state.subscribe(() => snaps.push(q.state.get()));
  return { q, ka, sent, snaps };
}

describe("job queue", () => {
  it("runs one job at a time in order and continues after a failure", async () => {
    const { q } = setup();
    const log: string[] = [];
    const a = deferred<string>();
    const p1 = q.enqueueJob("organize", "Organize · A", () => (log.push("a"), a.promise));
    const p2 = q.enqueueJob("dedup_delete", "Deleting duplicate pages", async () => {
      log.push("b");
      throw "disk full";
    });
    const p3 = q.enqueueJob("page_edit", "Saving page edits", async () => (log.push("c"), "ok"));
    await tick();
    expect(log).toEqual(["a"]);
    expect(q.snapshot().map((j) => j.running)).toEqual([true, false, false]);
    a.resolve("done");
    expect(await p1).toBe("done");
    await expect(p2).rejects.toBe("disk full");
    expect(await p3).toBe("ok");
    expect(log).toEqual(["a", "b", "c"]);
    expect(q.hasJobs()).toBe(false);
  });

  it("stopping a tool cancels its waiting jobs without running them", async () => {
    const { q } = setup();
    const stop = vi.fn();
    q.registerJobStop("optimize", stop);
    const org = deferred();
    const runs: string[] = [];
    const waits: string[] = [];
    const cancelled = { cancelled: true, files: 0 };
    q.enqueueJob("organize", "Organize · A", () => org.promise);
    const o1 = q.enqueueJob<unknown>("optimize", "Optimize · B", async () => runs.push("b"), {
      onWait: (l) => waits.push(l),
      onCancelled: () => cancelled,
    });
    const o2 = q.enqueueJob<unknown>("optimize", "Optimize · C", async () => runs.push("c"), {
      onWait: (l) => waits.push(l),
      onCancelled: () => cancelled,
    });
    expect(waits).toEqual(["Organize · A", "Organize · A"]);
    expect(q.snapshot().map((j) => j.canCancel)).toEqual([false, true, true]);
    q.cancelQueuedOfKind("optimize");
    org.resolve(null);
    expect(await o1).toBe(cancelled);
    expect(await o2).toBe(cancelled);
    expect(runs).toEqual([]);
    expect(stop).not.toHaveBeenCalled();
    // a job enqueued after the stop runs normally
    await q.enqueueJob<unknown>("optimize", "Optimize · D", async () => runs.push("d"), { onCancelled: () => cancelled });
    expect(runs).toEqual(["d"]);
  });

  it("removes a waiting job at once and calls the stop handler for a running one", async () => {
    const { q } = setup();
    const stop = vi.fn();
    q.registerJobStop("dedup", stop);
    const first = deferred();
    q.enqueueJob("dedup", "Duplicate scan · A", () => first.promise, { onCancelled: () => "x" });
    const waiting = q.enqueueJob("dedup", "Duplicate scan · B", async () => "ran", { onCancelled: () => "skipped" });
    const [run, wait] = q.snapshot();
    q.stopJob(wait.id);
    expect(q.snapshot().map((j) => j.label)).toEqual(["Duplicate scan · A"]);
    await tick();
    q.stopJob(run.id);
    expect(stop).toHaveBeenCalledTimes(1);
    first.resolve("a");
    expect(await waiting).toBe("skipped");
  });

  it("publishes each change as a new list, with the keep-awake state beside it", async () => {
    const { q, ka, snaps } = setup();
    const a = deferred();
    const p = q.enqueueJob("organize", "Organize · A", () => a.promise);
    expect(ka.active.get()).toBe(true);
    await tick();
    a.resolve(null);
    await p;
    expect(snaps.map((s) => s.map((j) => j.running))).toEqual([[false], [true], []]);
    expect(new Set(snaps).size).toBe(snaps.length);
    expect(ka.active.get()).toBe(false);
  });

  it("a page edit can be neither stopped nor removed", async () => {
    const { q } = setup();
    const first = deferred();
    q.enqueueJob("organize", "Organize · A", () => first.promise);
    const edit = q.enqueueJob("page_edit", "Saving page edits", async () => "saved");
    const snap = q.snapshot();
    expect(snap[1].canCancel).toBe(false);
    q.cancelQueuedOfKind("page_edit");
    q.stopJob(snap[1].id);
    expect(q.snapshot()).toHaveLength(2);
    first.resolve(null);
    expect(await edit).toBe("saved");
  });

  it("calls drain callbacks once the queue empties, or at once when empty", async () => {
    const { q } = setup();
    const now = vi.fn();
    q.whenJobsDrained(now);
    expect(now).toHaveBeenCalledTimes(1);
    const d = deferred();
    const p = q.enqueueJob("organize", "Organize · A", () => d.promise);
    q.enqueueJob("organize", "Organize · B", async () => null);
    const later = vi.fn();
    const dropped = vi.fn();
    q.whenJobsDrained(later);
    q.whenJobsDrained(dropped)();
    d.resolve(null);
    await p;
    expect(later).not.toHaveBeenCalled();
    await tick();
    await tick();
    expect(later).toHaveBeenCalledTimes(1);
    expect(dropped).not.toHaveBeenCalled();
  });
});

describe("keep-awake policy", () => {
  it("asks only on change and follows its setting", async () => {
    const { q, ka, sent } = setup();
    const a = deferred();
    const p = q.enqueueJob("organize", "Organize · A", () => a.promise);
    q.enqueueJob("organize", "Organize · B", async () => null);
    ka.setReason("downloads", true);
    await tick();
    expect(sent).toEqual([true]);
    a.resolve(null);
    await p;
    await tick();
    ka.setReason("downloads", false);
    expect(sent).toEqual([true, false]);
  });

  it("never asks with the setting off, and asks at once when it is turned on", async () => {
    const { q, ka, sent } = setup(false);
    const a = deferred();
    q.enqueueJob("organize", "Organize · A", () => a.promise);
    ka.setReason("translate", true);
    await tick();
    expect(sent).toEqual([]);
    ka.setEnabled(true);
    expect(sent).toEqual([true]);
    ka.setEnabled(false);
    expect(sent).toEqual([true, false]);
    a.resolve(null);
  });
});
