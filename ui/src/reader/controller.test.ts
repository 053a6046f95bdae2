import { beforeEach, describe, expect, it, vi } from "vitest";
import { createReader } from "./controller";
import type { ReaderPage } from "../model/wire";
import { seriesRecord } from "../model/series";
import { libraryList } from "../model/library";
import { loadProgress, progressKey } from "../model/progress";
import { type Invoke } from "../platform";
import { CommandError } from "../platform/errors";
import { handleRemoteCommand, type ShellPort } from "../phone/remote";

const PATH = "/lib/S";
const PAGES = [10, 8, 6, 4];

function page(c: number, p: number, epoch = 0): ReaderPage {
  const n = PAGES[Math.min(c, PAGES.length - 1)];
  const cc = Math.min(c, PAGES.length - 1);
  const pp = Math.min(p, n - 1);
  return {
    chapter_index: cc,
    chapter_label: `Chapter ${cc + 1}`,
    page_index: pp,
    total_pages: n,
    total_chapters: PAGES.length,
    src: `reader://localhost/?p=x${epoch ? `&e=${epoch}` : ""}&c=${cc}&pg=${pp}`,
  };
}

// A fake backend: answers at once unless a delay is set for a chapter.
function setup(opts: { landscape?: boolean[]; delays?: Record<number, number>; backend?: boolean; fullscreenFails?: boolean; unreadable?: number[]; savedProgress?: boolean } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const records: [number, number][] = [];
  let epoch = 0;
  let now = 0;
  const invoke = async <T,>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    if (cmd === "reader_chapters") return PAGES.map((page_count, index) => ({ index, label: `Chapter ${index + 1}`, page_count })) as T;
    if (cmd === "chapter_page_landscape") return (opts.landscape ?? []) as T;
    const c = args.chapterIndex as number;
    if (opts.unreadable?.includes(c)) throw new CommandError(cmd, `No readable pages found in Chapter ${c + 1}`);
    const d = opts.delays?.[c];
    if (d) await new Promise((r) => setTimeout(r, d));
    return page(c, args.pageIndex as number, epoch) as T;
  };
  const fullscreen: boolean[] = [];
  const r = createReader({
    invoke: invoke as unknown as Invoke,
    hasBackend: () => opts.backend ?? true,
    fullscreen: async (on) => {
      fullscreen.push(on);
      if (opts.fullscreenFails) throw new Error("no window");
    },
    now: () => now,
    preload: () => {},
    ...(opts.savedProgress ? {} : { record: (_s: unknown, c: number, p: number) => void records.push([c, p]) }),
  });
  const pageCalls = () => calls.filter((c) => c.cmd === "reader_page").map((c) => [c.args.chapterIndex, c.args.pageIndex]);
  return {
    r,
    calls,
    pageCalls,
    records,
    fullscreen,
    setEpoch: (e: number) => (epoch = e),
    advance: (ms: number) => (now += ms),
  };
}

const series = seriesRecord({ id: "s", title: "Series", path: PATH, chapters: 4 });
const settle = () => new Promise((res) => setTimeout(res, 0));

beforeEach(() => localStorage.clear());

