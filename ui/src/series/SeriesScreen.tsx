// The series view: header with cover, counts, progress and actions; tabs with
// the volumes and the chapters grouped by volume.
import type { SeriesRecord } from "../model/series";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { hasBackend } from "../platform";
import { errorText } from "../platform/errors";
import { useShell, type ScreenProps } from "../model/context";
import { organize } from "../organize";
import { addCoversToVolumes, coverTarget, openPageEditor } from "../pages";
import { openShareWith } from "../share";
import { genresOf, library, libraryBytes, openFolder, useLibraryState, useRootIsWebdav } from "../library";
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
import {
  gridState,
  listDetails,
  listPill,
  markActions,
  plainNumber,
  resumeLabel,
  shortPath,
  sizeText,
  volumeProgress,
  volumeStart,
  cardIndices,
  type VolumeCard,
} from "./cards";
import { ChapterGroups } from "./ChapterGroups";
import { useLocalCover, useSeriesCards, useVolumePreviews } from "./data";
import { Cover, Preview } from "./SeriesCover";
import "./series.css";

type Tab = "volumes" | "chapters";

const toggled = <T,>(s: Set<T>, v: T) => {
  const next = new Set(s);
  if (next.has(v)) next.delete(v);
  else next.add(v);
  return next;
};

