import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadResult } from "../model/suwayomi";

const calls = vi.hoisted(() => ({ ping: true, rows: [] as { id: number; title: string }[], end: null as null | ((r: unknown) => void) }));
vi.mock("./seams", () => ({
  suwayomi: {
    ping: async () => ({ connected: calls.ping, version: null, sources: 1, message: calls.ping ? null : "refused" }),
    sources: async () => [{ id: "1", name: "One" }],
    search: async () => calls.rows,
    download: () => new Promise<DownloadResult>((resolve) => (calls.end = resolve as (r: unknown) => void)),
    cancelDownload: async () => calls.end?.({ cancelled: true, series_path: "", partial_paths: [], bytes_downloaded: 0 }),
  },
  findSeries: async (s: { title?: string }) => calls.rows.find((r) => r.title === s.title) ?? null,
}));

import { downloadQueue, startDownloads } from "./downloads";
import { missingChapterCount } from "./MissingChaptersCard";
import { downloadMissingVolumes, lendRequestShell, missingChapters, nextPlanVolume, ownFolder, requestDownload, roomVolumeNumber, volumeState } from "./requests";

const toasts: [string, string | undefined][] = [];
const opened: string[] = [];

beforeEach(async () => {
  localStorage.clear();
  const plan = [1, 2, 3, 4, 5].map((n) => ({ n, chapters: [n * 2 - 1, n * 2] }));
  localStorage.setItem("varnel.catalog", JSON.stringify([{ id: "c9", title: "Example", volumePlan: plan }]));
  calls.ping = true;
  calls.rows = [{ id: 42, title: "Example" }];
  toasts.length = 0;
  opened.length = 0;
  startDownloads({ push: () => 0, openDownloads: () => {}, downloaded: () => {} });
  downloadQueue()?.cancelActive();
  await new Promise((r) => setTimeout(r, 0));
  for (const e of [...(downloadQueue()?.items ?? [])]) downloadQueue()?.remove(e.id);
  lendRequestShell({
    push: (m, k) => (toasts.push([m, k]), 0),
    askConfirm: async () => false,
    openSettingsDownloads: () => opened.push("settings"),
    openDownloads: () => opened.push("downloads"),
    openPlugins: () => opened.push("plugins"),
    openDiscover: () => opened.push("discover"),
  });
});
afterEach(() => lendRequestShell(null));

describe("requests", () => {
  it("carry the current download settings whatever the caller set", () => {
    localStorage.setItem("varnel.downloads.deleteLoose", "1");
    localStorage.setItem("varnel.downloads.rawChaptersFolder", "0");
    requestDownload({ mangaId: 1, libraryRoot: "/lib", seriesTitle: "T", deleteLoose: false, chaptersFolder: true, volumesInRoot: true });
    expect(downloadQueue()?.items.at(-1)).toMatchObject({ deleteLoose: true, chaptersFolder: false, volumesInRoot: false });
    expect(toasts.at(-1)).toEqual(["Added “T” to the download queue.", "success"]);
  });

  it("download missing volumes 3 and 5 into the series' own folder", async () => {
    await downloadMissingVolumes({ title: "Example" }, "/home/u/Manga/Example", [3, 5]);
    const e = downloadQueue()?.items.at(-1);
    expect(e).toMatchObject({ libraryRoot: "/home/u/Manga", seriesName: "Example", title: "Example · 2 vols", mangaId: 42 });
    expect(e?.plan?.map((v) => v.n)).toEqual([3, 5]);
    expect(opened).toEqual(["downloads"]);
  });

  it.each([
    ["not connected", () => (calls.ping = false), "Connect Suwayomi (Plugins) to fetch the missing volumes.", [4]],
    ["not found", () => (calls.rows = []), "Couldn't find “Example” on your sources.", [4]],
    ["not in the plan", () => {}, "Couldn't map the missing volumes to the catalog plan.", [9]],
  ])("missing volumes %s: error toast, queue unchanged", async (_, setup, text, nums) => {
    setup();
    const before = downloadQueue()?.items.length;
    await downloadMissingVolumes({ title: "Example" }, "/lib/Example", nums);
    expect(toasts.at(-1)).toEqual([text, "error"]);
    expect(downloadQueue()?.items.length).toBe(before);
  });

  it("volume state follows the queue", () => {
    const series = { title: "Example" };
    expect(volumeState(series, { n: 2 })).toBe("idle");
    requestDownload({ series: { title: "Example" }, mangaId: 1, libraryRoot: "/lib", plan: [{ n: 2, chapters: [3] }] });
    expect(volumeState(series, { n: 2 })).toBe("downloading");
    requestDownload({ series: { title: "Example" }, mangaId: 1, libraryRoot: "/lib", plan: [{ n: 3, chapters: [5] }] });
    expect(volumeState(series, { n: 3 })).toBe("queued");
  });
});

describe("rules", () => {
  it.each([
    ["planned chapters not on disk", [{ chapters: [1, 2, 3, 4] }], 0, [1, 2, 4], 1],
    ["the catalog count beyond the plan", [{ chapters: [1, 2] }], 6, [1, 2], 4],
    ["nothing missing", [{ chapters: [1, 2] }], 2, [1, 2], 0],
  ])("missing chapters: %s", (_, plan, chaps, owned, n) => expect(missingChapterCount(plan, chaps, owned)).toBe(n));

  it("offers a chapter past the plan in the volume after its last, not planned", () => {
    const plan = [{ n: 11, chapters: [110, 111] }, { n: 12, chapters: [117, 118] }];
    expect(missingChapters(plan, [111, 117, 118, 120.5, 120.5, NaN], [110, 117])).toEqual([
      { n: 111, vol: 11, planned: true },
      { n: 118, vol: 12, planned: true },
      { n: 120.5, vol: 13, planned: false },
    ]);
  });

  it.each([
    ["/home/u/Manga/Example", "/home/u/Manga", "Example"],
    ["D:\\Manga\\Example\\", "D:\\Manga", "Example"],
  ])("own folder of %s", (path, root, name) => expect(ownFolder(path)).toEqual({ libraryRoot: root, seriesName: name }));

  it.each([
    ["Vol. 04", 4],
    ["volume 12 part v2", 2],
    ["Chapter 3", null],
  ])("room label %s names volume %s", (label, n) => expect(roomVolumeNumber(label)).toBe(n));

  it("offers the first volume reaching past the open chapter", () => {
    const plan = [
      { n: 1, chapters: [1, 2, 3] },
      { n: 2, chapters: [4, 5, 6] },
    ];
    expect(nextPlanVolume(plan, 3)).toEqual({ vol: plan[1], incomplete: false, after: [4, 5, 6] });
    expect(nextPlanVolume(plan, 5)).toEqual({ vol: plan[1], incomplete: true, after: [6] });
    expect(nextPlanVolume(plan, 6)).toBeNull();
  });
});
