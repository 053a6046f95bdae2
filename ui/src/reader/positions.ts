// Where the reader goes on a seek, and what the strip and the book report
// of the page they show.
import type { ReaderState } from "./controller";
import { seekPage, volumeSeekTarget } from "./logic";

export interface PositionPorts {
  get(): ReaderState;
  set(patch: Partial<ReaderState>): void;
  openReaderPage(c: number, p: number): Promise<void>;
  chapterCount(): number;
  // Progress written once the reports stop coming for a moment.
  report(c: number, p: number, n: number): void;
}

export function readerPositions(o: PositionPorts) {
  const { get } = o;
  const positions = {
    seekReaderFraction(f: number) {
      const r = get().reader;
      if (!r) return;
      const p = seekPage(f, r.total_pages);
      if (p !== r.page_index) void o.openReaderPage(r.chapter_index, p);
    },
    seekReaderVolumeFraction(f: number) {
      const r = get().reader;
      if (!r) return;
      const t = volumeSeekTarget(f, r.chapter_index, get().volumeStarts, get().readerChapters, r.total_chapters);
      if (!t) return positions.seekReaderFraction(f);
      if (t.chapter !== r.chapter_index || t.page !== r.page_index) void o.openReaderPage(t.chapter, t.page);
    },
    reportWebtoonPage(p: number) {
      const r = get().reader;
      if (!r) return;
      const q = Math.min(Math.max(0, p), r.total_pages - 1);
      if (q === r.page_index) return;
      o.set({ reader: { ...r, page_index: q } });
      o.report(r.chapter_index, q, r.total_pages);
    },
    reportBookPage(c: number, p: number) {
      const r = get().reader;
      if (!r) return;
      const ch = Math.min(Math.max(0, c), Math.max(0, o.chapterCount() - 1));
      const n = get().readerChapters[ch]?.page_count ?? r.total_pages;
      const q = Math.min(Math.max(0, p), Math.max(0, n - 1));
      o.set({ reader: { ...r, chapter_index: ch, page_index: q, total_pages: n } });
      o.report(ch, q, n);
    },
  };
  return positions;
}
