import { describe, expect, it, vi } from "vitest";
import type { DownloadResult } from "../model/suwayomi";

const held = vi.hoisted(() => [] as boolean[]);
const run = vi.hoisted(() => ({ end: null as null | ((r: unknown) => void) }));
vi.mock("../jobs", () => ({ setKeepAwakeReason: (reason: string, on: boolean) => reason === "downloads" && held.push(on) }));
vi.mock("./seams", () => ({
  suwayomi: {
    download: () => new Promise<DownloadResult>((resolve) => (run.end = resolve as (r: unknown) => void)),
    cancelDownload: async () => run.end?.({ cancelled: true, series_path: "", partial_paths: [], bytes_downloaded: 0 }),
  },
  findSeries: async () => null,
}));

import { downloadQueue, startDownloads } from "./downloads";

describe("the queue's keep-awake reason", () => {
  it("is held while entries wait or run, and let go when only paused ones are left", async () => {
    startDownloads({ push: () => 0, openDownloads: () => {}, downloaded: () => {} });
    const q = downloadQueue()!;
    q.enqueue({ mangaId: 1, libraryRoot: "/lib", seriesTitle: "A" });
    q.enqueue({ mangaId: 1, libraryRoot: "/lib", seriesTitle: "B" });
    expect(held).toEqual([true]);
    expect(q.pending).toBe(2);
    q.pause(q.items[1].id);
    expect(held).toEqual([true]);
    q.pause(q.items[0].id);
    await new Promise((r) => setTimeout(r, 0));
    expect(q.items.map((e) => e.status)).toEqual(["paused", "paused"]);
    expect(held).toEqual([true, false]);
    q.resume(q.items[1].id);
    expect(held).toEqual([true, false, true]);
  });
});
