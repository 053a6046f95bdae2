// The reader view: single page, two-page spread, vertical strip or book, with
// bars, scrubber, settings popover and the keyboard help sheet.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { hasBackend, hostKind, mapSchemeUrl } from "../platform";
import { useShell, type ScreenProps } from "../model/context";
import { readerKeys } from "../model/keys";
import { pad2, useLocalCover, useSeriesCards, useVolumePreviews } from "../series";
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
import { OverlayContext } from "../translate";
import { LearnButtons, LearnLayer, useLearn } from "../learn";
import { TranslateBanner, TranslateButtons, TranslateMenu } from "./TranslateMenu";
import { useTranslateView } from "./translateView";
import { NarratorButtons, NarratorMenu, ReadingContext, useNarrator, useNarratorPlugin, type Reading } from "../narrator";
import { getVolume, haveOf, lookUpVolumeCovers, useDownloadItems } from "../sources";
import { sendWant, shareId, shareRetry } from "../share";
import { useRootIsWebdav } from "../library";
import { openReader, useProfile } from "../community";
import { normalizeTitle } from "../catalog";
import { useLibraryList } from "../model/library";
import { pluginSwitch } from "../model/plugins";
import { registry } from "../model/registry";
import { useStore } from "../model/store";
import { signInLayer, useAccount } from "../account";
import { ChatFloats, StreamView, streamingSupported, useStreamHost, DrawOverlay, DrawToolbar, useDrawState, mutedSetting, TogetherButton, TogetherOverlays, TogetherPanel, useAutoRequests, useTogether, useUnread, volumeNumberOf } from "../together";
import "./reader.css";

