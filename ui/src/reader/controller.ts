// The reading state: current page and partner, chapters, layout settings,
// page cache and preloading, navigation, keys, auto-turn and progress reports.
// One instance lives as long as the page; the reader screen draws it.
import type { SeriesRecord } from "../model/series";
import { useSyncExternalStore } from "react";
import { afterPaint, createStore, useStoreAfterPaint, useStoreSlice } from "../model/store";
import { createPageSource } from "./pageSource";
import { createProgressWriter } from "./progressWriter";
import { storeSeriesSetting } from "./seriesSettings";
import { hasBackend, hostKind, invoke, plugin, type Invoke } from "../platform";
import { shellHooks } from "../model/hooks";
import { announceProgress, lastPageInChapter, recordProgress } from "../model/progress";
import { libraryList } from "../model/library";
import type { ReaderChapter, ReaderPage } from "../model/wire";
import { readerKeys } from "../model/keys";
import { chapterSrcs, nextTurn, patched, previousTurn, readerKeyAction, seekPage, type Direction, type ReaderMode } from "./logic";
import { createAutoTurn } from "./autoTurn";
import { readerSettingsCommands } from "./settingsCommands";
import { createShownPages } from "./shownPages";
import { readerPositions } from "./positions";
import { createPageOpener } from "./pageOpener";
import { createEntry } from "./entering";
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
  let seekNonce = 0;
  let scroller: HTMLElement | null = null;
  const shownPages = createShownPages((c, p, n) => writeProgress(c, p, n));

  // A patch that changes nothing leaves the state as it is, so a turn
  // notifies the screen once.
  const set = (patch: Partial<ReaderState>) => {
    store.set((s) => patched(s, patch));
    autoTurn.schedule();
  };
  const nextNonce = () => Math.max(deps.now(), ++seekNonce);

  const storeSeries = (field: string, v: unknown) => storeSeriesSetting(store.get().series, field, v);

  // Pages -----------------------------------------------------------------
  const getReaderPage = pages.page;
  const knownLandscape = (c: number) =>
    store.get().readerMode === "double" && store.get().spreadsSolo ? pages.knownLandscape(c) : null;

  const opener = createPageOpener({
    get: store.get,
    set,
    pages,
    hasBackend: () => deps.hasBackend(),
    dropReports: () => progress.drop(),
    shownPages,
    viewed: () => store.get().readerMode !== "webtoon" && !bookNav.isBook,
    nextNonce,
    chapterCount: () => chapterCount(),
    write: (c, p, n) => writeProgress(c, p, n),
  });
  const openReaderPage = opener.open;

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

  const turnFrom = () => {
    const r = store.get().reader;
    return { page: r, failedChapter: currentChapter(), mode: store.get().readerMode, landscape: r ? knownLandscape(r.chapter_index) : null, chapters: chapterCount() };
  };

  // A turn forward (1) or back (-1): the book flips its own pages.
  function turn(d: 1 | -1) {
    if (!deps.hasBackend()) return preview(d);
    if (bookNav.isBook && store.get().readerMode !== "webtoon") return d > 0 ? bookNav.flipNext() : bookNav.flipPrev();
    if (store.get().readerLoading) return;
    const to = (d > 0 ? nextTurn : previousTurn)(turnFrom());
    if (to) void openReaderPage(to.chapter, to.page);
  }
  // A shared room in ready mode takes the reader's "next" as "I'm ready".
  let nextGate: (() => boolean) | null = null;
  const nextReaderPage = () => {
    if (nextGate?.()) return;
    turn(1);
  };
  // The layout a shared room imposes, with the reader's own to go back to.
  let imposed: { mode: ReaderMode; book: boolean } | null = null;
  const prevReaderPage = () => turn(-1);

  function openNeighbour(delta: number) {
    const at = currentChapter();
    const s = store.get().series;
    if (at === null || !s) return;
    const c = at + delta;
    if (c < 0 || c >= chapterCount()) return;
    void openReaderPage(c, lastPageInChapter(s, c) ?? 0);
  }

  let navigate: (view: "reader" | "series") => void = () => {};

  const entry = createEntry({
    get: store.get,
    set,
    chapters: (path) => deps.invoke("reader_chapters", { path }),
    hasBackend: () => deps.hasBackend(),
    flushProgress: () => flushProgress(),
    forgetLandscape: () => pages.forgetLandscape(),
    open: (c, p, fresh) => openReaderPage(c, p, fresh),
    navigate: (view) => navigate(view),
  });
  const openReaderAt = entry.openAt;
  const enter = entry.enter;

  function leave() {
    flushProgress();
    shownPages.forget();
    if (store.get().autoTurn) set({ autoTurn: false });
  }

  // Settings ------------------------------------------------------------------
  const settings = readerSettingsCommands({
    get: store.get,
    set,
    storeSeries,
    knownLandscape,
    request: opener.request,
    getReaderPage: (path, c, p) => getReaderPage(path, c, p),
    openReaderPage: (c, p) => openReaderPage(c, p),
  });

  const positions = readerPositions({ get: store.get, set, openReaderPage: (c, p) => openReaderPage(c, p), chapterCount, report: (c, p, n) => reportCoalesced(c, p, n) });

  const scrollable = () =>
    store.get().readerMode === "webtoon" ||
    (!(store.get().readerMode === "double" && store.get().readerNext) && (store.get().readerFit === "width" || store.get().readerZoom !== 1));
  const canScrollDown = () => !!scroller && scrollable() && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 2;

  function onKey(e: KeyboardEvent, leaveToSeries: () => void) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const t = e.target as HTMLElement | null;
    if (t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName)) return;
    const sc = scroller;
    const action = readerKeyAction(e.key, canScrollDown(), !!sc && scrollable() && sc.scrollTop > 2);
    // read only when scrolling: a plain turn asks the page for no layout
    const step = () => (sc ? Math.round(0.85 * sc.clientHeight) : 0);
    const r = store.get().reader;
    const strip = store.get().readerMode === "webtoon";
    if (action === "next") nextReaderPage();
    else if (action === "prev") prevReaderPage();
    else if (action === "scrollDown") sc!.scrollBy({ top: step(), behavior: "smooth" });
    else if (action === "scrollUp") sc!.scrollBy({ top: -step(), behavior: "smooth" });
    else if (action === "home") {
      if (strip) sc?.scrollTo({ top: 0 });
      else if (r) void openReaderPage(r.chapter_index, 0);
    } else if (action === "end") {
      if (strip) sc?.scrollTo({ top: sc.scrollHeight });
      else if (r) void openReaderPage(r.chapter_index, Math.max(0, r.total_pages - 1));
    } else if (action === "fullscreen") api.setFullscreenReader();
    else if (action === "autoTurn") api.setAutoTurn(!store.get().autoTurn);
    else if (action === "escape" && !store.get().readerFullscreen) leaveToSeries();
    if (action && action !== "escape") e.preventDefault();
  }

  // Auto-turn -------------------------------------------------------------------
  const autoTurn = createAutoTurn({ get: store.get, set, canScrollDown, scroller: () => scroller, chapterCount, turn: () => nextReaderPage() });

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
    setPageView: shownPages.setPageView,
    pageShown: shownPages.shown,
    pageFailed(src: string) {
      shownPages.failed(src);
      if (store.get().reader && !store.get().readerFailed.includes(src)) set({ readerFailed: [...store.get().readerFailed, src] });
    },
    currentChapter,
    setVolumeStarts(starts: number[], numbers: number[] = []) {
      if (starts.join() !== store.get().volumeStarts.join()) set({ volumeStarts: starts });
      if (numbers.join() !== store.get().volumeNumbers.join()) set({ volumeNumbers: numbers });
    },
    setInReader: autoTurn.setInReader,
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
    // Turns even in ready mode: the room says the page is due.
    forceNextPage: () => turn(1),
    setNextGate(fn: (() => boolean) | null) {
      nextGate = fn;
    },
    // "single" or "double" from a shared room; "" gives the reader its own back.
    imposeLayout(layout: "" | "single" | "double") {
      const s = store.get();
      if (!layout || s.readerMode === "webtoon") {
        if (!imposed) return;
        const own = imposed;
        imposed = null;
        if (s.readerMode !== "webtoon") settings.setReadingMode(own.mode, false);
        if (own.book && !bookView?.on) bookView?.toggle(true);
        return;
      }
      if (!imposed) imposed = { mode: s.readerMode, book: !!bookView?.on };
      if (layout === "single" && bookView?.on) bookView.toggle(false);
      if (s.readerMode !== layout) settings.setReadingMode(layout, false);
    },
    layoutImposed: () => imposed !== null,
    nextReaderChapter: () => openNeighbour(1),
    prevReaderChapter: () => openNeighbour(-1),
    ...positions,
    syncReaderTo: (c: number, p: number) => openReaderPage(c, p),
    ...settings,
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