describe("a turn to a known page", () => {
  it("shows it in the same task, without a loading state", async () => {
    const t = setup();
    await t.r.enter(series, []);
    await settle();
    const loading: boolean[] = [];
    t.r.subscribe(() => loading.push(t.r.get().readerLoading));
    t.r.nextReaderPage();
    expect(t.r.get().reader?.page_index).toBe(1);
    expect(loading).not.toContain(true);
  });

  it("saves the progress once the turn's frame is drawn, at once on leaving, and updates the library list once the turns pause", async () => {
    libraryList.setEntries([series]);
    const t = setup({ savedProgress: true });
    await t.r.enter(series, []);
    t.r.flushProgress(); // the first page's write, waiting on real timers
    vi.useFakeTimers();
    try {
      const saved = () => loadProgress()[progressKey(series)];
      t.r.nextReaderPage();
      expect(saved()?.pageIndex).not.toBe(1);
      await vi.advanceTimersByTimeAsync(20);
      expect(saved()).toMatchObject({ chapterIndex: 0, pageIndex: 1 });
      await vi.advanceTimersByTimeAsync(300);
      t.r.nextReaderPage();
      await vi.advanceTimersByTimeAsync(300);
      expect(saved()).toMatchObject({ pageIndex: 2 });
      expect(libraryList.entries()[0].lastPageIndex).not.toBe(2);
      await vi.advanceTimersByTimeAsync(120);
      expect(libraryList.entries()[0]).toMatchObject({ lastChapterIndex: 0, lastPageIndex: 2 });
      // Leaving writes the page just turned to before any frame.
      t.r.nextReaderPage();
      t.r.leave();
      expect(saved()).toMatchObject({ pageIndex: 3 });
    } finally {
      vi.useRealTimers();
      libraryList.setEntries([]);
    }
  });
});

