// The series view: header with cover, counts, progress and actions; tabs with
// the volumes and the chapters grouped by volume.
import type { SeriesRecord } from "../model/series";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type CSSProperties } from "react";
import { hasBackend } from "../platform";
import { useShell, type ScreenProps } from "../model/context";
import { organize } from "../organize";
import { addCoversToVolumes, coverTarget, openPageEditor } from "../pages";
import { openShareWith } from "../share";
import { requestStart } from "../together";
import { pluginSwitch } from "../model/plugins";
import { useStore } from "../model/store";
import { genresOf, library, libraryBytes, showFolder, useLibraryState, useRootIsWebdav } from "../library";
import { chapterPagesOf, loadProgress, progressKey, resumePoint, setVolumeOverrides } from "../model/progress";
import { libraryList } from "../model/library";
import { readerKeys } from "../model/keys";
import { useSeriesAccent } from "../theme";
import { useOutsidePress } from "../components/outsidePress";
import {
  requestId,
  seriesJobRequest,
  seriesRtl,
  translateFeatureOn,
  translateQueue,
  translationSupported,
  useTranslateQueue,
  volumeBadge,
  volumePages,
} from "../translate";
import { plainNumber, resumeLabel, shortPath, volumeProgress, volumeStart, cardIndices, type VolumeCard } from "./cards";
import { ChapterGroups } from "./ChapterGroups";
import { useLocalCover, useSeriesCards, useVolumePreviews } from "./data";
import { initialSeriesView, seriesReducer } from "./logic";
import { CompactBar, ReadButton, SeriesHeader, type MenuItem } from "./SeriesHeader";
import { enrichLibrary, LibraryCollectionControls, useCatalog } from "../catalog";
import { SeriesPills, trackedSeries, trackingMenuLine, TrackingSheet, trackingStore } from "../tracking";
import { SelectionBar } from "./SelectionBar";
import { SeriesTabs } from "./SeriesTabs";
import { GridCard, ListCard, type CardContext } from "./VolumeCards";
import { MissingChaptersCard, MissingVolumesCard } from "../sources";
import "./series.css";

