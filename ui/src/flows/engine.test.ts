import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadItem, DownloadQueue, FlowInputs, FlowServices, LibrarySeries, SourcesClient } from "./actions";
import { FlowEngine, PROCESSED_KEY, RUN_KEY, type FlowRun } from "./engine";
import { startNode, type Flow, type FlowEdge, type FlowNode, type FlowTarget } from "./records";

type Step = [id: string, type: string, params?: Record<string, unknown>];
type Wire = [source: string, target: string, handle?: string];

function node([id, type, params = {}]: Step): FlowNode {
  const group = ["folder_exists", "download_ok", "count_gt", "size_gt", "space_lt", "already_processed"].includes(type)
    ? "condition"
    : ["wait", "repeat", "repeat_until", "stop"].includes(type)
      ? "control"
      : "action";
  return { id, type: "flowNode", position: { x: 0, y: 0 }, data: { blockType: type, group, params } };
}

function flow(steps: Step[], wires: Wire[], extra: Partial<Flow> = {}): Flow {
  const edges: FlowEdge[] = wires.map(([source, target, handle], i) => ({ id: `e${i}`, source, target, sourceHandle: handle ?? null }));
  return {
    id: "f1",
    name: "Test flow",
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: { nodes: [startNode(), ...steps.map(node)], edges },
    targets: [{ title: "Alpha", catalogId: null, path: "" }],
    betweenSeriesWaitSec: 0,
    ...extra,
  };
}

// A chain of steps from Start, each wired to the next.
const chain = (steps: Step[], extra: Partial<Flow> = {}) =>
  flow(steps, steps.map((s, i) => [i === 0 ? "start" : steps[i - 1][0], s[0]] as Wire), extra);

interface Harness {
  engine: FlowEngine;
  toasts: string[];
  calls: string[];
  library: LibrarySeries[];
  queue: { items: DownloadItem[]; enqueued: number };
  services: FlowServices;
}

let live: FlowEngine[] = [];

function harness(
  opts: { flows?: Flow[]; library?: LibrarySeries[]; catalog?: FlowInputs["catalog"]; services?: Partial<FlowServices>; onEnqueue?: (h: Harness) => void } = {},
): Harness {
  const toasts: string[] = [];
  const calls: string[] = [];
  const library = opts.library ?? [{ title: "Alpha", path: "/lib/Alpha", catalogId: null }];
  const queue = { items: [] as DownloadItem[], enqueued: 0 };
  const h = {} as Harness;
  const dq: DownloadQueue = {
    get items() {
      return queue.items;
    },
    enqueue: () => {
      queue.enqueued += 1;
      const id = `d${queue.enqueued}`;
      queue.items = [...queue.items, { id, status: "queued" }];
      opts.onEnqueue?.(h);
      return id;
    },
  };
  const client: SourcesClient = {
    sources: async () => [{ id: 1 }, { id: 2 }],
    search: async (sourceId) => (sourceId === "2" ? [{ id: "m9", title: "Alpha" }] : []),
  };
  const inputs: FlowInputs = {
    downloadQueue: () => dq,
    suwayomi: () => client,
    catalog: opts.catalog ?? (() => [{ id: "c1", title: "Alpha" }, { id: "c2", title: "Beta" }]),
    library: () => library,
    preferredSources: () => [],
    orgFormat: () => "cbz",
    orgNameTemplate: () => "",
    downloadRoot: () => "/lib",
    toast: (m) => toasts.push(m),
  };
  const services: FlowServices = {
    rename: async (p, n) => {
      calls.push(`rename ${p} ${n}`);
      return p.replace(/[^/]+$/, n);
    },
    move: async (p, d) => {
      calls.push(`move ${p} ${d}`);
      return `${d}/${p.split("/").pop()}`;
    },
    copy: async (p, d) => {
      calls.push(`copy ${p} ${d}`);
      return `${d}/${p.split("/").pop()}`;
    },
    freeSpace: async () => 0,
    writeMetadata: async (p) => {
      calls.push(`metadata ${p}`);
    },
    chapterCount: async () => 3,
    libraryBytes: async () => 0,
    organizeSeries: async (a) => {
      calls.push(`organize ${a.path}`);
      return [{ n: "01", range: "", chapters: 1, file: "v1" }];
    },
    organizeByPlan: async () => [],
    optimize: async () => ({}),
    cancelOptimize: () => calls.push("cancel optimize"),
    scanDuplicates: async () => null,
    cancelDedup: () => calls.push("cancel dedup"),
    deleteDuplicates: async () => null,
    profiles: () => [],
    cancelDownload: () => calls.push("cancel download"),
    ...opts.services,
  };
  const flows = opts.flows ?? [];
  const engine = new FlowEngine(inputs, services, { flows: () => flows });
  live.push(engine);
  Object.assign(h, { engine, toasts, calls, library, queue, services });
  return h;
}

