import { describe, expect, it } from "vitest";
import type { ReaderPage } from "../model/wire";
import {
  autoTurnStep,
  LAST_PAGE,
  nextTurn,
  patched,
  preloadTargets,
  previousTurn,
  readerKeyAction,
  type KeyAction,
  type TurnFrom,
  backgroundVars,
  bookPages,
  chapterPageSrc,
  feedSwipe,
  intervalLabel,
  newSwipe,
  scrubTicks,
  seekPage,
  spreadSpan,
  spreadStart,
  trimVol,
  volumeIndexOf,
  volumeScrub,
  volumeSeekTarget,
} from "./logic";

describe("spreads with landscape pages alone", () => {
  // 0 1 2 3 [4 wide] 5 6 [7 wide] 8
  const land = [false, false, false, false, true, false, false, true, false];
  it.each([
    [0, 0, 2],
    [1, 0, 2],
    [3, 2, 2],
    [4, 4, 1],
    [5, 5, 2],
    [6, 5, 2],
    [7, 7, 1],
    [8, 8, 1],
  ])("page %i starts at %i", (p, start, span) => {
    expect(spreadStart(land, p)).toBe(start);
    expect(spreadSpan(land, start)).toBe(span);
  });
  it("shows page 5 alone when page 6 is landscape too", () => {
    const l = [false, false, false, false, true, false, true];
    expect(spreadStart(l, 5)).toBe(5);
    expect(spreadSpan(l, 5)).toBe(1);
  });
});

describe("seeks", () => {
  it.each([
    [0, 10, 0],
    [1, 10, 9],
    [0.5, 10, 5],
    [-2, 10, 0],
    [7, 10, 9],
    [0.5, 1, 0],
  ])("fraction %d of %i pages is page %i", (f, n, p) => expect(seekPage(f, n)).toBe(p));

  const chapters = [10, 10, 10, 10].map((page_count, index) => ({ index, label: `C${index}`, page_count }));
  it.each([
    [0, 3, { chapter: 2, page: 0 }],
    [1, 3, { chapter: 3, page: 9 }],
    [0.5, 2, { chapter: 3, page: 0 }],
    [0.25, 0, { chapter: 0, page: 5 }],
  ])("volume fraction %d from chapter %i", (f, c, want) => expect(volumeSeekTarget(f, c, [0, 2], chapters, 4)).toEqual(want));
  it("falls back when the page counts are incomplete", () => expect(volumeSeekTarget(0.5, 0, [0, 2], chapters.slice(0, 3), 4)).toBeNull());
});

describe("page URLs and backgrounds", () => {
  it("rewrites chapter and page, keeping the epoch", () =>
    expect(chapterPageSrc("reader://localhost/?p=QQ&e=3&c=1&pg=7", 4, 12)).toBe("reader://localhost/?p=QQ&e=3&c=4&pg=12"));
  it.each([
    ["black", { "--reader-bg": "#000000", "--reader-page-bg": "#000000" }],
    ["#a0b1c2", { "--reader-bg": "#a0b1c2", "--reader-page-bg": "#a0b1c2" }],
    ["default", {}],
    ["#zzzzzz", {}],
  ])("%s", (bg, vars) => expect(backgroundVars(bg)).toEqual(vars));
  it.each([
    [5, "5s"],
    [45, "45s"],
    [60, "1m"],
    [90, "1m30"],
  ])("interval %i is %s", (s, t) => expect(intervalLabel(s)).toBe(t));
});

// Feeds wheel deltas 16 ms apart and collects the turns.
function turns(deltas: number[], dir: "ltr" | "rtl" = "ltr", dy = 0): number[] {
  const s = newSwipe();
  const out: number[] = [];
  deltas.forEach((dx, i) => {
    const r = feedSwipe(s, dx, dy, 1000 + i * 16, dir);
    if (r.turn) out.push(r.turn);
  });
  return out;
}

