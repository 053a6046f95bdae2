import { describe, expect, it } from "vitest";
import type { TrackerEntry } from "./contract";
import { learnNumbers, localProgressOf, progressPatch, pruneUnits, readUnits, unitsFromNumbers, unitsFromRows } from "./progress";

const entry = (e: Partial<TrackerEntry>): TrackerEntry => ({ status: "reading", progress: 0, volumes: 0, score: 0, startedAt: { year: 2020, month: 1, day: 1 }, completedAt: null, ...e });
const NOW = new Date(2026, 11, 27);
const TODAY = { year: 2026, month: 12, day: 27 };

describe("local progress", () => {
  const twoVolumes = { n: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], v: [1, 1, 1, 1, 1, 2, 2, 2, 2, 2] };
  it.each([
    ["seq units", 5, readUnits({ seq: 101, len: 20, at: 0 }), false, { chapters: 105, volumes: 0, estimated: false }],
    ["volume half read", 7, twoVolumes, false, { chapters: 7, volumes: 1, estimated: false }],
    ["both volumes", 10, twoVolumes, false, { chapters: 10, volumes: 2, estimated: false }],
    ["no numbers", 12, null, false, { chapters: 12, volumes: 0, estimated: true }],
    ["nothing read", 0, twoVolumes, false, { chapters: 0, volumes: 0, estimated: false }],
    ["volume archives", 2, null, true, { chapters: 14, volumes: 2, estimated: false }],
    ["volume files only", 1, { n: [null, null], v: [1, 2] }, false, { chapters: 7, volumes: 1, estimated: false }],
  ])("%s", (_, read, units, archives, want) => {
    const plan = [
      { n: 1, chapters: [1, 2, 3, 4, 5, 6, 7] },
      { n: 2, chapters: [8, 9, 10, 11, 12, 13, 14] },
    ];
    expect(localProgressOf(read, units, archives, plan)).toEqual(want);
  });
});

describe("progress patch", () => {
  const releasing = { status: "releasing" as const, chapters: 0, volumes: 0 };
  const finished50 = { status: "finished" as const, chapters: 50, volumes: 5 };
  const local = (chapters: number, volumes = 0) => ({ chapters, volumes, estimated: false });
  it.each([
    ["site ahead writes nothing", local(12), releasing, entry({ progress: 15 }), null],
    ["completed entry is never touched", local(60), finished50, entry({ status: "completed", progress: 50 }), null],
    ["nothing read", local(0), releasing, null, null],
    ["same as the site", local(5), releasing, entry({ progress: 5 }), null],
    ["moves forward, paused becomes reading", local(8), releasing, entry({ progress: 5, status: "paused" }), { progress: 8, volumes: 0, status: "reading" }],
    ["rereading stays", local(8), releasing, entry({ progress: 5, status: "rereading" }), { progress: 8, volumes: 0, status: "rereading" }],
    ["new entry gets a start date", local(3, 1), releasing, null, { progress: 3, volumes: 1, status: "reading", startedAt: TODAY }],
    ["finishing completes", local(50), finished50, entry({ progress: 40 }), { progress: 50, volumes: 5, status: "completed", completedAt: TODAY }],
    ["releasing never completes", local(50), { ...finished50, status: "releasing" as const }, entry({ progress: 40 }), { progress: 50, volumes: 0, status: "reading" }],
  ])("%s", (_, l, media, e, want) => {
    expect(progressPatch(l, media, e, { volumes: true }, NOW)).toEqual(want);
  });

  it("a site without volumes gets none", () => {
    expect(progressPatch(local(0, 3), releasing, null, { volumes: false }, NOW)).toBeNull();
    expect(progressPatch(local(2, 3), releasing, null, { volumes: false }, NOW)).toEqual({ progress: 2, status: "reading", startedAt: TODAY });
  });
});

describe("chapter units", () => {
  it("rows give numbers and volumes, and an unchanged record is not rewritten", () => {
    const rows = [
      { n: "01", chapters: [{ index: 0, num: 1 }, { index: 1, num: 2 }] },
      { n: "02", wholeVolume: true, chapters: [{ index: 2, num: 9 }] },
      { n: "03", chapterUnit: true, chapters: [{ index: 3, num: "x" }, { index: 1.5, num: 4 }] },
    ];
    const rec = unitsFromRows(rows, undefined, 5);
    expect(rec).toEqual({ n: [1, 2, null, null], v: [1, 1, 2, null], at: 5 });
    expect(unitsFromRows(rows, rec, 6)).toBeNull();
    expect(unitsFromRows([], undefined, 6)).toBeNull();
  });

  it.each([
    [[3, 4, 5], { seq: 3, len: 3, at: 1 }],
    [[1, null, 3], { n: [1, null, 3], v: [], at: 1 }],
    [[2, 1], { n: [2, 1], v: [], at: 1 }],
    [[null, null], null],
    [[], null],
  ])("folder numbers %j", (nums, want) => {
    expect(unitsFromNumbers(nums, 1)).toEqual(want);
  });

  it("keeps the newest records past the cap", () => {
    const store = Object.fromEntries([1, 2, 3].map((i) => [`t:${i}`, { seq: 1, len: 1, at: i }]));
    expect(Object.keys(pruneUnits(store, 2)).sort()).toEqual(["t:2", "t:3"]);
  });

  it("learns four folders at a time and skips failures", async () => {
    let running = 0;
    let peak = 0;
    const ask = async (p: string) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      if (p === "bad") throw new Error("x");
      return p === "none" ? [] : [1, 2];
    };
    const list = ["a", "b", "bad", "none", "c", "d", "e"];
    const got = await learnNumbers(list, (s) => s, ask);
    expect(peak).toBe(4);
    expect([...got.keys()]).toEqual(expect.arrayContaining(["a", "b", "c", "d", "e"]));
    expect(got.size).toBe(5);
  });
});
