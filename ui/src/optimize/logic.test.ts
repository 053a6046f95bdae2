import { describe, expect, it } from "vitest";
import type { ImageAnalysis, OptimizeResult } from "../model/wire";
import {
  addProfile,
  initialOptimizeView,
  optimizeViewReducer,
  runStatus,
  sizeChange,
  toggledPath,
  type OptimizeView,
  type OptimizeViewAction,
  cpuAdvice,
  cpuLabel,
  cpuStart,
  cpuWarning,
  estimateBytes,
  estimatePercent,
  formatBytes,
  formatDuration,
  historyTitle,
  INITIAL_SETTINGS,
  listedSeries,
  nextEta,
  recommendation,
  resultToast,
  runButton,
  savingWords,
  undoQuestion,
  updateSavings,
  type OptimizeHistoryEntry,
} from "./logic";

const MB = 1024 * 1024;
const analysis = (w: number, h: number, total = 100 * MB, files = 50): ImageAnalysis => ({
  files,
  total_bytes: total,
  average_bytes: total / files,
  dimensions: [{ width: w, height: h, files }],
});
const result = (p: Partial<OptimizeResult>): OptimizeResult => ({
  output_dir: "/s/optimized cbz (webp)",
  files: 0,
  images: 0,
  skipped: 0,
  failed: 0,
  cancelled: false,
  input_bytes: 0,
  output_bytes: 0,
  volumes: [],
  ...p,
});

describe("recommendation and estimate", () => {
  it.each([
    [3000, { format: "webp", quality: 82, maxWidth: 2400, maxHeight: 0 }],
    [1800, { format: "webp", quality: 82, maxWidth: 0, maxHeight: 0 }],
  ])("pages %i px wide", (w, want) => expect(recommendation(analysis(w, 4000))).toMatchObject(want));

  it("gives none without size groups", () => {
    expect(recommendation({ files: 3, total_bytes: 10, average_bytes: 3, dimensions: [] })).toBeNull();
  });

  it("100 MB at WebP 80 without a preview is about 20% smaller", () => {
    const s = { ...INITIAL_SETTINGS, quality: 80, maxWidth: 0 };
    const est = estimateBytes(s, analysis(1400, 2000), null)!;
    expect(formatBytes(est)).toBe("79.6 MB");
    expect(savingWords(estimatePercent(est, 100 * MB))).toBe("about 20% smaller");
    // 3200×4800 pages with a max width of 1600 keep a quarter of their pixels.
    const shrunk = estimateBytes({ ...s, maxWidth: 1600 }, analysis(3200, 4800), null)!;
    expect(shrunk / est).toBeCloseTo(0.25, 5);
  });

  it("a preview projects from its own ratio", () => {
    const p = { samples: [], input_bytes: 1000, output_bytes: 400 };
    expect(estimateBytes(INITIAL_SETTINGS, analysis(1000, 1500), p)).toBe(Math.round(100 * MB * 0.4));
    expect(savingWords(0)).toBe("about the same size");
    expect(savingWords(-7)).toBe("about 7% larger");
  });
});

describe("CPU use", () => {
  it.each([
    [1, 1, "Your CPU has a single core, so pages are optimized one at a time.", null],
    [4, 2, "Balanced — good speed while keeping your PC usable.", null],
    [4, 3, "Fastest — uses every core but one (kept free so Varnel stays responsive). Your PC may lag while it runs.", "Using every core but one. Your PC may lag while it runs."],
    [8, 6, "Balanced — good speed while keeping your PC usable.", "Using most of your cores. Your PC may lag while it runs."],
    [10, 8, "Very fast. Your PC may feel a bit slow during the job.", "Using most of your cores. Your PC may lag while it runs."],
    [8, 1, "Gentle — slower, but your PC stays fully responsive for other work.", null],
  ])("%i processors at %i", (cpus, value, advice, warning) => {
    expect(cpuAdvice(value, cpus)).toBe(advice);
    expect(cpuWarning(value, cpus)).toBe(warning);
  });

  it("starts at the recommended value and caps a stored one", () => {
    expect(cpuStart(0, 4)).toBe(2);
    expect(cpuStart(6, 4)).toBe(3);
    expect(cpuStart(0, 1)).toBe(1);
    expect(cpuLabel(2, 4)).toBe("2 of 4 cores · recommended");
    expect(cpuLabel(3, 4)).toBe("3 of 4 cores");
  });
});