describe("trackpad swipe latch", () => {
  const momentum = (peak: number) => {
    const out = [];
    for (let v = peak; v > 0.5; v *= 0.9) out.push(v);
    return out;
  };
  it.each([
    ["+50 px forward in ltr", [25, 25], "ltr", [1]],
    ["+50 px back in rtl", [25, 25], "rtl", [-1]],
    ["-50 px back in ltr", [-25, -25], "ltr", [-1]],
    ["49 px turns nothing", [24, 25], "ltr", []],
    ["one swipe with a long momentum tail turns once", [10, 30, 50, ...momentum(60)], "ltr", [1]],
    ["a second strong push in the tail turns again", [10, 30, 50, ...momentum(60).slice(0, 15), 30, 60, 80], "ltr", [1, 1]],
    ["a reversal turns back", [30, 30, 30, -20, -30, -30, -30, -30], "ltr", [1, -1]],
  ] as const)("%s", (_n, deltas, dir, want) => expect(turns([...deltas], dir)).toEqual(want));
  it("leaves vertical gestures alone", () => {
    const s = newSwipe();
    expect(feedSwipe(s, 1, 10, 0, "ltr")).toEqual({ turn: 0, handled: false });
    expect(feedSwipe(s, 60, 0, 10, "ltr").turn).toBe(0);
  });
  it("a pause over 180 ms starts a new gesture", () => {
    const s = newSwipe();
    expect(feedSwipe(s, 60, 0, 0, "ltr").turn).toBe(1);
    expect(feedSwipe(s, 60, 0, 16, "ltr").turn).toBe(0);
    expect(feedSwipe(s, 60, 0, 400, "ltr").turn).toBe(1);
  });
});

describe("volume scrubber and index", () => {
  const ch = (index: number, page_count: number, label = `Chapter ${index + 1}`) => ({ index, label, page_count });
  const chapters = [ch(0, 3), ch(1, 2), ch(2, 4, ""), ch(3, 1)];
  const page = (chapter_index: number, page_index: number) => ({
    chapter_index,
    page_index,
    chapter_label: "",
    total_pages: chapters[chapter_index].page_count,
    total_chapters: chapters.length,
    src: `reader://localhost/?p=x&c=${chapter_index}&pg=${page_index}`,
  });

  it.each([
    [[0, 2], 0, 0],
    [[0, 2], 1, 0],
    [[0, 2], 3, 1],
    [[2, 4], 1, -1],
    [[], 1, -1],
  ])("starts %j put chapter %i in volume %i", (starts, chapter, want) => {
    expect(volumeIndexOf(starts, chapter)).toBe(want);
  });

  it.each([
    ["the first volume", 0, 2, page(1, 1), { total: 5, current: 4, chapterStarts: [0, 3], labels: ["Chapter 1", "Chapter 2"] }],
    ["the last volume", 2, 4, page(3, 0), { total: 5, current: 4, chapterStarts: [0, 4], labels: ["", "Chapter 4"] }],
    ["an empty range", 4, 4, page(3, 0), null],
  ])("scrubs %s", (_, start, end, at, want) => {
    expect(volumeScrub(chapters, at, start, end)).toEqual(want);
  });

  it("ticks each chapter start, numbering unlabelled chapters from the volume's first", () => {
    expect(scrubTicks(volumeScrub(chapters, page(2, 0), 2, 4)!, 2)).toEqual([
      { at: 0, label: "Chapter 3" },
      { at: 1, label: "Chapter 4" },
    ]);
  });

  it.each([
    ["the whole volume when every chapter is known", [0, 2], 4, ["0:0", "0:1", "0:2", "1:0", "1:1"]],
    ["the chapter alone while the list is short", [0, 2], 9, ["1:0", "1:1"]],
    ["the chapter alone without volumes", [], 4, ["1:0", "1:1"]],
  ])("the book turns through %s", (_, starts, totalChapters, want) => {
    const at = { src: page(1, 0).src, chapter: 1, totalPages: 2, totalChapters };
    const got = bookPages(chapters, starts, at);
    expect(got.map((x) => `${x.c}:${x.p}`)).toEqual(want);
    expect(got[0].src).toBe(`reader://localhost/?p=x&c=${got[0].c}&pg=${got[0].p}`);
  });

  it.each([
    ["Vol. 2 · Chapter 5", "Chapter 5"],
    ["Volume 10 ·  Extra", "Extra"],
    ["Chapter 3", "Chapter 3"],
    [undefined, ""],
  ])("trims %s", (label, want) => {
    expect(trimVol(label)).toBe(want);
  });
});