export default function SeriesScreen(_: ScreenProps) {
  const shell = useShell();
  const entry = shell.currentSeries as SeriesRecord | null;
  const { cards, data } = useSeriesCards(entry);
  const lib = useLibraryState();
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
  const [tab, setTab] = useState<Tab>(chapterMode ? "chapters" : "volumes");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [volView, setVolView] = useState(readerKeys.seriesVolView.get);
  const [menu, setMenu] = useState(false);
  const [cardMenu, setCardMenu] = useState<string | null>(null);
  const [openCards, setOpenCards] = useState<Set<string>>(new Set());
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [bytes, setBytes] = useState<number | null>(null);
  const [compact, setCompact] = useState(false);
  const [, bump] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const cardMenuRef = useRef<HTMLDivElement>(null);

  // Another series resets the tab, the selection, menus and collapsed groups.
  useEffect(() => {
    setTab(chapterMode ? "chapters" : "volumes");
    setSelected(new Set());
    setMenu(false);
    setCardMenu(null);
    setOpenCards(new Set());
    setClosed(new Set());
  }, [path, chapterMode]);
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
  useOutsidePress(menuRef, menu, useCallback(() => setMenu(false), []));
  useOutsidePress(cardMenuRef, cardMenu !== null, useCallback(() => setCardMenu(null), []));
  useEffect(() => {
    if (!menu && cardMenu === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      setMenu(false);
      setCardMenu(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [menu, cardMenu]);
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
  const isReadOf = new Map(cards.map((c, i) => [c.n, progress[i].isRead]));
  const label = read > 0 ? resumeLabel(cards, resume.chapterIndex) : "";
  const progW = total > 0 ? Math.round((Math.min(read, total) / total) * 100) : 0;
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
  const badgeOf = (c: VolumeCard) => {
    const r = jobOf(c);
    const b = r ? volumeBadge(translationQueue, requestId(r)) : null;
    return b ? (
      <span className={`series-translate ${b.state}`} title={b.title} data-testid="translate-badge">
        {b.text}
      </span>
    ) : null;
  };
  const translateSelected = () => {
    const chosen = cards.filter((c) => selected.has(c.n)).sort((a, b) => a.startIndex - b.startIndex);
    for (const c of chosen) {
      const r = jobOf(c);
      if (r) translateQueue.enqueue(r);
    }
    setSelected(new Set());
  };

  const openCard = (c: VolumeCard) => {
    const at = c.chapterUnit ? { chapterIndex: c.startIndex, pageIndex: null } : volumeStart(c.startIndex, starts, entry);
    shell.readAt(at.chapterIndex, at.pageIndex);
  };
  const readNow = () => shell.readAt(resume.chapterIndex, resume.pageIndex);
  const markVolumes = (ns: string[], on: boolean) => {
    const next = { ...overrides };
    for (const n of ns) next[n] = on;
    const r = setVolumeOverrides(entry, next);
    libraryList.setEntries(libraryList.entries().map((e) => (e.path === entry.path ? { ...e, volOverrides: r?.volOverrides ?? null } : e)));
    setSelected(new Set());
    setCardMenu(null);
  };
  const revealFolder = () => openFolder(entry.path).catch((err) => shell.push(errorText(err), "error"));
  const setView = (v: "grid" | "list") => {
    readerKeys.seriesVolView.set(v);
    setVolView(v);
    if (v !== "grid") setSelected(new Set());
  };

  const counts = [
    !entry.volumesEstimated && entry.vols ? `${entry.vols} ${entry.vols === 1 ? "volume" : "volumes"}` : "",
    entry.chaptersPending ? "chapters pending" : `${total} ${total === 1 ? "chapter" : "chapters"}`,
  ]
    .filter(Boolean)
    .join(" · ");
  const genres = genresOf(entry as unknown as SeriesRecord)
    .filter((g) => g && g.toLowerCase() !== "local")
    .slice(0, 5);

  // Title, subtitle, action, divider before it.
  const menuItems: [string, string, () => void, boolean][] = [];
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
  if (read < total) menuItems.push(["Mark all read", "", () => library.markRead([entry.path], true), true]);
  if (read > 0) menuItems.push(["Mark unread", "", () => library.markRead([entry.path], false), read >= total]);
  menuItems.push(["Delete series…", "Moves the folder to the Recycle Bin", () => void library.deleteSeries([entry.path]).then((ok) => ok && shell.goLibrary()), true]);

  const readButton = (
    <button type="button" className="series-read" onClick={readNow}>
      {read > 0 ? (
        <>
          Continue reading {label && <small>{label}</small>}
        </>
      ) : (
        "Read"
      )}
    </button>
  );

  // Mark read / Mark unread for the given volumes, each hidden when it would do nothing.
  const markButtons = (ns: string[], role?: "menuitem") => {
    const can = markActions(ns.map((n) => isReadOf.get(n) ?? false));
    return (
      <>
        {can.read && (
          <button type="button" role={role} onClick={() => markVolumes(ns, true)}>
            Mark read
          </button>
        )}
        {can.unread && (
          <button type="button" role={role} onClick={() => markVolumes(ns, false)}>
            Mark unread
          </button>
        )}
      </>
    );
  };

  // Page editing and covers need the program and a series folder.
  const canEdit = hasBackend() && !!path && !!entry;
  const highestVolume = Math.max(0, ...cards.filter((c) => !c.chapterUnit).map((c) => Number(c.n)).filter(Number.isFinite));
  const coverVolume = (c: VolumeCard) => ({ n: Number(c.n), indices: cardIndices(cards, cards.indexOf(c)), title: `${entry?.title ?? ""} · ${tagOf(c)}` });
  const onEditPages = (indices: number[], title: string, label: string) => {
    if (entry) openPageEditor({ path, indices, title, label, series: entry });
  };
  const onAddCover = (vols: VolumeCard[]) => {
    if (!entry) return;
    const list = vols.filter((c) => !c.chapterUnit && Number.isFinite(Number(c.n))).map(coverVolume);
    if (list.length === 1) coverTarget.set({ ...list[0], path, seriesTitle: entry.title, volCount: highestVolume, series: entry });
    else if (list.length > 1) void addCoversToVolumes(entry, list, highestVolume, shell.askConfirm, shell.push);
  };

  const cardMenuButton = (c: VolumeCard) => (
    <div className="series-card-more" ref={cardMenu === c.n ? cardMenuRef : undefined}>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={cardMenu === c.n}
        aria-label={`${tagOf(c)} options`}
        title={`${tagOf(c)} options`}
        onClick={() => setCardMenu((m) => (m === c.n ? null : c.n))}
      >
        ⋯
      </button>
      {cardMenu === c.n && (
        <div role="menu" className="series-menu series-card-menu" aria-label={`${tagOf(c)} options`}>
          {markButtons([c.n], "menuitem")}
          {canEdit && (
            <button type="button" role="menuitem" onClick={() => (setCardMenu(null), onEditPages(cardIndices(cards, cards.indexOf(c)), `${entry!.title} · ${tagOf(c)}`, tagOf(c)))}>
              Edit pages
            </button>
          )}
          {canEdit && !c.chapterUnit && (
            <button type="button" role="menuitem" onClick={() => (setCardMenu(null), onAddCover([c]))}>
              Add cover…
            </button>
          )}
        </div>
      )}
    </div>
  );

  const gridCard = (c: VolumeCard, i: number) => {
    const pr = progress[i];
    const atResume = read > 0 && resume.chapterIndex >= c.startIndex && resume.chapterIndex <= c.endIndex;
    const pct = pr.fraction !== null ? Math.round(pr.fraction * 100) : 0;
    const state = gridState(pr.isRead, pct, atResume);
    const sel = selected.has(c.n);
    return (
      <div key={c.n} className={`series-card${sel ? " selected" : ""}`} data-testid="volume-card" data-start={c.startIndex}>
        <button
          type="button"
          className="series-card-main"
          onClick={() => (selected.size ? setSelected((s) => toggled(s, c.n)) : openCard(c))}
          title={selected.size ? (sel ? "Deselect volume" : "Select volume") : undefined}
        >
          <Preview url={previews[c.n]} n={c.n} bg={entry.bg ?? "#2b3340"} />
          <span className="series-card-tag">{tagOf(c)}</span>
          <span className={`series-card-state${pr.isRead ? " is-read" : ""}`} data-testid="volume-state">
            {state}
          </span>
          {!pr.isRead && pct > 0 && (
            <span className="series-card-bar">
              <span style={{ width: `${pct}%` }} />
            </span>
          )}
        </button>
        {badgeOf(c)}
        {!chapterMode && (
          <input
            type="checkbox"
            className="series-card-check"
            aria-label={sel ? "Deselect volume" : "Select volume"}
            title={sel ? "Deselect volume" : "Select volume"}
            checked={sel}
            onChange={() => setSelected((s) => toggled(s, c.n))}
          />
        )}
        {cardMenuButton(c)}
      </div>
    );
  };

  const listCard = (c: VolumeCard, i: number) => {
    const pr = progress[i];
    const pct = pr.fraction !== null ? Math.round(pr.fraction * 100) : 0;
    const expandable = !c.wholeVolume && !c.chapterUnit && c.chapters.length > 0;
    const expanded = openCards.has(c.n);
    return (
      <div key={c.n} className="series-card series-row" data-testid="volume-card" data-start={c.startIndex}>
        <div className="series-row-main">
          <span className="series-card-tag">{tagOf(c)}</span>
          <span className="series-card-range" data-testid="volume-details">
            {listDetails(c)}
          </span>
          {!pr.isRead && pct > 0 && pct < 100 && (
            <span className="series-row-progress">
              <span className="series-card-bar">
                <span style={{ width: `${pct}%` }} />
              </span>
              {pct}%
            </span>
          )}
          <span className="series-row-end">
            {badgeOf(c)}
            <span className={`series-pill${pr.isRead ? " is-read" : ""}`} data-testid="volume-pill">
              {listPill(c, pr.isRead)}
            </span>
            {cardMenuButton(c)}
            <button type="button" className="series-row-read" onClick={() => openCard(c)}>
              Read
            </button>
            {expandable && (
              <button
                type="button"
                className="series-row-expand"
                aria-expanded={expanded}
                aria-label={`${tagOf(c)} chapters`}
                title={`${tagOf(c)} chapters`}
                onClick={() => setOpenCards((s) => toggled(s, c.n))}
              >
                ⌄
              </button>
            )}
          </span>
        </div>
        {expandable && expanded && (
          <div className="series-row-chapters">
            {c.chapters.map((x) => (
              <button key={x.index} type="button" className="series-chapter" onClick={() => shell.readAt(x.index)}>
                Chapter {plainNumber(x.num)}
              </button>
            ))}
          </div>
        )}
      </div>
    );
  };

  const showGroups = tab === "chapters" && !chapterMode;
  const selectedList = cards.filter((c) => selected.has(c.n)).map((c) => c.n);

  return (
    <div className="series" data-testid="series" ref={scroller} onScroll={onScroll} style={(accent ?? undefined) as CSSProperties | undefined}>
      {compact && (
        <div className="series-compact" data-testid="series-compact">
          <button type="button" className="series-back" onClick={() => shell.goLibrary()}>
            Back to Library
          </button>
          <Cover entry={entry} local={localCover ?? ""} small />
          <strong className="series-compact-title">{entry.title}</strong>
          {readButton}
        </div>
      )}
      <header className="series-head" ref={head}>
        <Cover entry={entry} local={localCover ?? ""} />
        <div className="series-info">
          <button type="button" className="series-back" onClick={() => shell.goLibrary()}>
            Back to Library
          </button>
          <h1>{entry.title}</h1>
          <div className="series-by">by {entry.author || "Unknown author"}</div>
          {genres.length > 0 && (
            <div className="series-genres">
              {genres.map((g) => (
                <span key={g}>{g}</span>
              ))}
            </div>
          )}
          <div className="series-counts">{counts}</div>
          {read > 0 && (
            <div className="series-progress" title={`${Math.min(read, total)} of ${total} chapters read`}>
              <div className="series-progress-bar">
                <span style={{ width: `${progW}%` }} />
              </div>
              {progW}% read
            </div>
          )}
          <div className="series-actions">
            {readButton}
            <div className="series-more" ref={menuRef}>
              <button type="button" aria-haspopup="menu" aria-expanded={menu} title="More" onClick={() => setMenu((m) => !m)}>
                ⋯
              </button>
              {menu && (
                <div role="menu" className="series-menu">
                  {menuItems.map(([t, sub, fn, divider]) => (
                    <div key={t}>
                      {divider && <hr />}
                      <button
                        type="button"
                        role="menuitem"
                        onClick={() => {
                          setMenu(false);
                          fn();
                        }}
                      >
                        {t}
                        {sub && <small>{sub}</small>}
                      </button>
                    </div>
                  ))}
                </div>
              )}
            </div>
          </div>
        </div>
      </header>

      <div className="series-tabs">
        <div role="tablist" aria-label="Series contents">
          {!chapterMode && (
            <button type="button" role="tab" aria-selected={tab === "volumes"} onClick={() => setTab("volumes")}>
              Volumes · {cards.length}
            </button>
          )}
          <button type="button" role="tab" aria-selected={tab === "chapters" || chapterMode} onClick={() => setTab("chapters")}>
            Chapters · {total}
          </button>
        </div>
        <span className="series-tools">
          {bytes !== null && bytes > 0 && <span data-testid="series-size">{sizeText(bytes)} on disk</span>}
          {showGroups && cards.length > 1 && (
            <button type="button" onClick={() => setClosed(closed.size ? new Set() : new Set(cards.map((c) => c.n)))}>
              {closed.size ? "Expand all" : "Collapse all"}
            </button>
          )}
          {tab === "volumes" && !chapterMode && (
            <span className="series-view-switch">
              <button type="button" aria-pressed={volView === "grid"} title="Grid view" onClick={() => setView("grid")}>
                Grid view
              </button>
              <button type="button" aria-pressed={volView === "list"} title="List view" onClick={() => setView("list")}>
                List view
              </button>
            </span>
          )}
        </span>
      </div>

      {selected.size > 0 && (tab === "volumes" || chapterMode) && (
        <div className="series-selection" role="toolbar" aria-label="Selected volumes">
          <span>{selected.size} selected</span>
          <button type="button" onClick={() => setSelected(new Set(cards.map((c) => c.n)))}>
            Select all ({cards.length})
          </button>
          {markButtons(selectedList)}
          {hasBackend() && (
            <button
              type="button"
              onClick={() => openShareWith({ path: entry.path, title: entry.title, nums: selectedList.map(Number), kind: chapterMode ? "chapter" : "volume" })}
            >
              Send to a device…
            </button>
          )}
          {canEdit && selectedList.length > 1 && (
            <button type="button" onClick={() => onAddCover(cards.filter((c) => selected.has(c.n)))}>
              Add covers
            </button>
          )}
          {canTranslate && (
            <button
              type="button"
              title={`Translate ${selected.size === 1 ? "this volume" : "these volumes"} in the background, to read later (Notifications › Queue)`}
              onClick={translateSelected}
            >
              Translate
            </button>
          )}
          <button type="button" title="Clear selection" aria-label="Clear selection" onClick={() => setSelected(new Set())}>
            ×
          </button>
        </div>
      )}

      {(tab === "volumes" || chapterMode) && (
        <div className={grid ? "series-grid" : "series-list"} data-testid="volumes">
          {cards.map((c, i) => (grid ? gridCard(c, i) : listCard(c, i)))}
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
          toggle={(n) => setClosed((s) => toggled(s, n))}
        />
      )}
    </div>
  );
}

