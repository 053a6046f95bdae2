// The series view: header with cover, counts, progress and actions; tabs with
// the volumes and the chapters grouped by volume.
import { useEffect, useState } from "react";
import { hasBackend, invoke } from "../platform";
import { useShell, type ScreenProps } from "../shell/context";
import { library } from "../library/controller";
import { chapterPagesOf, loadProgress, progressKey, resumePoint, setVolumeOverrides } from "../library/progress";
import { shellLibrary } from "../shell/library";
import { readerKeys } from "../settings/keys";
import { readerController as ctl } from "../reader/controller";
import { plainNumber, resumeLabel, shortPath, sizeText, volumeProgress, type VolumeCard } from "./cards";
import { useSeriesCards } from "./data";
import "./series.css";

type Tab = "volumes" | "chapters";

interface Entry {
  id: string;
  title: string;
  path: string;
  author?: string;
  kanji?: string;
  bg?: string;
  chapters?: number;
  vols?: number;
  read?: number;
  volumeArchives?: boolean;
  volumesEstimated?: boolean;
  chaptersPending?: boolean;
  lastChapterIndex?: number;
  lastPageIndex?: number;
  coverImage?: string | null;
  coverFallback?: string | null;
  volOverrides?: Record<string, boolean> | null;
  [k: string]: unknown;
}

