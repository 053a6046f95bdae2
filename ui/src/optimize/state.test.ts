import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Fake transport: commands answered by `answers`.
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const calls: [string, Record<string, unknown>][] = [];
vi.mock("../platform", () => ({
  hasBackend: () => true,
  hostKind: "loopback",
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const f = answers[cmd];
    if (!f) throw `no fake for ${cmd}`;
    return f(args);
  }),
  listen: vi.fn(async () => () => {}),
  plugin: vi.fn(),
}));

const { optimizeState, optimizerSettings } = await import("./state");

const preview = (out: number) => ({ samples: [], input_bytes: 100, output_bytes: out });
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  calls.length = 0;
  optimizeState.reset();
  answers = {
    cpu_count: () => 4,
    optimize_units: () => [],
    analyze_images: () => ({ files: 2, total_bytes: 1000, average_bytes: 500, dimensions: [{ width: 3000, height: 4000, files: 2 }] }),
    preview_optimization: (a) => preview(Number(a.quality)),
  };
});
afterEach(() => vi.useRealTimers());

describe("optimize screen state", () => {
  it("applies the recommendation and previews 400 ms after the last change, dropping stale answers", async () => {
    optimizeState.connect({ push: vi.fn(), askConfirm: vi.fn() });
    optimizeState.seedFromSeries({ path: "/lib/S" });
    await flush();
    expect(optimizeState.get().settings).toMatchObject({ format: "webp", quality: 82, maxWidth: 2400, maxHeight: 0 });
    expect(optimizeState.get().previewPending).toBe(true);
    optimizeState.setSettings({ quality: 50 });
    await vi.advanceTimersByTimeAsync(399);
    expect(calls.filter(([c]) => c === "preview_optimization")).toHaveLength(0);
    // A slow answer for 50 arrives after the answer for 60: only 60 is kept.
    let release: (v: unknown) => void = () => {};
    answers.preview_optimization = () => new Promise((r) => (release = r));
    await vi.advanceTimersByTimeAsync(1);
    const slow = release;
    answers.preview_optimization = (a) => preview(Number(a.quality));
    optimizeState.setSettings({ quality: 60 });
    await vi.advanceTimersByTimeAsync(400);
    expect(optimizeState.get().preview?.output_bytes).toBe(60);
    slow(preview(50));
    await flush();
    expect(optimizeState.get().preview?.output_bytes).toBe(60);
    expect(calls.filter(([c]) => c === "preview_optimization").map(([, a]) => a.quality)).toEqual([50, 60]);
    // The CPU use starts at the recommended value for 4 processors.
    expect(optimizeState.get().threads).toBe(2);
  });

  it("caps a stored CPU use", async () => {
    localStorage.setItem("varnel.optimize.threads", "6");
    optimizeState.connect({ push: vi.fn(), askConfirm: vi.fn() });
    await flush();
    expect(optimizeState.get().threads).toBe(3);
    optimizeState.setThreads(9);
    expect(localStorage.getItem("varnel.optimize.threads")).toBe("3");
    // What a remote job takes for the settings it was not given.
    expect(optimizerSettings()).toEqual({ format: "webp", maxWidth: 1600, maxHeight: 0, quality: 80, grayscale: false, threads: 3 });
  });

  it("refuses to save a profile twice and keeps eight", async () => {
    const push = vi.fn();
    let n = 0;
    const askConfirm = vi.fn(async () => `Profile ${++n}`);
    optimizeState.connect({ push, askConfirm });
    await optimizeState.saveProfile();
    await optimizeState.saveProfile();
    expect(push).toHaveBeenCalledWith("These settings are already saved as “Profile 1”.", "info");
    expect(askConfirm).toHaveBeenCalledTimes(1);
    for (let q = 1; q <= 8; q++) {
      optimizeState.setSettings({ quality: q });
      await optimizeState.saveProfile();
    }
    const stored = JSON.parse(localStorage.getItem("varnel.optimize.profiles")!);
    expect(stored).toHaveLength(8);
    expect(stored[0].name).toBe("Profile 9");
    expect(stored.map((p: { name: string }) => p.name)).not.toContain("Profile 1");
  });

  it("measures series sizes one at a time, publishing in groups of 20", async () => {
    optimizeState.connect({ push: vi.fn(), askConfirm: vi.fn() });
    answers.library_bytes = () => 1000;
    answers.optimize_target = (a) => ({ dir: `${a.path}/volumes cbz`, volumes: 2 });
    const series = Array.from({ length: 25 }, (_, i) => ({ path: `/lib/S${i}`, mtime: 10 + i, entries: 3 }));
    optimizeState.measureSeries(series);
    await vi.advanceTimersByTimeAsync(30 * 18 + 5); // 19 measured, none published yet
    expect(Object.keys(optimizeState.get().sizes)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(30);
    expect(Object.keys(optimizeState.get().sizes)).toHaveLength(20);
    await vi.advanceTimersByTimeAsync(30 * 6);
    expect(Object.keys(optimizeState.get().sizes)).toHaveLength(25);
    expect(optimizeState.get().sizes["/lib/S3"]).toEqual({ sig: "13|3", bytes: 1000, target: { dir: "/lib/S3/volumes cbz", volumes: 2 } });
    // A second visit with unchanged signatures asks nothing.
    calls.length = 0;
    optimizeState.measureSeries(series);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toEqual([]);
  });
});
