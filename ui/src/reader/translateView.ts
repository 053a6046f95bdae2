// What the reader hands the features over its pages: the pages in view, the
// open volume's page addresses and its name.
import { useMemo } from "react";
import type { ReaderChapter } from "../model/wire";
import { plainNumber } from "../series";
import type { ReaderState } from "./controller";
import { bookPages } from "./logic";

// The pages in view: the page, both pages of the two-page view, or the
// book's visible pages; none in the continuous-scroll view.
export function pagesInView(st: Pick<ReaderState, "reader" | "readerNext" | "readerMode">, book: boolean, bookShown: string[]): string[] {
  const r = st.reader;
  if (!r || st.readerMode === "webtoon") return [];
  if (book) return bookShown.length ? bookShown : [r.src];
  return st.readerMode === "double" && st.readerNext ? [r.src, st.readerNext.src] : [r.src];
}

export function volumeLabel(n: string | null, chapterLabel: string | undefined): string {
  if (n === null) return chapterLabel || "Chapter";
  return `Vol. ${n.trim() !== "" && Number.isFinite(Number(n)) ? plainNumber(Number(n)) : n}`;
}

export function useReaderPages(st: ReaderState, book: boolean, bookShown: string[], starts: number[], chapters: ReaderChapter[]) {
  const r = st.reader;
  const addresses = pagesInView(st, book, bookShown);
  const addressKey = addresses.join("\n");
  const inView = useMemo(() => (addressKey ? addressKey.split("\n") : []), [addressKey]);
  const src = r?.src ?? "";
  const chapter = r?.chapter_index ?? 0;
  const totalPages = r?.total_pages ?? 0;
  const totalChapters = r?.total_chapters ?? 0;
  const volumePages = useMemo(
    () => (src ? bookPages(chapters, starts, { src, chapter, totalPages, totalChapters }).map((p) => p.src) : []),
    [src, chapter, totalPages, totalChapters, chapters, starts],
  );
  return { inView, volumePages };
}
