// The library view: search, filters, sorts, continue reading, a virtualized
// grid or list, the selection bar, exclusion and empty states.
import type { SeriesRecord } from "../model/series";
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ScreenProps } from "../model/context";
import { useShell } from "../model/context";
import { useLibraryList } from "../model/library";
import { libraryDefaults, libraryKeys } from "../model/keys";
import { readRaw, writeRaw } from "../model/settings";
import { library, rootIsWebdav, useLibraryState } from "./controller";
import { resumePoint } from "../model/progress";
import {
  addRecentSearch,
  baseList,
  chipCounts,
  continueReading,
  seriesNoun,
  spotlightSlides,
  visibleList,
  type ReadingFilter,
  type SortKey,
} from "./visible";
import { Spotlight } from "./Spotlight";
import { keptValue, setKeptValue, useKept } from "./kept";
import { ChipGroup } from "./ChipGroup";
import { useCovers } from "./covers";
import { GridCard, ListRow, type CardProps } from "./SeriesCard";
import { useWidth, useWindow } from "./viewport";
import "./library.css";

const SPOTLIGHT_SEED = (Math.random() * 2 ** 32) >>> 0;

type ViewMode = "grid" | "list" | "list2";
const VIEW_KEY = libraryDefaults.view.key;
const VIEW_MODES: ViewMode[] = ["grid", "list", "list2"];
function storedView(): ViewMode {
  const v = readRaw(VIEW_KEY) as ViewMode;
  return VIEW_MODES.includes(v) ? v : "grid";
}

const SORT_NAMES: Record<SortKey, [string, string]> = {
  title: ["A–Z", "Z–A"],
  progress: ["Reading progress", "Least read"],
  chapters: ["Most chapters", "Fewest chapters"],
};