setSrcMapper(mapSchemeUrl);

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
  const [trMenu, setTrMenu] = useState(false);
  const [narratorMenu, setNarratorMenu] = useState(false);
  const [narratorOn] = useNarratorPlugin();
  const [bookShown, setBookShown] = useState<string[]>([]);
  const [notice, setNotice] = useState("");
  const [togetherName, setTogetherNameState] = useState(() => localStorage.getItem("varnel.together.name") ?? "");
  const setTogetherName = (n: string) => {
    const v = n.slice(0, 32);
    setTogetherNameState(v);
    localStorage.setItem("varnel.together.name", v.trim());
  };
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
      if ((e.key === "n" || e.key === "N") && !inField && !e.altKey && !e.ctrlKey && !e.metaKey && narrate.current.offered) {
        narrate.current.toggle();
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

  const showBars = pinBars || barsOpen || hot || popover || help || trMenu || narratorMenu;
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

  const { t: tr, overlay, seriesKey, inView, volumePages } = useTranslateView({ active, series, st: view, book, bookShown, starts, chapters, volumeNumber: volume?.n ?? null });
  const learn = useLearn({ active, mode, book, rtl: st.direction === "rtl", pages: inView, volume: volumePages, seriesPath: series?.path ?? "", seriesTitle: title, chapter: chapterLabel, translation: tr });
  followLive.current = learn.active;
  const narrator = useNarrator({
    srcs: inView,
    direction: st.bubbleOrder,
    nextPage: () => ctl.nextReaderPage(),
    enabled: active && narratorOn && mode !== "webtoon" && !endCardShown,
    lang: (tr.active ? tr.target : tr.source) || "en",
    translate: tr.speechArgs,
  });
  const narratorOffered = narrator.supported && narratorOn && mode !== "webtoon";
  const narrate = useRef({ offered: narratorOffered, toggle: narrator.toggle });
  narrate.current = { offered: narratorOffered, toggle: narrator.toggle };
  // Narration and automatic page turning exclude each other: whichever was
  // switched on last stays on.
  const was = useRef({ on: narrator.on, auto: st.autoTurn });
  useEffect(() => {
    const before = was.current;
    was.current = { on: narrator.on, auto: st.autoTurn };
    if (narrator.on && !before.on && st.autoTurn) ctl.setAutoTurn(false);
    else if (st.autoTurn && !before.auto && narrator.on) narrator.stop();
  }, [narrator.on, st.autoTurn, narrator]);
  const reading: Reading = narrator.active ? { src: inView[narrator.active.page] ?? "", box: narrator.active.box } : null;

  const account = useAccount();
  const profile = useProfile();
  const identity = profile.me?.username ?? "";
  const togetherSwitch = useStore(pluginSwitch("readtogether"));
  const togetherOn = active && !!series && togetherSwitch;
  const downloads = useDownloadItems();
  const [shareBumps, setShareBumps] = useState(shareRetry.count);
  useEffect(() => {
    const fn = (n: number) => setShareBumps(n);
    shareRetry.listeners.add(fn);
    return () => void shareRetry.listeners.delete(fn);
  }, []);
  const finished = downloads.filter((d) => d.status === "done").length;
  const together = useTogether(
    togetherOn,
    {
      position: { series: title, chapter: at ?? 0, label: chapterLabel, page: Math.max(0, st.pageIndex) },
      chapters: st.chapters.map((c) => ({ index: c.index, label: c.label })),
      goTo: (c, p) => {
        wantedPage.current = [c, p];
        void enteringRef.current.then(settleGoTo);
      },
      next: () => ctl.forceNextPage(),
      open: (name, vol, ch) => {
        if (normalizeTitle(name) !== normalizeTitle(title)) return shell.openSeriesInReader(name, { volN: vol ?? null, chapterIndex: ch ?? null });
        const start = vol !== undefined ? volumeCards.find((c) => Number(c.n) === vol)?.startIndex : ch;
        if (start !== undefined) void ctl.openReaderPage(start, 0);
        return true;
      },
      identity: identity || togetherName.trim() || "Reader",
      haveOf: (target) => haveOf(target),
      getVolume: (target) => getVolume(target),
      shareId: () => shareId(),
      sendWant: (w) => sendWant({ item: w.item, device: w.device, name: w.name }),
      retry: shareBumps + finished,
    },
    ctl,
    mode === "webtoon",
  );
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
  // the host's place goes out from the reader's own change, not after the screen's render
  const hostTitle = useRef(title);
  hostTitle.current = title;
  useEffect(
    () =>
      ctl.subscribe(() => {
        const r = ctl.get().reader;
        if (r) together.session.hostAt({ series: hostTitle.current, chapter: r.chapter_index, label: r.chapter_label, page: r.page_index });
      }),
    [together.session],
  );
  const [togetherOpen, setTogetherOpen] = useState(false);
  const [togetherTab, setTogetherTab] = useState<"chat" | "next">("chat");
  useAutoRequests(together, { enabled: togetherOn, setOpen: setTogetherOpen, canHost: !!account.user, signIn: () => signInLayer.open() });
  const [muted, setMutedState] = useState(mutedSetting.get);
  const setMuted = (m: boolean) => {
    mutedSetting.set(m);
    setMutedState(m);
  };
  const unread = useUnread(together, togetherOpen, muted);
  const draw = useDrawState(together);
  const viewers = useStreamHost(together, inView, chapterLabel, Math.max(0, st.pageIndex));
  const [watchingOn, setWatching] = useState(false);
  const [watchStatus, setWatchStatus] = useState("");
  const tr0 = together.state.room;
  const watching = watchingOn && together.live && !!tr0?.stream && !together.isHost && !!together.state.missing && streamingSupported();
  useEffect(() => {
    if (!together.live) setWatching(false);
  }, [together.live]);
  const libraryTitles = useLibraryList();
  const togetherLibrary = useMemo(
    () => libraryTitles.map((e) => ({ title: e.title, cover: e.coverImage || e.coverFallback || "", bg: e.bg, glyph: e.kanji })),
    [libraryTitles],
  );
  const webdav = useRootIsWebdav(series?.rootPath);
  const previews = useVolumePreviews(togetherOn && tr0?.lobby ? (series?.path ?? "") : "", togetherOn && tr0?.lobby ? volumeCards : [], webdav);
  const localCover = useLocalCover(togetherOn && tr0?.lobby ? (series?.path ?? "") : "", webdav);
  const volumeCover = (volume && previews[volume.n]) || localCover || "";
  const coverFor = useCallback(async (name: string, label: string) => {
    const n = volumeNumberOf(label) ?? 1;
    const got = await lookUpVolumeCovers(name, n, [n]).catch(() => []);
    return got.find(([v]) => v === n)?.[1] ?? got[0]?.[1] ?? "";
  }, []);
  const readyTurn = together.live && together.state.room?.mode === "ready" && !together.state.room.lobby;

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
        <TranslateButtons t={tr} menu={trMenu} setMenu={setTrMenu} strip={mode === "webtoon"} />
        <LearnButtons learn={learn} />
        {narratorOffered && <NarratorButtons n={narrator} menu={narratorMenu} setMenu={setNarratorMenu} />}
        {togetherOn && <TogetherButton t={together} open={togetherOpen} setOpen={setTogetherOpen} unread={unread} />}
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

      <ReadingContext.Provider value={reading}>
      <OverlayContext.Provider value={overlay}>
      {mode === "webtoon" ? (
        <Strip title={title} viewZoom={zoom.z} onToggleBars={onToggleBars} />
      ) : book ? (
        <Book starts={starts} chapters={chapters} alt={bookAlt} onShown={setBookShown} {...zp} />
      ) : (
        <PageArea alt={alt} glyph={String(series?.kanji ?? "")} glyphBg={String(series?.bg ?? "")} preview={preview} {...zp} />
      )}
      </OverlayContext.Provider>
      </ReadingContext.Provider>
      <TranslateBanner t={tr} />

      {mode !== "webtoon" && (
        <>
          <button type="button" className="reader-turn reader-prev" title="Previous page" onClick={() => ctl.prevReaderPage()}>
            ‹
          </button>
          <button type="button" className="reader-turn reader-next" title={readyTurn ? "Ready for the next page" : "Next page"} onClick={() => ctl.nextReaderPage()}>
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
      {trMenu && (
        <TranslateMenu t={tr} seriesKey={seriesKey} seriesTitle={title} close={() => setTrMenu(false)} openSettings={() => shell.goSettings("translate")} />
      )}
      {narratorMenu && narratorOffered && (
        <NarratorMenu n={narrator} order={st.bubbleOrder} setOrder={(o) => ctl.setBubbleOrder(o)} close={() => setNarratorMenu(false)} />
      )}
      {togetherOn && watching && <StreamView t={together} stop={() => setWatching(false)} onStatus={setWatchStatus} />}
      {togetherOn && <DrawOverlay t={together} d={draw} spread={mode === "double"} />}
      {togetherOn && <DrawToolbar t={together} d={draw} />}
      {togetherOn && <TogetherOverlays t={together} series={title} label={chapterLabel} vertical={mode === "webtoon"} cover={volumeCover} coverFor={coverFor} />}
      {togetherOn && (
        <ChatFloats
          t={together}
          open={togetherOpen}
          muted={muted}
          openChat={() => {
            setTogetherTab("chat");
            setTogetherOpen(true);
          }}
        />
      )}
      {togetherOn && togetherOpen && (
        <TogetherPanel
          t={together}
          page={Math.max(0, st.pageIndex)}
          canHost={!!account.user}
          signIn={() => signInLayer.open()}
          close={() => setTogetherOpen(false)}
          muted={muted}
          setMuted={setMuted}
          name={togetherName}
          setName={setTogetherName}
          draw={draw}
          watching={watching}
          setWatching={setWatching}
          streaming={{ supported: streamingSupported(), viewers, status: watching ? watchStatus : "" }}
          identity={identity}
          openProfile={openReader}
          position={{ series: title, chapter: at ?? 0, label: chapterLabel }}
          chapters={st.chapters}
          volumes={volumeCards.map((c) => ({ n: Number(c.n), startIndex: c.startIndex }))}
          library={togetherLibrary}
          tab={togetherTab}
          setTab={setTogetherTab}
        />
      )}
      {help && <HelpSheet strip={mode === "webtoon"} close={() => setHelp(false)} />}
      <LearnLayer learn={learn} overlayBusy={tr.active && tr.waiting} />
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
