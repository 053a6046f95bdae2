import { describe, expect, it, vi } from "vitest";

// Fake transport: records commands; organize waits until released.
const calls: [string, unknown][] = [];
let releaseOrganize: (v: unknown) => void = () => {};
vi.mock("../platform", () => ({
  hasBackend: () => true,
  invoke: vi.fn((cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    if (cmd === "organize_series") return new Promise((r) => (releaseOrganize = r));
    return Promise.resolve({ ok: cmd });
  }),
  listen: vi.fn(async () => () => {}),
}));

const { addVolumeCovers, organizeSeries, optimizeImages } = await import("./tools");
const platform = await import("../platform");
const { stopTool, useJobs: _unused, jobQueue, registerDefaultJobStops } = await import("./index");
void _unused;

describe("tool jobs over the transport", () => {
  it("two optimize jobs behind an organize job resolve as cancelled after stop", async () => {
    registerDefaultJobStops();
    const progress: unknown[] = [];
    const org = organizeSeries({ path: "/lib/Series A", perVolume: 10, format: "cbz", nameTemplate: "{series} v{n}" });
    const opt = (name: string) =>
      optimizeImages(
        { path: `/lib/${name}`, format: "webp", maxWidth: -5, maxHeight: 0, grayscale: false, threads: 0, only: [] },
        (p) => progress.push(p),
        12,
        300,
        4096,
      );
    const o1 = opt("B");
    const o2 = opt("C");
    expect(jobQueue.snapshot().map((j) => j.label)).toEqual(["Organize · Series A", "Optimize · B", "Optimize · C"]);
    expect(progress[0]).toEqual({ done: 0, total: 0, label: "Waiting for Organize · Series A to finish…", waiting: true });
    await new Promise((r) => setTimeout(r, 0));
    stopTool("optimize");
    const volumes = [{ n: 1 }, { n: 2 }];
    releaseOrganize(volumes);
    expect(await org).toBe(volumes);
    expect(JSON.parse(localStorage.getItem("varnel.activityLog")!)[0]).toMatchObject({
      kind: "organize",
      title: "Library",
      detail: "2 volumes organized",
    });
    for (const r of [await o1, await o2])
      expect(r).toEqual({
        output_dir: "",
        files: 12,
        images: 300,
        skipped: 0,
        failed: 0,
        cancelled: true,
        input_bytes: 4096,
        output_bytes: 0,
        volumes: [],
      });
    // no cancel_optimize: no optimize job was running; keep-awake on, then off once drained
    expect(calls).toEqual([
      ["set_keep_awake", { on: true }],
      ["organize_series", { path: "/lib/Series A", perVolume: 10, format: "cbz", nameTemplate: "{series} v{n}" }],
      ["set_keep_awake", { on: false }],
    ]);

    // arguments are clamped and defaulted
    await opt("D");
    expect(calls[4]).toEqual([
      "optimize_images",
      { path: "/lib/D", format: "webp", maxWidth: 0, maxHeight: 0, quality: 80, grayscale: false, threads: 0, only: null },
    ]);
  });

  it("a covers job listens to organize:progress; outside the program or without a path nothing is queued", async () => {
    expect(await addVolumeCovers({ path: "/lib/S", title: "S" }, false)).toEqual({ added: 0, total: 0 });
    expect(await addVolumeCovers({ path: "", title: "S" }, true)).toEqual({ added: 0, total: 0 });
    const before = calls.length;
    const args = { path: "/lib/Blue Harbor/", title: "Blue Harbor", files: ["/lib/Blue Harbor/volumes cbz/v1.cbz"] };
    const job = addVolumeCovers(args, true);
    expect(jobQueue.snapshot().map((j) => j.label)).toEqual(["Covers · Blue Harbor"]);
    await job;
    expect(calls.slice(before).filter(([c]) => c === "add_volume_covers")).toEqual([["add_volume_covers", args]]);
    expect(platform.listen).toHaveBeenCalledWith("organize:progress", expect.any(Function));
  });
});
