// The reading state: current page and partner, chapters, layout settings,
// page cache and preloading, navigation, keys, auto-turn and progress reports.
// One instance lives as long as the page; the reader screen draws it.
import type { SeriesRecord } from "../model/series";
import { useSyncExternalStore } from "react";
import { afterPaint, createStore, useStoreAfterPaint, useStoreSlice } from "../model/store";
import { createPageSource } from "./pageSource";
import { createProgressWriter } from "./progressWriter";
import { seriesSetting, seriesSettingsOf, storeSeriesSetting } from "./seriesSettings";
import { hasBackend, hostKind, invoke, plugin, type Invoke } from "../platform";
import { shellHooks } from "../model/hooks";
import { announceProgress, lastPageInChapter, recordProgress, resumePoint } from "../model/progress";
import { libraryList } from "../model/library";
import type { ReaderChapter, ReaderPage } from "../model/wire";
import { readerKeys } from "../model/keys";
import {
  chapterSrcs,
  seekPage,
  spreadSpan,
  spreadStart,
  stepAt,
  volumeSeekTarget,
  type Direction,
  type ReaderMode,
} from "./logic";


import type { Fit } from "./seriesSettings";
export type { Fit } from "./seriesSettings";

export interface ReaderState {
  series: SeriesRecord | null;
  volumeStarts: number[];
  // The volumes' own numbers, beside their starts.
  volumeNumbers: number[];
  // The page-flip book view is on.
  bookOn: boolean;
  reader: ReaderPage | null;
  readerNext: ReaderPage | null;
  readerChapters: ReaderChapter[];
  readerMode: ReaderMode;
  readerDirection: Direction;
  bubbleOrder: Direction;
  readerFit: Fit;
  readerZoom: number;
  readerBg: string;
  spreadsSolo: boolean;
  autoTurn: boolean;
  autoTurnSecs: number;
  autoTurnTick: number;
  readerLoading: boolean;
  readerError: string;
  readerFullscreen: boolean;
  webtoonSeek: { page: number; nonce: number };
  // The chapter the reader is on, also when its pages could not be read.
  readerChapter: number;
  // Page URLs of the current opening that failed to load in the view.
  readerFailed: string[];
  // Placeholder page counted without a backend (1 … previewTotal).
  page: number;
}

export const previewTotal = 20;

export interface BookView {
  on: boolean;
  toggle(on?: boolean): void;
  chooseMode(m: ReaderMode): void;
}

export interface ReaderDeps {
  invoke: Invoke;
  hasBackend: () => boolean;
  now: () => number;
  preload: (src: string) => void;
  record: (s: SeriesRecord, c: number, p: number, n: number) => void;
  // Writes at once what `record` still holds.
  flushRecords: () => void;
  fullscreen: (on: boolean) => Promise<unknown>;
}


function defaultPreload(src: string): void {
  if (typeof Image === "undefined") return;
  const img = new Image();
  img.src = mapSrc(src);
  img.decode?.().catch(() => {});
}

let srcMapper: (s: string) => string = (s) => s;
export function setSrcMapper(fn: (s: string) => string): void {
  srcMapper = fn;
}
export const mapSrc = (s: string) => srcMapper(s);

// Progress is saved at once; the screens that show it (the shell re-renders
// with the library list) hear of it once the pages stop turning for a
// moment, so their work never lands in a turn's frame.
const ANNOUNCE_AFTER_MS = 400;
const shown = new Map<string, { read: number; c: number; p: number }>();
let announce: ReturnType<typeof setTimeout> | null = null;
function announceShown() {
  announce = null;
  announceProgress();
  let list = libraryList.entries();
  for (const [path, rec] of shown) {
    const i = list.findIndex((e) => e.path === path);
    if (i < 0) continue;
    const e = list[i];
    list = [...list];
    list[i] = { ...e, read: Math.max(Number(e.read ?? 0), rec.read), lastChapterIndex: rec.c, lastPageIndex: rec.p };
  }
  shown.clear();
  if (list !== libraryList.entries()) libraryList.setEntries(list);
}