export default function SeriesScreen(_: ScreenProps) {
  const shell = useShell();
  const entry = shell.currentSeries as Entry | null;
  const { cards, data } = useSeriesCards(entry);
  const chapterMode = cards.length > 0 && cards[0].chapterUnit;
  const [tab, setTab] = useState<Tab>(chapterMode ? "chapters" : "volumes");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [volView, setVolView] = useState(readerKeys.seriesVolView.get);
  const [menu, setMenu] = useState(false);
  const [bytes, setBytes] = useState<number | null>(null);
  const [, bump] = useState(0);
  ctl.setNavigate((v) => shell.navigate(v));

  // Another series resets the tab and the selection.
  const path = entry?.path ?? "";
  useEffect(() => {
    setTab(chapterMode ? "chapters" : "volumes");
    setSelected(new Set());
    setMenu(false);
  }, [path, chapterMode]);
  useEffect(() => {
    setBytes(null);
    if (path && hasBackend()) invoke<number>("library_bytes", { root: path }).then(setBytes, () => {});
  }, [path]);
  useEffect(() => {
    const on = () => bump((n) => n + 1);
    window.addEventListener("varnel:progress-changed", on);
    return () => window.removeEventListener("varnel:progress-changed", on);
  }, []);

  if (!entry) return <div className="series-empty">No series chosen.</div>;

  const read = entry.read ?? 0;
  const total = entry.chapters ?? 0;
  const rec = loadProgress()[progressKey(entry)];
  const overrides = rec?.volOverrides ?? entry.volOverrides ?? {};
  const chapterPages = chapterPagesOf(entry);
  const pageCounts = (data?.chapters ?? []).map((c) => c.page_count);
  const resume = resumePoint(entry);
  const starts = chapterMode ? [] : cards.map((c) => c.startIndex);
  const progressOf = (i: number) => volumeProgress(cards, i, pageCounts, chapterPages, read, overrides[cards[i].n]);
  const label = read > 0 ? resumeLabel(cards, resume.chapterIndex) : "";
  const progW = total > 0 ? Math.round((Math.min(read, total) / total) * 100) : 0;

  const openCard = (c: VolumeCard) => {
    if (c.chapterUnit) ctl.openReaderAt(c.startIndex);
    else ctl.openReaderVolume(c.startIndex, starts, entry);
  };
  const toggle = (n: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  const markVolumes = (ns: string[], on: boolean) => {
    const next = { ...overrides };
    for (const n of ns) next[n] = on;
    const r = setVolumeOverrides(entry, next);
    shellLibrary.setEntries(shellLibrary.entries().map((e) => (e.path === entry.path ? { ...e, volOverrides: r?.volOverrides ?? null } : e)));
    setSelected(new Set());
  };
  const openFolder = () =>
    invoke("open_folder", { path: entry.path }).catch((err) => shell.push(String(err instanceof Error ? err.message : err), "error"));

  const counts = [
    !entry.volumesEstimated && entry.vols ? `${entry.vols} ${entry.vols === 1 ? "volume" : "volumes"}` : "",
    entry.chaptersPending ? "chapters pending" : `${total} ${total === 1 ? "chapter" : "chapters"}`,
  ]
    .filter(Boolean)
    .join(" · ");

  // Title, subtitle, action, divider before it.
  const menuItems: [string, string, () => void, boolean][] = [
    ["Re-scan folder", "", () => void library.rescanOne(entry.path), false],
    ["Open folder", shortPath(entry.path), () => void openFolder(), false],
  ];
  if (read < total) menuItems.push(["Mark all read", "", () => library.markRead([entry.path], true), true]);
  if (read > 0) menuItems.push(["Mark unread", "", () => library.markRead([entry.path], false), read >= total]);
  menuItems.push(["Delete series…", "Moves the folder to the Recycle Bin", () => void library.deleteSeries([entry.path]).then((ok) => ok && shell.goLibrary()), true]);

  return (
    <div className="series" data-testid="series">
      <header className="series-head">
        <div className="series-cover" style={{ background: entry.bg ?? "#2b3340" }}>
          {entry.coverImage || entry.coverFallback ? <img src={(entry.coverImage || entry.coverFallback) as string} alt="" /> : <span>{entry.kanji ?? "?"}</span>}
        </div>
        <div className="series-info">
          <button type="button" className="series-back" onClick={() => shell.goLibrary()}>
            Back to Library
          </button>
          <h1>{entry.title}</h1>
          <div className="series-by">by {entry.author || "Unknown author"}</div>
          <div className="series-counts">{counts}</div>
          {read > 0 && (
            <div className="series-progress" title={`${read} of ${total} chapters read`}>
              <div className="series-progress-bar">
                <span style={{ width: `${progW}%` }} />
              </div>
              {progW}% read
            </div>
          )}
          <div className="series-actions">
            <button type="button" className="series-read" onClick={() => ctl.openReaderAt(resume.chapterIndex, resume.pageIndex)}>
              {read > 0 ? (
                <>
                  Continue reading <small>{label}</small>
                </>
              ) : (
                "Read"
              )}
            </button>
            <div className="series-more">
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

      <div className="series-tabs" role="tablist" aria-label="Series contents">
        {!chapterMode && (
          <button type="button" role="tab" aria-selected={tab === "volumes"} onClick={() => setTab("volumes")}>
            Volumes · {cards.length}
          </button>
        )}
        <button type="button" role="tab" aria-selected={tab === "chapters"} onClick={() => setTab("chapters")}>
          Chapters · {total}
        </button>
        <span className="series-tools">
          {bytes !== null && bytes > 0 && <span>{sizeText(bytes)} on disk</span>}
          {tab === "volumes" && !chapterMode && (
            <button
              type="button"
              onClick={() => {
                const v = volView === "grid" ? "list" : "grid";
                readerKeys.seriesVolView.set(v);
                setVolView(v);
                if (v !== "grid") setSelected(new Set());
              }}
            >
              {volView === "grid" ? "List view" : "Grid view"}
            </button>
          )}
        </span>
      </div>

      {selected.size > 0 && (
        <div className="series-selection" role="toolbar" aria-label="Selected volumes">
          <span>{selected.size} selected</span>
          <button type="button" onClick={() => setSelected(new Set(cards.map((c) => c.n)))}>
            Select all ({cards.length})
          </button>
          <button type="button" onClick={() => markVolumes([...selected], true)}>
            Mark read
          </button>
          <button type="button" onClick={() => markVolumes([...selected], false)}>
            Mark unread
          </button>
          <button type="button" title="Clear selection" onClick={() => setSelected(new Set())}>
            ×
          </button>
        </div>
      )}

      {(tab === "volumes" || chapterMode) && (
        <div className={volView === "grid" || chapterMode ? "series-grid" : "series-list"} data-testid="volumes">
          {cards.map((c, i) => {
            const pr = progressOf(i);
            const atResume = read > 0 && resume.chapterIndex >= c.startIndex && resume.chapterIndex <= c.endIndex;
            const pct = pr.fraction !== null ? Math.round(pr.fraction * 100) : 0;
            const tag = `${c.chapterUnit ? "CH" : "VOL"}.${c.n}`;
            return (
              <div key={c.n} className={`series-card${selected.has(c.n) ? " selected" : ""}`} data-testid="volume-card" data-start={c.startIndex}>
                <button
                  type="button"
                  className="series-card-main"
                  onClick={() => (selected.size ? toggle(c.n) : openCard(c))}
                  title={selected.size ? (selected.has(c.n) ? "Deselect volume" : "Select volume") : undefined}
                >
                  <span className="series-card-preview" style={{ background: entry.bg ?? "#2b3340" }}>
                    {c.n}
                  </span>
                  <span className="series-card-tag">{tag}</span>
                  <span className="series-card-range">{[c.range, c.chLabel, c.bytes ? sizeText(c.bytes) : ""].filter(Boolean).join(" · ")}</span>
                  <span className="series-card-state" data-testid="volume-state">
                    {pr.isRead ? "Read" : pct > 0 ? (atResume ? `Reading · ${pct}%` : `${pct}%`) : c.pill}
                  </span>
                  {!pr.isRead && pct > 0 && (
                    <span className="series-card-bar">
                      <span style={{ width: `${pct}%` }} />
                    </span>
                  )}
                </button>
                {!chapterMode && (
                  <input
                    type="checkbox"
                    className="series-card-check"
                    aria-label={selected.has(c.n) ? "Deselect volume" : "Select volume"}
                    checked={selected.has(c.n)}
                    onChange={() => toggle(c.n)}
                  />
                )}
              </div>
            );
          })}
        </div>
      )}

      {tab === "chapters" && !chapterMode && <ChapterGroups cards={cards} entry={entry} pageCounts={pageCounts} chapterPages={chapterPages} resume={resume.chapterIndex} />}
    </div>
  );
}

function ChapterGroups({
  cards,
  entry,
  pageCounts,
  chapterPages,
  resume,
}: {
  cards: VolumeCard[];
  entry: Entry;
  pageCounts: number[];
  chapterPages: Record<string, number>;
  resume: number;
}) {
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const read = entry.read ?? 0;
  const all = cards.length > 1;
  return (
    <div className="series-chapters">
      {all && (
        <button type="button" onClick={() => setClosed(closed.size ? new Set() : new Set(cards.map((c) => c.n)))}>
          {closed.size ? "Expand all" : "Collapse all"}
        </button>
      )}
      {cards.map((c) => {
        const nums = c.chapters.map((x) => x.num);
        const range = c.wholeVolume ? "" : nums.length > 1 ? `Ch. ${plainNumber(nums[0])}–${plainNumber(nums[nums.length - 1])}` : nums.length ? `Ch. ${plainNumber(nums[0])}` : "";
        const readHere = c.chapters.filter((x) => x.index < read).length;
        const open = !closed.has(c.n);
        return (
          <section key={c.n} className="series-group">
            <button
              type="button"
              className="series-group-head"
              aria-expanded={open}
              onClick={() => setClosed((s) => {
                const n = new Set(s);
                if (n.has(c.n)) n.delete(c.n);
                else n.add(c.n);
                return n;
              })}
            >
              Vol. {c.n} <span>{range}</span>
              <span>
                {readHere}/{c.count}
                {readHere === c.count && c.count > 0 ? " ✓" : ""}
              </span>
            </button>
            {open && (
              <div className="series-group-list">
                {c.chapters.map((x) => {
                  const p = chapterPages[x.index];
                  const n = pageCounts[x.index];
                  const state =
                    read > 0 && x.index === resume
                      ? "continue here"
                      : x.index < read
                        ? "read"
                        : typeof p === "number"
                          ? n
                            ? `page ${p + 1} of ${n}`
                            : "started"
                          : "unread";
                  const noun = c.wholeVolume ? "Volume" : "Chapter";
                  return (
                    <button
                      key={x.index}
                      type="button"
                      className={`series-chapter state-${state.split(" ")[0]}`}
                      title={`${noun} ${plainNumber(x.num)} · ${state}`}
                      onClick={() => ctl.openReaderAt(x.index)}
                    >
                      {c.wholeVolume ? `Vol. ${plainNumber(x.num)}` : plainNumber(x.num)}
                    </button>
                  );
                })}
              </div>
            )}
          </section>
        );
      })}
    </div>
  );
}
