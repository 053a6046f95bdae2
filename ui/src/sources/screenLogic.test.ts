import { describe, expect, it } from "vitest";
import type { DownloadItem, DownloadStatus, PlanVol } from "./records";
import { deleteTargets, deleteWhat, entryLine, entryNotes, folderOf, headLine, largeQueue, speedText, usageAmount, volumesText } from "./screenLogic";

const plan = (...ns: number[]): PlanVol[] => ns.map((n) => ({ n, chapters: [n] }));
function item(over: Partial<DownloadItem> = {}): DownloadItem {
  return {
    id: "dl_1",
    title: "Blue Sky",
    matchTitle: "",
    cover: "",
    mangaId: 7,
    libraryRoot: "/lib",
    seriesName: null,
    format: "cbz",
    nameTemplate: null,
    plan: null,
    deleteLoose: false,
    chaptersFolder: true,
    volumesInRoot: false,
    vols: 1,
    status: "queued",
    progress: null,
    result: null,
    error: "",
    raw: false,
    chapterPull: false,
    force: false,
    addedAt: 0,
    ...over,
  };
}
const queued = (n: number, vols: number) => Array.from({ length: n }, () => item({ vols }));

describe("the head and the large-queue warning", () => {
  it.each([
    [600, "1 in progress or queued · one at a time, spaced 10 min apart to protect your access"],
    [90, "1 in progress or queued · one at a time, spaced 90s apart to protect your access"],
    [0, "1 in progress or queued · one at a time"],
  ])("spacing %i s reads %s", (sec, text) => expect(headLine([item()], sec)).toBe(text));

  it("says when nothing waits", () => expect(headLine([item({ status: "done" })], 0)).toBe("Nothing in the queue · one at a time"));

  it.each([
    [queued(5, 1), "Large queue · 5 series, 5 volumes pending"],
    [queued(4, 3), null],
    [queued(2, 10), "Large queue · 2 series, 20 volumes pending"],
  ])("warns from 5 entries or 20 volumes", (items, title) => {
    const w = largeQueue(items, 0);
    expect(w?.title ?? null).toBe(title);
    if (w) expect(w.text.endsWith(" Spacing is currently off.")).toBe(true);
  });
});

describe("an entry's lines", () => {
  it.each([
    [plan(1, 2, 3, 5), "Vol. 01–03, 05"],
    [plan(7), "Vol. 07"],
    [plan(4, 6), "Vol. 04, 06"],
  ])("volumes %j", (p, text) => expect(volumesText({ plan: p, vols: p.length })).toBe(text));

  it("names a whole series, the format and a differing match", () => {
    expect(entryLine(item({ vols: 12, format: "epub", matchTitle: "Blue Sky (Official)" }))).toBe('All 12 volumes · EPUB · matched "Blue Sky (Official)"');
    expect(entryLine(item({ vols: 0, format: "" }))).toBe("CBZ");
  });

  it.each([
    ["a loose pull names its chapters", { raw: true, plan: [{ n: 2, chapters: [9, 10] }, { n: 4, chapters: [15] }] }, "Ch. 9–10, 15 · loose chapters"],
    ["a finished run that packed nothing says so", { status: "done", result: { chapters_downloaded: 3, volumes: [] } }, "3 chapters kept loose, not packed"],
    ["a packed run keeps its format", { status: "done", plan: plan(2), result: { chapters_downloaded: 3, volumes: [{ n: "02", range: "", chapters: 3, file: "/v" }] } }, "Vol. 02 · CBZ"],
  ] as [string, Partial<DownloadItem>, string][])("%s", (_name, over, text) => expect(entryLine(item(over))).toBe(text));

  it.each([
    [0, ""],
    [512, "512 B/s"],
    [2048, "2 KB/s"],
    [3 * 1024 * 1024 + 200_000, "3.2 MB/s"],
  ])("speed %i reads %s", (bps, text) => expect(speedText(bps)).toBe(text));

  it.each([
    [0, "0 MB"],
    [10, "1 KB"],
    [5 * 1024 * 1024, "5 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [2 * 1024 ** 4, "2.00 TB"],
  ])("data used %i reads %s", (b, text) => expect(usageAmount(b)).toBe(text));

  it("notes skipped pages and covers missing on a packed download", () => {
    const e = item({ status: "done", coversMissing: 1, skippedPages: ["p1", "p2"], result: { volumes: [{ n: "01", range: "", chapters: 1, file: "/a" }, { n: "02", range: "", chapters: 1, file: "/b" }] } });
    expect(entryNotes(e).map((n) => n.text)).toEqual([
      "1 of 2 volumes packed without a MangaDex cover (couldn't be resolved). Re-download or re-bake to fetch them.",
      "2 pages couldn't be fetched from the source and were skipped (p1, p2). Those images appear to be missing on the source itself.",
    ]);
  });

  it("names each incomplete volume with its missing pages", () => {
    const missing = (n: number) => Array.from({ length: n }, (_, i) => `Ch. 4 · page ${i + 1}`);
    const e = item({
      status: "done",
      result: {
        incomplete_volumes: [
          { n: "01", file: "/lib/S/v01.cbz", missing_pages: ["Ch. 2 · page 3"] },
          { n: "02", file: "", missing_pages: missing(8) },
        ],
      },
    });
    expect(entryNotes(e).map((n) => n.text)).toEqual([
      "Vol. 01 · 1 page missing (Ch. 2 · page 3).",
      "Vol. 02 · 8 pages missing — not written (Ch. 4 · page 1, Ch. 4 · page 2, Ch. 4 · page 3, Ch. 4 · page 4, Ch. 4 · page 5, Ch. 4 · page 6…).",
    ]);
    expect(entryNotes({ ...e, status: "active" }).map((n) => n.text)).toEqual([]);
  });

  it("builds the folder from the root and a cleaned series name", () => {
    expect(folderOf(item({ libraryRoot: "C:\\Manga\\", seriesName: 'Re: "Zero"?.' }))).toBe("C:\\Manga\\Re   Zero");
    expect(folderOf(item({ result: { series_path: "/lib/Blue" } }))).toBe("/lib/Blue");
  });
});

describe("what a delete removes", () => {
  const vols = [{ n: "03", range: "", chapters: 2, file: "/lib/S/volumes cbz/S 03.cbz" }];
  it.each<[string, Partial<DownloadItem>, string[], string]>([
    ["a cancelled run: its partial files", { status: "cancelled", result: { partial_paths: ["/lib/S/Chapter 001"] } }, ["/lib/S/Chapter 001"], "the partially downloaded files"],
    ["a cancelled run without partial files: nothing", { status: "cancelled", result: { partial_paths: [] } }, [], "the partially downloaded files"],
    ["a planned volume: its file", { status: "done", plan: plan(3), result: { series_path: "/lib/S", volumes: vols } }, [vols[0].file], "this volume"],
    ["a chapter pull into a library series: nothing", { status: "done", plan: plan(3), chapterPull: true, result: { series_path: "/lib/S", volumes: [] } }, [], "this whole series"],
    ["a whole series: its folder", { status: "done", result: { series_path: "/lib/S", volumes: vols } }, ["/lib/S"], "this whole series"],
  ])("%s", (_, over, paths, what) => {
    const e = item({ status: over.status as DownloadStatus, ...over });
    expect(deleteTargets(e)).toEqual(paths);
    expect(deleteWhat(e)).toBe(what);
  });
});
