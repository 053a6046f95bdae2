// The reader view: single page, two-page spread, vertical strip or book, with
// bars, scrubber, settings popover and the keyboard help sheet.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { hasBackend, hostKind, mapSchemeUrl } from "../platform";
import { useShell, type ScreenProps } from "../model/context";
import { readerKeys } from "../model/keys";
import { pad2, useSeriesCards } from "../series";
import { previewTotal, readerController as ctl, setSrcMapper, useReaderState } from "./controller";
import {
  AUTO_TURN_CHOICES,
  BACKGROUNDS,
  backgroundVars,
  chapterPageSrc,
  clampPan,
  feedSwipe,
  intervalLabel,
  newSwipe,
  pageLabel,
  zoomAt,
  type ReaderMode,
} from "./logic";
import "./reader.css";

setSrcMapper(mapSchemeUrl);

export default function ReaderScreen({ active }: ScreenProps) {
  const shell = useShell();
  const st = useReaderState();
  const series = shell.currentSeries;
  const { cards, data } = useSeriesCards(series as never);
  const volumeCards = cards.length && !cards[0].chapterUnit ? cards : [];
  const starts = useMemo(() => volumeCards.map((c) => c.startIndex), [volumeCards.map((c) => c.startIndex).join(",")]);
  const toSeries = useCallback(() => ctl.leaveReader(() => shell.navigate("series")), [shell]);
  const [pinBars, setPinBars] = useState(readerKeys.pinBars.get);
  const [book, setBook] = useState(() => readerKeys.bookAnim.get() && ctl.get().readerMode === "double");
  const [barsOpen, setBarsOpen] = useState(false);
  const [hot, setHot] = useState(false);
  const [popover, setPopover] = useState(false);
  const [help, setHelp] = useState(false);
  const [notice, setNotice] = useState("");
  const [edge, setEdge] = useState(false);
  // Page zoom of the page layouts and the book; its percentage is the view zoom.
  const [zoom, setZoomState] = useState<Zoom>(NO_ZOOM);
  const setZoom = useCallback((fn: (cur: Zoom) => Zoom) => setZoomState(fn), []);
  const zoomBox = useRef<HTMLDivElement | null>(null);
  const preview = !hasBackend();

  ctl.setNavigate((v) => shell.navigate(v));

  // Entering the reader for a series.
  const entered = useRef<string | null>(null);
  useEffect(() => {
    ctl.setInReader(active);
    if (!active || !series) {
      if (entered.current !== null) ctl.leave();
      entered.current = null;
      return;
    }
    if (shell.pendingOpen?.path === series.path) return void (entered.current = null); // enters once the shell knows where to start
    if (entered.current === series.path) return;
    entered.current = series.path;
    void ctl.enter(series, starts).then(() => shell.readerStarted());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, series?.path, shell.pendingOpen]);
  useEffect(() => {
    if (active) ctl.setVolumeStarts(starts);
  }, [starts, active]);
  // Closing the screen leaves the reader too (auto-turn off, progress written).
  useEffect(
    () => () => {
      ctl.setInReader(false);
      if (entered.current !== null) ctl.leave();
    },
    [],
  );

  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      // A dialog over the reader keeps the keys.
      if (document.querySelector('[aria-modal="true"]')) return;
      const t = e.target as HTMLElement | null;
      const inField = !!t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName);
      if (e.key === "?" && !inField && !e.altKey && !e.ctrlKey && !e.metaKey) {
        setHelp((h) => !h);
        setBarsOpen(true);
        e.preventDefault();
        return;
      }
      if (e.key === "Escape" && ctl.get().readerFullscreen) {
        ctl.setFullscreenReader();
        return;
      }
      ctl.onKey(e, toSeries);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, toSeries]);

  useEffect(() => shell.setReaderFullscreen(st.readerFullscreen), [st.readerFullscreen, shell]);
  // The browser's own way out of full screen (Escape it keeps for itself).
  useEffect(() => {
    if (hostKind === "desktop") return;
    const onChange = () => {
      if (!document.fullscreenElement && ctl.get().readerFullscreen) ctl.setFullscreenReader();
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  // Bars opened by a click close after 3.5 s.
  useEffect(() => {
    if (!barsOpen || pinBars || popover || help) return;
    const t = setTimeout(() => setBarsOpen(false), 3500);
    return () => clearTimeout(t);
  }, [barsOpen, pinBars, popover, help]);

  // Book mode needs the two-page layout.
  useEffect(() => {
    if (book && st.readerMode !== "double") {
      setBook(false);
      readerKeys.bookAnim.set(false);
    }
  }, [book, st.readerMode]);

  const chooseMode = (m: ReaderMode) => {
    if (book && m !== "double") {
      setBook(false);
      readerKeys.bookAnim.set(false);
      setNotice("Book mode turned off — it only works with the two-page layout.");
    }
    ctl.setReadingMode(m);
  };
  const toggleBook = () => {
    if (!book && st.readerMode !== "double") {
      ctl.setReadingMode("double");
      setNotice("Switched to two pages — book mode shows a two-page spread.");
    }
    readerKeys.bookAnim.set(!book);
    setBook(!book);
  };
  const bookRef = useRef(toggleBook);
  bookRef.current = () => toggleBook();
  const bookOn = useRef(book);
  bookOn.current = book;
  useEffect(() => {
    ctl.setBookToggle((on) => {
      if (on === undefined || on !== bookOn.current) bookRef.current();
    });
    return () => ctl.setBookToggle(null);
  }, []);
  // Another layout starts unzoomed.
  useEffect(() => setZoom(() => NO_ZOOM), [st.readerMode, book, setZoom]);
  // The popover's percentage zooms about the centre of the page area.
  const setViewZoom = (pct: number) => {
    const z2 = Math.min(4, Math.max(1, Math.round(pct / 5) * 5 / 100));
    const el = zoomBox.current;
    if (!el || mode === "webtoon") return setZoom(() => ({ z: z2, x: 0, y: 0 }));
    const w = el.clientWidth;
    const h = el.clientHeight;
    setZoom((cur) => zoomAt(cur.z, cur.x, cur.y, z2, w / 2, h / 2, w, h));
  };

  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(""), 3000);
    return () => clearTimeout(t);
  }, [notice]);

  const r = st.reader;
  const showBars = pinBars || barsOpen || hot || popover || help;
  const mode = st.readerMode;
  const partner = mode === "double" ? st.readerNext : null;
  const chapterLabel = r?.chapter_label ?? "";
  // The chapter the reader is on, also when none of its pages could be read.
  const at = r?.chapter_index ?? (st.readerError ? st.readerChapter : null);
  const chapterTotal = r?.total_chapters ?? st.readerChapters.length;
  const pl = r ? pageLabel(r, !!partner) : preview ? `Page ${st.page} / ${previewTotal}` : st.readerError ? "No pages" : "";
  const alt = (p: number) => `${series?.title ?? ""} — ${chapterLabel} — Page ${p + 1}`;
  const bookAlt = (c: number, p: number) =>
    `${series?.title ?? ""} — ${st.readerChapters[c]?.label ?? chapterLabel} — Page ${p + 1}`;
  const placeholder = st.readerLoading ? "Loading" : r ? `Page ${pad2(r.page_index + 1)}` : preview ? `Page ${pad2(st.page)}` : "";
  const zp = { zoom, setZoom, boxRef: zoomBox, onToggleBars: () => setBarsOpen((b) => !b) };
  const volIdx = r
    ? volumeCards.reduce((acc, c, i) => (c.startIndex <= r.chapter_index ? i : acc), -1)
    : preview && volumeCards.length
      ? 0
      : -1;
  const volume = volIdx >= 0 ? volumeCards[volIdx] : null;

  // Volume scrubber data.
  const chapters = data?.chapters ?? st.readerChapters;
  const vol = useMemo(() => {
    if (!r || !volume || chapters.length !== r.total_chapters) return null;
    const end = volumeCards[volIdx + 1]?.startIndex ?? chapters.length;
    const list = chapters.slice(volume.startIndex, end);
    let total = 0;
    const chapterStarts: number[] = [];
    let current = 0;
    for (const c of list) {
      chapterStarts.push(total);
      if (c.index === r.chapter_index) current = total + r.page_index;
      total += c.page_count;
    }
    return total > 0 ? { total, current, chapterStarts, labels: list.map((c) => c.label) } : null;
  }, [r, volume, chapters, volumeCards, volIdx]);

  const bgVars = backgroundVars(st.readerBg) as CSSProperties;
  const enterBar = () => setHot(true);
  const leaveBar = () => setHot(false);

  return (
    <div
      className={`reader reader-${mode}${showBars ? " bars-open" : ""}${st.readerFullscreen ? " reader-full" : ""}${edge ? " edge" : ""}`}
      data-testid="reader"
      data-mode={mode}
      data-direction={st.readerDirection}
      data-book={book ? "1" : "0"}
      style={bgVars}
      onMouseMove={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        setHot(e.clientY - box.top < 48 || box.bottom - e.clientY < 48);
        const x = (e.clientX - box.left) / Math.max(1, box.width);
        setEdge(x < 0.12 || x > 0.88);
      }}
      onMouseLeave={() => setEdge(false)}
    >
      {st.autoTurn && r && (
        <div className="reader-autoline" key={`${r.chapter_index}:${r.page_index}:${st.autoTurnTick}`} style={{ animationDuration: `${st.autoTurnSecs}s` }} />
      )}
      <header className="reader-bar reader-top" onMouseEnter={enterBar} onMouseLeave={leaveBar}>
        <button type="button" title="Back to series" onClick={toSeries}>
          ← Back
        </button>
        <select
          aria-label="Chapter"
          value={at ?? 0}
          onChange={(e) => void ctl.chooseReaderChapter(Number(e.target.value))}
        >
          {st.readerChapters.map((c) => (
            <option key={c.index} value={c.index}>
              {c.label}
            </option>
          ))}
        </select>
        {volumeCards.length > 0 && (
          <select aria-label="Volume" value={volIdx + 1} onChange={(e) => openVolume(Number(e.target.value))}>
            {volumeCards.map((c, i) => (
              <option key={c.n} value={i + 1}>
                Vol. {c.n}
              </option>
            ))}
          </select>
        )}
        <span className="reader-title">{series?.title}</span>
        <button type="button" title="Reader settings" aria-expanded={popover} onClick={() => setPopover((p) => !p)}>
          Aa
        </button>
        <button type="button" title="Toggle fullscreen" onClick={() => ctl.setFullscreenReader()}>
          ⤢
        </button>
        <button type="button" title="Keyboard shortcuts" onClick={() => setHelp((h) => !h)}>
          ?
        </button>
      </header>

      {mode === "webtoon" ? (
        <Strip title={series?.title ?? ""} viewZoom={zoom.z} onToggleBars={zp.onToggleBars} />
      ) : book ? (
        <Book starts={starts} chapters={chapters} alt={bookAlt} {...zp} />
      ) : (
        <PageArea
          partner={!!partner}
          alt={alt}
          glyph={String(series?.kanji ?? "")}
          glyphBg={String(series?.bg ?? "")}
          placeholder={placeholder}
          {...zp}
        />
      )}

      {mode !== "webtoon" && (
        <>
          <button type="button" className="reader-turn reader-prev" title="Previous page" onClick={() => ctl.prevReaderPage()}>
            ‹
          </button>
          <button type="button" className="reader-turn reader-next" title="Next page" onClick={() => ctl.nextReaderPage()}>
            ›
          </button>
        </>
      )}

      <footer className="reader-bar reader-bottom" onMouseEnter={enterBar} onMouseLeave={leaveBar}>
        {volumeCards.length > 0 && (
          <button
            type="button"
            disabled={volIdx <= 0}
            title={volIdx > 0 ? `Previous volume — Vol. ${volumeCards[volIdx - 1].n}` : "No previous volume"}
            onClick={() => openVolume(volIdx)}
          >
            ⟪ VOL.{volIdx > 0 ? pad2(volumeCards[volIdx - 1].n) : ""}
          </button>
        )}
        <button
          type="button"
          disabled={at === null || at <= 0}
          title={at !== null && at > 0 ? `Previous chapter — ${trimVol(st.readerChapters[at - 1]?.label)}` : "No previous chapter"}
          onClick={() => ctl.prevReaderChapter()}
        >
          ‹ Ch
        </button>
        <span className="reader-pages" data-testid="page-label">
          {pl}
        </span>
        <span className="reader-num" data-testid="page-start">
          {r ? pad2(r.page_index + 1) : preview ? pad2(st.page) : ""}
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
                    ? (st.page - 1) / (previewTotal - 1)
                    : 0
            }
            ticks={
              vol
                ? vol.chapterStarts.map((s, i) => ({
                    at: s / Math.max(1, vol.total - 1),
                    label: vol.labels[i] || `Chapter ${(volume?.startIndex ?? 0) + i + 1}`,
                  }))
                : []
            }
            onSeek={(f) => (preview ? ctl.seekPreview(f) : vol ? ctl.seekReaderVolumeFraction(f) : ctl.seekReaderFraction(f))}
          />
        )}
        <span className="reader-num" data-testid="page-total">
          {r ? pad2(r.total_pages) : preview ? pad2(previewTotal) : ""}
        </span>
        <button
          type="button"
          disabled={at === null || at + 1 >= chapterTotal}
          title={at !== null && at + 1 < chapterTotal ? `Next chapter — ${trimVol(st.readerChapters[at + 1]?.label)}` : "No next chapter"}
          onClick={() => ctl.nextReaderChapter()}
        >
          Ch ›
        </button>
        {volumeCards.length > 0 && (
          <button
            type="button"
            disabled={volIdx + 1 >= volumeCards.length}
            title={volIdx + 1 < volumeCards.length ? `Next volume — Vol. ${volumeCards[volIdx + 1].n}` : "No next volume"}
            onClick={() => openVolume(volIdx + 2)}
          >
            VOL.{volIdx + 1 < volumeCards.length ? pad2(volumeCards[volIdx + 1].n) : ""} ⟫
          </button>
        )}
      </footer>

      {popover && (
        <Settings
          viewZoom={Math.round(zoom.z * 100)}
          setViewZoom={setViewZoom}
          book={book}
          toggleBook={toggleBook}
          chooseMode={chooseMode}
          pinBars={pinBars}
          togglePin={() => {
            readerKeys.pinBars.set(!pinBars);
            setPinBars(!pinBars);
          }}
        />
      )}
      {help && <HelpSheet strip={mode === "webtoon"} close={() => setHelp(false)} />}
      {notice && (
        <div className="reader-notice" role="status">
          {notice}
        </div>
      )}
      {st.readerError && !r && (
        <div className="reader-error" role="alert">
          {st.readerError}
        </div>
      )}
    </div>
  );

  function openVolume(n: number) {
    const s = volumeCards[n - 1]?.startIndex;
    if (s !== undefined) void ctl.openReaderPage(s, 0);
  }
}