const texts = (run: FlowRun | null) => (run?.log ?? []).map((l) => l.text);
const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 5, 10, 0, 0));
});
afterEach(() => {
  for (const e of live) e.dispose();
  live = [];
  vi.useRealTimers();
});

describe("starting a run", () => {
  it("refuses a flow without blocks, without series, and while a run loop is active", async () => {
    const h = harness();
    expect(h.engine.start(flow([], []))).toBe(false);
    const waits = chain([["w", "wait", { seconds: 60 }]], { targets: [] });
    expect(h.engine.start(waits)).toBe(false);
    expect(h.engine.start(waits, [{ title: "Alpha", catalogId: null, path: "" }])).toBe(true);
    await tick(10);
    expect(h.engine.run?.status).toBe("waiting");
    expect(h.engine.start(waits, [{ title: "Beta", catalogId: null, path: "" }])).toBe(false);
    expect(h.toasts).toEqual(["The flow has no blocks.", "Pick at least one series.", "A flow is already running."]);
    expect(h.engine.run?.targets[0].title).toBe("Alpha");
  });

  it("keeps only the first maxTargets series", async () => {
    const h = harness();
    const targets: FlowTarget[] = Array.from({ length: 8 }, (_, i) => ({ title: `S${i}`, catalogId: null, path: "" }));
    h.engine.start(chain([["w", "wait", { seconds: 0 }]], { targets, maxTargets: 5 }));
    await tick(100);
    expect(h.engine.run?.targets.length).toBe(5);
    expect(h.engine.run?.status).toBe("done");
  });
});