// Writes wait until the frame that shows the page has painted, so storage
// work never lands in a turn's frame; leaving the reader or the page writes
// what waits at once.
const unwritten: { s: SeriesRecord; c: number; p: number; n: number; at: number }[] = [];
let cancelWrite: (() => void) | null = null;

function writeRecorded(): void {
  cancelWrite?.();
  cancelWrite = null;
  for (const { s, c, p, n, at } of unwritten.splice(0)) {
    const rec = recordProgress(s, c, p, n, at, true);
    if (!rec) continue;
    shown.set(s.path, { read: rec.read, c, p });
    if (announce) clearTimeout(announce);
    announce = setTimeout(announceShown, ANNOUNCE_AFTER_MS);
  }
}

function defaultRecord(s: SeriesRecord, c: number, p: number, n: number): void {
  unwritten.push({ s, c, p, n, at: Date.now() });
  cancelWrite ??= afterPaint(writeRecorded);
}

// Native full screen: the window on the desktop, the document elsewhere.
function defaultFullscreen(on: boolean): Promise<unknown> {
  if (hostKind === "desktop") return plugin("window", "set_fullscreen", { fullscreen: on });
  if (typeof document === "undefined") return Promise.resolve();
  if (on) return document.documentElement.requestFullscreen?.() ?? Promise.resolve();
  return document.fullscreenElement ? document.exitFullscreen() : Promise.resolve();
}

function initialState(): ReaderState {
  return {
    series: null,
    volumeStarts: [],
    volumeNumbers: [],
    bookOn: false,
    reader: null,
    readerNext: null,
    readerChapters: [],
    readerMode: readerKeys.mode.get(),
    readerDirection: readerKeys.direction.get(),
    bubbleOrder: "rtl",
    readerFit: readerKeys.fit.get(),
    readerZoom: readerKeys.zoom.get(),
    readerBg: readerKeys.bg.get(),
    spreadsSolo: readerKeys.spreadsSolo.get(),
    autoTurn: false,
    autoTurnSecs: readerKeys.autoTurnSecs.get(),
    autoTurnTick: 0,
    readerLoading: false,
    readerError: "",
    readerFullscreen: false,
    webtoonSeek: { page: 0, nonce: 0 },
    readerChapter: 0,
    readerFailed: [],
    page: 1,
  };
}

