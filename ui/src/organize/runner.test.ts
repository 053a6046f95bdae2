import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SeriesRecord } from "../model/series";
import { resetCatalogForTesting } from "../catalog";

// Fake transport: commands answered by `answers`, events fed to listeners.
const handlers = new Map<string, (p: unknown) => void>();
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("../platform", () => ({
  hasBackend: () => true,
  hostKind: "loopback",
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    const f = answers[cmd];
    if (!f) throw `no fake for ${cmd}`;
    return f(args);
  }),
  listen: vi.fn(async (event: string, fn: (p: unknown) => void) => {
    handlers.set(event, fn);
    return () => handlers.delete(event);
  }),
  plugin: vi.fn(),
}));

const { organize } = await import("./runner");

const deps = (gate: "anyway" | "cancel" = "anyway") => ({
  askOrganizeGate: vi.fn(async () => gate),
  askBulkOrganizeGate: vi.fn(async () => gate),
  push: vi.fn(),
  library: () =>
    [
      { id: "a", title: "A", path: "/lib/A", chapters: 9 },
      { id: "b", title: "B", path: "/lib/B", chapters: 9 },
      { id: "c", title: "C", path: "/lib/C", chapters: 9 },
    ] as unknown as SeriesRecord[],
  currentSeries: () => null,
});

const volume = (path: string, n: string) => ({ n, range: "Ch. 1–8", chapters: 8, file: `${path}/volumes cbz/${n}.cbz` });

beforeEach(() => {
  localStorage.clear();
  organize.resetForTesting();
  answers = { chapter_count: () => 9, plan_completeness: () => [] };
});

describe("organize runner", () => {
  it("keeps the volumes of a run that failed part-way undoable", async () => {
    organize.connect(deps());
    answers.organize_series = () => {
      handlers.get("organize:volumes")?.({ error: "disk full", volumes: [volume("/lib/A", "01")] });
      throw "disk full";
    };
    await organize.selectFolder("/lib/X");
    await organize.run();
    const s = organize.get();
    expect(s.error).toBe("disk full");
    expect(s.status).toBe("idle");
    expect(s.results?.map((r) => r.n)).toEqual(["01"]);
    expect(s.history[0].files).toEqual(["/lib/A/volumes cbz/01.cbz"]);
    expect(JSON.parse(localStorage.getItem("varnel.organize.history")!)[0].volumes).toBe(1);

    answers.undo_organize = (a) => (a.files as string[]).length;
    await organize.undo(s.history[0]);
    expect(organize.get().history).toEqual([]);
  });

  it("a killed run's finished volumes enter the history before the next run, and Undo removes them", async () => {
    organize.connect(deps());
    const killed = { tool: "organize", series: "/lib/A", files: ["/lib/A/volumes cbz/01.cbz"], removedParts: ["/lib/A/volumes cbz/02.cbz.part"] };
    let found = [killed, { tool: "optimize", series: "/lib/B", files: [], removedParts: ["/lib/B/x.cbz.part"] }];
    answers.recover_interrupted_runs = () => found.splice(0);
    answers.organize_series = () => [volume("/lib/A", "02")];
    await organize.selectFolder("/lib/A");
    await organize.run();
    const s = organize.get();
    expect(s.history.map((h) => [h.title, h.files])).toEqual([
      ["A", ["/lib/A/volumes cbz/02.cbz"]],
      ["A (interrupted run)", ["/lib/A/volumes cbz/01.cbz"]],
    ]);
    expect(s.history[1].format).toBe("cbz");
    found = [killed];
    await organize.recoverInterrupted();
    expect(organize.get().history).toHaveLength(3);

    const undone: string[][] = [];
    answers.undo_organize = (a) => undone.push(a.files as string[]);
    await organize.undo(organize.get().history[0]);
    expect(undone).toEqual([["/lib/A/volumes cbz/01.cbz"]]);
  });

  it("a bulk run of three stopped during the first organizes only the first", async () => {
    organize.connect(deps());
    const ran: string[] = [];
    answers.organize_series = async (a) => {
      ran.push(a.path as string);
      if (ran.length === 1) organize.stopAfterCurrent();
      expect(a.perVolume).toBe(8);
      return [volume(a.path as string, "01")];
    };
    organize.selectRows(["/lib/A", "/lib/B", "/lib/C"]);
    await organize.runSelected();
    expect(ran).toEqual(["/lib/A"]);
    const s = organize.get();
    expect(s.status).toBe("done");
    expect(s.selected).toEqual(["/lib/B", "/lib/C"]);
    expect(s.seriesResults).toBeNull();
    expect(s.results?.length).toBe(1);
  });

  it("a plan with a gap asks first, and only Organize anyway runs it", async () => {
    localStorage.setItem("varnel.catalog", JSON.stringify([{ id: "x", title: "Gap", volumePlan: [{ n: 1, chapters: [1, 2, 3] }] }]));
    resetCatalogForTesting();
    answers.plan_completeness = () => [{ n: 1, expected: 3, present: 2, missing: [3] }];
    const calls: unknown[] = [];
    answers.organize_by_plan = (a) => (calls.push(a.plan), [volume("/lib/Gap", "01")]);
    const cancel = deps("cancel");
    organize.connect(cancel);
    await organize.selectFolder("/lib/Gap");
    expect(organize.get().incomplete).toHaveLength(1);
    await organize.run();
    expect(cancel.askOrganizeGate).toHaveBeenCalledOnce();
    expect(calls).toEqual([]);
    organize.connect(deps("anyway"));
    await organize.run();
    expect(calls).toEqual([[{ n: 1, chapters: [1, 2, 3] }]]);
    expect(organize.get().status).toBe("done");
  });
});