describe("walking the graph", () => {
  it("repeats 3 times through its loop body, then follows done", async () => {
    const h = harness();
    const f = flow(
      [["r", "repeat", { times: 3 }], ["m", "metadata"], ["c", "create_cbz"]],
      [["start", "r"], ["r", "m", "loop"], ["m", "r"], ["r", "c", "done"]],
    );
    h.engine.start(f);
    await tick(100);
    const log = texts(h.engine.run);
    expect(log.filter((t) => t.includes("Repeat"))).toEqual(["  ↻ Repeat 1/3", "  ↻ Repeat 2/3", "  ↻ Repeat 3/3"]);
    expect(h.calls).toEqual(["metadata /lib/Alpha", "metadata /lib/Alpha", "metadata /lib/Alpha", "organize /lib/Alpha"]);
    expect(log).toContain("  ✓ Create CBZ — 1 CBZ created");
    expect(log.at(-1)).toBe("  ✔ Series completed");
  });

  it("ends repeat-until at its safety limit of 1000 rounds", async () => {
    const h = harness();
    const f = flow(
      [["u", "repeat_until", { test: "download_ok" }], ["m", "metadata"]],
      [["start", "u"], ["u", "m", "loop"], ["m", "u"]],
    );
    h.engine.start(f);
    await tick(100);
    expect(h.calls.length).toBe(1000);
    const log = texts(h.engine.run);
    expect(log).toContain("  ↻ Repeat-until: safety limit (1000)");
    expect(h.engine.run?.log.find((l) => l.text.includes("safety"))?.level).toBe("warn");
    expect(log.at(-1)).toBe("  ✔ Series completed");
  });

  it("stops a self-loop after 20,000 visits and counts the series as completed", async () => {
    const h = harness();
    h.engine.start(flow([["m", "metadata"]], [["start", "m"], ["m", "m"]]));
    await tick(100);
    expect(h.calls.length).toBe(19_999);
    expect(texts(h.engine.run).at(-1)).toBe("  ✔ Series completed");
    expect(h.engine.run?.log.length).toBe(200);
    expect(JSON.parse(localStorage.getItem(PROCESSED_KEY) ?? "[]")).toEqual(["alpha"]);
    expect(JSON.parse(localStorage.getItem(RUN_KEY) ?? "{}").log.length).toBe(60);
  });

  it("branches on a condition and logs the result", async () => {
    const h = harness();
    const f = flow(
      [["c", "count_gt", { value: 5 }], ["yes", "metadata"], ["no", "create_cbz"]],
      [["start", "c"], ["c", "yes", "true"], ["c", "no", "false"]],
    );
    h.engine.start(f);
    await tick(100);
    expect(texts(h.engine.run)).toContain("  ◦ Chapters > X → false");
    expect(h.calls).toEqual(["organize /lib/Alpha"]);
  });
});

describe("the duplicate step", () => {
  const page = (entry: string) => ({
    chapter_index: 0,
    chapter_label: "Ch 1",
    chapter_path: "/lib/Alpha/Ch 1",
    entry,
    name: entry,
    thumb: "",
    in_archive: false,
    deletable: true,
  });
  const report = {
    groups: [
      { id: 0, kind: "similar" as const, chapters: 1, pages: [page("a.jpg"), page("b.jpg"), page("c.jpg")] },
      { id: 1, kind: "exact" as const, chapters: 1, pages: [page("d.jpg"), page("e.jpg")] },
    ],
    scanned_pages: 5,
    chapters: 1,
    cancelled: false,
  };

  it("deletes only exact copies, those inside a similar group too, lists similar groups for review and offers Undo", async () => {
    const deleted: string[] = [];
    const scans: unknown[] = [];
    // The similar scan folds the copy b.jpg of a.jpg into its similar group.
    const exactOnly = { ...report, groups: [report.groups[1], { id: 2, kind: "exact" as const, chapters: 1, pages: [page("a.jpg"), page("b.jpg")] }] };
    const h = harness({
      services: {
        scanDuplicates: async (a) => (scans.push(a), (a as { similar: boolean }).similar ? report : exactOnly),
        deleteDuplicates: async (sel) => {
          deleted.push(...sel.map((s) => s.entry));
          return { deleted: sel.length, repacked_archives: 0, skipped: 0, warnings: [], undoId: "17" };
        },
      },
    });
    h.engine.start(chain([["d", "dedup", { del: true, exact: true, similar: true, threshold: 5 }]]));
    await tick(100);
    expect(scans).toMatchObject([{ similar: true }, { exact: true, similar: false }]);
    expect(deleted).toEqual(["e.jpg", "b.jpg"]);
    const log = h.engine.run?.log ?? [];
    expect(log.find((l) => l.link?.kind === "view")?.text).toContain("1 similar group(s) left for review");
    expect(log.find((l) => l.link?.kind === "undo")?.link).toMatchObject({ undoId: "17" });
    expect(texts(h.engine.run)).toContain("  ✓ Remove / find duplicates — 2 exact copy page(s) deleted");
  });

  it("names a damaged chapter in the log", async () => {
    const h = harness({ services: { scanDuplicates: async () => ({ ...report, groups: [], damaged: ["Ch 2.cbz: no readable ZIP directory; no page could be read"] }) } });
    h.engine.start(chain([["d", "dedup", { del: true }]]));
    await tick(100);
    expect(texts(h.engine.run).join("\n")).toContain("Damaged chapter, its unreadable pages were not compared: Ch 2.cbz: no readable ZIP directory");
  });

  it("deletes nothing when every group is only similar", async () => {
    const deleted: string[] = [];
    const h = harness({
      services: {
        scanDuplicates: async (a) => ((a as { similar: boolean }).similar ? { ...report, groups: [report.groups[0]] } : { ...report, groups: [] }),
        deleteDuplicates: async (sel) => {
          deleted.push(...sel.map((s) => s.entry));
          return null;
        },
      },
    });
    h.engine.start(chain([["d", "dedup", { del: true }]]));
    await tick(100);
    expect(deleted).toEqual([]);
    expect(texts(h.engine.run)).toContain("  ✓ Remove / find duplicates — no exact copies");
  });
});

