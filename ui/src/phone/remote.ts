// The one handler of the phone's reader commands ("remote:command"). Every
// action but "open" and "autoTurnSecs" needs the reader shown; an action
// not in the table does nothing.
import type { SeriesRecord } from "../model/series";

type Mode = "single" | "double" | "webtoon";
type Direction = "ltr" | "rtl";

// The page-flip book view while the reader screen is mounted.
export type BookView = {
  on: boolean;
  toggle(on?: boolean): void;
  chooseMode(m: Mode): void;
};

// What the handler and the snapshot use of the reader's controller.
export type ReaderPort = {
  get(): {
    series: { id: string; title: string; path: string } | null;
    reader: {
      chapter_index: number;
      page_index: number;
      total_pages: number;
      total_chapters: number;
      chapter_label: string;
    } | null;
    readerNext: { chapter_index: number; page_index: number } | null;
    readerChapters: readonly { label: string }[];
    volumeStarts: readonly number[];
    volumeNumbers?: readonly number[];
    readerMode: Mode;
    readerDirection: Direction;
    bookOn?: boolean;
    autoTurn: boolean;
    autoTurnSecs: number;
    readerFullscreen: boolean;
  };
  subscribe(fn: () => void): () => void;
  nextReaderPage(): void;
  prevReaderPage(): void;
  nextReaderChapter(): void;
  prevReaderChapter(): void;
  openReaderPage(c: number, p: number): Promise<void>;
  setAutoTurn(on: boolean): void;
  setAutoTurnSecs(v: number): number | void;
  setFullscreenReader(): void;
  leaveReader(toSeries: () => void): void;
  setReadingMode(m: Mode): void;
  setReadingDirection(d: Direction): void;
  bookView(): BookView | null;
};

// What the handler uses of the shell.
export type ShellPort = {
  readerShown(): boolean;
  // A library series, or the series opened from a file, with this id.
  findSeries(id: string): SeriesRecord | null;
  // As a click on its card; false when it could not be opened.
  openSeries(s: SeriesRecord): boolean;
  showReader(): void;
  showSeries(): void;
  info(message: string): void;
  // The seconds setting while the reader's code is not loaded.
  saveAutoTurnSecs(v: number): void;
};

export type RemoteCommand = { action?: unknown; value?: unknown };

// A value that is not a number, or is 0, gives 10.
export function autoTurnSeconds(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : Number.NaN;
  return !Number.isFinite(n) || n === 0 ? 10 : n;
}

export function handleRemoteCommand(payload: unknown, shell: ShellPort, reader: ReaderPort | null): void {
  const cmd = (payload && typeof payload === "object" ? payload : {}) as RemoteCommand;
  const v = cmd.value;
  const flag = (cur: boolean) => (typeof v === "boolean" ? v : !cur);
  if (cmd.action === "open") {
    const entry = shell.findSeries(typeof v === "string" || typeof v === "number" ? String(v) : "");
    if (!entry) return shell.info("That series isn't in this library anymore.");
    if (shell.openSeries(entry)) shell.showReader();
    return;
  }
  if (cmd.action === "autoTurnSecs") {
    const n = autoTurnSeconds(v);
    return void (reader ? reader.setAutoTurnSecs(n) : shell.saveAutoTurnSecs(n));
  }
  if (!reader || !shell.readerShown()) return;
  const st = reader.get();
  const r = st.reader;
  switch (cmd.action) {
    case "next":
      return reader.nextReaderPage();
    case "prev":
      return reader.prevReaderPage();
    case "nextChapter":
      return reader.nextReaderChapter();
    case "prevChapter":
      return reader.prevReaderChapter();
    case "first":
      if (r) void reader.openReaderPage(r.chapter_index, 0);
      return;
    case "last":
      if (r) void reader.openReaderPage(r.chapter_index, Math.max(0, r.total_pages - 1));
      return;
    case "autoTurn":
      return reader.setAutoTurn(flag(st.autoTurn));
    case "fullscreen":
      if (flag(st.readerFullscreen) !== st.readerFullscreen) reader.setFullscreenReader();
      return;
    case "close":
      return reader.leaveReader(() => shell.showSeries());
    case "mode": {
      if (v !== "single" && v !== "double" && v !== "webtoon") return;
      const book = reader.bookView();
      return book ? book.chooseMode(v) : reader.setReadingMode(v);
    }
    case "direction":
      if (v === "ltr" || v === "rtl") reader.setReadingDirection(v);
      return;
    case "book":
      return reader.bookView()?.toggle(typeof v === "boolean" ? v : undefined);
  }
}
