import { beforeEach, describe, expect, it } from "vitest";
import { seriesRecord } from "../model/series";
import type { RemoteTaskReq, TaskStatus } from "../model/wire";
import { createRemoteJobs, type CatalogEntry, type JobDeps } from "./jobs";
import type { RemoteJob } from "./logic";
import { phoneSeams } from "./index";

const settle = () => new Promise((r) => setTimeout(r, 0));
const task = (p: Partial<RemoteTaskReq>): RemoteTaskReq => ({ id: "t", kind: "organize", series: "", title: "", params: {}, at: 0, ...p });

function setup(o: { catalog?: CatalogEntry[]; pending?: RemoteJob[]; now?: number } = {}) {
  const queue: RemoteTaskReq[] = [];
  const published: TaskStatus[][] = [];
  let stored: RemoteJob[] = o.pending ?? [];
  const calls: [string, unknown][] = [];
  const activity: string[][] = [];
  let now = o.now ?? 1_000_000;
  const release: Record<string, () => void> = {};
  const hold = (name: string) => new Promise<void>((r) => (release[name] = r));
  // No Optimize screen settings: a remote optimize takes the bridge's own defaults.
  const seams = {
    ...phoneSeams,
    savedFlows: () => [] as { id: string; name?: string; targets?: unknown[] }[],
    flowRunner: null as typeof phoneSeams.flowRunner,
    optimizerSettings: () => null,
  };
  const deps: JobDeps = {
    takeTasks: async () => queue.splice(0),
    setTasks: (items) => void published.push(items),
    entries: () => [
      seriesRecord({ id: "alpha", title: "Alpha", path: "/lib/Alpha" }),
      seriesRecord({ id: "beta", title: "Beta Blue", path: "/lib/Beta" }),
    ],
    roots: () => ["/lib"],
    catalog: () => o.catalog ?? [],
    organizeDefaults: () => ({ format: "cbz", nameTemplate: "{series} v{n}" }),
    tools: {
      organizeByPlan: async (a) => (calls.push(["plan", a]), [{}, {}]),
      organizeSeries: async (a, p) => {
        calls.push(["series", a]);
        p({ done: 0, total: 0, label: "Waiting for Covers to finish…", waiting: true });
        p({ done: 1, total: 2, label: "Volume 1" });
        return [{}];
      },
      optimizeImages: async (a) => {
        calls.push(["optimize", a]);
        throw new Error("Optimize is not available in this version of Varnel yet.");
      },
      cancelOptimize: () => calls.push(["cancel optimize", null]),
      scanSeriesDuplicates: async (a) => {
        calls.push(["dedup", a]);
        await hold("dedup");
        return {
          groups: [{ id: 1, kind: "exact", chapters: 1, pages: [{ chapter_index: 0, chapter_label: "", chapter_path: "/lib/Alpha/c1", entry: "1.jpg", name: "1.jpg", thumb: "", in_archive: false, deletable: true }] }],
          scanned_pages: 4,
          chapters: 1,
          cancelled: false,
        };
      },
      cancelDedup: () => calls.push(["cancel dedup", null]),
      deleteDuplicatePages: async (sel) => (calls.push(["delete", sel]), { deleted: sel.length, repacked_archives: 0, skipped: 0, warnings: [] }),
    },
    seams,
    logActivity: (k, t, d) => void activity.push([k, t, d]),
    pending: { get: () => stored, set: (j) => void (stored = j) },
    now: () => now,
    locale: "en-GB",
  };
  const jobs = createRemoteJobs(deps);
  const last = () => published.at(-1) ?? [];
  const status = (id: string) => last().find((s) => s.id === id);
  return {
    jobs,
    calls,
    activity,
    seams,
    release,
    published,
    last,
    status,
    stored: () => stored,
    send: async (...t: RemoteTaskReq[]) => {
      queue.push(...t);
      await jobs.intake();
      for (let i = 0; i < 5; i++) await settle();
    },
    tick: (ms: number) => (now += ms),
  };
}

beforeEach(() => localStorage.clear());

