// The bottom bar's page label, page numbers and scrubber: drawn again on a
// page turn without the bars around them.
import { memo, useMemo } from "react";
import type { ReaderChapter } from "../model/wire";
import { pad2 } from "../series";
import { previewTotal, readerController as ctl, useReaderSlice, type ReaderState } from "./controller";
import { pageLabel, scrubTicks, volumeScrub, type ReaderMode } from "./logic";
import { Scrubber } from "./Scrubber";
import { stripSeek } from "./stripSeek";

const positionSlice = (s: ReaderState) => ({
  r: s.reader,
  partner: s.readerMode === "double" && !!s.readerNext,
  error: !!s.readerError,
  previewPage: s.page,
});

export const PagePosition = memo(function PagePosition({
  mode,
  preview,
  chapters,
  volStart,
  volEnd,
}: {
  mode: ReaderMode;
  preview: boolean;
  chapters: ReaderChapter[];
  // the open volume's chapters, or volStart -1 without volumes
  volStart: number;
  volEnd: number;
}) {
  const { r, partner, error, previewPage } = useReaderSlice(positionSlice);
  const pl = r ? pageLabel(r, partner) : preview ? `Page ${previewPage} / ${previewTotal}` : error ? "No pages" : "";
  const vol = useMemo(
    () => (r && volStart >= 0 && chapters.length === r.total_chapters ? volumeScrub(chapters, r, volStart, volEnd) : null),
    [r, volStart, volEnd, chapters],
  );
  const ticks = useMemo(() => (vol ? scrubTicks(vol, volStart) : []), [vol, volStart]);
  return (
    <>
      <span className="reader-pages" data-testid="page-label">
        {pl}
      </span>
      <span className="reader-num" data-testid="page-start">
        {r ? pad2(r.page_index + 1) : preview ? pad2(previewPage) : ""}
      </span>
      {mode === "webtoon" ? (
        <Scrubber live fraction={r ? r.page_index / Math.max(1, r.total_pages - 1) : 0} ticks={[]} onSeek={(f) => stripSeek.fn?.(f)} />
      ) : (
        <Scrubber
          fraction={
            vol
              ? vol.current / Math.max(1, vol.total - 1)
              : r
                ? r.page_index / Math.max(1, r.total_pages - 1)
                : preview
                  ? (previewPage - 1) / (previewTotal - 1)
                  : 0
          }
          ticks={ticks}
          onSeek={(f) => (preview ? ctl.seekPreview(f) : vol ? ctl.seekReaderVolumeFraction(f) : ctl.seekReaderFraction(f))}
        />
      )}
      <span className="reader-num" data-testid="page-total">
        {r ? pad2(r.total_pages) : preview ? pad2(previewTotal) : ""}
      </span>
    </>
  );
});
