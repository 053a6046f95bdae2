// The library view: search, filters, sorts, continue reading, a virtualized
// grid or list, the selection bar, exclusion and empty states. Its pane
// state is the reducer of logic.ts, kept while another view shows.
import type { SeriesRecord } from "../model/series";
import { useCallback, useDeferredValue, useMemo, useRef, useState, useEffect } from "react";
import type { ScreenProps } from "../model/context";
import { useShell } from "../model/context";
import { useEnrichedLibrary } from "../catalog";
import { libraryDefaults, libraryKeys } from "../model/keys";
import { readRaw, writeRaw } from "../model/settings";
import { rootIsWebdav, useLibraryState } from "./controller";
import { resumePoint } from "../model/progress";
import { baseList, chipCounts, continueReading, seriesNoun, spotlightSlides, visibleList, type SortKey } from "./visible";
import { activeFilters, emptyState, initialPane, isFiltered, paneReducer } from "./logic";
import { LibrarySpotlight } from "./Spotlight";
import { useKeptReducer } from "./kept";
import { useCovers } from "../components/libraryCovers";
import { CardRows, EmptyPane, SelectionBar } from "./LibraryBody";
import { FilterChips, LibraryTools, type ViewMode } from "./LibraryTools";
import { useKeptScroll, useWidth, useWindow } from "./viewport";
import "./library.css";

const SPOTLIGHT_SEED = (Math.random() * 2 ** 32) >>> 0;

const VIEW_KEY = libraryDefaults.view.key;
const VIEW_MODES: ViewMode[] = ["grid", "list", "list2"];
function storedView(): ViewMode {
  const v = readRaw(VIEW_KEY) as ViewMode;
  return VIEW_MODES.includes(v) ? v : "grid";
}

export default function LibraryScreen({ active, side }: ScreenProps) {
  const shell = useShell();
  const all = useEnrichedLibrary() as SeriesRecord[];
  const lib = useLibraryState();
  const k = (name: string) => `${side}.${name}`;
  const [pane, dispatch] = useKeptReducer(k("pane"), paneReducer, initialPane);
  const { search, reading, status, genre, reverse, selected } = pane;
  const [sort, setSort] = useState<SortKey>(libraryDefaults.sort.get);
  const [view, setView] = useState<ViewMode>(storedView);
  const [excluded, setExcluded] = useState<Set<string>>(() => new Set(libraryKeys.excluded.get()));

  const q = useDeferredValue({ search, reading, status, genre, sort, reverse });
  const list = useMemo(() => visibleList(all, { selectedRoot: shell.selectedRoot, excluded, ...q }), [all, shell.selectedRoot, excluded, q]);
  const chips = useMemo(() => chipCounts(all, shell.selectedRoot, excluded), [all, shell.selectedRoot, excluded]);
  const baseCount = useMemo(() => baseList(all, shell.selectedRoot).length, [all, shell.selectedRoot]);
  const cont = useMemo(() => continueReading(all, excluded), [all, excluded]);
  const contLabel = useMemo(() => {
    const m = new Map<string, string>();
    for (const e of cont) m.set(e.path, `Ch. ${resumePoint(e).chapterIndex + 1} of ${e.chapters}`);
    return m;
  }, [cont]);
  const slides = useMemo(() => spotlightSlides(all, cont, excluded, SPOTLIGHT_SEED), [all, cont, excluded]);
  // a root's kind is known once its state came back: until then its covers wait
  const { rootInfo, rootInfoFor, roots } = lib;
  const noCovers = useCallback((root: string) => rootIsWebdav({ rootInfo, rootInfoFor, roots }, root) !== false, [rootInfo, rootInfoFor, roots]);
  const covers = useCovers(all, noCovers);

  // leaving an empty excluded view
  useEffect(() => dispatch({ type: "excludedCount", count: excluded.size }), [reading, excluded, dispatch]);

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
  useKeptScroll(scroller, active, k("scroll"), shell.libraryScrollKey);

  const selecting = selected.size > 0;
  const toggle = useCallback((e: SeriesRecord) => dispatch({ type: "toggleSelected", path: e.path }), [dispatch]);
  const open = useCallback((e: SeriesRecord) => shell.openSeries(e), [shell]);
  const resume = useCallback(
    (e: SeriesRecord) => {
      const at = resumePoint(e);
      if (!shell.openSeriesInReader(e.title, { chapterIndex: at.chapterIndex })) shell.openSeries(e);
    },
    [shell],
  );
  const start = useCallback((e: SeriesRecord) => shell.openSeriesInReader(e.title, { chapterIndex: 0 }) || shell.openSeries(e), [shell]);
  const spotCover = useCallback((e: SeriesRecord) => covers.get(e.path), [covers]);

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
    dispatch({ type: "clearSelection" });
    shell.push(`Excluded ${n} series from your library. Find them under the Excluded filter.`, "success");
  };
  const restore = () => {
    const next = new Set([...excluded].filter((p) => !selected.has(p)));
    const n = excluded.size - next.size;
    saveExcluded(next);
    dispatch({ type: "clearSelection" });
    shell.push(`Added ${n} series back to your library.`, "success");
  };

  const filters = activeFilters(pane, chips.reading).map((c) => c.label);
  const empty = emptyState({ listed: list.length, search, filters: filters.length, inRoot: baseCount, scanning: lib.scanning });

  return (
    <div className="lib-screen" ref={scroller} data-view-mode={view}>
      <h1 className="sr-only">Library</h1>
      <LibraryTools
        pane={pane}
        dispatch={dispatch}
        sort={sort}
        onSort={(s) => {
          setSort(s);
          libraryDefaults.sort.set(s);
        }}
        view={view}
        onView={(m) => {
          setView(m);
          writeRaw(VIEW_KEY, m);
        }}
      />
      <FilterChips pane={pane} dispatch={dispatch} chips={chips} />
      {!isFiltered(pane) && (
        <LibrarySpotlight slides={slides} resumeLabel={contLabel} held={!active} cover={spotCover} onResume={resume} onStart={start} onOpen={open} />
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
      <EmptyPane kind={empty} search={search} filters={filters} hasRoots={lib.roots.length > 0} dispatch={dispatch} />
      <div ref={body} className="lib-body" style={{ height: rows * rowHeight }} data-rows={rows} data-cols={cols}>
        <CardRows
          list={list}
          layout={{ grid, cols, gap, rowHeight, rows }}
          first={first}
          last={last}
          card={(e) => ({
            cover: covers.get(e.path),
            selected: selected.has(e.path),
            selecting,
            resume: contLabel.get(e.path) ?? null,
            onPress: open,
            onToggle: toggle,
            onResume: resume,
          })}
        />
      </div>
      {selecting && <SelectionBar selected={selected} list={list} excludedView={reading === "excluded"} dispatch={dispatch} onExclude={exclude} onRestore={restore} />}
    </div>
  );
}