export default function SeriesScreen(_: ScreenProps) {
  const shell = useShell();
  const entry = shell.currentSeries as SeriesRecord | null;
  // what the catalog knows of a matched series: author, status, score, genres, description
  const catalog = useCatalog();
  const known = useMemo(() => (entry ? enrichLibrary([entry], catalog)[0] : null), [entry, catalog]);
  const { cards, data } = useSeriesCards(entry);
  // Chapter and volume numbers for the tracking sites.
  useEffect(() => {
    if (entry && data) trackingStore().recordUnitsFromRows(entry, cards);
  }, [entry, data, cards]);
  const lib = useLibraryState();
  const togetherOn = useStore(pluginSwitch("readtogether"));
  const translationQueue = useTranslateQueue();
  const webdav = useRootIsWebdav(entry?.rootPath);
  const path = entry?.path ?? "";
  // previews are asked once the cards are final
  const previews = useVolumePreviews(path, data ? cards : [], webdav);
  const localCover = useLocalCover(path, webdav);
  // the accent waits for the local cover: its cache key does not include it
  const accent = useSeriesAccent(
    entry && localCover !== null ? { id: entry.id, path, title: entry.title, coverImage: entry.coverImage, coverFallback: localCover || null } : null,
    "page",
  );
  const chapterMode = cards.length > 0 && cards[0].chapterUnit;
  const [st, dispatch] = useReducer(seriesReducer, undefined, () => initialSeriesView(chapterMode, readerKeys.seriesVolView.get()));
  const { tab, selected, volView, menu, cardMenu, openCards, closed } = st;
  const [bytes, setBytes] = useState<number | null>(null);
  const [compact, setCompact] = useState(false);
  const [, bump] = useState(0);
  const [trackingOpen, setTrackingOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const cardMenuRef = useRef<HTMLDivElement>(null);

  // Another series resets the tab, the selection, menus and collapsed groups.
  useEffect(() => dispatch({ type: "reset", chapterMode }), [path, chapterMode]);
  useEffect(() => {
    setBytes(null);
    let live = true;
    if (path && hasBackend()) libraryBytes(path).then((b) => live && setBytes(b), () => {});
    return () => {
      live = false;
    };
  }, [path]);
  useEffect(() => {
    const on = () => bump((n) => n + 1);
    window.addEventListener("varnel:progress-changed", on);
    return () => window.removeEventListener("varnel:progress-changed", on);
  }, []);
  const closeMenus = useCallback(() => dispatch({ type: "closeMenus" }), []);
  useOutsidePress(menuRef, menu, closeMenus);
  useOutsidePress(cardMenuRef, cardMenu !== null, closeMenus);
  useEffect(() => {
    if (!menu && cardMenu === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      closeMenus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [menu, cardMenu, closeMenus]);
  const onScroll = () => {
    const s = scroller.current;
    const h = head.current;
    if (!s || !h) return;
    setCompact(h.getBoundingClientRect().bottom - s.getBoundingClientRect().top <= 90);
  };

  if (!entry) return <div className="series-empty">No series chosen.</div>;

  const read = entry.read ?? 0;
  const total = entry.chapters ?? 0;
  const rec = loadProgress()[progressKey(entry)];
  const overrides = rec?.volOverrides ?? entry.volOverrides ?? {};
  const chapterPages = chapterPagesOf(entry);
  const pageCounts = (data?.chapters ?? []).map((c) => c.page_count);
  const resume = resumePoint(entry);
  const starts = chapterMode ? [] : cards.map((c) => c.startIndex);
  const progress = cards.map((_c, i) => volumeProgress(cards, i, pageCounts, chapterPages, read, overrides[cards[i].n]));
  const label = read > 0 ? resumeLabel(cards, resume.chapterIndex) : "";
  const tagOf = (c: VolumeCard) => `${c.chapterUnit ? "CH" : "VOL"}.${c.n}`;
  const grid = volView === "grid" || chapterMode;

  // The background translation queue: each volume's job and its badge.
  const canTranslate = translationSupported() && translateFeatureOn() && !!data?.chapters;
  const pageCountOf = new Map((data?.chapters ?? []).map((c) => [c.index, c.page_count]));
  const rtl = seriesRtl(progressKey(entry));
  const jobOf = (c: VolumeCard) => {
    if (!canTranslate) return null;
    const pages = volumePages(c.chapters.map((x) => x.index), (i) => pageCountOf.get(i));
    if (!pages || pages.length === 0) return null;
    const n = c.n.trim() !== "" && Number.isFinite(Number(c.n)) ? plainNumber(Number(c.n)) : c.n;
    return seriesJobRequest(entry.path, entry.title, `${c.chapterUnit ? "Ch." : "Vol."} ${n}`, previews[c.n] ?? "", pages, rtl);
  };
  const translateSelected = () => {
    const chosen = cards.filter((c) => selected.has(c.n)).sort((a, b) => a.startIndex - b.startIndex);
    for (const c of chosen) {
      const r = jobOf(c);
      if (r) translateQueue.enqueue(r);
    }
    dispatch({ type: "clearSelection" });
  };

  const markVolumes = (ns: string[], on: boolean) => {
    const next = { ...overrides };
    for (const n of ns) next[n] = on;
    const r = setVolumeOverrides(entry, next);
    libraryList.setEntries(libraryList.entries().map((e) => (e.path === entry.path ? { ...e, volOverrides: r?.volOverrides ?? null } : e)));
    dispatch({ type: "clearSelection" });
    closeMenus();
  };
  const revealFolder = () => showFolder(entry.path, shell);
  const setView = (v: "grid" | "list") => {
    readerKeys.seriesVolView.set(v);
    dispatch({ type: "volView", view: v });
  };

  const counts = [
    !entry.volumesEstimated && entry.vols ? `${entry.vols} ${entry.vols === 1 ? "volume" : "volumes"}` : "",
    entry.chaptersPending ? "chapters pending" : `${total} ${total === 1 ? "chapter" : "chapters"}`,
  ]
    .filter(Boolean)
    .join(" · ");
  const about = known?.matched ? known : entry;
  const genres = genresOf(about as unknown as SeriesRecord)
    .filter((g) => g && g.toLowerCase() !== "local")
    .slice(0, 5);

  const menuItems: MenuItem[] = [];
  if (chapterMode)
    menuItems.push([
      "Organize into volumes…",
      "Pack the loose chapters by volume",
      () => {
        void organize.organizeSeriesFolder(entry.path, entry.title);
        shell.navigate("organize");
      },
      false,
    ]);
  menuItems.push(
    [lib.scanning ? "Re-scanning…" : "Re-scan folder", "", () => void library.rescanOne(entry.path), false],
    ["Open folder", shortPath(entry.path), () => void revealFolder(), false],
  );
  if (hasBackend())
    menuItems.push(["Send to a device…", "", () => openShareWith({ path: entry.path, title: entry.title, nums: null, kind: "volume" }), false]);
  if (togetherOn)
    menuItems.push([
      "Read together…",
      "Start a room on this series",
      () => {
        requestStart();
        shell.readAt(resume.chapterIndex, resume.pageIndex);
      },
      false,
    ]);
  menuItems.push(["Tracking", trackingMenuLine(trackingStore()), () => setTrackingOpen(true), false]);
  if (read < total) menuItems.push(["Mark all read", "", () => library.markRead([entry.path], true), true]);
  if (read > 0) menuItems.push(["Mark unread", "", () => library.markRead([entry.path], false), read >= total]);
  menuItems.push(["Delete series…", "Moves the folder to the Recycle Bin", () => void library.deleteSeries([entry.path]).then((ok) => ok && shell.goLibrary()), true]);

  const readButton = <ReadButton read={read} label={label} onRead={() => shell.readAt(resume.chapterIndex, resume.pageIndex)} />;

  // Page editing and covers need the program and a series folder.
  const canEdit = hasBackend() && !!path && !!entry;
  const highestVolume = Math.max(0, ...cards.filter((c) => !c.chapterUnit).map((c) => Number(c.n)).filter(Number.isFinite));
  const coverVolume = (c: VolumeCard) => ({ n: Number(c.n), indices: cardIndices(cards, cards.indexOf(c)), title: `${entry?.title ?? ""} · ${tagOf(c)}` });

  const ctx: CardContext = {
    bg: entry.bg ?? "#2b3340",
    read,
    resumeChapter: resume.chapterIndex,
    previews,
    canEdit,
    selecting: selected.size > 0,
    isReadOf: new Map(cards.map((c, i) => [c.n, progress[i].isRead])),
    dispatch,
    tagOf,
    badgeOf: (c) => {
      const r = jobOf(c);
      const b = r ? volumeBadge(translationQueue, requestId(r)) : null;
      return b ? (
        <span className={`series-translate ${b.state}`} title={b.title} data-testid="translate-badge">
          {b.text}
        </span>
      ) : null;
    },
    openCard: (c) => {
      const at = c.chapterUnit ? { chapterIndex: c.startIndex, pageIndex: null } : volumeStart(c.startIndex, starts, entry);
      shell.readAt(at.chapterIndex, at.pageIndex);
    },
    readChapter: (index) => shell.readAt(index),
    markVolumes,
    editPages: (c) => openPageEditor({ path, indices: cardIndices(cards, cards.indexOf(c)), title: `${entry.title} · ${tagOf(c)}`, label: tagOf(c), series: entry }),
    addCover: (vols) => {
      const list = vols.filter((c) => !c.chapterUnit && Number.isFinite(Number(c.n))).map(coverVolume);
      if (list.length === 1) coverTarget.set({ ...list[0], path, seriesTitle: entry.title, volCount: highestVolume, series: entry });
      else if (list.length > 1) void addCoversToVolumes(entry, list, highestVolume, shell.askConfirm, shell.push);
    },
  };

  const showGroups = tab === "chapters" && !chapterMode;

  return (
    <div className="series" data-testid="series" ref={scroller} onScroll={onScroll} style={(accent ?? undefined) as CSSProperties | undefined}>
      {compact && <CompactBar entry={entry} localCover={localCover ?? ""} readButton={readButton} onBack={() => shell.goLibrary()} />}
      <SeriesHeader
        entry={entry}
        about={{ author: about.author, status: known?.matched ? about.status : "", score: Number(about.score) || 0, description: about.description ?? "" }}
        localCover={localCover ?? ""}
        headRef={head}
        menuRef={menuRef}
        genres={genres}
        counts={counts}
        read={read}
        total={total}
        readButton={readButton}
        menuOpen={menu}
        menuItems={menuItems}
        onToggleMenu={() => dispatch({ type: "toggleMenu" })}
        onCloseMenu={closeMenus}
        onBack={() => shell.goLibrary()}
      />
      <LibraryCollectionControls title={entry.title} />
      <SeriesPills series={entry} />

      <SeriesTabs
        tab={tab}
        chapterMode={chapterMode}
        volumes={cards.length}
        chapters={total}
        bytes={bytes}
        folding={showGroups && cards.length > 1 ? (closed.size ? "Expand all" : "Collapse all") : null}
        volView={volView}
        dispatch={dispatch}
        onFold={() => dispatch({ type: "closeAll", ns: cards.map((c) => c.n) })}
        onView={setView}
      />

      {selected.size > 0 && (tab === "volumes" || chapterMode) && (
        <SelectionBar
          cards={cards}
          selected={selected}
          ctx={ctx}
          canShare={hasBackend()}
          canTranslate={canTranslate}
          onShare={(ns) => openShareWith({ path: entry.path, title: entry.title, nums: ns.map(Number), kind: chapterMode ? "chapter" : "volume" })}
          onTranslate={translateSelected}
        />
      )}

      {(tab === "volumes" || chapterMode) && (
        <div className={grid ? "series-grid" : "series-list"} data-testid="volumes">
          {cards.map((c, i) =>
            grid ? (
              <GridCard key={c.n} c={c} pr={progress[i]} ctx={ctx} menuOpen={cardMenu === c.n} menuRef={cardMenuRef} selected={selected.has(c.n)} />
            ) : (
              <ListCard key={c.n} c={c} pr={progress[i]} ctx={ctx} menuOpen={cardMenu === c.n} menuRef={cardMenuRef} expanded={openCards.has(c.n)} />
            ),
          )}
          {!chapterMode && data && hasBackend() && (
            <MissingVolumesCard title={entry.title} path={entry.path} owned={cards.map((c) => Number(c.n)).filter(Number.isFinite)} />
          )}
          {chapterMode && data && hasBackend() && (
            <MissingChaptersCard title={entry.title} path={entry.path} owned={cards.flatMap((c) => c.chapters.map((ch) => ch.num))} />
          )}
        </div>
      )}

      {showGroups && (
        <ChapterGroups
          cards={cards}
          read={read}
          pageCounts={pageCounts}
          chapterPages={chapterPages}
          resume={resume.chapterIndex}
          closed={closed}
          toggle={(n) => dispatch({ type: "toggleClosed", n })}
        />
      )}
      {trackingOpen && <TrackingSheet series={trackedSeries(trackingStore(), entry, progressKey(entry))} onClose={() => setTrackingOpen(false)} onPlugins={() => shell.navigate("plugins")} />}
    </div>
  );
}
