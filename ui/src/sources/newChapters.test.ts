import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rememberDeleted } from "../model/deletedChapters";
import type { DownloadItem, DownloadRequest, PlanVol } from "./records";
import {
  autoDownloadPass,
  checkNewChapters,
  checkOneSeries,
  FIRST_PASS_MS,
  newChapterList,
  newChaptersNotice,
  PASS_EVERY_MS,
  resetWatchForTests,
  SEEN_KEY,
  startNewChapterWatch,
  watchDeps,
  watchSources,
  type WatchInputs,
} from "./newChapters";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
// Volumes 1–9 of ten chapters, volume 10 = 91–100.
const plan: PlanVol[] = range(1, 10).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10) }));

const series = { id: "s1", title: "Rising Tide", status: "Ongoing", chaps: 102, volumePlan: plan };
const lib = { path: "/lib/Rising Tide", title: "Rising Tide", status: "Ongoing", chapters: 95, volumeArchives: true, matched: true, catalogChaps: 102, catalogId: "s1" };

let queued: DownloadRequest[];
let pings: boolean[];
let inputs: WatchInputs;
const saved = { ...watchDeps };
const savedInputs = watchSources.inputs;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("varnel.plugin.mangatrelo", "1");
  localStorage.setItem("varnel.downloads.autoFollow", "1");
  resetWatchForTests();
  queued = [];
  pings = [];
  inputs = { library: [lib], catalog: [series], updates: { updates: {}, windowDays: 7 }, follows: new Set(), queue: [], now: Date.now() };
  Object.assign(watchDeps, {
    ping: async () => ({ connected: pings.length ? pings.shift()! : true, version: null, sources: 1, message: null }),
    find: async () => ({ id: 7, title: "Rising Tide" }),
    chapters: async () => range(1, 102).map((n) => ({ number: n })),
    seriesVolumes: async () => range(1, 9).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10).map((num) => ({ num, index: 0 })), bytes: 1 })),
    chapterNumbers: async () => [],
    enqueue: (r: DownloadRequest) => queued.push(r),
    queueItems: () => inputs.queue as DownloadItem[],
    downloadRoot: () => "/downloads",
    inShell: () => true,
  });
  watchSources.inputs = () => ({ ...inputs, now: Date.now() });
});
afterEach(() => {
  Object.assign(watchDeps, saved);
  watchSources.inputs = savedInputs;
  vi.useRealTimers();
});

describe("checkNewChapters", () => {
  it("queues the complete volume and the loose chapters into the series' folder", async () => {
    expect(await checkNewChapters(series, lib, false)).toBe(3);
    expect(queued.map((r) => [r.seriesTitle, r.raw ?? false, r.libraryRoot, r.seriesName, r.plan?.map((v) => v.n)])).toEqual([
      ["Rising Tide · Vol. 10", false, "/lib", "Rising Tide", [10]],
      ["Rising Tide · 2 new chapters", true, "/lib", "Rising Tide", [11]],
    ]);
    expect(queued[0].mangaId).toBe(7);
  });

  it("never brings back what the user deleted, even once the series is gone from the library", async () => {
    rememberDeleted("Rising Tide", { chapters: range(91, 100), volumes: [10] });
    expect(await checkNewChapters(series, lib, false)).toBe(2);
    expect(await checkNewChapters(series, null, false)).toBe(2);
    expect(queued.map((r) => r.plan)).toEqual([
      [{ n: 11, chapters: [101, 102], count: 2 }],
      [{ n: 11, chapters: [101, 102], count: 2 }],
    ]);
  });

  it("answers down without a connection and 0 for a series no source carries", async () => {
    pings = [false];
    expect(await checkNewChapters(series, lib, false)).toBe("down");
    watchDeps.find = async () => null;
    expect(await checkNewChapters(series, lib, false)).toBe(0);
    expect(queued).toEqual([]);
  });
});

