// The library's tool row (search with its recent searches, sort, order and
// view) and its filter chips.
import { useMemo, useState, type Dispatch } from "react";
import { libraryKeys } from "../model/keys";
import { ChipGroup } from "./ChipGroup";
import { activeFilters, type LibraryPane, type PaneAction } from "./logic";
import { addRecentSearch, type Chip, type ReadingFilter, type SortKey } from "./visible";

export type ViewMode = "grid" | "list" | "list2";

const SORT_NAMES: Record<SortKey, [string, string]> = {
  title: ["A–Z", "Z–A"],
  progress: ["Reading progress", "Least read"],
  chapters: ["Most chapters", "Fewest chapters"],
};
const sortName = (s: SortKey, rev: boolean) => SORT_NAMES[s][rev ? 1 : 0];

function SearchBox({ search, dispatch }: { search: string; dispatch: Dispatch<PaneAction> }) {
  const recentKey = useMemo(() => libraryKeys.recentSearches("library"), []);
  const [recent, setRecent] = useState<string[]>(recentKey.get);
  const [searchFocused, setSearchFocused] = useState(false);
  const keep = (next: string[]) => {
    recentKey.set(next);
    setRecent(next);
  };
  return (
    <div className="lib-search">
      <input
        type="search"
        data-view-search=""
        placeholder="Search your library"
        aria-label="Search your library"
        value={search}
        onChange={(ev) => dispatch({ type: "search", search: ev.target.value })}
        onFocus={() => setSearchFocused(true)}
        onBlur={() => {
          // the offers keep the focus in the field (mousedown is cancelled)
          setSearchFocused(false);
          const next = addRecentSearch(recent, search);
          if (next !== recent) keep(next);
        }}
      />
      {searchFocused && !search && recent.length > 0 && (
        <div className="lib-recent" role="listbox" aria-label="Recent searches">
          {recent.map((r) => (
            <div key={r} className="lib-recent-item">
              <button type="button" role="option" aria-selected="false" onMouseDown={(ev) => ev.preventDefault()} onClick={() => dispatch({ type: "search", search: r })}>
                {r}
              </button>
              <button type="button" aria-label={`Remove ${r}`} onMouseDown={(ev) => ev.preventDefault()} onClick={() => keep(recent.filter((x) => x !== r))}>
                ×
              </button>
            </div>
          ))}
          <button type="button" className="lib-recent-clear" onMouseDown={(ev) => ev.preventDefault()} onClick={() => keep([])}>
            Clear all
          </button>
        </div>
      )}
    </div>
  );
}

export function LibraryTools({
  pane,
  dispatch,
  sort,
  onSort,
  view,
  onView,
}: {
  pane: LibraryPane;
  dispatch: Dispatch<PaneAction>;
  sort: SortKey;
  onSort(s: SortKey): void;
  view: ViewMode;
  onView(m: ViewMode): void;
}) {
  const { reverse } = pane;
  return (
    <div className="lib-tools">
      <SearchBox search={pane.search} dispatch={dispatch} />
      <select
        className="field lib-sort"
        aria-label="Sort series by"
        value={sort}
        onChange={(ev) => {
          onSort(ev.target.value as SortKey);
          dispatch({ type: "sorted" });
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
        onClick={() => dispatch({ type: "reverse" })}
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
          <button key={m} type="button" className={`btn small${view === m ? " current" : ""}`} aria-label={label} title={label} aria-pressed={view === m} onClick={() => onView(m)}>
            {icon}
          </button>
        ))}
      </div>
    </div>
  );
}

export function FilterChips({
  pane,
  dispatch,
  chips,
}: {
  pane: LibraryPane;
  dispatch: Dispatch<PaneAction>;
  chips: { reading: Chip[]; statuses: Chip[]; genres: Chip[] };
}) {
  const active = activeFilters(pane, chips.reading);
  return (
    <div className="lib-chips">
      <ChipGroup label="Reading" chips={chips.reading} value={pane.reading} onPick={(v) => dispatch({ type: "reading", reading: v as ReadingFilter })} />
      {chips.statuses.length > 0 && (
        <ChipGroup label="Status" chips={[{ value: "all", label: "Any" }, ...chips.statuses]} value={pane.status} onPick={(status) => dispatch({ type: "status", status })} />
      )}
      {chips.genres.length > 0 && (
        <ChipGroup label="Genre" chips={[{ value: "all", label: "Any" }, ...chips.genres]} value={pane.genre} onPick={(genre) => dispatch({ type: "genre", genre })} />
      )}
      {active.map((c) => (
        <button key={c.label} type="button" className="lib-chip active" aria-label={`Remove filter ${c.label}`} onClick={() => dispatch(c.clear)}>
          {c.label} ×
        </button>
      ))}
      {active.length > 1 && (
        <button type="button" className="lib-chip" onClick={() => dispatch({ type: "clearFilters" })}>
          Clear all
        </button>
      )}
    </div>
  );
}
