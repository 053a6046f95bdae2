// One page or a two-page spread.
import { memo, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { mapSchemeUrl } from "../platform";
import { pad2 } from "../series";
import { readerController as ctl, useReaderSlice, type ReaderState } from "./controller";
import { readerFeatures } from "./features";
import { NO_ZOOM, type ZoomProps } from "./zoom";
import { ZoomArea } from "./ZoomArea";

const pageSlice = (s: ReaderState) => ({
  r: s.reader,
  next: s.readerMode === "double" ? s.readerNext : null,
  dir: s.readerDirection,
  fit: s.readerFit,
  failed: s.readerFailed,
  loading: s.readerLoading,
  previewPage: s.page,
});

// Drawn again only for its own state: a page turn redraws this and not the screen around it.
export const PageArea = memo(function PageArea({
  alt,
  glyph,
  glyphBg,
  preview,
  ...zp
}: ZoomProps & { alt: (p: number) => string; glyph: string; glyphBg: string; preview: boolean }) {
  const st = useReaderSlice(pageSlice);
  const r = st.r;
  const { boxRef, setZoom } = zp;
  // Whether the box is scrolled down, kept from its scroll events: asking
  // the box itself during a turn would force a layout before the frame.
  const scrolled = useRef(false);
  const imgEls = useRef(new Map<string, HTMLImageElement>());

  // A page change slides the new page in, decided while drawing it so the
  // turn takes one render.
  const [shownAt, setShownAt] = useState<{ c: number; p: number } | null>(null);
  const [slide, setSlide] = useState<"fwd" | "back" | null>(null);
  if (r && (shownAt?.c !== r.chapter_index || shownAt.p !== r.page_index)) {
    setShownAt({ c: r.chapter_index, p: r.page_index });
    if (shownAt) {
      const fwd = r.chapter_index > shownAt.c || (r.chapter_index === shownAt.c && r.page_index > shownAt.p);
      setSlide(fwd ? "fwd" : "back");
    }
  }

  useEffect(() => {
    const box = boxRef.current;
    ctl.setScroller(box);
    ctl.setPageView(true);
    const onScroll = () => (scrolled.current = (box?.scrollTop ?? 0) > 0);
    box?.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      box?.removeEventListener("scroll", onScroll);
      ctl.setScroller(null);
      ctl.setPageView(false);
    };
  }, [boxRef]);
  // Back to the top and unzoomed on every page change.
  const prev = useRef<{ c: number; p: number } | null>(null);
  useLayoutEffect(() => {
    if (!r) return;
    const before = prev.current;
    prev.current = { c: r.chapter_index, p: r.page_index };
    if (!before || (before.c === r.chapter_index && before.p === r.page_index)) return;
    if (scrolled.current) boxRef.current?.scrollTo?.({ top: 0 });
    const z = zp.zoom;
    if (z.z !== NO_ZOOM.z || z.x !== NO_ZOOM.x || z.y !== NO_ZOOM.y) setZoom(() => NO_ZOOM);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs on a page change only, not when the page's data or the zoom change
  }, [r?.chapter_index, r?.page_index]);
  useEffect(() => {
    if (!slide) return;
    const t = setTimeout(() => setSlide(null), 260);
    return () => clearTimeout(t);
  }, [slide, shownAt]);

  const placeholder = st.loading ? "Loading" : preview ? `Page ${pad2(st.previewPage)}` : "";
  const dir = st.dir;
  const imgs = r ? [{ p: r.page_index, src: r.src }] : [];
  if (r && st.next) imgs.push({ p: st.next.page_index, src: st.next.src });
  const slideFrom = slide === null ? 0 : (slide === "fwd") === (dir === "ltr") ? 26 : -26;
  const slideClass = slide ? "reader-slide" : undefined;
  const slideStyle = slide ? ({ "--slide-from": `${slideFrom}px` } as CSSProperties) : undefined;
  // While one fitted page slides, the box is drawn as the picture plus mats
  // of the page colour around it: the compositor then blends the picture's
  // pixels only, not the whole box. It needs the picture's ratio, known once
  // the image has loaded; until then the box is drawn whole.
  const matted = slide !== null && imgs.length === 1 && st.fit === "page" && !st.failed.includes(imgs[0].src);
  const knowRatio = (el: HTMLImageElement) => {
    const box = el.parentElement;
    if (!box) return;
    if (el.complete && el.naturalWidth > 0 && el.naturalHeight > 0) {
      box.style.setProperty("--ratio", String(el.naturalWidth / el.naturalHeight));
      box.dataset.ratio = "";
    } else delete box.dataset.ratio;
  };

  return (
    <ZoomArea {...zp} className={`reader-area fit-${st.fit}`}>
      <div
        className={`reader-pagebox${imgs.length ? "" : " empty"}${imgs.length > 1 ? " two" : ""}${dir === "rtl" ? " rtl" : ""}${matted ? " matted" : ""}`}
        style={{
          flexDirection: dir === "rtl" ? "row-reverse" : "row",
          ...(imgs.length ? {} : ({ "--ph-bg": glyphBg } as CSSProperties)),
        }}
      >
        {imgs.length === 0 ? (
          <>
            <span className="reader-glyph" aria-hidden="true">
              {glyph}
            </span>
            <div className="reader-placeholder">{placeholder}</div>
          </>
        ) : (
          imgs.map((im) =>
            st.failed.includes(im.src) ? (
              <div key={im.src} className="reader-page-failed" role="alert" data-page={im.p}>
                <strong>Page {im.p + 1} couldn't be loaded.</strong>
                <span>The file may be damaged or incomplete. The other pages still open.</span>
              </div>
            ) : (
              <img
                key={im.src}
                className={slideClass}
                style={slideStyle}
                src={mapSchemeUrl(im.src)}
                alt={alt(im.p)}
                draggable={false}
                data-page={im.p}
                ref={(el) => {
                  if (el) imgEls.current.set(im.src, el);
                  else imgEls.current.delete(im.src);
                  if (el) knowRatio(el);
                  // An image already in the cache may have loaded before React listened.
                  if (el?.complete && el.naturalWidth > 0) ctl.pageShown(im.src);
                }}
                onLoad={(e) => {
                  knowRatio(e.currentTarget);
                  ctl.pageShown(im.src);
                }}
                onError={() => ctl.pageFailed(im.src)}
              />
            ),
          )
        )}
        {matted &&
          (["left", "right", "top", "bottom"] as const).map((side) => (
            <span key={side} className={`reader-mat ${side} ${slideClass}`} style={slideStyle} aria-hidden="true" />
          ))}
        {readerFeatures().pageLayers.map((Layer, i) =>
          imgs.map((im) => <Layer key={`${i}:${im.src}`} address={im.src} image={() => imgEls.current.get(im.src) ?? null} />),
        )}
      </div>
    </ZoomArea>
  );
});