describe("autoDownloadPass", () => {
  it("down ends the pass with nothing recorded; the next pass checks", async () => {
    pings = [false];
    await autoDownloadPass();
    expect(localStorage.getItem(SEEN_KEY)).toBeNull();
    await autoDownloadPass();
    expect(queued).toHaveLength(2);
    expect(Object.keys(JSON.parse(localStorage.getItem(SEEN_KEY)!))).toEqual(["s1"]);
  });

  it("due rule: an unchanged library series waits for its interval, a changed one goes at once", async () => {
    vi.useFakeTimers({ now: 1_000_000_000_000 });
    await autoDownloadPass();
    expect(queued).toHaveLength(2);
    await autoDownloadPass();
    expect(queued).toHaveLength(2);
    vi.setSystemTime(Date.now() + 24 * 3_600_000);
    await autoDownloadPass();
    expect(queued).toHaveLength(4);
    inputs = { ...inputs, catalog: [{ ...series, chaps: 103 }] };
    await autoDownloadPass();
    expect(queued).toHaveLength(6);
  });

  it("a followed series is not checked again until its signature changes; a busy one stays due", async () => {
    vi.useFakeTimers({ now: 1_000_000_000_000 });
    const upd = { updates: { s1: { chaptersUpdatedAt: new Date().toISOString() } }, windowDays: 7 };
    inputs = { ...inputs, library: [], follows: new Set(["s1"]), updates: upd };
    inputs.queue = [{ status: "queued", title: "Rising Tide · Vol. 01", series: { title: "Rising Tide" } } as DownloadItem];
    await autoDownloadPass();
    expect(queued).toEqual([]);
    expect(localStorage.getItem(SEEN_KEY)).toBeNull();
    inputs.queue = [];
    await autoDownloadPass();
    expect(queued.map((r) => [r.seriesTitle, r.libraryRoot])).toEqual([
      ["Rising Tide · 10 new volumes", "/downloads"],
      ["Rising Tide · 2 new chapters", "/downloads"],
    ]);
    vi.setSystemTime(Date.now() + 400 * 3_600_000);
    await autoDownloadPass();
    expect(queued).toHaveLength(2);
    inputs = { ...inputs, updates: { updates: { s1: { chaptersUpdatedAt: new Date().toISOString() } }, windowDays: 7 } };
    await autoDownloadPass();
    expect(queued).toHaveLength(4);
  });

  it("does nothing with auto-download off or the plug-in off", async () => {
    for (const [key, v] of [["varnel.downloads.autoFollow", "0"], ["varnel.plugin.mangatrelo", "0"]]) {
      localStorage.setItem("varnel.downloads.autoFollow", "1");
      localStorage.setItem("varnel.plugin.mangatrelo", "1");
      localStorage.setItem(key, v);
      await autoDownloadPass();
    }
    expect(queued).toEqual([]);
  });
});