describe("pause, resume and stop", () => {
  it("cut waits short, hold before the next node and stop at once", async () => {
    const h = harness();
    const f = chain([["w1", "wait", { seconds: 300 }], ["m", "metadata"], ["w2", "wait", { seconds: 300 }], ["c", "create_cbz"]]);
    h.engine.start(f);
    await tick(10);
    expect(h.engine.run?.status).toBe("waiting");
    expect(h.engine.run?.progress?.label).toBe("Waiting 300s…");
    expect(h.engine.busy).toBe(true);

    h.engine.pause();
    await tick(1000);
    expect(h.engine.run?.status).toBe("paused");
    expect(texts(h.engine.run)).toContain("  ✓ Wait 300s");
    expect(h.calls).toEqual([]);
    expect(h.engine.busy).toBe(false);

    h.engine.resume();
    await tick(310);
    expect(h.calls).toEqual(["metadata /lib/Alpha"]);
    expect(h.engine.run?.status).toBe("waiting");

    h.engine.stop();
    await tick(10);
    expect(h.engine.run?.status).toBe("stopped");
    expect(texts(h.engine.run).slice(-2)).toEqual(["  ✓ Wait 300s", "  ■ Flow stopped"]);
    expect(h.calls).toEqual(["metadata /lib/Alpha", "cancel download"]);
    expect(JSON.parse(localStorage.getItem(RUN_KEY) ?? "{}").status).toBe("stopped");
  });

  it("cuts the wait between series short on stop", async () => {
    const h = harness();
    const targets = [{ title: "Alpha", catalogId: null, path: "" }, { title: "Beta", catalogId: null, path: "" }];
    h.engine.start(chain([["m", "metadata"]], { targets, betweenSeriesWaitSec: 600 }));
    await tick(10);
    expect(h.engine.run?.status).toBe("waiting");
    expect(h.engine.run?.progress?.label).toBe("Next series in 600s…");
    h.engine.stop();
    await tick(10);
    expect(h.engine.run?.status).toBe("stopped");
    expect(h.engine.run?.targetIndex).toBe(0);
  });
});

describe("the stored run", () => {
  it("comes back resuming after a reload and goes on from its series", async () => {
    const f = chain([["m", "metadata"]]);
    const stored: FlowRun = {
      flowId: f.id,
      flowName: f.name,
      mode: "manual",
      graph: f.graph,
      targets: [{ title: "Gone", catalogId: null, path: "" }, { title: "Alpha", catalogId: null, path: "" }],
      betweenSeriesWaitSec: 0,
      targetIndex: 1,
      status: "running",
      nextResumeAt: 0,
      progress: null,
      log: [{ at: 1, text: "▶ Gone", level: "title" }],
      startedAt: 1,
    };
    localStorage.setItem(RUN_KEY, JSON.stringify(stored));
    const h = harness({ flows: [{ ...chain([["m", "metadata"]]), triggers: [{ type: "on_startup" }] }] });
    expect(h.engine.run?.status).toBe("resuming");
    expect(h.engine.busy).toBe(true);
    await tick(2000);
    expect(h.engine.run?.status).toBe("done");
    expect(texts(h.engine.run)).toEqual(["▶ Gone", "▶ Alpha", "  ✓ Save metadata — metadata.json saved", "  ✔ Series completed"]);
    // the start-up trigger does not fire while a stored run resumes
    expect(h.calls).toEqual(["metadata /lib/Alpha"]);
  });

  it("reads a bad stored run as none", () => {
    localStorage.setItem(RUN_KEY, "{not json");
    expect(harness().engine.run).toBeNull();
  });
});

