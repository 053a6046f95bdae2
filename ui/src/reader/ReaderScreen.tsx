// The reader view: single page, two-page spread, vertical strip or book, with
// bars, scrubber, settings popover and the keyboard help sheet.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { hasBackend, hostKind, mapSchemeUrl } from "../platform";
import { useShell, type ScreenProps } from "../model/context";
import { readerKeys } from "../model/keys";
import type { ReaderContext, ReaderPart } from "../model/services";
import { pad2, useSeriesCards, useVolumeCover } from "../series";
import { readerController as ctl, setSrcMapper, useReaderSlice, useReaderStateAfterPaint, type ReaderState } from "./controller";
import { backgroundVars, trimVol, volumeIndexOf, zoomAt, type ReaderMode } from "./logic";
import { AutoLine } from "./AutoLine";
import { Book } from "./Book";
import { HelpSheet } from "./HelpSheet";
import { PageArea } from "./PageArea";
import { PagePosition } from "./PagePosition";
import { ReaderSettings } from "./ReaderSettings";
import { Strip } from "./Strip";
import { NO_ZOOM, type Zoom } from "./zoom";
import { loadReaderFeatures, readerFeatures } from "./features";
import { useReaderPages, volumeLabel } from "./translateView";
import { registry } from "../model/registry";
import "./reader.css";

setSrcMapper(mapSchemeUrl);
await loadReaderFeatures();

// What the screen draws from the reader's state: nothing that changes on a
// turn within a chapter. The page, its numbers and the auto-turn line
// follow the page themselves.
const screenSlice = (s: ReaderState) => ({
  mode: s.readerMode,
  direction: s.readerDirection,
  bubbleOrder: s.bubbleOrder,
  autoTurn: s.autoTurn,
  bg: s.readerBg,
  fullscreen: s.readerFullscreen,
  chapters: s.readerChapters,
  error: s.readerError,
  hasPage: s.reader !== null,
  chapterLabel: s.reader?.chapter_label ?? "",
  // the chapter the reader is on, also when none of its pages could be read
  at: s.reader?.chapter_index ?? (s.readerError ? s.readerChapter : null),
  totalChapters: s.reader?.total_chapters ?? s.readerChapters.length,
  pageIndex: s.reader?.page_index ?? -1,
  totalPages: s.reader?.total_pages ?? 0,
});

