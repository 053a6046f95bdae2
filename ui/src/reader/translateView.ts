// The reader's side of the translation service: the pages in view, the open
// volume's page addresses, title and label, and what the overlays draw.
import { useMemo } from "react";
import type { SeriesRecord } from "../model/series";
import type { ReaderChapter } from "../model/wire";
import { plainNumber } from "../series";
import { seriesKey, useReaderTranslation, type OverlaySource } from "../translate";
import type { ReaderState } from "./controller";
import { bookPages } from "./logic";

export type TranslateViewInput = {
  active: boolean;
  series: SeriesRecord | null;
  st: ReaderState;
  book: boolean;
  bookShown: string[]; // the book's visible pages
  starts: number[];
  chapters: ReaderChapter[];
  volumeNumber: string | null; // the volume card's number
};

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

export function useTranslateView(i: TranslateViewInput) {
  const r = i.st.reader;
  const addresses = pagesInView(i.st, i.book, i.bookShown);
  const addressKey = addresses.join("\n");
  const inView = useMemo(() => (addressKey ? addressKey.split("\n") : []), [addressKey]);
  const src = r?.src ?? "";
  const chapter = r?.chapter_index ?? 0;
  const totalPages = r?.total_pages ?? 0;
  const totalChapters = r?.total_chapters ?? 0;
  const volume = useMemo(
    () => (src ? bookPages(i.chapters, i.starts, { src, chapter, totalPages, totalChapters }).map((p) => p.src) : []),
    [src, chapter, totalPages, totalChapters, i.chapters, i.starts],
  );
  const key = seriesKey(i.series?.path, i.series?.title);
  const t = useReaderTranslation({
    addresses: inView,
    rtl: i.st.readerDirection === "rtl",
    allowed: i.active && i.st.readerMode !== "webtoon",
    seriesKey: key,
    volume,
    title: i.series?.title ?? "",
    label: volumeLabel(i.volumeNumber, r?.chapter_label),
  });
  const overlay: OverlaySource | null = t.active ? { bubbles: t.bubbles, lang: t.target } : null;
  return { t, overlay, seriesKey: key, inView, volumePages: volume };
}