describe("remote jobs", () => {
  it("runs one job at a time in order, with progress, messages and activity entries", async () => {
    const t = setup();
    await t.send(
      task({ id: "1", kind: "dedup", series: "alpha" }),
      task({ id: "2", kind: "organize", title: "beta blue", params: { perVolume: 0 } }),
      task({ id: "3", kind: "optimize", series: "alpha", params: { quality: 60 } }),
      task({ id: "4", kind: "zoom", series: "alpha" }),
      task({ id: "5", kind: "organize", series: "nobody", title: "Nobody" }),
    );
    expect(t.status("1")).toMatchObject({ status: "active", message: "Starting…", title: "Alpha" });
    expect(t.status("2")).toMatchObject({ status: "queued", message: "Queued", title: "beta blue" });
    expect(t.status("5")).toMatchObject({ status: "error", message: "Series not found on your PC", title: "Nobody" });
    expect(t.calls.map(([c]) => c)).toEqual(["dedup"]);
    t.release.dedup();
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(t.calls.map(([c]) => c)).toEqual(["dedup", "series", "optimize"]);
    expect(t.calls[0][1]).toEqual({ path: "/lib/Alpha", exact: true, similar: true, threshold: 5 });
    expect(t.calls[1][1]).toEqual({ path: "/lib/Beta", perVolume: 8, format: "cbz", nameTemplate: "{series} v{n}" });
    expect(t.calls[2][1]).toMatchObject({ format: "webp", quality: 60, maxWidth: 0, threads: 0, grayscale: false, only: null });
    expect(t.status("1")).toMatchObject({ status: "done", progress: 1, message: "1 duplicate group found" });
    expect((t.status("1")!.result as { scanned_pages: number }).scanned_pages).toBe(4);
    expect(t.status("2")).toMatchObject({ status: "done", message: "1 volume organized" });
    expect(t.status("3")).toMatchObject({ status: "error", message: "Optimize is not available in this version of Varnel yet." });
    expect(t.status("4")).toMatchObject({ status: "error", message: "Unknown job" });
    // the waiting notice and a counted report reached the phone
    const messages2 = t.published.map((p) => p.find((s) => s.id === "2")?.message);
    expect(messages2).toContain("Waiting for Covers to finish…");
    expect(messages2).toContain("Volume 1 · 1/2");
    // organize's own client logs its entry; the runner adds none twice
    expect(t.activity).toEqual([["dedup", "Alpha", "1 duplicate group found"]]);
  });

  it("skips a task id it has seen, even after it finished", async () => {
    const t = setup();
    await t.send(task({ id: "1", series: "alpha" }));
    await t.send(task({ id: "1", series: "beta" }), task({ kind: "organize", id: "" }));
    expect(t.calls.filter(([c]) => c === "series")).toHaveLength(1);
    expect(t.last().map((s) => s.id)).toEqual(["1"]);
  });

  it("organizes by the catalog's plan when it has one", async () => {
    const plan = [{ n: 1, chapters: [1, 2] }];
    const t = setup({ catalog: [{ id: 42, title: "Alpha", volumePlan: plan }] });
    await t.send(task({ id: "1", series: "42", title: "Alpha" }), task({ id: "2", series: "alpha", params: { perVolume: 3 } }));
    await settle();
    expect(t.calls).toEqual([
      ["plan", { path: "/lib/Alpha", plan, format: "cbz", nameTemplate: "{series} v{n}" }],
      ["plan", { path: "/lib/Alpha", plan, format: "cbz", nameTemplate: "{series} v{n}" }],
    ]);
    expect(t.status("1")!.message).toBe("2 volumes organized");
  });

  it("schedules by runAt, starts when the time comes, and cancels a waiting job by control", async () => {
    const t = setup({ now: Date.UTC(2026, 11, 15, 9, 0) });
    const at = Date.UTC(2026, 11, 15, 9, 10);
    await t.send(task({ id: "s", series: "alpha", params: { runAt: at } }), task({ id: "c", kind: "dedup", series: "beta", params: { runAt: at + 60_000 } }));
    expect(t.status("s")).toMatchObject({ status: "scheduled", run_at: at });
    expect(t.status("s")!.message).toMatch(/^Scheduled · Tue \d\d:\d\d$/);
    expect(t.stored().map((j) => j.id)).toEqual(["s", "c"]);
    t.jobs.cancel("c");
    expect(t.status("c")).toMatchObject({ status: "cancelled", message: "Cancelled" });
    t.tick(9 * 60_000);
    t.jobs.run();
    expect(t.calls).toEqual([]);
    t.tick(60_000);
    t.jobs.run();
    await settle();
    expect(t.calls.map(([c]) => c)).toEqual(["series"]);
    expect(t.stored()).toEqual([]);
  });

  it("a cancel reaches an active scan through its hook, but not an active organize", async () => {
    const t = setup();
    await t.send(task({ id: "d", kind: "dedup", series: "alpha" }));
    t.jobs.cancel("d");
    expect(t.calls.at(-1)).toEqual(["cancel dedup", null]);
    expect(t.jobs.jobs()[0].message).toBe("Cancelling…");
    t.release.dedup();
    await settle();
    const slow = setup();
    slow.seams.savedFlows = () => [];
    await slow.send(task({ id: "o", series: "alpha" }));
    slow.jobs.cancel("o");
    expect(slow.calls.some(([c]) => String(c).startsWith("cancel"))).toBe(false);
  });

  it("brings queued jobs back after a restart, and not twice", async () => {
    const first = setup();
    await first.send(task({ id: "a", series: "alpha", params: { runAt: Date.now() * 2 } }));
    const kept = first.stored();
    expect(kept).toHaveLength(1);
    const second = setup({ pending: kept });
    await second.send(task({ id: "a", series: "beta" }));
    expect(second.jobs.jobs().map((j) => [j.id, j.path, j.status])).toEqual([["a", "/lib/Alpha", "scheduled"]]);
  });

  it("deletes only pages of a finished scan of this desktop", async () => {
    const t = setup();
    await t.send(task({ id: "early", kind: "dedup_delete", params: { selections: [{ chapterPath: "/lib/Alpha/c1", entry: "1.jpg" }] } }));
    await t.send(task({ id: "scan", kind: "dedup", series: "alpha" }));
    t.release.dedup();
    for (let i = 0; i < 10; i++) await settle();
    expect(t.status("early")).toMatchObject({ status: "error", message: "Those pages aren't from a duplicate scan on this PC." });
    await t.send(
      task({ id: "bad", kind: "dedup_delete", params: { selections: [{ chapterPath: "/home/me/Documents", entry: "thesis.pdf", inArchive: false }] } }),
      task({ id: "good", kind: "dedup_delete", title: "Alpha", params: { selections: [{ chapterPath: "/lib/Alpha/c1", entry: "1.jpg" }] } }),
    );
    for (let i = 0; i < 10; i++) await settle();
    expect(t.status("bad")).toMatchObject({ status: "error", message: "Those pages aren't from a duplicate scan on this PC." });
    expect(t.status("good")).toMatchObject({ status: "done", message: "1 duplicate page deleted" });
    expect(t.calls.filter(([c]) => c === "delete")).toEqual([["delete", [{ chapterPath: "/lib/Alpha/c1", entry: "1.jpg", inArchive: false }]]]);
  });

  it("flow: the runner when it exists, else the flow is gone", async () => {
    const t = setup();
    await t.send(task({ id: "f0", kind: "flow", params: { flowId: "x" } }));
    expect(t.status("f0")).toMatchObject({ status: "error", message: "That flow no longer exists on your PC" });
    const started: unknown[] = [];
    let busy = false;
    t.seams.flowRunner = { busy: () => busy, start: (f, targets, mode) => void started.push([f.id, targets, mode]) };
    t.seams.savedFlows = () => [
      { id: "x", name: "Tidy", targets: [{ title: "A", id: null, path: "/lib/A" }, { title: "B", id: null, path: "/lib/B" }] },
      { id: "e", name: "", targets: [] },
    ];
    await t.send(task({ id: "f1", kind: "flow", params: { flowId: "x" } }));
    await t.send(task({ id: "f2", kind: "flow", series: "alpha", params: { flowId: "x" } }));
    await t.send(task({ id: "f3", kind: "flow", params: { flowId: "e" } }));
    busy = true;
    await t.send(task({ id: "f4", kind: "flow", params: { flowId: "x" } }));
    expect(["f1", "f2", "f3", "f4"].map((id) => t.status(id)!.message)).toEqual([
      "Flow “Tidy” started on 2 series",
      "Flow “Tidy” started on 1 series",
      "The flow has no series — add some on your PC or pick one",
      "Another flow is already running",
    ]);
    expect(started[1]).toEqual(["x", [{ title: "Alpha", id: null, path: "/lib/Alpha" }], "manual"]);
    expect((started[0] as unknown[])[2]).toBe("auto");
    expect(t.activity.filter(([k]) => k === "flow").map(([, n]) => n)).toEqual(["Tidy", "Tidy"]);
  });

  it("source links: found, not found, not installed", async () => {
    const t = setup({ catalog: [{ id: 9, title: "Alpha" }] });
    t.seams.sourceServer = {
      linkSources: async () => [],
      sources: async () => [{ id: "7", base_url: "https://src.example/" }],
      findOnSource: async (_id, s) => (s.title === "Alpha" ? { url: "/manga/1" } : null),
    };
    await t.send(
      task({ id: "l1", kind: "source_link", series: "9", params: { sourceId: 7 } }),
      task({ id: "l2", kind: "source_link", series: "x", title: "Zeta", params: { sourceId: "7" } }),
      task({ id: "l3", kind: "source_link", series: "9", params: { sourceId: "8" } }),
    );
    expect(t.status("l1")).toMatchObject({ status: "done", message: "", result: { url: "https://src.example/manga/1" } });
    expect(t.status("l2")).toMatchObject({ status: "error", message: "Not found on this source" });
    expect(t.status("l3")).toMatchObject({ status: "error", message: "Source not installed" });
  });
});