describe("the watch", () => {
  it("runs the pass on a change, 90 s after switch-on and every 30 minutes; switching off stops the timers", async () => {
    vi.useFakeTimers({ now: 1_000_000_000_000 });
    const passes: number[] = [];
    watchDeps.ping = async () => (passes.push(Date.now()), { connected: false, version: null, sources: 0, message: null });
    let tell = () => {};
    const stop = startNewChapterWatch(null, [{ subscribe: (fn) => ((tell = fn), () => {}) }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(passes).toHaveLength(1); // first appearance of the catalog
    inputs = { ...inputs, catalog: [{ ...series }] };
    tell();
    await vi.advanceTimersByTimeAsync(0);
    expect(passes).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(FIRST_PASS_MS);
    expect(passes).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(PASS_EVERY_MS);
    expect(passes).toHaveLength(4);
    localStorage.setItem("varnel.plugin.mangatrelo", "0");
    window.dispatchEvent(new Event("varnel:mangatrelo"));
    await vi.advanceTimersByTimeAsync(PASS_EVERY_MS * 2);
    expect(passes).toHaveLength(4);
    stop();
  });
});

describe("the new-chapter list and notice", () => {
  it("lists recent ongoing library series by count, then followed series not owned, leaving out busy ones", () => {
    const now = Date.now();
    const at = new Date(now - 86_400_000).toISOString();
    const old = new Date(now - 30 * 86_400_000).toISOString();
    const w: WatchInputs = {
      library: [
        { ...lib, catalogChaps: 97 },
        { ...lib, path: "/lib/B", title: "B", catalogId: "b", catalogChaps: 110 },
        { ...lib, path: "/lib/Old", title: "Old", catalogId: "o" },
        { ...lib, path: "/lib/Busy", title: "Busy", catalogId: "q" },
      ],
      catalog: [
        { id: "f", title: "Followed", status: "Ongoing" },
        { id: "g", title: "Not followed", status: "Ongoing" },
        { id: "s1", title: "Rising Tide", status: "Ongoing" },
      ],
      updates: { updates: { s1: { chaptersUpdatedAt: at }, b: { chaptersUpdatedAt: at }, o: { chaptersUpdatedAt: old }, q: { chaptersUpdatedAt: at }, f: { chaptersUpdatedAt: at }, g: { chaptersUpdatedAt: at } }, windowDays: 7 },
      follows: new Set(["f", "g-no", "s1"]),
      queue: [{ status: "active", title: "Busy · Vol. 01", series: { id: "q", title: "Busy" } } as DownloadItem],
      now,
    };
    expect(newChapterList(w).map((i) => [i.id, i.newCount, i.followed ?? false])).toEqual([
      ["b", 15, false],
      ["s1", 2, false],
      ["f", 0, true],
    ]);
  });

  it.each([
    ["one with chapters", [{ id: "a", title: "A", newCount: 3 }], {}, "A", "3 new chapters available"],
    ["one followed", [{ id: "f", title: "F", newCount: 0 }], {}, "F", "New chapters available"],
    ["several, told ones left out", [{ id: "a", title: "A", newCount: 1 }, { id: "b", title: "B", newCount: 2 }, { id: "c", title: "C", newCount: 4 }], { c: "4" }, "New chapters available", "2 followed series updated"],
  ])("notice: %s", (_n, list, told, title, body) => {
    expect(newChaptersNotice(list.map((i) => ({ ...i, cover: "" })), told)).toMatchObject({ title, body });
  });

  it("stores the told counts even when the system refuses, and says nothing twice", () => {
    vi.useFakeTimers({ now: 1_000_000_000_000 });
    inputs = { ...inputs, updates: { updates: { s1: { chaptersUpdatedAt: new Date().toISOString() } }, windowDays: 7 } };
    watchDeps.inShell = () => false;
    const stop = startNewChapterWatch(null, []);
    expect(JSON.parse(localStorage.getItem("varnel.notify.newChaptersSeen")!)).toEqual({ s1: "7" });
    stop();
    localStorage.setItem("varnel.notify.newChapters", "0");
    localStorage.removeItem("varnel.notify.newChaptersSeen");
    startNewChapterWatch(null, [])();
    expect(localStorage.getItem("varnel.notify.newChaptersSeen")).toBeNull();
  });
});

describe("checkOneSeries", () => {
  const item = { id: "s1", catalogId: "s1", path: lib.path, title: "Rising Tide", cover: "", newCount: 7 };
  it.each([
    ["queued", () => {}, ["Queued the new chapters of Rising Tide.", "success", "View"]],
    ["down", () => (pings = [false]), ["Connect Suwayomi (Plugins) to download new chapters.", "error", "Plugins"]],
    ["nothing", () => (watchDeps.chapters = async () => []), ["Nothing new to download for Rising Tide yet.", "info", undefined]],
    ["nothing, complete-only", () => {
      watchDeps.chapters = async () => [];
      localStorage.setItem("varnel.downloads.completeVolumesOnly", "1");
    }, ["Nothing to download for Rising Tide yet: its next volume isn't complete.", "info", undefined]],
    ["failure", () => (watchDeps.find = async () => { throw new Error("source broke"); }), ["source broke", "error", undefined]],
  ])("%s", async (_n, setup, last) => {
    localStorage.setItem("varnel.downloads.autoFollow", "0");
    setup();
    const toasts: [string, string | undefined, string | undefined][] = [];
    const stop = startNewChapterWatch({ push: (m, k, _ms, a) => (toasts.push([m, k, a?.label]), 0), openDownloads() {}, openPlugins() {}, openDiscover() {} }, []);
    await checkOneSeries(item);
    stop();
    expect(toasts[0]).toEqual(["Checking Rising Tide for new chapters…", "info", undefined]);
    expect(toasts.at(-1)).toEqual(last);
  });
});
