import { beforeEach, describe, expect, it } from "vitest";
import {
  loadProgress,
  mergeProgress,
  nextReadCount,
  progressKey,
  recordProgress,
  remapRecord,
  resumePoint,
  saveProgress,
  setReadCount,
  type ProgressRecord,
} from "./progress";

beforeEach(() => localStorage.clear());

const rec = (over: Partial<ProgressRecord>): ProgressRecord => ({
  read: 0,
  chapterIndex: 0,
  pageIndex: 0,
  chapterPages: {},
  title: "T",
  updatedAt: 1,
  ...over,
});

describe("read rule", () => {
  it.each([
    // [read, last chapter, viewed chapter, page, page count, new read]
    [3, 3, 3, 8, 10, 4], // the second-to-last page ends the chapter
    [3, 3, 3, 7, 10, 3],
    [3, 3, 3, 0, 0, 4], // no pages: any page finishes it
    [3, 3, 4, 0, 10, 4], // moved on from the first unread chapter
    [3, 1, 4, 0, 10, 3], // jumped ahead from elsewhere
    [3, 3, 4, 9, 10, 5],
    [5, 1, 1, 9, 10, 5], // an old chapter never lowers it
    [0, 0, 7, 9, 10, 0], // far ahead never raises it
  ])("read %i, last ch %i, view ch %i p %i of %i → %i", (read, last, c, p, n, want) => {
    expect(nextReadCount({ read, chapterIndex: last }, c, p, n)).toBe(want);
  });

  it("records the position, the chapter's page and a reading-log day", () => {
    const s = { title: "Blue Hour", path: "/m/Blue Hour" };
    recordProgress(s, 0, 8, 10, new Date(2026, 0, 5).getTime());
    const r = loadProgress()[progressKey(s)];
    expect(r).toMatchObject({ read: 1, chapterIndex: 0, pageIndex: 8, chapterPages: { 0: 8 }, title: "Blue Hour" });
    expect(JSON.parse(localStorage.getItem("varnel.readingLog")!)).toEqual({ "2026-01-05": { c: 1, t: ["Blue Hour"] } });
  });
});

describe("keys and merging", () => {
  it("titles that differ in case, accents and punctuation share one key", () => {
    expect(progressKey({ title: "Café  Noir!" })).toBe("t:cafe-noir");
    expect(progressKey({ title: "CAFE noir" })).toBe("t:cafe-noir");
    expect(progressKey({ title: "!!!", path: "/x" })).toBe("/x");
    expect(progressKey({ title: "", id: "abc" })).toBe("abc");
  });

  it("moves a path-keyed record to the title key on merge", () => {
    saveProgress({ "/m/Iron": rec({ read: 4, chapterIndex: 4, pageIndex: 2, title: "" }) });
    const [e] = mergeProgress([{ id: "iron", title: "Iron", path: "/m/Iron", read: 1, chapters: 9 }]);
    expect(e).toMatchObject({ read: 4, lastChapterIndex: 4, lastPageIndex: 2, volOverrides: null });
    const map = loadProgress();
    expect(Object.keys(map)).toEqual(["t:iron"]);
    expect(map["t:iron"].title).toBe("Iron");
  });

  it("mark unread clears the position; mark read keeps it", () => {
    const s = { title: "Tide", chapters: 10 };
    saveProgress({ "t:tide": rec({ read: 2, chapterIndex: 2, pageIndex: 5, chapterPages: { 2: 5 }, volOverrides: { 1: true } }) });
    expect(setReadCount(s, 10)).toMatchObject({ read: 10, chapterIndex: 2, pageIndex: 5, chapterPages: { 2: 5 } });
    expect(loadProgress()["t:tide"].volOverrides).toBeUndefined();
    expect(setReadCount(s, 0)).toMatchObject({ read: 0, chapterIndex: 0, pageIndex: 0, chapterPages: {} });
  });
});

describe("resume point", () => {
  it.each([
    // last ch, last page, read, chapters, page seen in ch 5 → resume
    [0, 3, 5, 10, 7, { chapterIndex: 5, pageIndex: 7 }],
    [0, 3, 5, 10, null, { chapterIndex: 5, pageIndex: 0 }],
    [4, 3, 5, 10, 7, { chapterIndex: 4, pageIndex: 3 }], // just behind the mark: stay
    [0, 3, 10, 10, 7, { chapterIndex: 0, pageIndex: 3 }], // all read
  ])("L %i P %i read %i of %i", (L, P, read, chapters, seen, want) => {
    if (seen !== null) saveProgress({ "t:x": rec({ chapterPages: { 5: seen } }) });
    expect(resumePoint({ title: "X", lastChapterIndex: L, lastPageIndex: P, read, chapters })).toEqual(want);
  });
});

describe("remap after edits", () => {
  it.each([
    {
      name: "page moved inside the chapter",
      rec: rec({ read: 2, chapterIndex: 1, pageIndex: 4, chapterPages: { 1: 4, 0: 3 } }),
      pages: [[1, 4, 1, 2]],
      chapters: [],
      want: { read: 2, chapterIndex: 1, pageIndex: 2, chapterPages: { 1: 2, 0: 3 } },
    },
    {
      name: "chapters merged: 0,1 → 0; 2 → 1",
      rec: rec({ read: 2, chapterIndex: 2, pageIndex: 6, chapterPages: { 0: 1, 1: 9, 2: 6 } }),
      pages: [],
      chapters: [[0, 0], [1, 0], [2, 1]],
      want: { read: 1, chapterIndex: 1, pageIndex: 6, chapterPages: { 0: 9, 1: 6 } },
    },
    {
      name: "chapter removed: position resets, its page dropped",
      rec: rec({ read: 3, chapterIndex: 1, pageIndex: 6, chapterPages: { 1: 6, 2: 2 } }),
      pages: [],
      chapters: [[0, 0], [2, 1]],
      want: { read: 2, chapterIndex: 0, pageIndex: 0, chapterPages: { 1: 2 } },
    },
    {
      name: "page of an edited chapter missing from the page map is dropped",
      rec: rec({ read: 1, chapterIndex: 0, pageIndex: 1, chapterPages: { 0: 1 } }),
      pages: [[0, 5, 0, 4]],
      chapters: [],
      want: { read: 1, chapterIndex: 0, pageIndex: 1, chapterPages: {} },
    },
  ])("$name", ({ rec: r, pages, chapters, want }) => {
    expect(remapRecord(r, pages as never, chapters as never)).toMatchObject(want);
  });
});
