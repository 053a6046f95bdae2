// Entering the reader view with a series: its settings, its chapters, then
// the page to start on: the one asked for with openAt, else the series'
// resume point. A later series wins: an earlier one's chapters are dropped.
import type { SeriesRecord } from "../model/series";
import { lastPageInChapter, resumePoint } from "../model/progress";
import type { ReaderChapter } from "../model/wire";
import type { ReaderState } from "./controller";
import { seriesSettingsOf } from "./seriesSettings";

export interface EntryPorts {
  get(): ReaderState;
  set(patch: Partial<ReaderState>): void;
  chapters(path: string): Promise<ReaderChapter[]>;
  hasBackend(): boolean;
  flushProgress(): void;
  forgetLandscape(): void;
  open(c: number, p: number, fresh: boolean): Promise<void>;
  navigate(view: "reader"): void;
}

export function createEntry(o: EntryPorts) {
  let pendingStart: { chapter: number; page: number } | null = null;

  function openAt(c: number, p?: number | null) {
    const ch = Math.max(0, c);
    const series = o.get().series;
    pendingStart = { chapter: ch, page: p ?? (series ? lastPageInChapter(series, ch) : null) ?? 0 };
    o.navigate("reader");
  }

  async function enter(series: SeriesRecord, volumeStarts: number[]) {
    o.flushProgress();
    o.forgetLandscape();
    const same = o.get().series?.path === series.path;
    // Defaults may have changed in the settings screen since the last visit.
    o.set({ series, volumeStarts, ...seriesSettingsOf(series), ...(same ? {} : { reader: null, readerNext: null, readerChapter: 0, readerError: "" }) });
    if (!o.hasBackend()) return;
    let chapters: ReaderChapter[] = [];
    try {
      chapters = await o.chapters(series.path);
    } catch {
      chapters = [];
    }
    if (o.get().series?.path !== series.path) return;
    o.set({ readerChapters: Array.isArray(chapters) ? chapters : [] });
    const start =
      pendingStart ??
      (() => {
        const r = resumePoint(series as never);
        return { chapter: r.chapterIndex, page: r.pageIndex };
      })();
    pendingStart = null;
    // A fresh answer: its edit epoch clears pages cached before an edit.
    await o.open(start.chapter, start.page, true);
  }

  return { enter, openAt };
}