describe("turns, keys and auto-turn", () => {
  const at = (c: number, p: number, n = 10, chapters = 3): ReaderPage => ({ chapter_index: c, chapter_label: "", page_index: p, total_pages: n, total_chapters: chapters, src: "" });
  const from = (o: Partial<TurnFrom>): TurnFrom => ({ page: at(0, 0), failedChapter: null, mode: "single", landscape: null, chapters: 3, ...o });
  it.each<[string, Partial<TurnFrom>, ReturnType<typeof nextTurn>, ReturnType<typeof previousTurn>]>([
    ["a middle page", { page: at(1, 4) }, { chapter: 1, page: 5 }, { chapter: 1, page: 3 }],
    ["two pages step by two", { page: at(1, 4), mode: "double" }, { chapter: 1, page: 6 }, { chapter: 1, page: 2 }],
    ["a spread alone steps by one", { page: at(1, 2), mode: "double", landscape: [false, false, true, false, false] }, { chapter: 1, page: 3 }, { chapter: 1, page: 0 }],
    ["the chapter's ends cross chapters", { page: at(1, 9) }, { chapter: 2, page: 0 }, { chapter: 1, page: 8 }],
    ["the first page goes to the last of the chapter before", { page: at(1, 0) }, { chapter: 1, page: 1 }, { chapter: 0, page: LAST_PAGE }],
    ["the strip turns chapters", { page: at(1, 4), mode: "webtoon" }, { chapter: 2, page: 0 }, { chapter: 0, page: 0 }],
    ["the book's ends stop", { page: at(2, 9) }, null, { chapter: 2, page: 8 }],
    ["the very start stops", { page: at(0, 0) }, { chapter: 0, page: 1 }, null],
    ["a chapter that could not be read", { page: null, failedChapter: 1 }, { chapter: 2, page: 0 }, { chapter: 0, page: LAST_PAGE }],
    ["nothing shown", { page: null }, null, null],
  ])("%s", (_, o, next, prev) => {
    expect(nextTurn(from(o))).toEqual(next);
    expect(previousTurn(from(o))).toEqual(prev);
  });

  it.each<[string, boolean, boolean, KeyAction | null]>([
    [" ", true, false, "scrollDown"],
    [" ", false, true, "next"],
    ["ArrowUp", false, true, "scrollUp"],
    ["PageUp", false, false, "prev"],
    ["ArrowLeft", true, true, "prev"],
    ["F", false, false, "fullscreen"],
    ["p", false, false, "autoTurn"],
    ["Escape", false, false, "escape"],
    ["x", false, false, null],
  ])("the key %j (can scroll down %s, up %s) does %s", (key, down, up, want) => expect(readerKeyAction(key, down, up)).toBe(want));

  it.each<[string, Parameters<typeof autoTurnStep>[0], string]>([
    ["a page that can scroll scrolls", { page: at(2, 9), partner: false, mode: "single", chapters: 3, canScrollDown: true }, "scroll"],
    ["the last page stops", { page: at(2, 9), partner: false, mode: "single", chapters: 3, canScrollDown: false }, "stop"],
    ["the last spread with its partner stops", { page: at(2, 8), partner: true, mode: "double", chapters: 3, canScrollDown: false }, "stop"],
    ["the strip's last chapter stops", { page: at(2, 0), partner: false, mode: "webtoon", chapters: 3, canScrollDown: false }, "stop"],
    ["else it turns", { page: at(1, 9), partner: false, mode: "single", chapters: 3, canScrollDown: false }, "turn"],
  ])("auto-turn: %s", (_, o, want) => expect(autoTurnStep(o)).toBe(want));

  it("asks ahead for the next pages, the one before and the next chapter near the end", () => {
    expect(preloadTargets(at(0, 4), "single")).toEqual([[0, 5], [0, 6], [0, 7], [0, 3]]);
    expect(preloadTargets(at(0, 6), "double")).toEqual([[0, 8], [0, 9], [0, 5], [1, 0]]);
    expect(preloadTargets(at(2, 8), "double")).toEqual([[2, 7]]);
  });

  it("a patch that changes nothing keeps the state", () => {
    const s = { a: 1, list: [] as number[], b: "x" };
    expect(patched(s, { a: 1, list: [] })).toBe(s);
    expect(patched(s, { a: 2 })).toEqual({ a: 2, list: [], b: "x" });
    expect(patched(s, { list: [3] }).list).toEqual([3]);
  });
});