describe("remaining time", () => {
  it("100 of 1000 done 10 s after the first report leaves 1m 30s", () => {
    let eta = nextEta(null, { done: 0, total: 1000 }, 0);
    expect(eta.left).toBeNull();
    eta = nextEta(eta.ref, { done: 50, total: 1000 }, 500);
    expect(eta.left).toBeUndefined(); // under a second: the shown time stays
    eta = nextEta(eta.ref, { done: 100, total: 1000 }, 10_000);
    expect(formatDuration(eta.left!)).toBe("1m 30s");
    expect(nextEta(eta.ref, { done: 5, total: 1000 }, 11_000).left).toBeNull(); // went down: new reference
    expect(nextEta(eta.ref, { done: 0, total: 0 }, 11_000)).toEqual({ ref: null, left: null });
  });

  it.each([
    [500, "<1s"],
    [45_000, "45s"],
    [90_000, "1m 30s"],
    [7_500_000, "2h 05m"],
  ])("%i ms reads %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("profiles, history and savings", () => {
  it("keeps at most 8 profiles, newest first", () => {
    let list = addProfile([], "first", INITIAL_SETTINGS, 1);
    for (let i = 2; i <= 9; i++) list = addProfile(list, ` p${i} `, { ...INITIAL_SETTINGS, quality: i }, i);
    expect(list).toHaveLength(8);
    expect(list[0]).toMatchObject({ id: "9", name: "p9", quality: 9 });
    expect(list.map((p) => p.name)).not.toContain("first");
  });

  it("names an undo that takes other runs with it", () => {
    const e = (id: string, outputDir: string) => ({ id, outputDir }) as OptimizeHistoryEntry;
    const list = [e("1", "/s/optimized cbz (webp)"), e("2", "/s/optimized cbz (webp)"), e("3", "/s/optimized cbz (webp)"), e("4", "/t/x")];
    expect(undoQuestion(list[0], list)).toBe(
      "Delete the “optimized cbz (webp)” folder? Originals stay untouched. This also undoes 2 other runs saved there.",
    );
    expect(undoQuestion(list[3], list)).toBe("Delete the “x” folder? Originals stay untouched.");
    expect(historyTitle("/lib/Series/volumes cbz")).toBe("Series");
  });

  it("sums the parts of a folder optimized unit by unit", () => {
    let m = updateSavings({}, "/s", result({ input_bytes: 100, output_bytes: 50 }), "Vol 1.cbz", 1);
    m = updateSavings(m, "/s", result({ input_bytes: 200, output_bytes: 120 }), "Vol 2.cbz|Vol 3.cbz", 2);
    expect(m["/s"]).toMatchObject({ input: 300, output: 170 });
    expect(updateSavings(m, "/s", result({ cancelled: true, input_bytes: 5 }), null, 3)).toBe(m);
    expect(updateSavings(m, "/s", null, null, 4)).toEqual({});
  });

  it("result toasts", () => {
    expect(resultToast(result({ cancelled: true, files: 3 }))).toEqual({ text: "Optimize stopped · 3 done. Press Optimize to resume.", kind: "info" });
    expect(resultToast(result({ files: 0 }))).toBeNull();
    expect(resultToast(result({ files: 1, input_bytes: 100, output_bytes: 40 }))).toEqual({ text: "Optimized 1 file · saved 60%.", kind: "success" });
    expect(resultToast(result({ files: 4, failed: 2, input_bytes: 100, output_bytes: 90 }))?.text).toBe(
      "Optimized 4 files · saved 10% · 2 pages kept as-is (couldn't decode).",
    );
  });
});

describe("screen choices", () => {
  it.each([
    [{ ticked: 2, picked: 0, choosing: false }, "Optimize selected (2)", false],
    [{ ticked: 1, picked: 2, choosing: true }, "Optimize 2 selected", false],
    [{ ticked: 0, picked: 0, choosing: true }, "Pick volumes to optimize", true],
    [{ ticked: 0, picked: 0, choosing: false, resumable: true }, "Resume optimize", false],
    [{ ticked: 0, picked: 0, choosing: false }, "Optimize images", false],
  ])("run button %#", (o, label, disabled) => {
    const b = runButton({ running: false, batch: false, folder: "/s", resumable: false, ...o });
    expect(b.label).toBe(label);
    expect(b.disabled).toBe(disabled);
  });

  it("searches and sorts the library, by title while sizes are measured", () => {
    const list = [
      { path: "/b", title: "Vol 10 Story", sizeBytes: 5 },
      { path: "/a", title: "vol 2 story", sizeBytes: 50 },
      { path: "/c", title: "Other", sizeBytes: 1 },
    ];
    expect(listedSeries(list, " STORY ", "title", false, false).map((s) => s.path)).toEqual(["/a", "/b"]);
    expect(listedSeries(list, "", "size", true, false).map((s) => s.path)).toEqual(["/a", "/b", "/c"]);
    expect(listedSeries(list, "", "size", false, true).map((s) => s.path)).toEqual(["/c", "/a", "/b"]);
    expect(listedSeries(list, "zzz", "title", false, false)).toEqual([]);
  });
});

describe("the screen's own state", () => {
  const start = initialOptimizeView("size", true);
  const run = (v: OptimizeView, ...as: OptimizeViewAction[]) => as.reduce(optimizeViewReducer, v);
  it.each<[string, OptimizeViewAction[], Partial<OptimizeView>]>([
    ["starts on the stored order", [], { sortKey: "size", desc: true, ticked: [] }],
    ["ticks keep their order", [{ type: "ticked", paths: toggledPath(toggledPath([], "/b"), "/a") }], { ticked: ["/b", "/a"] }],
    ["a series gone from the library loses its tick", [{ type: "ticked", paths: ["/a", "/b"] }, { type: "keepTicked", paths: ["/b", "/c"] }], { ticked: ["/b"] }],
    ["the order flips", [{ type: "flipOrder" }, { type: "sort", key: "title" }], { sortKey: "title", desc: false }],
    ["another folder leaves the volume choice", [{ type: "choosing", on: true }, { type: "choosing", on: false }], { choosing: false }],
  ])("%s", (_, actions, want) => expect(run(start, ...actions)).toMatchObject(want));

  it("keeps the same state when nothing changes, so the screen does not draw again", () => {
    const ticked = run(start, { type: "ticked", paths: ["/a"] });
    expect(optimizeViewReducer(ticked, { type: "keepTicked", paths: ["/a", "/b"] })).toBe(ticked);
    expect(optimizeViewReducer(start, { type: "askUndo", on: false })).toBe(start);
  });

  it("unticks a ticked path", () => expect(toggledPath(["/a", "/b"], "/a")).toEqual(["/b"]));
});

describe("run texts", () => {
  const result = { cancelled: false };
  it.each<[string, Parameters<typeof runStatus>[0], string]>([
    ["a queue shows its place", { queue: { index: 2, total: 5 }, running: true, progress: { done: 1, total: 4 }, result: null }, "2/5"],
    ["a run its share done", { queue: null, running: true, progress: { done: 1, total: 3 }, result: null }, "33%"],
    ["a run before its first count", { queue: null, running: true, progress: { done: 0, total: 0 }, result }, "done"],
    ["a stopped run", { queue: null, running: false, progress: null, result: { cancelled: true } }, "stopped"],
    ["nothing run", { queue: null, running: false, progress: null, result: null }, ""],
  ])("%s", (_, o, want) => expect(runStatus(o)).toBe(want));

  it.each([
    [100, 60, "-40%"],
    [100, 105, "+5%"],
    [100, 100, "0%"],
    [0, 10, "0%"],
  ])("%d bytes to %d read %s", (input, output, want) => expect(sizeChange(input, output)).toBe(want));
});