const trimVol = (label: string | undefined) => (label ?? "").replace(/^Vol[^·]*·\s*/, "");

// Set by the mounted strip: scrolls it to a fraction of its height.
const stripSeek: { fn: ((f: number) => void) | null } = { fn: null };

type Zoom = { z: number; x: number; y: number };
const NO_ZOOM: Zoom = { z: 1, x: 0, y: 0 };

interface ZoomProps {
  zoom: Zoom;
  setZoom: (fn: (cur: Zoom) => Zoom) => void;
  boxRef: React.MutableRefObject<HTMLDivElement | null>;
  onToggleBars: () => void;
}

// The page area's pointer input: click for the bars, double click and
// Control + wheel to zoom, drag to pan, trackpad swipes to turn. A drag on an
// unzoomed book flips it.
function ZoomArea({
  zoom,
  setZoom,
  boxRef,
  onToggleBars,
  className,
  book,
  children,
}: ZoomProps & { className: string; book?: boolean; children: React.ReactNode }) {
  const swipe = useRef(newSwipe());
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [drag, setDrag] = useState<{ x: number; y: number; ox: number; oy: number; moved: boolean } | null>(null);
  const dragged = useRef(false);
  const zRef = useRef(zoom);
  zRef.current = zoom;

  useEffect(
    () => () => {
      if (clickTimer.current) clearTimeout(clickTimer.current);
    },
    [],
  );

  // Native listener: wheel must be able to prevent the default.
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey) {
        e.preventDefault();
        const rect = el.getBoundingClientRect();
        setZoom((cur) => {
          const z2 = Math.min(4, Math.max(1, Math.round((cur.z + (e.deltaY < 0 ? 0.25 : -0.25)) * 100) / 100));
          return zoomAt(cur.z, cur.x, cur.y, z2, e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height);
        });
        return;
      }
      const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? el.clientWidth : 1;
      const dx = e.deltaX * unit;
      const dy = e.deltaY * unit;
      if (zRef.current.z > 1) {
        e.preventDefault();
        const rect = el.getBoundingClientRect();
        setZoom((cur) => ({ ...cur, x: clampPan(cur.x - dx, cur.z, rect.width), y: clampPan(cur.y - dy, cur.z, rect.height) }));
        return;
      }
      const res = feedSwipe(swipe.current, dx, dy, e.timeStamp, ctl.get().readerDirection);
      if (res.handled) e.preventDefault();
      if (res.turn === 1) ctl.nextReaderPage();
      else if (res.turn === -1) ctl.prevReaderPage();
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [boxRef, setZoom]);

  const onClick = (e: React.MouseEvent) => {
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    if (e.detail === 2) {
      if (clickTimer.current) clearTimeout(clickTimer.current);
      clickTimer.current = null;
      const rect = boxRef.current!.getBoundingClientRect();
      setZoom((cur) =>
        cur.z > 1 ? NO_ZOOM : zoomAt(1, 0, 0, 2.5, e.clientX - rect.left, e.clientY - rect.top, rect.width, rect.height),
      );
      return;
    }
    if (e.detail !== 1) return;
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      onToggleBars();
    }, 230);
  };

  return (
    <div
      ref={boxRef}
      className={className}
      data-testid={book ? undefined : "page-area"}
      data-zoom={zoom.z}
      onClick={onClick}
      onContextMenu={book ? (e) => e.preventDefault() : undefined}
      onPointerDown={(e) => {
        if (e.button !== 0) {
          if (book) e.stopPropagation();
          return;
        }
        if (zoom.z <= 1 && !book) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDrag({ x: e.clientX, y: e.clientY, ox: zoom.x, oy: zoom.y, moved: false });
      }}
      onPointerMove={(e) => {
        if (!drag) return;
        if (!drag.moved && Math.hypot(e.clientX - drag.x, e.clientY - drag.y) > 4) setDrag({ ...drag, moved: true });
        if (zoom.z <= 1) return;
        const rect = boxRef.current!.getBoundingClientRect();
        setZoom((cur) => ({
          ...cur,
          x: clampPan(drag.ox + e.clientX - drag.x, cur.z, rect.width),
          y: clampPan(drag.oy + e.clientY - drag.y, cur.z, rect.height),
        }));
      }}
      onPointerUp={(e) => {
        if (!drag) return;
        const dx = e.clientX - drag.x;
        dragged.current = drag.moved || Math.abs(dx) > 4;
        setDrag(null);
        // An unzoomed book turns on a drag of 20 px or more.
        if (book && zoom.z <= 1 && Math.abs(dx) >= 20) {
          const forward = dx < 0 === (ctl.get().readerDirection === "ltr");
          if (forward) ctl.nextReaderPage();
          else ctl.prevReaderPage();
        }
      }}
      onPointerCancel={() => setDrag(null)}
    >
      <div
        className="reader-zoom"
        style={{
          transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.z})`,
          transition: drag ? "none" : "transform 0.18s ease",
        }}
      >
        {children}
      </div>
    </div>
  );
}

// One page or a two-page spread.
function PageArea({
  partner,
  alt,
  glyph,
  glyphBg,
  placeholder,
  ...zp
}: ZoomProps & { partner: boolean; alt: (p: number) => string; glyph: string; glyphBg: string; placeholder: string }) {
  const st = useReaderState();
  const r = st.reader;
  const prev = useRef<{ c: number; p: number } | null>(null);
  const [slide, setSlide] = useState<"fwd" | "back" | null>(null);
  const { boxRef, setZoom } = zp;

  useEffect(() => {
    ctl.setScroller(boxRef.current);
    ctl.setPageView(true);
    return () => {
      ctl.setScroller(null);
      ctl.setPageView(false);
    };
  }, [boxRef]);
  // Back to the top and a slide-in on every page change.
  useLayoutEffect(() => {
    if (!r) return;
    const before = prev.current;
    prev.current = { c: r.chapter_index, p: r.page_index };
    if (!before || (before.c === r.chapter_index && before.p === r.page_index)) return;
    boxRef.current?.scrollTo?.({ top: 0 });
    setZoom(() => NO_ZOOM);
    const fwd = r.chapter_index > before.c || (r.chapter_index === before.c && r.page_index > before.p);
    setSlide(fwd ? "fwd" : "back");
    const t = setTimeout(() => setSlide(null), 260);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [r?.chapter_index, r?.page_index]);

  const dir = st.readerDirection;
  const imgs = r ? [{ p: r.page_index, src: r.src }] : [];
  if (r && partner && st.readerNext) imgs.push({ p: st.readerNext.page_index, src: st.readerNext.src });
  const slideFrom = slide === null ? 0 : (slide === "fwd") === (dir === "ltr") ? 26 : -26;

  return (
    <ZoomArea {...zp} className={`reader-area fit-${st.readerFit}`}>
      <div
        className={`reader-pagebox${imgs.length ? "" : " empty"}${imgs.length > 1 ? " two" : ""}${dir === "rtl" ? " rtl" : ""}`}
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
            st.readerFailed.includes(im.src) ? (
              <div key={im.src} className="reader-page-failed" role="alert" data-page={im.p}>
                <strong>Page {im.p + 1} couldn't be loaded.</strong>
                <span>The file may be damaged or incomplete. The other pages still open.</span>
              </div>
            ) : (
              <img
                key={im.src}
                className={slide ? "reader-slide" : undefined}
                style={slide ? ({ "--slide-from": `${slideFrom}px` } as CSSProperties) : undefined}
                src={mapSchemeUrl(im.src)}
                alt={alt(im.p)}
                draggable={false}
                data-page={im.p}
                ref={(el) => {
                  // An image already in the cache may have loaded before React listened.
                  if (el?.complete && el.naturalWidth > 0) ctl.pageShown(im.src);
                }}
                onLoad={() => ctl.pageShown(im.src)}
                onError={() => ctl.pageFailed(im.src)}
              />
            ),
          )
        )}
      </div>
    </ZoomArea>
  );
}

// The vertical strip of a whole chapter.
function Strip({ title, viewZoom, onToggleBars }: { title: string; viewZoom: number; onToggleBars: () => void }) {
  const st = useReaderState();
  const r = st.reader;
  const ref = useRef<HTMLDivElement>(null);
  const srcs = ctl.webtoonSrcs();
  const userMoved = useRef(false);

  useEffect(() => {
    const el = ref.current;
    ctl.setScroller(el);
    stripSeek.fn = (f) => {
      if (!el) return;
      userMoved.current = true;
      el.scrollTop = f * (el.scrollHeight - el.clientHeight);
    };
    return () => {
      ctl.setScroller(null);
      stripSeek.fn = null;
    };
  }, []);

  // Seek: retry every 100 ms up to 12 times while images above are loading.
  useEffect(() => {
    const el = ref.current;
    if (!el || !r) return;
    userMoved.current = false;
    const page = st.webtoonSeek.page;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const go = () => {
      if (userMoved.current) return;
      const img = el.querySelectorAll<HTMLElement>("img")[page];
      if (img) el.scrollTop = page === 0 ? 0 : img.offsetTop;
      if (++tries < 12) timer = setTimeout(go, 100);
    };
    go();
    return () => {
      if (timer) clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [st.webtoonSeek.nonce]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const line = el.scrollTop + 0.3 * el.clientHeight;
        const imgs = el.querySelectorAll<HTMLElement>("img");
        let cur = 0;
        imgs.forEach((im, i) => {
          if (im.offsetTop <= line) cur = i;
        });
        if (userMoved.current) ctl.reportWebtoonPage(cur);
      });
    };
    const moved = (e: Event) => {
      userMoved.current = true;
      if (e instanceof WheelEvent && e.ctrlKey) {
        e.preventDefault();
        ctl.setReaderZoom((z) => Math.round((z + (e.deltaY < 0 ? 0.25 : -0.25)) * 100) / 100);
      }
    };
    el.addEventListener("scroll", onScroll);
    el.addEventListener("wheel", moved, { passive: false });
    el.addEventListener("pointerdown", moved);
    el.addEventListener("touchstart", moved);
    window.addEventListener("keydown", moved);
    return () => {
      el.removeEventListener("scroll", onScroll);
      el.removeEventListener("wheel", moved);
      el.removeEventListener("pointerdown", moved);
      el.removeEventListener("touchstart", moved);
      window.removeEventListener("keydown", moved);
    };
  }, []);

  const seekPage = st.webtoonSeek.page;
  return (
    <div
      ref={ref}
      className="reader-strip"
      data-testid="strip"
      style={{ maxWidth: `min(98vw, ${Math.round(900 * viewZoom * st.readerZoom)}px)` }}
      onClick={onToggleBars}
    >
      {srcs.length === 0 && <div className="reader-strip-empty">{st.readerLoading ? "Loading…" : "No pages"}</div>}
      {srcs.map((s, i) => (
        <StripImage key={s} src={mapSchemeUrl(s)} eager={i <= seekPage} alt={`${title} — ${r?.chapter_label ?? ""} — Page ${i + 1}`} i={i} />
      ))}
      {st.readerError && <div className="reader-strip-error">{st.readerError}</div>}
    </div>
  );
}

function StripImage({ src, eager, alt, i }: { src: string; eager: boolean; alt: string; i: number }) {
  const [loaded, setLoaded] = useState(false);
  return (
    <img
      src={src}
      alt={alt}
      data-page={i}
      loading={eager ? "eager" : "lazy"}
      style={loaded ? undefined : { minHeight: "60vh" }}
      onLoad={() => setLoaded(true)}
    />
  );
}

// Book: the two-page spread of the volume's pages, turned with a flip.
function Book({
  starts,
  chapters,
  alt,
  ...zp
}: ZoomProps & { starts: number[]; chapters: { index: number; page_count: number; label: string }[]; alt: (c: number, p: number) => string }) {
  const st = useReaderState();
  const r = st.reader;
  const [flip, setFlip] = useState<"next" | "prev" | null>(null);
  const pages = useMemo(() => {
    if (!r) return [] as { c: number; p: number; src: string }[];
    const out: { c: number; p: number; src: string }[] = [];
    const full = chapters.length === r.total_chapters && starts.length > 0;
    if (full) {
      let from = 0;
      let to = chapters.length;
      for (const s of [...starts].sort((a, b) => a - b)) {
        if (s <= r.chapter_index) from = s;
        else {
          to = s;
          break;
        }
      }
      for (const c of chapters.slice(from, to)) for (let p = 0; p < c.page_count; p++) out.push({ c: c.index, p, src: chapterPageSrc(r.src, c.index, p) });
    } else for (let p = 0; p < r.total_pages; p++) out.push({ c: r.chapter_index, p, src: chapterPageSrc(r.src, r.chapter_index, p) });
    return out;
  }, [r?.src, r?.total_pages, chapters, starts]);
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
  return (
    <ZoomArea {...zp} className="reader-area" book>
      <div
        className={`reader-book${flip ? ` flip-${flip}` : ""}${st.readerDirection === "rtl" ? " rtl" : ""}${shown.length > 1 ? " two" : ""}${portrait ? " portrait" : ""}`}
        data-testid="book"
        style={{ flexDirection: st.readerDirection === "rtl" ? "row-reverse" : "row" }}
      >
        {shown.map((x) => (
          <img key={x.src} src={mapSchemeUrl(x.src)} alt={alt(x.c, x.p)} loading="lazy" data-page={x.p} draggable={false} />
        ))}
      </div>
    </ZoomArea>
  );
}

function Scrubber({
  fraction,
  ticks,
  onSeek,
  live = false,
}: {
  fraction: number;
  ticks: { at: number; label: string }[];
  onSeek: (f: number) => void;
  live?: boolean;
}) {
  const [dragF, setDragF] = useState<number | null>(null);
  const last = useRef(0);
  const at = (e: React.PointerEvent) => {
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - rect.left) / Math.max(1, rect.width)));
  };
  const f = dragF ?? fraction;
  return (
    <div
      className="reader-scrubber"
      role="slider"
      aria-label="Page"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(f * 100)}
      onPointerDown={(e) => {
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
        setDragF(at(e));
      }}
      onPointerMove={(e) => {
        if (dragF === null) return;
        const v = at(e);
        setDragF(v);
        if (live || e.timeStamp - last.current >= 90) {
          last.current = e.timeStamp;
          onSeek(v);
        }
      }}
      onPointerUp={(e) => {
        if (dragF === null) return;
        onSeek(at(e));
        setDragF(null);
      }}
    >
      <div className="reader-scrubber-fill" style={{ width: `${f * 100}%` }} />
      {ticks.map((t) => (
        <span key={t.at} className="reader-tick" style={{ left: `${t.at * 100}%` }} title={t.label} />
      ))}
    </div>
  );
}

function Settings({
  viewZoom,
  setViewZoom,
  book,
  toggleBook,
  chooseMode,
  pinBars,
  togglePin,
}: {
  viewZoom: number;
  setViewZoom: (pct: number) => void;
  book: boolean;
  toggleBook: () => void;
  chooseMode: (m: ReaderMode) => void;
  pinBars: boolean;
  togglePin: () => void;
}) {
  const st = useReaderState();
  const [custom, setCustom] = useState(String(st.autoTurnSecs));
  useEffect(() => setCustom(String(st.autoTurnSecs)), [st.autoTurnSecs]);
  const [zoomText, setZoomText] = useState(String(viewZoom));
  useEffect(() => setZoomText(String(viewZoom)), [viewZoom]);
  const mode = st.readerMode;
  const takeCustom = () => {
    ctl.setAutoTurnSecs(Number(custom));
    setCustom(String(ctl.get().autoTurnSecs));
  };
  const takeZoom = () => {
    const v = Number(zoomText);
    if (zoomText.trim() !== "" && Number.isFinite(v)) setViewZoom(v);
    setZoomText(String(viewZoom));
  };
  return (
    <div className="reader-popover" role="dialog" aria-label="Reader settings" onWheel={(e) => e.stopPropagation()}>
      <div className="reader-row">
        <span>Layout</span>
        {(
          [
            ["single", "1", "Single page"],
            ["double", "2", "Double page"],
            ["webtoon", "⇕", "Long strip (webtoon)"],
          ] as const
        ).map(([m, t, title]) => (
          <button key={m} type="button" title={title} aria-pressed={mode === m} onClick={() => chooseMode(m)}>
            {t}
          </button>
        ))}
      </div>
      {mode !== "webtoon" && (
        <div className="reader-row">
          <span>Direction</span>
          <button type="button" title="Left-to-right reading" aria-pressed={st.readerDirection === "ltr"} onClick={() => ctl.setReadingDirection("ltr")}>
            LTR
          </button>
          <button type="button" title="Right-to-left reading" aria-pressed={st.readerDirection === "rtl"} onClick={() => ctl.setReadingDirection("rtl")}>
            RTL
          </button>
        </div>
      )}
      {mode === "single" && !book && (
        <div className="reader-row">
          <span>Fit</span>
          <button type="button" title="Fit the whole page in view" aria-pressed={st.readerFit === "page"} onClick={() => ctl.setReaderFit("page")}>
            Page
          </button>
          <button type="button" title="Fill the width and scroll down" aria-pressed={st.readerFit === "width"} onClick={() => ctl.setReaderFit("width")}>
            Width
          </button>
        </div>
      )}
      <div className="reader-row">
        <span>Zoom</span>
        <input
          type="number"
          aria-label="Zoom percent"
          min={100}
          max={400}
          step={5}
          value={zoomText}
          onChange={(e) => {
            setZoomText(e.target.value);
            const v = Number(e.target.value);
            if (v >= 100 && v <= 400) setViewZoom(v);
          }}
          onBlur={takeZoom}
          onKeyDown={(e) => e.key === "Enter" && takeZoom()}
        />
        <span>%</span>
        <input
          type="range"
          aria-label="Zoom"
          min={100}
          max={400}
          step={5}
          value={viewZoom}
          onChange={(e) => setViewZoom(Number(e.target.value))}
        />
      </div>
      <div className="reader-row">
        <span>Background</span>
        {BACKGROUNDS.map((b) => (
          <button
            key={b.value}
            type="button"
            className="reader-swatch"
            title={b.label}
            aria-pressed={st.readerBg === b.value}
            style={{ background: b.screen ?? "var(--surface, #333)" }}
            onClick={() => ctl.setReaderBg(b.value)}
          />
        ))}
        <input type="color" aria-label="Custom color" title="Custom color" value={/^#/.test(st.readerBg) ? st.readerBg : "#202020"} onChange={(e) => ctl.setReaderBg(e.target.value)} />
      </div>
      {mode === "double" && !book && (
        <label className="reader-row">
          <input type="checkbox" checked={st.spreadsSolo} onChange={() => ctl.toggleSpreadsSolo()} /> Landscape pages solo
        </label>
      )}
      {mode !== "webtoon" && (
        <label className="reader-row">
          <input type="checkbox" checked={book} onChange={toggleBook} /> Book mode
        </label>
      )}
      <label className="reader-row">
        <input type="checkbox" checked={st.autoTurn} onChange={() => ctl.setAutoTurn(!st.autoTurn)} /> Auto-turn pages
      </label>
      <div className="reader-row">
        {AUTO_TURN_CHOICES.map((s) => (
          <button key={s} type="button" aria-pressed={st.autoTurnSecs === s} onClick={() => ctl.setAutoTurnSecs(s)}>
            {intervalLabel(s)}
          </button>
        ))}
        <span>Custom</span>
        <input
          type="number"
          aria-label="Seconds per page"
          min={2}
          max={300}
          value={custom}
          onChange={(e) => setCustom(e.target.value)}
          onBlur={takeCustom}
          onKeyDown={(e) => e.key === "Enter" && takeCustom()}
        />
        <span>s / page</span>
      </div>
      <label className="reader-row">
        <input type="checkbox" checked={pinBars} onChange={togglePin} /> Pin bars
      </label>
    </div>
  );
}

// A small game controller drawn for the help sheet.
const PAD = "pad";
const padIcon = (
  <svg viewBox="0 0 24 16" role="img" aria-label="Controller">
    <path
      d="M6 1h12a5 5 0 0 1 5 5v3.5a5.5 5.5 0 0 1-9.8 3.4L12.6 12h-1.2l-.6.9A5.5 5.5 0 0 1 1 9.5V6a5 5 0 0 1 5-5z"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
    />
    <path d="M5 6.5h4M7 4.5v4" stroke="currentColor" strokeWidth="1.5" />
    <circle cx="16" cy="5.5" r="1.1" fill="currentColor" />
    <circle cx="18.5" cy="8" r="1.1" fill="currentColor" />
  </svg>
);

function HelpSheet({ strip, close }: { strip: boolean; close: () => void }) {
  const groups: [string, [string, string][]][] = strip
    ? [
        ["Navigate", [["Scroll / Space", "Read down"], ["← →", "Previous / next chapter"], ["Home End", "Top / bottom of the chapter"]]],
        ["View", [["Ctrl + scroll", "Strip width"], ["F", "Fullscreen"]]],
        ["More", [["P", "Auto-turn"], ["Esc", "Back to the series"], [PAD, "A game controller works too"]]],
      ]
    : [
        ["Navigate", [["← →", "Turn the page"], ["Two-finger swipe", "On a trackpad"], ["A B", "With a controller"]]],
        ["View", [["Double-click", "Zoom in or out"], ["Drag", "Pan a zoomed page"], ["F", "Fullscreen"]]],
        ["More", [["P", "Auto-turn"], ["Esc", "Back to the series"]]],
      ];
  return (
    <div className="reader-help" role="dialog" aria-label="Keyboard shortcuts" onClick={close}>
      {groups.map(([h, rows]) => (
        <section key={h}>
          <h3>{h}</h3>
          <table>
            <tbody>
              {rows.map(([k, v]) => (
                <tr key={k}>
                  <td>
                    <kbd>{k === PAD ? padIcon : k}</kbd>
                  </td>
                  <td>{v}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </div>
  );
}