export default function ReaderScreen({ active }: ScreenProps) {
  const shell = useShell();
  const st = useReaderSlice(screenSlice);
  // The translation follows the pages in view a frame behind the turn, so
  // its work stays out of the frame that shows the page. With Learn on, the
  // screen follows every change at once: its outlines sit on the page shown.
  const painted = useReaderStateAfterPaint();
  const followLive = useRef(false);
  const live = useReaderSlice((s) => ({ s: followLive.current ? s : null }));
  const view = live.s ?? painted;
  const series = shell.currentSeries;
  const { cards, data } = useSeriesCards(series as never);
  const volumeCards = cards.length && !cards[0].chapterUnit ? cards : [];
  // one array per set of starts, so effects on it run when they change
  const startsKey = volumeCards.map((c) => c.startIndex).join(",");
  const starts = useMemo(() => (startsKey ? startsKey.split(",").map(Number) : []), [startsKey]);
  const toSeries = useCallback(() => ctl.leaveReader(() => shell.navigate("series")), [shell]);
  const [pinBars, setPinBars] = useState(readerKeys.pinBars.get);
  const [book, setBook] = useState(() => readerKeys.bookAnim.get() && ctl.get().readerMode === "double");
  const [barsOpen, setBarsOpen] = useState(false);
  const [hot, setHot] = useState(false);
  const [popover, setPopover] = useState(false);
  const [help, setHelp] = useState(false);
  const [bookShown, setBookShown] = useState<string[]>([]);
  const [notice, setNotice] = useState("");
  const [edge, setEdge] = useState(false);
  // Page zoom of the page layouts and the book; its percentage is the view zoom.
  const [zoom, setZoomState] = useState<Zoom>(NO_ZOOM);
  const setZoom = useCallback((fn: (cur: Zoom) => Zoom) => setZoomState(fn), []);
  const zoomBox = useRef<HTMLDivElement | null>(null);
  const preview = !hasBackend();

  ctl.setNavigate((v) => shell.navigate(v));

  // Entering the reader for a series; a page asked for meanwhile waits for it.
  const entered = useRef<string | null>(null);
  const enteringRef = useRef<Promise<void>>(Promise.resolve());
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
    const entering = ctl.enter(series, starts).then(() => shell.readerStarted());
    enteringRef.current = entering.catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps -- enters once per series path; a new record of the same series or new starts must not re-enter
  }, [active, series?.path, shell.pendingOpen]);
  const numbersKey = volumeCards.map((c) => c.n).join(",");
  useEffect(() => {
    if (active) ctl.setVolumeStarts(starts, numbersKey ? numbersKey.split(",").map(Number) : []);
  }, [starts, numbersKey, active]);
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
      for (const part of partsRef.current)
        if (part.onKey?.(e, inField)) {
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

  useEffect(() => shell.setReaderFullscreen(st.fullscreen), [st.fullscreen, shell]);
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
    if (book && st.mode !== "double") {
      setBook(false);
      readerKeys.bookAnim.set(false);
    }
  }, [book, st.mode]);

  const chooseMode = (m: ReaderMode) => {
    if (book && m !== "double") {
      setBook(false);
      readerKeys.bookAnim.set(false);
      setNotice("Book mode turned off — it only works with the two-page layout.");
    }
    ctl.setReadingMode(m);
  };
  const toggleBook = () => {
    if (!book && st.mode !== "double") {
      ctl.setReadingMode("double");
      setNotice("Switched to two pages — book mode shows a two-page spread.");
    }
    readerKeys.bookAnim.set(!book);
    setBook(!book);
  };
  const bookRef = useRef({ toggleBook, chooseMode });
  bookRef.current = { toggleBook, chooseMode };
  useEffect(() => {
    ctl.setBookView({
      on: book,
      toggle: (on) => {
        if (on === undefined || on !== book) bookRef.current.toggleBook();
      },
      chooseMode: (m) => bookRef.current.chooseMode(m),
    });
  }, [book]);
  useEffect(() => () => ctl.setBookView(null), []);
  // Another layout starts unzoomed.
  useEffect(() => setZoom(() => NO_ZOOM), [st.mode, book, setZoom]);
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

  const mode = st.mode;
  const { chapterLabel, at, totalChapters: chapterTotal } = st;
  const title = series?.title ?? "";
  const alt = useCallback((p: number) => `${title} — ${chapterLabel} — Page ${p + 1}`, [title, chapterLabel]);
  const readerChapters = st.chapters;
  const bookAlt = useCallback(
    (c: number, p: number) => `${title} — ${readerChapters[c]?.label ?? chapterLabel} — Page ${p + 1}`,
    [title, readerChapters, chapterLabel],
  );
  const onToggleBars = useCallback(() => setBarsOpen((b) => !b), []);
  const zp = { zoom, setZoom, boxRef: zoomBox, onToggleBars };
  const volIdx = st.hasPage && at !== null ? volumeIndexOf(starts, at) : preview && volumeCards.length ? 0 : -1;
  const volume = volIdx >= 0 ? volumeCards[volIdx] : null;

  const chapters = data?.chapters ?? st.chapters;
  const volStart = volume?.startIndex ?? -1;
  const volEnd = starts[volIdx + 1] ?? chapters.length;

  // The card on the last page of the last chapter; reading aloud pauses
  // while it shows.
  const endCard = registry.get("readerEndCard");
  const atEnd = active && !!series && hasBackend() && at !== null && at + 1 === chapterTotal && st.totalPages > 0 && st.pageIndex >= st.totalPages - (mode === "double" ? 2 : 1);
  const endCardShown = atEnd && !!endCard && !!series && at !== null && endCard.shows(series.title, at + 1);

  const { inView, volumePages } = useReaderPages(view, book, bookShown, starts, chapters);
  // the page following asked for, opened once the reader has settled on its
  // series (no open pending in the shell, nothing loading)
  const wantedPage = useRef<[number, number] | null>(null);
  const pendingRef = useRef(shell.pendingOpen);
  pendingRef.current = shell.pendingOpen;
  const settleGoTo = useCallback(() => {
    const w = wantedPage.current;
    if (!w || pendingRef.current || ctl.get().readerLoading || !ctl.get().reader) return;
    wantedPage.current = null;
    void ctl.openReaderPage(w[0], w[1]);
  }, []);
  useEffect(() => ctl.subscribe(settleGoTo), [settleGoTo]);
  useEffect(settleGoTo, [shell.pendingOpen, settleGoTo]);

  // The features in the top bar, over the pages and beside them.
  const features = readerFeatures();
  const base: ReaderContext = {
    active,
    series,
    title,
    view,
    mode,
    book,
    direction: st.direction,
    bubbleOrder: st.bubbleOrder,
    autoTurn: st.autoTurn,
    chapterLabel,
    chapter: at,
    page: st.pageIndex,
    chapters: st.chapters,
    volumes: volumeCards.map((c) => ({ n: Number(c.n), startIndex: c.startIndex })),
    volumeLabel: volumeLabel(volume?.n ?? null, view.reader?.chapter_label),
    inView,
    volumePages,
    endCardShown,
    controller: ctl,
    goTo: (c, p) => {
      wantedPage.current = [c, p];
      void enteringRef.current.then(settleGoTo);
    },
    useVolumeCover: (wanted) => useVolumeCover(series, volumeCards, volume?.n ?? null, wanted),
  };
  const translated = features.translate.use(base);
  const ctx = { ...base, translation: translated.translation };
  const parts: ReaderPart[] = [translated, ...features.others.map((f) => f.use(ctx))];
  const partsRef = useRef(parts);
  partsRef.current = parts;
  followLive.current = parts.some((p) => p.followsLive);
  const nextTitle = parts.find((p) => p.nextTitle)?.nextTitle ?? "Next page";
  const showBars = pinBars || barsOpen || hot || popover || help || parts.some((p) => p.holdsBars);
  // what each feature puts in one place, in the features' order
  const placed = (pick: (p: ReaderPart) => ReactNode) => parts.map((p, i) => <Fragment key={i}>{pick(p)}</Fragment>);
  const pages = (
    mode === "webtoon" ? (
      <Strip title={title} viewZoom={zoom.z} onToggleBars={onToggleBars} />
    ) : book ? (
      <Book starts={starts} chapters={chapters} alt={bookAlt} onShown={setBookShown} {...zp} />
    ) : (
      <PageArea alt={alt} glyph={String(series?.kanji ?? "")} glyphBg={String(series?.bg ?? "")} preview={preview} {...zp} />
    )
  );

  const bgVars = backgroundVars(st.bg) as CSSProperties;
  const enterBar = () => setHot(true);
  const leaveBar = () => setHot(false);

  return (
    <div
      className={`reader reader-${mode}${showBars ? " bars-open" : ""}${st.fullscreen ? " reader-full" : ""}${edge ? " edge" : ""}`}
      data-testid="reader"
      data-mode={mode}
      data-direction={st.direction}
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
      <AutoLine />
      <header className="reader-bar reader-top" onMouseEnter={enterBar} onMouseLeave={leaveBar}>
        <button type="button" title="Back to series" onClick={toSeries}>
          ← Back
        </button>
        <select
          className="select"
          aria-label="Chapter"
          value={at ?? 0}
          onChange={(e) => void ctl.chooseReaderChapter(Number(e.target.value))}
        >
          {st.chapters.map((c) => (
            <option key={c.index} value={c.index}>
              {c.label}
            </option>
          ))}
        </select>
        {volumeCards.length > 0 && (
          <select className="select" aria-label="Volume" value={volIdx + 1} onChange={(e) => openVolume(Number(e.target.value))}>
            {volumeCards.map((c, i) => (
              <option key={c.n} value={i + 1}>
                Vol. {c.n}
              </option>
            ))}
          </select>
        )}
        <span className="reader-title">{series?.title}</span>
        {placed((p) => p.buttons)}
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

      {parts.reduceRight<ReactNode>((inner, p) => (p.wrapPages ? p.wrapPages(inner) : inner), pages)}
      {placed((p) => p.afterPages)}

      {mode !== "webtoon" && (
        <>
          <button type="button" className="reader-turn reader-prev" title="Previous page" onClick={() => ctl.prevReaderPage()}>
            ‹
          </button>
          <button type="button" className="reader-turn reader-next" title={nextTitle} onClick={() => ctl.nextReaderPage()}>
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
          title={at !== null && at > 0 ? `Previous chapter — ${trimVol(st.chapters[at - 1]?.label)}` : "No previous chapter"}
          onClick={() => ctl.prevReaderChapter()}
        >
          ‹ Ch
        </button>
        <PagePosition mode={mode} preview={preview} chapters={chapters} volStart={volStart} volEnd={volEnd} />
        <button
          type="button"
          disabled={at === null || at + 1 >= chapterTotal}
          title={at !== null && at + 1 < chapterTotal ? `Next chapter — ${trimVol(st.chapters[at + 1]?.label)}` : "No next chapter"}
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
        <ReaderSettings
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
          close={() => setPopover(false)}
        />
      )}
      {placed((p) => p.panels)}
      {help && <HelpSheet strip={mode === "webtoon"} close={() => setHelp(false)} />}
      {placed((p) => p.layers)}
      {atEnd && endCard && series && at !== null && (
        <endCard.Card title={series.title} chapterPosition={at + 1} onDownloads={() => shell.navigate("downloads")} />
      )}
      {notice && (
        <div className="reader-notice" role="status">
          {notice}
        </div>
      )}
      {st.error && !st.hasPage && (
        <div className="reader-error" role="alert">
          {st.error}
        </div>
      )}
    </div>
  );

  function openVolume(n: number) {
    const s = volumeCards[n - 1]?.startIndex;
    if (s !== undefined) void ctl.openReaderPage(s, 0);
  }
}