describe("triggers", () => {
  const timed = (id: string, time: string): Flow => ({ ...chain([["w", "wait", { seconds: 120 }]]), id, triggers: [{ type: "manual" }, { type: "at_time", time }] });

  it("at_time fires once per minute key, and only the first of two same-minute flows", async () => {
    const h = harness({ flows: [timed("a", "03:00"), timed("b", "03:00")] });
    h.engine.checkClock(new Date(2026, 0, 5, 2, 59));
    expect(h.engine.run).toBeNull();
    h.engine.checkClock(new Date(2026, 0, 5, 3, 0, 5));
    await tick(10);
    expect(h.engine.run?.flowId).toBe("a");
    expect(h.engine.run?.mode).toBe("auto");
    h.engine.checkClock(new Date(2026, 0, 5, 3, 0, 35));
    expect(h.engine.run?.flowId).toBe("a");
    await tick(200_000);
    expect(h.engine.run?.status).toBe("done");
    // same minute again: a's key is spent, b's never was
    h.engine.checkClock(new Date(2026, 0, 5, 3, 0, 50));
    await tick(10);
    expect(h.engine.run?.flowId).toBe("b");
  });

  it("at_time is checked every 30 seconds", async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 2, 59, 50));
    const h = harness({ flows: [timed("a", "03:00")] });
    await tick(30_000);
    expect(h.engine.run?.flowId).toBe("a");
  });

  it("on_new_download fires on a new done item only", async () => {
    const f = { ...chain([["m", "metadata"]]), triggers: [{ type: "on_new_download" }] };
    const h = harness({ flows: [f] });
    h.queue.items = [{ id: "x", status: "active" }];
    h.engine.downloadsChanged();
    await tick(10);
    expect(h.engine.run).toBeNull();
    h.queue.items = [{ id: "x", status: "done" }];
    h.engine.downloadsChanged();
    await tick(10);
    expect(h.engine.run?.status).toBe("done");
    expect(h.calls).toEqual(["metadata /lib/Alpha"]);
  });

  it("after_flow starts 500 ms after the other flow completes", async () => {
    const first = { ...chain([["m", "metadata"]]), id: "first" };
    const next = { ...chain([["c", "create_cbz"]]), id: "next", triggers: [{ type: "after_flow", flowId: "first" }] };
    const h = harness({ flows: [first, next] });
    h.engine.start(first);
    await tick(5);
    expect(h.engine.run?.status).toBe("done");
    await tick(490);
    expect(h.engine.run?.flowId).toBe("first");
    await tick(10);
    expect(h.engine.run?.flowId).toBe("next");
  });

  it("on_startup starts the first such flow 800 ms after the engine is made", async () => {
    const f = { ...chain([["m", "metadata"]]), triggers: [{ type: "on_startup" }] };
    const h = harness({ flows: [{ ...f, enabled: false, id: "off" }, f] });
    await tick(790);
    expect(h.engine.run).toBeNull();
    await tick(20);
    expect(h.engine.run?.flowId).toBe("f1");
  });
});