describe("navigation", () => {
  it("steps through pages and chapters in both layouts", async () => {
    const t = setup();
    await t.r.enter(series, []);
    expect(t.r.get().reader?.page_index).toBe(0);
    t.r.nextReaderPage();
    await settle();
    expect(t.r.get().reader?.page_index).toBe(1);
    t.r.setReadingMode("double");
    await settle();
    expect(t.r.get().readerNext?.page_index).toBe(2);
    t.r.nextReaderPage();
    await settle();
    expect([t.r.get().reader?.page_index, t.r.get().readerNext?.page_index]).toEqual([3, 4]);
    // Page 0 of chapter 2 back to the last page of chapter 1 (asked as 999999).
    await t.r.openReaderPage(1, 0);
    t.r.prevReaderPage();
    await settle();
    expect(t.pageCalls()).toContainEqual([0, 999999]);
    expect(t.r.get().reader).toMatchObject({ chapter_index: 0, page_index: 9 });
  });

  it("does nothing at the end of the last chapter, and auto-turn switches itself off there", async () => {
    vi.useFakeTimers();
    try {
      const t = setup();
      const p = t.r.enter(series, []);
      await vi.runAllTimersAsync();
      await p;
      await t.r.openReaderPage(3, 3);
      const before = t.pageCalls().length;
      t.r.nextReaderPage();
      await vi.advanceTimersByTimeAsync(0);
      expect(t.pageCalls().length).toBe(before);
      t.r.setInReader(true);
      t.r.setAutoTurnSecs(2);
      t.r.setAutoTurn(true);
      await vi.advanceTimersByTimeAsync(2100);
      expect(t.r.get().autoTurn).toBe(false);
      expect(t.r.get().autoTurnTick).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("builds spreads around landscape pages", async () => {
    localStorage.setItem("varnel.reader.mode", "double");
    localStorage.setItem("varnel.reader.spreadsSolo", "1");
    const { r } = setup({ landscape: [false, false, false, false, true, false, false, false, false, false] });
    await r.enter(series, []);
    await r.openReaderPage(0, 5);
    expect([r.get().reader?.page_index, r.get().readerNext?.page_index]).toEqual([5, 6]);
    await r.openReaderPage(0, 4);
    expect([r.get().reader?.page_index, r.get().readerNext]).toEqual([4, null]);
    r.prevReaderPage();
    await settle();
    expect(r.get().reader?.page_index).toBe(2);
  });
});

describe("requests and the page cache", () => {
  it("drops a stale answer and ignores turns while loading", async () => {
    const t = setup({ delays: { 1: 40 } });
    await t.r.enter(series, []);
    const slow = t.r.chooseReaderChapter(1);
    const fast = t.r.chooseReaderChapter(2);
    expect(t.r.get().readerLoading).toBe(true);
    const before = t.pageCalls().length;
    t.r.nextReaderPage();
    expect(t.pageCalls().length).toBe(before);
    await Promise.all([slow, fast]);
    expect(t.r.get().reader?.chapter_index).toBe(2);
    expect(t.r.get().readerLoading).toBe(false);
  });

  it("evicts the oldest of 37 pages and clears pages of an older edit epoch", async () => {
    const t = setup();
    for (let i = 0; i < 37; i++) await t.r.getReaderPage("/other", 0, i);
    expect(t.r.cacheSize()).toBe(36);
    expect(t.r.hasCached("/other", 0, 0)).toBe(false);
    await t.r.getReaderPage("/other", 0, 0);
    expect(t.pageCalls().filter(([c, p]) => c === 0 && p === 0).length).toBe(2);

    await t.r.enter(series, []);
    await settle();
    expect(t.r.hasCached(PATH, 0, 1)).toBe(true);
    // An edit: the next fresh answer carries epoch 1.
    t.setEpoch(1);
    t.r.resyncReaderPage();
    await settle();
    expect(t.r.get().reader?.src).toContain("e=1");
    expect((await t.r.getReaderPage(PATH, 0, 1)).src).toContain("e=1");
  });
});

describe("pages that never show", () => {
  it("keeps the chapter and its neighbours after a chapter without readable pages", async () => {
    const t = setup({ unreadable: [1] });
    await t.r.enter(series, []);
    t.r.chooseReaderChapter(1);
    await settle();
    expect(t.r.get().reader).toBeNull();
    expect(t.r.get().readerChapter).toBe(1);
    expect(t.r.get().readerError).toBe("No readable pages found in Chapter 2");
    // The chapter buttons, the page keys and the chapter menu all go on from chapter 2.
    t.r.nextReaderChapter();
    await settle();
    expect(t.r.get().reader?.chapter_index).toBe(2);
    t.r.chooseReaderChapter(1);
    await settle();
    t.r.prevReaderPage();
    await settle();
    expect([t.r.get().reader?.chapter_index, t.r.get().reader?.page_index]).toEqual([0, 9]);
    t.r.chooseReaderChapter(1);
    await settle();
    t.r.nextReaderPage();
    await settle();
    expect([t.r.get().reader?.chapter_index, t.r.get().reader?.page_index]).toEqual([2, 0]);
  });

  it("with a page view, counts a page only once it has shown", async () => {
    const t = setup();
    t.r.setPageView(true);
    await t.r.enter(series, []);
    const first = t.r.get().reader!.src;
    expect(t.records).toEqual([]);
    t.r.pageShown(first);
    expect(t.records).toEqual([[0, 0]]);
    // The last pages of a damaged archive fail: never counted, told in the view.
    t.r.openReaderPage(0, 9);
    await settle();
    const last = t.r.get().reader!.src;
    t.r.pageFailed(last);
    t.r.pageShown(last);
    expect(t.records).toEqual([[0, 0]]);
    expect(t.r.get().readerFailed).toEqual([last]);
    t.r.openReaderPage(0, 8);
    await settle();
    expect(t.r.get().readerFailed).toEqual([]);
  });
});

describe("progress and settings", () => {
  it("coalesces strip reports: the first at once, the newest after 300 ms", async () => {
    vi.useFakeTimers();
    try {
      const t = setup();
      t.r.setReadingMode("webtoon");
      const p = t.r.enter(series, []);
      await vi.runAllTimersAsync();
      await p;
      t.records.length = 0;
      t.advance(1000);
      for (const q of [1, 2, 3, 4, 5]) {
        t.r.reportWebtoonPage(q);
        t.advance(50);
        await vi.advanceTimersByTimeAsync(50);
      }
      await vi.advanceTimersByTimeAsync(400);
      expect(t.records).toEqual([
        [0, 1],
        [0, 5],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["varnel.reader.zoom", "5", "readerZoom", 1],
    ["varnel.reader.autoTurnSecs", "1", "autoTurnSecs", 10],
    ["varnel.reader.autoTurnSecs", "45", "autoTurnSecs", 45],
  ] as const)("%s=%s reads as expected", (key, raw, field, want) => {
    localStorage.setItem(key, raw);
    expect(setup().r.get()[field]).toBe(want);
  });

  it("takes the series' own settings and writes both keys", async () => {
    localStorage.setItem("varnel.reader.mode", "double");
    localStorage.setItem("varnel.reader.series.t:series", JSON.stringify({ mode: "webtoon" }));
    const t = setup();
    await t.r.enter(series, []);
    expect(t.r.get().readerMode).toBe("webtoon");
    t.r.setReadingDirection("rtl");
    expect(localStorage.getItem("varnel.reader.direction")).toBe("rtl");
    expect(JSON.parse(localStorage.getItem("varnel.reader.series.t:series")!)).toEqual({ mode: "webtoon", direction: "rtl" });
    t.r.setAutoTurnSecs(400);
    expect(localStorage.getItem("varnel.reader.autoTurnSecs")).toBe("300");
  });
});

describe("full screen, remote commands and the page counter without a backend", () => {
  it("asks the window for full screen and logs a refusal", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const t = setup({ fullscreenFails: true });
      t.r.setFullscreenReader();
      expect(t.r.get().readerFullscreen).toBe(true);
      await settle();
      expect(warn).toHaveBeenCalledWith("native fullscreen failed:", expect.any(Error));
      let left = false;
      t.r.leaveReader(() => (left = true));
      await settle();
      expect([t.r.get().readerFullscreen, left, t.fullscreen]).toEqual([false, true, [true, false]]);
    } finally {
      warn.mockRestore();
    }
  });

  // The phone's one handler drives this controller; the shell shows the reader.
  const shownShell = (went: string[] = []): ShellPort => ({
    readerShown: () => true,
    findSeries: () => null,
    openSeries: () => true,
    showReader: () => went.push("reader"),
    showSeries: () => went.push("series"),
    info: () => {},
    saveAutoTurnSecs: () => {},
  });

  it.each([
    [{ action: "next" }, { page_index: 3 }],
    [{ action: "prev" }, { page_index: 1 }],
    [{ action: "last" }, { page_index: 9 }],
    [{ action: "first" }, { page_index: 0 }],
    [{ action: "nextChapter" }, { chapter_index: 1, page_index: 0 }],
    [{ action: "mode", value: "webtoon" }, { readerMode: "webtoon" }],
    [{ action: "mode", value: "sideways" }, { readerMode: "single" }],
    [{ action: "direction", value: "rtl" }, { readerDirection: "rtl" }],
    [{ action: "autoTurn" }, { autoTurn: true }],
    [{ action: "autoTurn", value: false }, { autoTurn: false }],
    [{ action: "autoTurnSecs", value: "45" }, { autoTurnSecs: 45 }],
    [{ action: "autoTurnSecs", value: 0 }, { autoTurnSecs: 10 }],
    [{ action: "autoTurnSecs", value: "soon" }, { autoTurnSecs: 10 }],
    [{ action: "autoTurnSecs", value: 900 }, { autoTurnSecs: 300 }],
    [{ action: "fullscreen", value: true }, { readerFullscreen: true }],
    [{ action: "fullscreen", value: false }, { readerFullscreen: false }],
    [{ action: "fullscreen", value: null }, { readerFullscreen: true }],
  ] as const)("remote %o", async (cmd, want) => {
    const t = setup();
    await t.r.enter(series, []);
    await t.r.openReaderPage(0, 2);
    handleRemoteCommand({ ...cmd }, shownShell(), t.r);
    await settle();
    const st = t.r.get();
    expect({ ...st, ...st.reader }).toMatchObject(want);
  });

  it("hands the remote's book switch and mode to the mounted book view, and closes to the series", () => {
    const t = setup();
    const seen: unknown[] = [];
    t.r.setBookView({ on: true, toggle: (on) => seen.push(on), chooseMode: (m) => seen.push(m) });
    expect(t.r.get().bookOn).toBe(true);
    const went: string[] = [];
    for (const cmd of [{ action: "book" }, { action: "book", value: true }, { action: "mode", value: "webtoon" }, { action: "mode", value: "scroll" }, { action: "close" }])
      handleRemoteCommand(cmd, shownShell(went), t.r);
    expect([seen, went, t.r.get().readerMode]).toEqual([[undefined, true, "webtoon"], ["series"], "single"]);
    t.r.setBookView(null);
    expect(t.r.get().bookOn).toBe(false);
  });

  it("counts a placeholder page from 1 to 20 without a backend", () => {
    const t = setup({ backend: false });
    t.r.prevReaderPage();
    expect(t.r.get().page).toBe(1);
    t.r.nextReaderPage();
    t.r.nextReaderPage();
    expect(t.r.get().page).toBe(3);
    t.r.seekPreview(1);
    t.r.nextReaderPage();
    expect(t.r.get().page).toBe(20);
    expect(t.calls).toEqual([]);
  });
});

describe("defaults and auto-turn scrolling", () => {
  it("takes changed defaults when the same series opens again", async () => {
    const t = setup();
    await t.r.enter(series, []);
    expect(t.r.get().readerFit).toBe("page");
    localStorage.setItem("varnel.reader.fit", "width");
    localStorage.setItem("varnel.reader.bg", "sepia");
    await t.r.enter(series, []);
    expect([t.r.get().readerFit, t.r.get().readerBg]).toEqual(["width", "sepia"]);
  });

  it("turns a zoomed two-page spread instead of scrolling it", async () => {
    vi.useFakeTimers();
    try {
      const t = setup();
      const p = t.r.enter(series, []);
      await vi.runAllTimersAsync();
      await p;
      t.r.setReaderZoom(2);
      t.r.setReadingMode("double");
      await vi.advanceTimersByTimeAsync(0);
      const scrolled: number[] = [];
      t.r.setScroller({ scrollTop: 0, clientHeight: 100, scrollHeight: 400, scrollBy: (o: ScrollToOptions) => scrolled.push(o.top ?? 0) } as unknown as HTMLElement);
      t.r.setInReader(true);
      t.r.setAutoTurnSecs(2);
      t.r.setAutoTurn(true);
      await vi.advanceTimersByTimeAsync(2100);
      expect(scrolled).toEqual([]);
      expect(t.r.get().reader?.page_index).toBe(2);
      // A single zoomed page scrolls one step first.
      t.r.setReadingMode("single");
      await vi.advanceTimersByTimeAsync(2100);
      expect(scrolled).toEqual([85]);
      expect(t.r.get().reader?.page_index).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a shared room's hold on the reader", () => {
  it("ready mode takes 'next' and the room's own turn still turns", async () => {
    const t = setup();
    await t.r.enter(series, []);
    let readies = 0;
    t.r.setNextGate(() => (readies++, true));
    t.r.nextReaderPage();
    await settle();
    expect([readies, t.r.get().reader?.page_index]).toEqual([1, 0]);
    t.r.forceNextPage();
    await settle();
    expect(t.r.get().reader?.page_index).toBe(1);
    t.r.setNextGate(null);
    t.r.nextReaderPage();
    await settle();
    expect(t.r.get().reader?.page_index).toBe(2);
  });

  it("an imposed layout leaves book mode and the own layout returns", async () => {
    const t = setup();
    await t.r.enter(series, []);
    t.r.setReadingMode("double");
    const toggles: (boolean | undefined)[] = [];
    const view = { on: true, toggle: (on?: boolean) => void (toggles.push(on), (view.on = !!on)), chooseMode: () => {} };
    t.r.setBookView(view);
    t.r.imposeLayout("single");
    expect([t.r.get().readerMode, toggles]).toEqual(["single", [false]]);
    expect(t.r.layoutImposed()).toBe(true);
    t.r.imposeLayout("");
    expect([t.r.get().readerMode, toggles]).toEqual(["double", [false, true]]);
    expect(t.r.layoutImposed()).toBe(false);
    // the reader's own choice is not written while imposed
    t.r.imposeLayout("single");
    expect(localStorage.getItem("varnel.reader.mode")).not.toBe("single");
  });
});