export function createReader(partial: Partial<ReaderDeps> = {}) {
  const deps: ReaderDeps = {
    invoke,
    hasBackend,
    now: () => Date.now(),
    preload: defaultPreload,
    record: defaultRecord,
    flushRecords: writeRecorded,
    fullscreen: defaultFullscreen,
    ...partial,
  };
  // One store for the reader's state; pages, progress and the series'
  // settings each live in their own module below it.
  const store = createStore(initialState());
  const pages = createPageSource(deps);
  const progress = createProgressWriter({ now: () => deps.now(), record: (s, c, p, n) => deps.record(s, c, p, n), series: () => store.get().series });
  let request = 0;
  let pendingStart: { chapter: number; page: number } | null = null;
  let autoTimer: ReturnType<typeof setTimeout> | null = null;
  let seekNonce = 0;
  let scroller: HTMLElement | null = null;
  // With a page view mounted, a page counts once it has shown: its report
  // waits here until the view says it loaded, and is dropped if it failed.
  let pageView = false;
  let unshown: { src: string; c: number; p: number; n: number } | null = null;

  // A patch that changes nothing leaves the state as it is, so a turn
  // notifies the screen once; an empty list stands for any other.
  const set = (patch: Partial<ReaderState>) => {
    store.set((s) => {
      let next: ReaderState | null = null;
      for (const k of Object.keys(patch) as (keyof ReaderState)[]) {
        const a = s[k];
        const b = patch[k];
        if (Object.is(a, b) || (Array.isArray(a) && Array.isArray(b) && a.length === 0 && b.length === 0)) continue;
        next ??= { ...s };
        (next as unknown as Record<string, unknown>)[k] = b;
      }
      return next ?? s;
    });
    scheduleAutoTurn();
  };
  const nextNonce = () => Math.max(deps.now(), ++seekNonce);

  const storeSeries = (field: string, v: unknown) => storeSeriesSetting(store.get().series, field, v);

  // Pages -----------------------------------------------------------------
  const getReaderPage = pages.page;
  const knownLandscape = (c: number) =>
    store.get().readerMode === "double" && store.get().spreadsSolo ? pages.knownLandscape(c) : null;

  async function openReaderPage(c: number, p: number, fresh = false): Promise<void> {
    const s = store.get().series;
    if (!s?.path || !deps.hasBackend()) return;
    const path = s.path;
    const double = store.get().readerMode === "double";
    let land: boolean[] | null = null;
    if (double && store.get().spreadsSolo) {
      land = await pages.landscapeOf(path, c);
      if (land) p = spreadStart(land, Math.min(p, land.length - 1));
    }
    const my = ++request;
    // A page already known turns in this task, with one render; only a page
    // that has to be asked for shows the loading state first.
    const known = fresh ? null : pages.cached(path, c, p);
    if (!known) set({ readerLoading: true, readerError: "" });
    try {
      const page = known ?? (await getReaderPage(path, c, p, fresh));
      if (my !== request) return;
      const i = page.page_index;
      progress.drop();
      const waitForView = pageView && store.get().readerMode !== "webtoon" && !bookNav.isBook;
      unshown = waitForView ? { src: page.src, c: page.chapter_index, p: i, n: page.total_pages } : null;
      set({
        reader: page,
        readerChapter: page.chapter_index,
        readerFailed: [],
        readerError: "",
        webtoonSeek: { page: page.page_index, nonce: nextNonce() },
      });
      if (double && i + 1 < page.total_pages && (!land || spreadSpan(land, i) === 2)) {
        try {
          const next = await getReaderPage(path, page.chapter_index, i + 1);
          if (my === request) set({ readerNext: next });
        } catch {
          if (my === request) set({ readerNext: null });
        }
      } else set({ readerNext: null });
      preloadAround(path, page, my);
      if (!waitForView) writeProgress(page.chapter_index, i, page.total_pages);
    } catch (e) {
      if (my !== request) return;
      const last = Math.max(0, chapterCount() - 1);
      unshown = null;
      set({
        reader: null,
        readerChapter: Math.min(Math.max(0, c), last),
        readerFailed: [],
        readerError: e instanceof Error ? e.message : String(e),
      });
    } finally {
      if (my === request) set({ readerLoading: false });
    }
  }

  function preloadAround(path: string, page: ReaderPage, my: number) {
    const s = store.get().readerMode === "double" ? 2 : 1;
    const i = page.page_index;
    const want: [number, number][] = [];
    for (const k of [1, 2, 3]) if (i + s - 1 + k < page.total_pages) want.push([page.chapter_index, i + s - 1 + k]);
    if (i > 0) want.push([page.chapter_index, i - 1]);
    if (page.chapter_index + 1 < page.total_chapters && page.total_pages - (i + s) <= 3) want.push([page.chapter_index + 1, 0]);
    (async () => {
      for (const [c, p] of want) {
        if (my !== request) return;
        await getReaderPage(path, c, p).catch(() => {});
      }
    })();
  }

  // Progress ----------------------------------------------------------------
  const writeProgress = progress.write;
  const flushProgress = () => {
    progress.flush();
    deps.flushRecords();
  };
  const reportCoalesced = progress.report;

  // Navigation --------------------------------------------------------------
  const bookNav: { isBook: boolean; flipNext: () => void; flipPrev: () => void } = {
    isBook: false,
    flipNext: () => {},
    flipPrev: () => {},
  };
  const chapterCount = () => store.get().reader?.total_chapters ?? store.get().readerChapters.length;
  // Where navigation starts: the page shown, else the chapter that failed.
  const currentChapter = () => store.get().reader?.chapter_index ?? (store.get().readerError ? store.get().readerChapter : null);

  const preview = (d: number) => set({ page: Math.min(previewTotal, Math.max(1, store.get().page + d)) });

  function nextReaderPage() {
    if (!deps.hasBackend()) return preview(1);
    const r = store.get().reader;
    if (bookNav.isBook && store.get().readerMode !== "webtoon") return bookNav.flipNext();
    if (store.get().readerLoading) return;
    if (!r) {
      const c = currentChapter();
      if (c !== null && c + 1 < chapterCount()) void openReaderPage(c + 1, 0);
      return;
    }
    const hasNextCh = r.chapter_index + 1 < chapterCount();
    if (store.get().readerMode === "webtoon") {
      if (hasNextCh) void openReaderPage(r.chapter_index + 1, 0);
      return;
    }
    const step = stepAt(store.get().readerMode, knownLandscape(r.chapter_index), r.page_index);
    if (r.page_index + step < r.total_pages) void openReaderPage(r.chapter_index, r.page_index + step);
    else if (hasNextCh) void openReaderPage(r.chapter_index + 1, 0);
  }

  function prevReaderPage() {
    if (!deps.hasBackend()) return preview(-1);
    const r = store.get().reader;
    if (bookNav.isBook && store.get().readerMode !== "webtoon") return bookNav.flipPrev();
    if (store.get().readerLoading) return;
    if (!r) {
      const c = currentChapter();
      if (c !== null && c > 0) void openReaderPage(c - 1, 999999);
      return;
    }
    const c = r.chapter_index;
    if (store.get().readerMode === "webtoon") {
      if (c > 0) void openReaderPage(c - 1, 0);
      return;
    }
    const land = knownLandscape(c);
    if (r.page_index > 0) {
      if (land) void openReaderPage(c, spreadStart(land, r.page_index - 1));
      else void openReaderPage(c, Math.max(0, r.page_index - stepAt(store.get().readerMode, null, 0)));
    } else if (c > 0) void openReaderPage(c - 1, 999999);
  }

  function openNeighbour(delta: number) {
    const at = currentChapter();
    const s = store.get().series;
    if (at === null || !s) return;
    const c = at + delta;
    if (c < 0 || c >= chapterCount()) return;
    void openReaderPage(c, lastPageInChapter(s, c) ?? 0);
  }

  let navigate: (view: "reader" | "series") => void = () => {};

  function openReaderAt(c: number, p?: number | null) {
    const ch = Math.max(0, c);
    const series = store.get().series;
    pendingStart = { chapter: ch, page: p ?? (series ? lastPageInChapter(series, ch) : null) ?? 0 };
    navigate("reader");
  }

  // Entering the reader view with a series.
  async function enter(series: SeriesRecord, volumeStarts: number[]) {
    flushProgress();
    pages.forgetLandscape();
    const same = store.get().series?.path === series.path;
    // Defaults may have changed in the settings screen since the last visit.
    set({ series, volumeStarts, ...seriesSettingsOf(series), ...(same ? {} : { reader: null, readerNext: null, readerChapter: 0, readerError: "" }) });
    if (!deps.hasBackend()) return;
    let chapters: ReaderChapter[] = [];
    try {
      chapters = await deps.invoke("reader_chapters", { path: series.path });
    } catch {
      chapters = [];
    }
    if (store.get().series?.path !== series.path) return;
    set({ readerChapters: Array.isArray(chapters) ? chapters : [] });
    const start = pendingStart ?? (() => {
      const r = resumePoint(series as never);
      return { chapter: r.chapterIndex, page: r.pageIndex };
    })();
    pendingStart = null;
    // A fresh answer: its edit epoch clears pages cached before an edit.
    await openReaderPage(start.chapter, start.page, true);
  }

  function leave() {
    flushProgress();
    unshown = null;
    if (store.get().autoTurn) set({ autoTurn: false });
  }

  // Settings ------------------------------------------------------------------
  async function fetchPartner() {
    const r = store.get().reader;
    const s = store.get().series;
    if (!r || !s) return;
    if (store.get().readerMode !== "double" || r.page_index + 1 >= r.total_pages) return set({ readerNext: null });
    const land = knownLandscape(r.chapter_index);
    if (land && spreadSpan(land, r.page_index) !== 2) return set({ readerNext: null });
    const my = request;
    try {
      const next = await getReaderPage(s.path, r.chapter_index, r.page_index + 1);
      if (my === request) set({ readerNext: next });
    } catch {
      /* partner failures are ignored */
    }
  }

  function setReadingMode(mode: ReaderMode, store = true) {
    set({ readerMode: mode });
    if (store) {
      readerKeys.mode.set(mode);
      storeSeries("mode", mode);
    }
    if (mode === "double") void fetchPartner();
    else set({ readerNext: null });
  }

  function both<K extends keyof ReaderState>(field: K, seriesField: string, v: ReaderState[K], global: (v: never) => void) {
    set({ [field]: v } as Partial<ReaderState>);
    global(v as never);
    storeSeries(seriesField, v);
  }

  const scrollable = () =>
    store.get().readerMode === "webtoon" ||
    (!(store.get().readerMode === "double" && store.get().readerNext) && (store.get().readerFit === "width" || store.get().readerZoom !== 1));
  const canScrollDown = () => !!scroller && scrollable() && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2;

  function onKey(e: KeyboardEvent, leaveToSeries: () => void) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const t = e.target as HTMLElement | null;
    if (t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName)) return;
    const k = e.key;
    const sc = scroller;
    const canDown = canScrollDown();
    const canUp = !!sc && scrollable() && sc.scrollTop > 2;
    // read only when scrolling: a plain turn asks the page for no layout
    const step = () => (sc ? Math.round(0.85 * sc.clientHeight) : 0);
    const r = store.get().reader;
    let handled = true;
    if (k === "ArrowRight") nextReaderPage();
    else if (k === "ArrowLeft") prevReaderPage();
    else if (k === " " || k === "PageDown" || k === "ArrowDown") {
      if (canDown) sc!.scrollBy({ top: step(), behavior: "smooth" });
      else nextReaderPage();
    } else if (k === "PageUp" || k === "ArrowUp") {
      if (canUp) sc!.scrollBy({ top: -step(), behavior: "smooth" });
      else prevReaderPage();
    } else if (k === "Home") {
      if (store.get().readerMode === "webtoon") sc?.scrollTo({ top: 0 });
      else if (r) void openReaderPage(r.chapter_index, 0);
    } else if (k === "End") {
      if (store.get().readerMode === "webtoon") sc?.scrollTo({ top: sc.scrollHeight });
      else if (r) void openReaderPage(r.chapter_index, Math.max(0, r.total_pages - 1));
    } else if (k === "f" || k === "F") api.setFullscreenReader();
    else if (k === "p" || k === "P") api.setAutoTurn(!store.get().autoTurn);
    else if (k === "Escape") {
      handled = false;
      if (!store.get().readerFullscreen) leaveToSeries();
    } else handled = false;
    if (handled) e.preventDefault();
  }

  // Auto-turn -------------------------------------------------------------------
  let autoKey = "";
  let inReader = false;
  function scheduleAutoTurn() {
    const r = store.get().reader;
    const on = store.get().autoTurn && inReader && !!r;
    const key = on
      ? [r!.chapter_index, r!.page_index, store.get().readerMode, store.get().readerNext?.page_index, store.get().readerFit, store.get().readerZoom, store.get().readerLoading, store.get().autoTurnTick, store.get().autoTurnSecs].join("|")
      : "";
    if (key === autoKey) return;
    autoKey = key;
    if (autoTimer) clearTimeout(autoTimer);
    autoTimer = null;
    if (on) autoTimer = setTimeout(autoFire, store.get().autoTurnSecs * 1000);
  }
  function autoFire() {
    autoTimer = null;
    autoKey = "";
    set({ autoTurnTick: store.get().autoTurnTick + 1 });
    if (store.get().readerLoading || (typeof document !== "undefined" && document.hidden)) return;
    const r = store.get().reader;
    if (!r) return;
    const sc = scroller;
    if (sc && canScrollDown()) {
      sc.scrollBy({ top: Math.round(0.85 * sc.clientHeight), behavior: "smooth" });
      return;
    }
    const lastChapter = r.chapter_index + 1 >= chapterCount();
    const span = store.get().readerNext ? 2 : 1;
    if (lastChapter && (store.get().readerMode === "webtoon" || r.page_index + span >= r.total_pages)) {
      set({ autoTurn: false });
      return;
    }
    nextReaderPage();
  }

  function setFullscreen(on: boolean) {
    set({ readerFullscreen: on });
    deps.fullscreen(on).catch((e) => console.warn("native fullscreen failed:", e));
  }

  // The page-flip book view while the reader screen is mounted.
  let bookView: BookView | null = null;

  const api = {
    subscribe: store.subscribe,
    get: store.get,
    bookNav,
    cacheSize: pages.size,
    hasCached: pages.has,
    setNavigate(fn: typeof navigate) {
      navigate = fn;
    },
    setScroller(el: HTMLElement | null) {
      scroller = el;
    },
    // The page view reports which pages really showed.
    setPageView(on: boolean) {
      pageView = on;
      if (!on) unshown = null;
    },
    pageShown(src: string) {
      if (unshown?.src !== src) return;
      const { c, p, n } = unshown;
      unshown = null;
      writeProgress(c, p, n);
    },
    pageFailed(src: string) {
      if (unshown?.src === src) unshown = null;
      if (store.get().reader && !store.get().readerFailed.includes(src)) set({ readerFailed: [...store.get().readerFailed, src] });
    },
    currentChapter,
    setVolumeStarts(starts: number[], numbers: number[] = []) {
      if (starts.join() !== store.get().volumeStarts.join()) set({ volumeStarts: starts });
      if (numbers.join() !== store.get().volumeNumbers.join()) set({ volumeNumbers: numbers });
    },
    setInReader(on: boolean) {
      inReader = on;
      scheduleAutoTurn();
    },
    enter,
    leave,
    onKey,
    getReaderPage,
    openReaderPage: (c: number, p: number) => openReaderPage(c, p),
    chooseReaderChapter: (c: number) => openReaderPage(c, 0),
    chooseReaderVolume(n: number) {
      const s = store.get().volumeStarts[n - 1];
      if (s !== undefined) void openReaderPage(s, 0);
    },
    openReaderAt,
    goReader: () => navigate("reader"),
    resyncReaderPage() {
      const r = store.get().reader;
      if (r) void openReaderPage(r.chapter_index, r.page_index, true);
    },
    async reloadReaderChapters() {
      const series = store.get().series;
      if (!series) return;
      const list = await deps.invoke("reader_chapters", { path: series.path }).catch(() => []);
      set({ readerChapters: list });
    },
    nextReaderPage,
    prevReaderPage,
    nextReaderChapter: () => openNeighbour(1),
    prevReaderChapter: () => openNeighbour(-1),
    seekReaderFraction(f: number) {
      const r = store.get().reader;
      if (!r) return;
      const p = seekPage(f, r.total_pages);
      if (p !== r.page_index) void openReaderPage(r.chapter_index, p);
    },
    seekReaderVolumeFraction(f: number) {
      const r = store.get().reader;
      if (!r) return;
      const t = volumeSeekTarget(f, r.chapter_index, store.get().volumeStarts, store.get().readerChapters, r.total_chapters);
      if (!t) return api.seekReaderFraction(f);
      if (t.chapter !== r.chapter_index || t.page !== r.page_index) void openReaderPage(t.chapter, t.page);
    },
    reportWebtoonPage(p: number) {
      const r = store.get().reader;
      if (!r) return;
      const q = Math.min(Math.max(0, p), r.total_pages - 1);
      if (q === r.page_index) return;
      set({ reader: { ...r, page_index: q } });
      reportCoalesced(r.chapter_index, q, r.total_pages);
    },
    reportBookPage(c: number, p: number) {
      const r = store.get().reader;
      if (!r) return;
      const ch = Math.min(Math.max(0, c), Math.max(0, chapterCount() - 1));
      const n = store.get().readerChapters[ch]?.page_count ?? r.total_pages;
      const q = Math.min(Math.max(0, p), Math.max(0, n - 1));
      set({ reader: { ...r, chapter_index: ch, page_index: q, total_pages: n } });
      reportCoalesced(ch, q, n);
    },
    syncReaderTo: (c: number, p: number) => openReaderPage(c, p),
    setReadingMode,
    restoreReadingMode() {
      const own = seriesSetting(store.get().series, "mode");
      const m = own === "single" || own === "double" || own === "webtoon" ? own : readerKeys.mode.get();
      setReadingMode(m, false);
    },
    setReadingDirection: (d: Direction) => both("readerDirection", "direction", d, readerKeys.direction.set),
    setBubbleOrder(o: Direction) {
      set({ bubbleOrder: o });
      storeSeries("bubbleOrder", o);
    },
    setReaderFit: (f: Fit) => both("readerFit", "fit", f, readerKeys.fit.set),
    setReaderZoom(v: number | ((z: number) => number)) {
      const z = typeof v === "function" ? v(store.get().readerZoom) : v;
      both("readerZoom", "zoom", Math.min(3, Math.max(0.5, z)), readerKeys.zoom.set);
    },
    setReaderBg: (bg: string) => both("readerBg", "bg", bg, readerKeys.bg.set),
    toggleSpreadsSolo() {
      readerKeys.spreadsSolo.set(!store.get().spreadsSolo);
      set({ spreadsSolo: !store.get().spreadsSolo });
      const r = store.get().reader;
      if (store.get().readerMode === "double" && r) void openReaderPage(r.chapter_index, r.page_index);
    },
    setAutoTurn: (on: boolean) => set({ autoTurn: on }),
    setAutoTurnSecs: (v: number) => set({ autoTurnSecs: readerKeys.autoTurnSecs.set(v) }),
    setFullscreenReader() {
      setFullscreen(!store.get().readerFullscreen);
    },
    leaveReader(toSeries: () => void) {
      if (store.get().readerFullscreen) setFullscreen(false);
      toSeries();
    },
    seekPreview(f: number) {
      set({ page: 1 + seekPage(f, previewTotal) });
    },
    setBookView(view: BookView | null) {
      bookView = view;
      if ((view?.on ?? false) !== store.get().bookOn) set({ bookOn: view?.on ?? false });
    },
    bookView: () => bookView,
    webtoonSrcs: () => {
      const { readerMode, reader } = store.get();
      return readerMode === "webtoon" && reader ? chapterSrcs(reader.src, reader.total_pages) : [];
    },
    chapterSrcs: () => {
      const { reader } = store.get();
      return reader ? chapterSrcs(reader.src, reader.total_pages) : [];
    },
    flushProgress,
  };
  return api;
}

export type ReaderController = ReturnType<typeof createReader>;

export const readerController = createReader();
shellHooks.readerChapter = (d) => (d > 0 ? readerController.nextReaderChapter() : readerController.prevReaderChapter());
if (typeof window !== "undefined") window.addEventListener("pagehide", () => readerController.flushProgress());
// The end-to-end tests read the reader's state; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  (window as unknown as { __varnelReader: unknown }).__varnelReader = readerController;

export function useReaderState(c: ReaderController = readerController): ReaderState {
  return useSyncExternalStore(c.subscribe, c.get, c.get);
}

// The fields of the reader's state a component draws; it redraws when one changes.
export function useReaderSlice<S extends object>(pick: (s: ReaderState) => S, c: ReaderController = readerController): S {
  return useStoreSlice(c, pick);
}

// The reader's state as of the last painted frame, for what may follow a turn by a frame.
export function useReaderStateAfterPaint(c: ReaderController = readerController): ReaderState {
  return useStoreAfterPaint(c);
}