describe("actions", () => {
  const download = chain([["d", "download"], ["o", "organize"]]);

  it.each([
    ["done", undefined, "  ✓ Download series — downloaded"],
    ["error", undefined, "  ✗ descarga falló"],
    ["error", "Source went away", "  ✗ Source went away"],
    ["cancelled", undefined, "  ✗ descarga cancelada"],
    ["paused", undefined, "  ✗ descarga cancelada"],
  ])("a download that ends %s (%s) logs %s", async (status, error, line) => {
    const h = harness();
    h.engine.start(download);
    await tick(100);
    h.queue.items = h.queue.items.map((i) => ({ ...i, status, error }));
    await tick(700);
    expect(texts(h.engine.run)).toContain(line);
    if (status !== "done") expect(h.toasts).toEqual([`Flow: ${line.slice(4)}`]);
    // the run's only series failed: the run ends failed
    expect(h.engine.run?.status).toBe("done");
    expect(h.engine.run?.failures ?? 0).toBe(status === "done" ? 0 : 1);
  });

  it("a stop while waiting for the download fails it with cancelado", async () => {
    const h = harness();
    h.engine.start(download);
    await tick(1000);
    expect(h.engine.run?.progress).toEqual({ done: 0, total: 1, label: "Queued for download…", blockType: "download" });
    h.engine.stop();
    await tick(700);
    expect(h.engine.run?.status).toBe("stopped");
    expect(texts(h.engine.run).slice(-1)).toEqual(["  ✗ cancelado"]);
    expect(h.toasts).toEqual(["Flow: cancelado"]);
  });

  it("downloads and then organizes a series that was not on disk", async () => {
    const library: LibrarySeries[] = [];
    const h = harness({ library });
    const f = { ...download, targets: [{ title: "Beta", catalogId: "c2", path: "" }] };
    h.engine.start(f);
    await tick(1000);
    h.queue.items = h.queue.items.map((i) => ({ ...i, status: "done" }));
    await tick(1300);
    // the library's rescan merges the new series a little later
    library.push({ title: "Beta", path: "/lib/Beta", catalogId: "c2" });
    await tick(1300);
    expect(h.calls).toEqual(["organize /lib/Beta"]);
    expect(texts(h.engine.run).slice(-3)).toEqual([
      "  ✓ Download series — downloaded",
      "  ✓ Name / pack volumes — 1 volume(s) organized",
      "  ✔ Series completed",
    ]);
  });

  it("renames from a template and later steps use the new path", async () => {
    const h = harness({ library: [{ title: "A/B: C?", path: "/lib/ABC", catalogId: null }] });
    const f = chain([["r", "rename", { template: "{title} [raw]" }], ["c", "copy", { dest: "/backup" }], ["m", "move", { dest: "/shelf" }], ["x", "metadata"]], {
      targets: [{ title: "A/B: C?", catalogId: null, path: "/lib/ABC" }],
    });
    h.engine.start(f);
    await tick(100);
    expect(h.calls).toEqual([
      "rename /lib/ABC AB C [raw]",
      "copy /lib/AB C [raw] /backup",
      "move /lib/AB C [raw] /shelf",
      "metadata /shelf/AB C [raw]",
    ]);
    expect(texts(h.engine.run)).toContain("  ✓ Rename folder — renamed → AB C [raw]");
  });

  it("fails an action without a folder and goes on with the next series", async () => {
    const h = harness();
    const targets = [{ title: "Nowhere", catalogId: null, path: "" }, { title: "Alpha", catalogId: null, path: "" }];
    h.engine.start(chain([["m", "metadata"]], { targets }));
    await tick(100);
    expect(h.toasts).toEqual(["Flow: The series isn't on disk yet (missing a download step?)."]);
    expect(h.calls).toEqual(["metadata /lib/Alpha"]);
    expect(h.engine.run?.status).toBe("done");
  });

  it("says when the download queue is not there yet", async () => {
    const h = harness();
    const engine = new FlowEngine({ ...h.engine["inputs"], downloadQueue: () => null, suwayomi: () => null }, h.services);
    live.push(engine);
    engine.start(download);
    await tick(100);
    expect(texts(engine.run)).toContain("  ✗ Manga sources is not available in this version of Varnel yet.");
  });
});
