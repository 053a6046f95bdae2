// Book: the two-page spread of the volume's pages, turned with a flip.
import { useEffect, useMemo, useRef, useState } from "react";
import { mapSchemeUrl } from "../platform";
import { readerController as ctl, useReaderState } from "./controller";
import { readerFeatures } from "./features";
import { bookPages } from "./logic";
import type { ReaderChapter } from "../model/wire";
import { NO_ZOOM, type ZoomProps } from "./zoom";
import { ZoomArea } from "./ZoomArea";

export function Book({
  starts,
  chapters,
  alt,
  onShown,
  ...zp
}: ZoomProps & { starts: number[]; chapters: ReaderChapter[]; alt: (c: number, p: number) => string; onShown?: (srcs: string[]) => void }) {
  const st = useReaderState();
  const r = st.reader;
  const [flip, setFlip] = useState<"next" | "prev" | null>(null);
  const src = r?.src ?? "";
  const chapter = r?.chapter_index ?? 0;
  const totalPages = r?.total_pages ?? 0;
  const totalChapters = r?.total_chapters ?? 0;
  const pages = useMemo(
    () => (src ? bookPages(chapters, starts, { src, chapter, totalPages, totalChapters }) : []),
    [src, chapter, totalPages, totalChapters, chapters, starts],
  );
  const at = r ? Math.max(0, pages.findIndex((x) => x.c === r.chapter_index && x.p === r.page_index)) : 0;
  // Narrower than two minimum pages (2 × 260 px): one page at a time.
  const [portrait, setPortrait] = useState(false);
  const { boxRef } = zp;
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => setPortrait(el.clientWidth > 0 && el.clientWidth < 520);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [boxRef]);
  const span = portrait ? 1 : 2;
  const left = at - (at % span);

  useEffect(() => {
    ctl.bookNav.isBook = true;
    return () => {
      ctl.bookNav.isBook = false;
    };
  }, []);
  useEffect(() => {
    ctl.bookNav.flipNext = () => {
      if (left + span >= pages.length) {
        if (r && r.chapter_index + 1 < r.total_chapters) ctl.nextReaderChapter();
        return;
      }
      setFlip("next");
      const t = pages[left + span];
      setTimeout(() => {
        setFlip(null);
        ctl.reportBookPage(t.c, t.p);
      }, 600);
    };
    ctl.bookNav.flipPrev = () => {
      if (left === 0) {
        ctl.prevReaderChapter();
        return;
      }
      setFlip("prev");
      const t = pages[left - span];
      setTimeout(() => {
        setFlip(null);
        ctl.reportBookPage(t.c, t.p);
      }, 600);
    };
  }, [left, span, pages, r]);

  // A new spread starts unzoomed.
  const { setZoom } = zp;
  useEffect(() => setZoom(() => NO_ZOOM), [left, setZoom]);

  const shown = pages.slice(left, left + span);
  // The visible pages, for the translation of the pages in view.
  const shownKey = shown.map((x) => x.src).join("\n");
  useEffect(() => onShown?.(shownKey ? shownKey.split("\n") : []), [shownKey, onShown]);
  const imgEls = useRef(new Map<string, HTMLImageElement>());
  return (
    <ZoomArea {...zp} className="reader-area" book>
      <div
        className={`reader-book${flip ? ` flip-${flip}` : ""}${st.readerDirection === "rtl" ? " rtl" : ""}${shown.length > 1 ? " two" : ""}${portrait ? " portrait" : ""}`}
        data-testid="book"
        style={{ flexDirection: st.readerDirection === "rtl" ? "row-reverse" : "row" }}
      >
        {shown.map((x) => (
          <img
            key={x.src}
            src={mapSchemeUrl(x.src)}
            alt={alt(x.c, x.p)}
            loading="lazy"
            data-page={x.p}
            draggable={false}
            ref={(el) => {
              if (el) imgEls.current.set(x.src, el);
              else imgEls.current.delete(x.src);
            }}
          />
        ))}
        {!flip &&
          readerFeatures().pageLayers.map((Layer, i) =>
            shown.map((x) => <Layer key={`${i}:${x.src}`} address={x.src} image={() => imgEls.current.get(x.src) ?? null} />),
          )}
      </div>
    </ZoomArea>
  );
}