export default function LibraryScreen({ active, side }: ScreenProps) {
  const shell = useShell();
  const all = useLibraryList() as SeriesRecord[];
  const lib = useLibraryState();
  const k = (name: string) => `${side}.${name}`;
  const [search, setSearch] = useKept(k("search"), () => "");
  const [reading, setReading] = useKept<ReadingFilter>(k("reading"), () => "all");
  const [status, setStatus] = useKept(k("status"), () => "all");
  const [genre, setGenre] = useKept(k("genre"), () => "all");
  const [sort, setSort] = useState<SortKey>(libraryDefaults.sort.get);
  const [reverse, setReverse] = useKept(k("reverse"), () => false);
  const [view, setView] = useState<ViewMode>(storedView);
  const [selected, setSelected] = useKept<Set<string>>(k("selected"), () => new Set());
  const [excluded, setExcluded] = useState<Set<string>>(() => new Set(libraryKeys.excluded.get()));
  const recentKey = useMemo(() => libraryKeys.recentSearches("library"), []);
  const [recent, setRecent] = useState<string[]>(recentKey.get);
  const [searchFocused, setSearchFocused] = useState(false);

  const q = useDeferredValue({ search, reading, status, genre, sort, reverse });
  const excludedSet = excluded;
  const list = useMemo(
    () => visibleList(all, { selectedRoot: shell.selectedRoot, excluded: excludedSet, ...q }),
    [all, shell.selectedRoot, excludedSet, q],
  );
  const chips = useMemo(() => chipCounts(all, shell.selectedRoot, excludedSet), [all, shell.selectedRoot, excludedSet]);
  const baseCount = useMemo(() => baseList(all, shell.selectedRoot).length, [all, shell.selectedRoot]);
  const cont = useMemo(() => continueReading(all, excludedSet), [all, excludedSet]);
  const contLabel = useMemo(() => {
    const m = new Map<string, string>();
    for (const e of cont) m.set(e.path, `Ch. ${resumePoint(e).chapterIndex + 1} of ${e.chapters}`);
    return m;
  }, [cont]);
  const slides = useMemo(() => spotlightSlides(all, cont, excludedSet, SPOTLIGHT_SEED), [all, cont, excludedSet]);
  // a root's kind is known once its state came back: until then its covers wait
  const { rootInfo, rootInfoFor, roots } = lib;
  const noCovers = useCallback(
    (root: string) => rootIsWebdav({ rootInfo, rootInfoFor, roots }, root) !== false,
    [rootInfo, rootInfoFor, roots],
  );
  const covers = useCovers(all, noCovers);

  // leaving an empty excluded view
  useEffect(() => {
    if (reading === "excluded" && excluded.size === 0) setReading("all");
  }, [reading, excluded, setReading]);

  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const width = useWidth(scroller) - 48;
  const grid = view === "grid";
  const cols = grid ? Math.max(1, Math.floor((width + 24) / (178 + 24))) : view === "list2" ? 2 : 1;
  const gap = grid ? 24 : 8;
  const colWidth = (width - gap * (cols - 1)) / cols;
  const rowHeight = grid ? Math.round(colWidth * 1.5) + gap : 84 + gap;
  const rows = Math.ceil(list.length / cols);
  const [first, last] = useWindow(scroller, body, rowHeight, rows);

  // Scroll position: restored when the screen shows again, reset by going to
  // the library from the rail (a new scroll key).
  const scrollAt = k("scroll");
  const restoring = useRef<{ top: number; until: number } | null>(null);
  useLayoutEffect(() => {
    const was = keptValue<{ key: number; top: number } | null>(scrollAt, null);
    if (was && was.key === shell.libraryScrollKey) restoring.current = { top: was.top, until: performance.now() + 1500 };
    else {
      restoring.current = null;
      setKeptValue(scrollAt, { key: shell.libraryScrollKey, top: 0 });
      if (scroller.current) scroller.current.scrollTop = 0;
    }
  }, [shell.libraryScrollKey, scrollAt]);
  useEffect(() => {
    const s = scroller.current;
    if (!s) return;
    if (active) s.scrollTop = keptValue(scrollAt, { key: 0, top: 0 }).top;
    const keep = () => {
      if (!restoring.current) setKeptValue(scrollAt, { key: shell.libraryScrollKey, top: s.scrollTop });
    };
    const userMoved = () => (restoring.current = null);
    s.addEventListener("scroll", keep, { passive: true });
    s.addEventListener("wheel", userMoved, { passive: true });
    s.addEventListener("pointerdown", userMoved);
    s.addEventListener("keydown", userMoved);
    return () => {
      s.removeEventListener("scroll", keep);
      s.removeEventListener("wheel", userMoved);
      s.removeEventListener("pointerdown", userMoved);
      s.removeEventListener("keydown", userMoved);
    };
  }, [active, scrollAt, shell.libraryScrollKey]);
  // the body reaches its height over a few renders (width, rows): retry until
  // the kept position fits, for a moment at most
  useLayoutEffect(() => {
    const s = scroller.current;
    const want = restoring.current;
    if (!s || !want) return;
    s.scrollTop = want.top;
    if (Math.abs(s.scrollTop - want.top) <= 1 || performance.now() > want.until) restoring.current = null;
  });

  const selecting = selected.size > 0;
  const toggle = useCallback((e: SeriesRecord) => {
    setSelected((s) => {
      const n = new Set(s);
      if (n.has(e.path)) n.delete(e.path);
      else n.add(e.path);
      return n;
    });
  }, [setSelected]);
  const open = useCallback((e: SeriesRecord) => shell.openSeries(e), [shell]);
  const resume = useCallback(
    (e: SeriesRecord) => {
      const at = resumePoint(e);
      if (!shell.openSeriesInReader(e.title, { chapterIndex: at.chapterIndex })) shell.openSeries(e);
    },
    [shell],
  );

  const saveExcluded = (next: Set<string>) => {
    libraryKeys.excluded.set([...next]);
    setExcluded(next);
  };
  const exclude = async () => {
    const n = selected.size;
    const ok = await shell.askConfirm({
      eyebrow: "Exclude from library",
      title: `Exclude ${seriesNoun(n)}?`,
      body: "Excluded series are hidden from your library, its stats and Continue reading — but nothing is deleted. Your files stay on disk, and you can add them back anytime from the Excluded filter.",
      okLabel: "Exclude",
      cancelLabel: "Cancel",
    });
    if (!ok) return;
    saveExcluded(new Set([...excluded, ...selected]));
    setSelected(new Set());
    shell.push(`Excluded ${n} series from your library. Find them under the Excluded filter.`, "success");
  };
  const restore = () => {
    const next = new Set([...excluded].filter((p) => !selected.has(p)));
    const n = excluded.size - next.size;
    saveExcluded(next);
    setSelected(new Set());
    shell.push(`Added ${n} series back to your library.`, "success");
  };

  const sortName = (s: SortKey, rev: boolean) => SORT_NAMES[s][rev ? 1 : 0];
  const filtered = search.trim() !== "" || reading !== "all" || status !== "all" || genre !== "all";
  const activeChips = [
    reading !== "all" && { label: chips.reading.find((c) => c.value === reading)?.label ?? reading, clear: () => setReading("all") },
    status !== "all" && { label: status, clear: () => setStatus("all") },
    genre !== "all" && { label: genre, clear: () => setGenre("all") },
  ].filter(Boolean) as { label: string; clear(): void }[];
  const clearFilters = () => {
    setReading("all");
    setStatus("all");
    setGenre("all");
  };

  const visibleRows = [];
  for (let r = first; r < Math.min(last, rows); r++) {
    const items = list.slice(r * cols, r * cols + cols);
    visibleRows.push(
      <div
        key={r}
        className={grid ? "lib-grid-row" : "lib-list-row"}
        style={
          {
            top: r * rowHeight,
            gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`,
            columnGap: gap,
            height: rowHeight - gap,
            "--cover-h": `${Math.max(40, rowHeight - gap - 64)}px`,
          } as React.CSSProperties
        }
      >
        {items.map((e) => {
          const props: CardProps = {
            e,
            cover: covers.get(e.path),
            selected: selected.has(e.path),
            selecting,
            resume: contLabel.get(e.path) ?? null,
            onPress: open,
            onToggle: toggle,
            onResume: resume,
          };
          return grid ? <GridCard key={e.path} {...props} /> : <ListRow key={e.path} {...props} />;
        })}
      </div>,
    );
  }

  const emptyState = () => {
    if (list.length) return null;
    if (search.trim())
      return (
        <div className="lib-empty">
          <h2>No matches for “{search.trim()}”</h2>
          <p>Try a different title, author, or genre. Search also looks through alternate titles.</p>
        </div>
      );
    if (baseCount && activeChips.length)
      return (
        <div className="lib-empty">
          <h2>{activeChips.length > 1 ? "No series match these filters" : `No series match “${activeChips[0].label}”`}</h2>
          <p>Try another filter, or clear it to see the whole library.</p>
          <button type="button" className="btn" onClick={clearFilters}>
            {activeChips.length > 1 ? "Clear filters" : "Clear filter"}
          </button>
        </div>
      );
    // no series at all, or none in the root chosen on the rail
    if (baseCount) return null;
    if (lib.scanning)
      return (
        <div className="lib-empty">
          <h2>Scanning your folder…</h2>
          <p>Reading chapter files locally.</p>
        </div>
      );
    return (
      <div className="lib-empty">
        <h2>{lib.roots.length ? "No series found here" : "Your library is empty"}</h2>
        <p>Pick the folder where your manga lives. Each subfolder becomes a series; varnel counts the chapters locally.</p>
        <button type="button" className="btn primary" onClick={library.openAdd}>
          Choose folder…
        </button>
      </div>
    );
  };

  return (
    <div className="lib-screen" ref={scroller} data-view-mode={view}>
      <h1 className="sr-only">Library</h1>
      <div className="lib-tools">
        <div className="lib-search">
          <input
            type="search"
            data-view-search=""
            placeholder="Search your library"
            aria-label="Search your library"
            value={search}
            onChange={(ev) => setSearch(ev.target.value)}
            onFocus={() => setSearchFocused(true)}
            onBlur={() => {
              // the offers keep the focus in the field (mousedown is cancelled)
              setSearchFocused(false);
              const next = addRecentSearch(recent, search);
              if (next !== recent) {
                recentKey.set(next);
                setRecent(next);
              }
            }}
          />
          {searchFocused && !search && recent.length > 0 && (
            <div className="lib-recent" role="listbox" aria-label="Recent searches">
              {recent.map((r) => (
                <div key={r} className="lib-recent-item">
                  <button type="button" role="option" aria-selected="false" onMouseDown={(ev) => ev.preventDefault()} onClick={() => setSearch(r)}>
                    {r}
                  </button>
                  <button
                    type="button"
                    aria-label={`Remove ${r}`}
                    onMouseDown={(ev) => ev.preventDefault()}
                    onClick={() => {
                      const next = recent.filter((x) => x !== r);
                      recentKey.set(next);
                      setRecent(next);
                    }}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button
                type="button"
                className="lib-recent-clear"
                onMouseDown={(ev) => ev.preventDefault()}
                onClick={() => {
                  recentKey.set([]);
                  setRecent([]);
                }}
              >
                Clear all
              </button>
            </div>
          )}
        </div>
        <select
          aria-label="Sort series by"
          value={sort}
          onChange={(ev) => {
            const s = ev.target.value as SortKey;
            setSort(s);
            setReverse(false);
            libraryDefaults.sort.set(s);
          }}
        >
          {(Object.keys(SORT_NAMES) as SortKey[]).map((s) => (
            <option key={s} value={s}>
              Sort: {sortName(s, s === sort && reverse)}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="btn small"
          aria-label="Reverse order"
          aria-pressed={reverse}
          title={`Showing ${sortName(sort, reverse)} — click for ${sortName(sort, !reverse)}`}
          onClick={() => setReverse((r) => !r)}
        >
          ⇅
        </button>
        <div className="lib-views" role="group" aria-label="View">
          {(
            [
              ["grid", "Grid view", "▦"],
              ["list", "List view · one column", "☰"],
              ["list2", "List view · two columns", "⋮⋮"],
            ] as const
          ).map(([m, label, icon]) => (
            <button
              key={m}
              type="button"
              className={`btn small${view === m ? " current" : ""}`}
              aria-label={label}
              title={label}
              aria-pressed={view === m}
              onClick={() => {
                setView(m);
                writeRaw(VIEW_KEY, m);
              }}
            >
              {icon}
            </button>
          ))}
        </div>
      </div>
      <div className="lib-chips">
        <ChipGroup label="Reading" chips={chips.reading} value={reading} onPick={(v) => setReading(v as ReadingFilter)} />
        {chips.statuses.length > 0 && (
          <ChipGroup label="Status" chips={[{ value: "all", label: "Any" }, ...chips.statuses]} value={status} onPick={setStatus} />
        )}
        {chips.genres.length > 0 && (
          <ChipGroup label="Genre" chips={[{ value: "all", label: "Any" }, ...chips.genres]} value={genre} onPick={setGenre} />
        )}
        {activeChips.map((c) => (
          <button key={c.label} type="button" className="lib-chip active" aria-label={`Remove filter ${c.label}`} onClick={c.clear}>
            {c.label} ×
          </button>
        ))}
        {activeChips.length > 1 && (
          <button type="button" className="lib-chip" onClick={clearFilters}>
            Clear all
          </button>
        )}
      </div>
      {!filtered && (
        <Spotlight
          slides={slides}
          resumeLabel={contLabel}
          cover={(e) => covers.get(e.path)}
          onResume={resume}
          onStart={(e) => shell.openSeriesInReader(e.title, { chapterIndex: 0 }) || shell.openSeries(e)}
          onOpen={open}
        />
      )}
      {lib.scanStatus && (
        <div className="lib-status" role="status">
          {lib.scanStatus}
        </div>
      )}
      {reading === "excluded" && (
        <div className="lib-note">
          <h2>Excluded series</h2>
          <p>
            These series are hidden from your library. Select any and choose <strong>Add back to library</strong> to restore them.
            Files were never removed from disk.
          </p>
        </div>
      )}
      {search.trim() && <h2 className="lib-heading">Search results</h2>}
      {emptyState()}
      <div
        ref={body}
        className="lib-body"
        style={{ height: rows * rowHeight }}
        data-rows={rows}
        data-cols={cols}
      >
        {visibleRows}
      </div>
      {selecting && (
        <div className="lib-selbar" role="toolbar" aria-label="Selection">
          <span>
            {selected.size} series
          </span>
          {list.some((e) => !selected.has(e.path)) && (
            <button type="button" className="btn small" onClick={() => setSelected(new Set(list.map((e) => e.path)))}>
              Select all {list.length}
            </button>
          )}
          {reading === "excluded" ? (
            <button type="button" className="btn small primary" onClick={restore}>
              Add back to library
            </button>
          ) : (
            <>
              <button type="button" className="btn small" onClick={() => (library.markRead([...selected], true), setSelected(new Set()))}>
                Mark read
              </button>
              <button type="button" className="btn small" onClick={() => (library.markRead([...selected], false), setSelected(new Set()))}>
                Mark unread
              </button>
              <button type="button" className="btn small" title="Hide these from your library (files stay on disk)" onClick={exclude}>
                Exclude
              </button>
              <button
                type="button"
                className="btn small danger"
                onClick={async () => {
                  const paths = [...selected];
                  setSelected(new Set());
                  await library.deleteSeries(paths);
                }}
              >
                Delete
              </button>
            </>
          )}
          <button type="button" className="btn small" aria-label="Clear selection" onClick={() => setSelected(new Set())}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
