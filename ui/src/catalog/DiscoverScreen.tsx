// Discover: browse and search the catalog, filter out content, open a
// series in a drawer and download it, a volume or loose chapters.
import { plural } from "../components/plural";
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Bell, BellOff } from "lucide-react";
import { serviceOrigins } from "../account";
import { useOutsidePress } from "../components/outsidePress";
import { Spotlight, type SpotlightSlide } from "../components/Spotlight";
import { openExternal } from "../platform";
import { useShell, type ScreenProps } from "../model/context";
import { useLibraryList } from "../model/library";
import { libraryKeys } from "../model/keys";
import { readRaw, writeRaw } from "../model/settings";
import { useStore } from "../model/store";
import { ChaptersTab } from "./ChaptersTab";
import { CollectionControls } from "./CollectionControls";
import { Cover, GridCard, ListRow, onKeyOpen, ResultsWindow } from "./DiscoverCards";
import {
  activeChips,
  addedLabel,
  chapterGroups,
  countText,
  DEFAULT_FILTERS,
  freshness,
  countsText,
  isAdult,
  isAdultLabel,
  isDefaultView,
  labelsOf,
  newBadges,
  pad2,
  parseNsfw,
  recordRecent,
  parseRules,
  recentlyAdded,
  recentlyUpdated,
  resultList,
  ruleTest,
  scoreText,
  sizeText,
  SORTS,
  spotlightPicks,
  trimDescription,
  volumeJobState,
  type ContentRules,
  type Filters,
  type NsfwMode,
  type SortKey,
} from "./discover";
import type { DiscoverJob, DownloadAction } from "../model/services";
import { discoverDownloads } from "./state";
import { discoverFocus, presetRequests, reportPopularSearch } from "./discoverFocus";
import { planExtras } from "./plans";
import { relatedSeries } from "./related";
import { seriesPageUrl } from "./covers";
import { catalogState, toggleFollow, useCatalog, useFollows, volumeCovers } from "./state";
import { normalizeTitle, ownedTitleSet } from "./titles";
import { idOf, type CatalogSeries, type PlanVolume } from "./types";
import { firstVolumeCover, type VolumeCoverMap } from "./volumeCovers";
import { VolumeViewer } from "./VolumeViewer";
import "./discover.css";

const PAGE = 120;
// the sticky toolbar's height
const TOOLBAR_H = 56;
const RULES_KEY = "varnel.discover.hidden";
const NSFW_KEY = "varnel.discover.nsfw";
const VIEW_KEY = "varnel.discover.view";
const FAV_KEY = "varnel.favorites";
const STATUS_CHOICES = ["Any", "Ongoing", "Completed", "Hiatus", "Cancelled"];

// The screen's state lives for the whole run.
let kept: Filters = { ...DEFAULT_FILTERS };
let keptScroll = 0;
const seed = Math.floor(Math.random() * 0x7fffffff);

function readFavorites(): Set<string> {
  try {
    const v = JSON.parse(readRaw(FAV_KEY) ?? "[]") as unknown;
    return new Set(Array.isArray(v) ? v.map(String) : []);
  } catch {
    return new Set();
  }
}

function readMode(): NsfwMode {
  try {
    return parseNsfw(readRaw(NSFW_KEY), readRaw("varnel.discover.blurNsfw"));
  } catch {
    return "blur";
  }
}

const watchOn = () => readRaw("varnel.plugin.mangatrelo") === "1";

const Row = memo(function Row({ title, sub, items, notes, onOpen, onSeeAll }: { title: string; sub: string; items: CatalogSeries[]; notes?: Map<CatalogSeries, string>; onOpen(s: CatalogSeries): void; onSeeAll(): void }) {
  const strip = useRef<HTMLDivElement>(null);
  const scroll = (dir: 1 | -1) => {
    const el = strip.current;
    if (el) el.scrollBy({ left: dir * Math.max(166, el.clientWidth - 166), behavior: "smooth" });
  };
  return (
    <section className="dsc-strip-wrap" aria-label={title}>
      <header className="dsc-strip-head">
        <h2>{title}</h2>
        <span className="dsc-sub">{sub}</span>
        <button onClick={onSeeAll}>See all</button>
        <button aria-label="Scroll back" onClick={() => scroll(-1)}>
          ‹
        </button>
        <button aria-label="Scroll forward" onClick={() => scroll(1)}>
          ›
        </button>
      </header>
      <div className="dsc-strip" ref={strip}>
        {items.slice(0, 16).map((s, k) => (
          <div key={idOf(s)} className="dsc-strip-card" role="button" tabIndex={0} aria-label={s.title} onClick={() => onOpen(s)} onKeyDown={onKeyOpen(() => onOpen(s))}>
            <Cover series={s} eager={k < 8} />
            <div className="dsc-card-title">{s.title}</div>
            {notes?.get(s) && <div className="dsc-card-meta">{notes.get(s)}</div>}
          </div>
        ))}
      </div>
    </section>
  );
});

function spotlightSlide(s: CatalogSeries, rank: number, open: (s: CatalogSeries) => void): SpotlightSlide {
  const score = Number(s.score);
  return {
    id: idOf(s),
    title: s.title ?? "",
    coverImage: s.coverImage || undefined,
    placeholder: <span className="dsc-nocover">Cover unavailable</span>,
    genres: s.genres?.length ? s.genres : s.genre ? [s.genre] : [],
    score: score > 0 ? scoreText(score) : undefined,
    statusLabel: s.status || undefined,
    description: trimDescription(s.description ?? ""),
    kicker: `#${rank} most popular`,
    volsLabel: countsText(s),
    onClick: () => open(s),
  };
}

function Chip({ label, state, onClick }: { label: string; state: "on" | "hide" | ""; onClick(): void }) {
  const word = state === "on" ? "showing only" : state === "hide" ? "hidden" : "no filter";
  return (
    <button className={`dsc-chip dsc-chip-${state || "off"}`} aria-label={`${label}: ${word}`} onClick={onClick}>
      {label}
      {isAdultLabel(label) && <span title="Counts as 18+"> 18+</span>}
    </button>
  );
}

const LabelsPanel = memo(function LabelsPanel({ catalog, rules, setRules, shown, hidden }: { catalog: CatalogSeries[]; rules: ContentRules; setRules(r: ContentRules): void; shown: number; hidden: number }) {
  const [find, setFind] = useState("");
  const [word, setWord] = useState("");
  const [allTags, setAllTags] = useState(false);
  const { genres, tags } = useMemo(() => {
    const genreNames = new Set<string>();
    for (const s of catalog) for (const l of s.genres?.length ? s.genres : s.genre ? [s.genre] : []) genreNames.add(l);
    const g = new Map<string, number>();
    const t = new Map<string, number>();
    for (const s of catalog)
      for (const l of new Set(labelsOf(s))) {
        const m = genreNames.has(l) ? g : t;
        m.set(l, (m.get(l) ?? 0) + 1);
      }
    const c = new Intl.Collator();
    const sorted = (m: Map<string, number>) => [...m].sort((a, b) => c.compare(a[0], b[0]));
    return { genres: sorted(g), tags: sorted(t) };
  }, [catalog]);
  const lower = (l: string[]) => l.map((x) => x.toLowerCase());
  const stateOf = (l: string): "on" | "hide" | "" => (lower(rules.include).includes(l.toLowerCase()) ? "on" : lower(rules.genres).includes(l.toLowerCase()) ? "hide" : "");
  const cycle = (l: string) => {
    const st = stateOf(l);
    const without = (xs: string[]) => xs.filter((x) => x.toLowerCase() !== l.toLowerCase());
    if (st === "") setRules({ ...rules, include: [...rules.include, l] });
    else if (st === "on") setRules({ ...rules, include: without(rules.include), genres: [...rules.genres, l] });
    else setRules({ ...rules, genres: without(rules.genres) });
  };
  const f = find.trim().toLowerCase();
  const filt = (list: [string, number][]) => (f ? list.filter(([l]) => l.toLowerCase().includes(f)) : list);
  const shownTags = (() => {
    const list = filt(tags);
    if (f || allTags || list.length <= 24) return list;
    const top = new Set([...list].sort((a, b) => b[1] - a[1]).slice(0, 24).map((x) => x[0]));
    return list.filter(([l]) => top.has(l) || stateOf(l) !== "");
  })();
  const anyRule = rules.include.length + rules.genres.length + rules.words.length > 0;
  const addWord = () => {
    const w = word.trim();
    if (!w) return;
    if (!rules.words.some((x) => x.toLowerCase() === w.toLowerCase())) setRules({ ...rules, words: [...rules.words, w] });
    setWord("");
  };
  return (
    <section className="dsc-labels" aria-label="Genres & tags">
      <h3>Genres &amp; tags</h3>
      <p className="dsc-sub">
        Click once to <span className="dsc-chip-on">show only</span> series with it, twice to <span className="dsc-chip-hide">hide</span> it, again to reset.
        {anyRule && ` ${shown} series shown${hidden ? `, ${hidden} hidden` : ""}.`}
      </p>
      {anyRule && <button onClick={() => setRules({ ...rules, include: [], genres: [], words: [] })}>Reset</button>}
      {rules.include.length >= 2 && (
        <div role="radiogroup" aria-label="Show series with">
          Show series with
          <button aria-pressed={rules.match === "all"} onClick={() => setRules({ ...rules, match: "all" })}>
            all of them
          </button>
          <button aria-pressed={rules.match === "any"} onClick={() => setRules({ ...rules, match: "any" })}>
            any of them
          </button>
        </div>
      )}
      {genres.length + tags.length > 12 && <input aria-label="Find a genre or tag" placeholder="Find a genre or tag" value={find} onChange={(e) => setFind(e.target.value)} />}
      <h4>Genres{genres.length ? ` · ${genres.length}` : ""}</h4>
      <div className="dsc-chips">
        {filt(genres).map(([l]) => (
          <Chip key={l} label={l} state={stateOf(l)} onClick={() => cycle(l)} />
        ))}
        {f && !filt(genres).length && <span className="dsc-sub">No genre matches “{find.trim()}”.</span>}
      </div>
      {tags.length ? (
        <>
          <h4>{tags.length > 24 && !f && !allTags ? `Most used tags · ${shownTags.length} of ${tags.length}` : `Tags · ${tags.length}`}</h4>
          <div className="dsc-chips">
            {shownTags.map(([l]) => (
              <Chip key={l} label={l} state={stateOf(l)} onClick={() => cycle(l)} />
            ))}
            {f && !shownTags.length && <span className="dsc-sub">No tag matches “{find.trim()}”.</span>}
          </div>
          {tags.length > 24 && !f && <button onClick={() => setAllTags(!allTags)}>{allTags ? "Show fewer" : `Show all ${tags.length} tags`}</button>}
        </>
      ) : (
        <p className="dsc-sub">
          The loaded catalog has no tags yet.{" "}
          <button onClick={() => void catalogState().refreshCatalog()}>{catalogState().refreshing() ? "Refreshing…" : "Refresh catalog"}</button>
        </p>
      )}
      <h4>Hide words</h4>
      <p className="dsc-sub">For anything without a tag: hides series whose title or description mentions a word or phrase.</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          addWord();
        }}
      >
        <input aria-label="Add a word or phrase" placeholder="Add a word or phrase" value={word} onChange={(e) => setWord(e.target.value)} />
        <button type="submit">Add</button>
      </form>
      <div className="dsc-chips">
        {rules.words.map((w) => (
          <button key={w} className="dsc-chip dsc-chip-hide" aria-label={`Stop hiding “${w}”`} title="Click to remove" onClick={() => setRules({ ...rules, words: rules.words.filter((x) => x !== w) })}>
            {w}
          </button>
        ))}
      </div>
    </section>
  );
});

function Choice<T extends string>({ label, value, options, onPick }: { label: string; value: T; options: { key: T; text: string; title?: string }[]; onPick(v: T): void }) {
  return (
    <fieldset className="dsc-choice">
      <legend>{label}</legend>
      {options.map((o) => (
        <button key={o.key} aria-pressed={value === o.key} title={o.title} onClick={() => onPick(o.key)}>
          {o.text}
        </button>
      ))}
    </fieldset>
  );
}

export default function DiscoverScreen({ active }: ScreenProps) {
  const shell = useShell();
  const catalog = useCatalog();
  const followed = useFollows();
  const library = useLibraryList();
  const items = useStore(discoverDownloads().jobs);
  const focus = useStore(discoverFocus);
  const owned = useMemo(() => ownedTitleSet(library), [library]);
  const [filters, setFiltersState] = useState<Filters>(kept);
  const [rules, setRulesState] = useState<ContentRules>(() => parseRules(readRaw(RULES_KEY)));
  const [mode, setModeState] = useState<NsfwMode>(readMode);
  const [view, setViewState] = useState<"grid" | "list">(() => (readRaw(VIEW_KEY) === "list" ? "list" : "grid"));
  const [favorites, setFavorites] = useState(readFavorites);
  const [limit, setLimit] = useState(PAGE);
  const [openId, setOpenId] = useState<string | null>(null);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [seeAllFrom, setSeeAllFrom] = useState<SortKey | null>(null);
  const [firstPaint, setFirstPaint] = useState(true);
  const recentKey = useMemo(() => libraryKeys.recentSearches("discover"), []);
  const [recentSearches, setRecentSearches] = useState<string[]>(() => recentKey.get().filter((x) => x.trim()));
  const [searchFocused, setSearchFocused] = useState(false);
  const keepRecent = (next: string[]) => {
    recentKey.set(next);
    setRecentSearches(next);
  };
  const [farDown, setFarDown] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const listTop = useRef<HTMLDivElement>(null);
  const screen = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useOutsidePress(panelRef, filtersOpen, () => setFiltersOpen(false));

  useEffect(() => {
    const t = setTimeout(() => setFirstPaint(false), 16);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    const el = screen.current;
    if (!el) return;
    const h = () => {
      setFarDown(el.scrollTop > 360);
      if (active) keptScroll = el.scrollTop;
    };
    el.addEventListener("scroll", h, { passive: true });
    return () => el.removeEventListener("scroll", h);
  }, [firstPaint, active]);
  // coming back: where the list was left
  useLayoutEffect(() => {
    const el = screen.current;
    if (active && el && Math.abs(el.scrollTop - keptScroll) > 1) el.scrollTop = keptScroll;
  }, [active, firstPaint]);

  const setFilters = useCallback((f: Partial<Filters>) => {
    setFiltersState((cur) => {
      kept = { ...cur, ...f };
      return kept;
    });
    setLimit(PAGE);
    listTop.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  const setRules = useCallback((r: ContentRules) => {
    setRulesState(r);
    writeRaw(RULES_KEY, JSON.stringify(r));
    setLimit(PAGE);
  }, []);
  const setMode = (m: NsfwMode) => {
    setModeState(m);
    writeRaw(NSFW_KEY, m);
  };
  useEffect(() => {
    if (mode === "blur") document.documentElement.setAttribute("data-nsfw-blur", "1");
    else document.documentElement.removeAttribute("data-nsfw-blur");
  }, [mode]);
  const toggleFavorite = (id: string) => {
    const next = new Set(favorites);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setFavorites(next);
    writeRaw(FAV_KEY, JSON.stringify([...next]));
  };

  // Opening from elsewhere.
  useEffect(() => {
    if (focus.focusQuery !== null) {
      setFilters({ query: focus.focusQuery });
      setOpenId(null);
      discoverFocus.set({ ...discoverFocus.get(), focusQuery: null });
    }
  }, [focus.focusQuery, setFilters]);
  useEffect(() => {
    if (focus.openId !== null && catalog.some((s) => idOf(s) === focus.openId)) {
      setOpenId(focus.openId);
      discoverFocus.set({ ...discoverFocus.get(), openId: null });
    }
  }, [focus.openId, catalog]);

  const deferred = useDeferredValue(filters);
  const deferredRules = useDeferredValue(rules);
  const deferredMode = useDeferredValue(mode);
  const updates = catalogState().updates();
  const now = useMemo(() => Date.now(), [catalog]); // eslint-disable-line react-hooks/exhaustive-deps -- the time is taken again whenever the catalog changes
  const test = useMemo(() => ruleTest(deferredRules, deferredMode), [deferredRules, deferredMode]);
  const list = useMemo(() => resultList(catalog, deferred, { rules: test, owned, followed, favorites, updates, now }), [catalog, deferred, test, owned, followed, favorites, updates, now]);
  const watch = watchOn();
  const badgesOf = (s: CatalogSeries) => (watch ? newBadges(s, updates, now) : []);
  const isOwned = (s: CatalogSeries) => owned.has(normalizeTitle(s.title ?? ""));

  const defaultView = isDefaultView(deferred);
  const slides = useMemo(() => (defaultView ? spotlightPicks(catalog, test, seed) : []), [defaultView, catalog, test]);
  const added = useMemo(() => (defaultView ? recentlyAdded(catalog, test, now) : []), [defaultView, catalog, test, now]);
  const updated = useMemo(() => (defaultView ? recentlyUpdated(catalog, test, updates, now) : []), [defaultView, catalog, test, updates, now]);
  const notes = useMemo(() => new Map(updated.map((u) => [u.series, u.note])), [updated]);

  const total = list.results.length;
  const more = useCallback(() => setLimit((l) => (l < total ? l + PAGE : l)), [total]);
  const rendered = useMemo(() => list.results.slice(0, limit), [list.results, limit]);
  // with the sort "added", sections by added range
  const sections = useMemo(() => {
    if (deferred.sort !== "added") return null;
    const out: { label: string; count: number }[] = [];
    for (const s of rendered) {
      const l = addedLabel(s.addedAt, now);
      const last = out[out.length - 1];
      if (last && last.label === l) last.count++;
      else out.push({ label: l, count: 1 });
    }
    return out;
  }, [deferred.sort, rendered, now]);

  const sortInfo = SORTS.find((s) => s.key === filters.sort)!;
  const chips = activeChips(filters, rules);
  const openSeries = catalog.find((s) => idOf(s) === openId) ?? null;
  // the panel's counts walk the whole catalog: only while it is open
  const counts = useMemo(() => {
    if (!filtersOpen) return { shown: 0, hidden: 0, all: 0, owned: 0 };
    let shown = 0;
    let hidden = 0;
    let all = 0;
    let own = 0;
    for (const s of catalog) {
      const h = test.hidden(s);
      if (h) hidden++;
      if (test.passes(s) && !h) shown++;
      if (test.visible(s)) all++;
      if (owned.has(normalizeTitle(s.title ?? ""))) own++;
    }
    return { shown, hidden, all, owned: own };
  }, [filtersOpen, catalog, test, owned]);

  const open = useCallback((s: CatalogSeries) => {
    setOpenId(idOf(s));
    void catalogState().requestPlans([idOf(s)]);
  }, []);
  const spotSlides = useMemo(() => slides.map((p) => spotlightSlide(p.series, p.rank, open)), [slides, open]);
  const queryNow = useRef(filters.query);
  queryNow.current = filters.query;
  const openResult = useCallback(
    (s: CatalogSeries) => {
      reportPopularSearch(queryNow.current, idOf(s));
      open(s);
    },
    [open],
  );
  // the card a closed drawer showed: scrolled back into view and marked
  const [recent, setRecent] = useState<{ id: string; index: number } | null>(null);
  const closeDrawer = useCallback(() => {
    if (openId !== null) {
      const index = rendered.findIndex((s) => idOf(s) === openId);
      setRecent(index >= 0 ? { id: openId, index } : null);
    }
    setOpenId(null);
  }, [openId, rendered]);
  const blur = mode === "blur";
  const card = useCallback(
    (s: CatalogSeries, i: number) => {
      const id = idOf(s);
      const props = { series: s, owned: owned.has(normalizeTitle(s.title ?? "")), watch, updates, now, blur, recent: recent?.id === id, eager: i < 14, onOpen: openResult };
      return view === "list" ? <ListRow key={id} {...props} /> : <GridCard key={id} {...props} />;
    },
    [owned, watch, updates, now, blur, recent, openResult, view],
  );
  const sortNow = filters.sort;
  const seeAllAdded = useCallback(() => {
    setSeeAllFrom(sortNow);
    setFilters({ sort: "added", reversed: false });
  }, [sortNow, setFilters]);
  const seeAllUpdated = useCallback(() => {
    setSeeAllFrom(sortNow);
    setFilters({ sort: "updated", reversed: false });
  }, [sortNow, setFilters]);
  const updatedSeries = useMemo(() => updated.map((u) => u.series), [updated]);
  const pickSort = (sort: SortKey) => {
    if (sort !== "added" && sort !== "updated") setSeeAllFrom(null);
    setFilters({ sort, reversed: false });
  };

  if (firstPaint && active) return <div className="dsc-screen" role="status" aria-label="Loading the catalog" />;

  const q = filters.query.trim();

  return (
    <div className="dsc-screen house-controls" ref={screen}>
      {catalog.length === 0 ? (
        <div className="dsc-empty">
          <h2>Catalog unavailable</h2>
          <p>The series catalog of the Varnel website couldn't be loaded. Check your connection and reopen Discover.</p>
        </div>
      ) : (
        <>
          {defaultView && slides.length > 0 ? (
            <>
              <h1 className="sr-only">Discover</h1>
              <Spotlight slides={spotSlides} held={!!openSeries || !active} onSlot={active ? shell.onPromoSlot : undefined} />
            </>
          ) : (
            <header className="dsc-head">
              <h1>Discover</h1>
              <p className="dsc-sub">Browse {catalog.length ? catalog.length.toLocaleString() : "the"} series in the Varnel catalog and download what you're missing.</p>
            </header>
          )}
          {defaultView && added.length > 0 && <Row title="Recently added" sub={`Most popular of ${added.length} added in 2 weeks`} items={added} onOpen={open} onSeeAll={seeAllAdded} />}
          {defaultView && updated.length > 0 && (
            <Row title="Recently updated" sub={`${updated.length} with new volumes or chapters`} items={updatedSeries} notes={notes} onOpen={open} onSeeAll={seeAllUpdated} />
          )}
          <div ref={listTop} />
          <div className="dsc-toolbar">
            <div className="dsc-search">
              <input
                ref={searchRef}
                type="search"
                aria-label="Search catalog"
                placeholder="Search catalog"
                value={filters.query}
                onChange={(e) => setFilters({ query: e.target.value })}
                onFocus={() => setSearchFocused(true)}
                onBlur={() => {
                  setSearchFocused(false);
                  if (q && list.results.length) keepRecent(recordRecent(recentSearches, q));
                }}
              />
              {filters.query && (
                <button aria-label="Clear search" onClick={() => setFilters({ query: "" })}>
                  ×
                </button>
              )}
              {searchFocused && !filters.query && recentSearches.length > 0 && (
                <div className="dsc-recents" role="listbox" aria-label="Recent searches">
                  <div className="dsc-sub">Recent searches</div>
                  {recentSearches.map((r) => (
                    <div key={r} className="dsc-recents-item">
                      <button
                        type="button"
                        role="option"
                        aria-selected="false"
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => {
                          setFilters({ query: r });
                          keepRecent(recordRecent(recentSearches, r));
                        }}
                      >
                        {r}
                      </button>
                      <button type="button" aria-label="Remove from recent" title="Remove from recent" onMouseDown={(e) => e.preventDefault()} onClick={() => keepRecent(recentSearches.filter((x) => x.toLowerCase() !== r.toLowerCase()))}>
                        ×
                      </button>
                    </div>
                  ))}
                  <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => keepRecent([])}>
                    Clear
                  </button>
                </div>
              )}
            </div>
            <div className="dsc-filters-wrap" ref={panelRef}>
              <button aria-expanded={filtersOpen} onClick={() => setFiltersOpen(!filtersOpen)}>
                Filters{chips ? ` ${chips}` : ""}
              </button>
              {filtersOpen && (
                <div className="dsc-filters" role="dialog" aria-label="Filters" onKeyDown={(e) => e.key === "Escape" && setFiltersOpen(false)}>
                  <Choice label="Status" value={filters.status === "all" ? "Any" : filters.status} options={STATUS_CHOICES.map((s) => ({ key: s, text: s }))} onPick={(v) => setFilters({ status: v === "Any" ? "all" : v })} />
                  <Choice
                    label="Library"
                    value={filters.ownership}
                    options={[
                      { key: "all", text: `All ${counts.all}` },
                      { key: "owned", text: `In library ${counts.owned}` },
                      { key: "missing", text: "Not owned" },
                    ]}
                    onPick={(v) => setFilters({ ownership: v })}
                  />
                  <fieldset className="dsc-choice">
                    <legend>Show only</legend>
                    <button aria-pressed={filters.followingOnly} title="Series you follow (bell)" onClick={() => setFilters({ followingOnly: !filters.followingOnly })}>
                      Following {followed.size}
                    </button>
                    <button aria-pressed={filters.favoritesOnly} title="Series you hearted" onClick={() => setFilters({ favoritesOnly: !filters.favoritesOnly })}>
                      Favorites {favorites.size}
                    </button>
                    <button aria-pressed={filters.verifiedOnly} title="Series whose volume ranges have been checked" onClick={() => setFilters({ verifiedOnly: !filters.verifiedOnly })}>
                      Verified
                    </button>
                  </fieldset>
                  {list.ranges.length > 0 && (
                    <Choice label="Added" value={filters.addedRange} options={[{ key: "all", text: "Any time" }, ...list.ranges.map((r) => ({ key: r.label, text: `${r.label} ${r.count}` }))]} onPick={(v) => setFilters({ addedRange: v })} />
                  )}
                  <Choice
                    label="18+ series"
                    value={mode}
                    options={[
                      { key: "show", text: "Show", title: "Show 18+ series and their covers as they are" },
                      { key: "blur", text: "Blur covers", title: "Blur the covers of series marked adult or tagged Hentai, Nudity and similar" },
                      { key: "hide", text: "Hide", title: "Leave 18+ series out of Discover" },
                    ]}
                    onPick={setMode}
                  />
                  <LabelsPanel catalog={catalog} rules={rules} setRules={setRules} shown={counts.shown} hidden={counts.hidden} />
                  <footer>
                    {chips > 0 && (
                      <button
                        onClick={() => {
                          setFilters({ addedRange: "all", status: "all", ownership: "all", followingOnly: false, favoritesOnly: false, verifiedOnly: false });
                          setRules({ ...rules, include: [] });
                        }}
                      >
                        Clear all
                      </button>
                    )}
                    <button onClick={() => setFiltersOpen(false)}>Show {list.results.length} series</button>
                  </footer>
                </div>
              )}
            </div>
            <label className="dsc-sort">
              <span className="sr-only">Sort</span>
              <select aria-label={`Sort: ${filters.reversed ? sortInfo.reversed : sortInfo.label}`} value={filters.sort} onChange={(e) => pickSort(e.target.value as SortKey)}>
                {SORTS.map((s) => (
                  <option key={s.key} value={s.key}>
                    Sort: {s.key === filters.sort && filters.reversed ? s.reversed : s.label}
                  </option>
                ))}
              </select>
            </label>
            <button
              aria-label="Reverse order"
              aria-pressed={filters.reversed}
              title={`Showing ${filters.reversed ? sortInfo.reversed : sortInfo.label} — click for ${filters.reversed ? sortInfo.label : sortInfo.reversed}`}
              onClick={() => setFilters({ reversed: !filters.reversed })}
            >
              ⇅
            </button>
            <button aria-label="Grid view" aria-pressed={view === "grid"} onClick={() => (setViewState("grid"), writeRaw(VIEW_KEY, "grid"))}>
              ▦
            </button>
            <button aria-label="List view" aria-pressed={view === "list"} onClick={() => (setViewState("list"), writeRaw(VIEW_KEY, "list"))}>
              ☰
            </button>
          </div>
          {seeAllFrom && (filters.sort === "added" || filters.sort === "updated") && (
            <div className="dsc-seeall">
              <button
                onClick={() => {
                  setFilters({ sort: seeAllFrom, reversed: false });
                  setSeeAllFrom(null);
                }}
              >
                Back
              </button>
              <h2>{filters.sort === "added" ? "Recently added" : "Recently updated"}</h2>
              <span className="dsc-sub">{filters.reversed ? "Oldest first" : "Newest first"}</span>
            </div>
          )}
          {defaultView && (added.length > 0 || updated.length > 0) && <h2 className="dsc-all">All series · {list.results.length}</h2>}
          {q && list.results.length > 0 && (
            <p className="dsc-count">
              {list.results.length} series for “{q}”
            </p>
          )}
          {list.results.length === 0 ? (
            <EmptyResults filters={filters} chips={chips} shell={shell} />
          ) : (
            <ResultsWindow items={rendered} sections={sections} view={view} scroller={screen} covered={TOOLBAR_H} card={card} onNearEnd={more} reveal={recent} />
          )}
          {farDown && !openSeries && (
            <button className="dsc-top" onClick={() => screen.current?.scrollTo({ top: 0, behavior: "smooth" })}>
              Back to top
            </button>
          )}
        </>
      )}
      {openSeries && (
        <Drawer
          series={openSeries}
          catalog={catalog}
          mode={mode}
          owned={isOwned(openSeries)}
          followed={followed.has(idOf(openSeries))}
          favorite={favorites.has(idOf(openSeries))}
          badges={badgesOf(openSeries)}
          items={items}
          onClose={closeDrawer}
          onOpen={open}
          onFavorite={() => toggleFavorite(idOf(openSeries))}
          onLabel={(l) => {
            setOpenId(null);
            setRules({ ...rules, include: [l], match: "all", genres: rules.genres.filter((x) => x.toLowerCase() !== l.toLowerCase()) });
          }}
        />
      )}
    </div>
  );
}

function EmptyResults({ filters, chips, shell }: { filters: Filters; chips: number; shell: ReturnType<typeof useShell> }) {
  const q = filters.query.trim();
  let title = "No series match these filters";
  let text = "Try a different genre, status, or search term.";
  if (filters.favoritesOnly) [title, text] = ["No favorites yet", "Open a series and tap the heart to add it to your favorites — it'll show up here."];
  else if (filters.followingOnly) [title, text] = ["Not following anything yet", "Open an ongoing series and tap the bell to follow it — it'll show up here."];
  else if (q && chips === 0) [title, text] = [`Nothing in the catalog for “${q}”`, "Check the spelling, or try its English or Japanese title."];
  return (
    <div className="dsc-empty">
      <h2>{title}</h2>
      <p>{text}</p>
      {q && (
        <>
          <button
            onClick={() => {
              presetRequests({ tab: "requests", type: "series", title: q });
              shell.navigate("requests");
            }}
          >
            Request “{q}”
          </button>
          <button
            onClick={() => {
              presetRequests({ tab: "contribute", newTitle: q });
              shell.navigate("requests");
            }}
          >
            Add it to the catalog yourself
          </button>
        </>
      )}
    </div>
  );
}

// "Open on": the catalog's own page, the series on each installed source,
// and "Suggest a fix".
function OpenOn({ series, sources, openOnSource }: { series: CatalogSeries; sources?: () => Promise<{ id: string; label: string }[]>; openOnSource?: (s: CatalogSeries, id: string) => Promise<boolean> }) {
  const shell = useShell();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<{ id: string; label: string }[]>([]);
  const [missing, setMissing] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(ref, open, () => setOpen(false));
  useEffect(() => {
    if (!open || !sources) return;
    let live = true;
    void sources().then((l) => live && setList(l));
    return () => {
      live = false;
    };
  }, [open, sources]);
  useEffect(() => {
    if (!missing) return;
    const t = setTimeout(() => setMissing(null), 2600);
    return () => clearTimeout(t);
  }, [missing]);
  return (
    <div className="dsc-openon" ref={ref}>
      <button aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        Open on
      </button>
      {open && (
        <div role="menu" className="dsc-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          {!series.contributed && (
            <button role="menuitem" onClick={() => void serviceOrigins().then((o) => openExternal(seriesPageUrl(o.web, series)))}>
              Varnel
            </button>
          )}
          {list.map((src) => (
            <button
              key={src.id}
              role="menuitem"
              onClick={() => void openOnSource?.(series, src.id).then((ok) => !ok && setMissing(src.id))}
            >
              {src.label}
              {missing === src.id && <span className="dsc-sub"> Not found</span>}
            </button>
          ))}
          <button
            role="menuitem"
            title="Correct the volumes, chapters, status, cover or other details"
            onClick={() => {
              setOpen(false);
              shell.navigate("requests");
              presetRequests({ tab: "contribute", fixId: idOf(series) });
            }}
          >
            Suggest a fix
          </button>
        </div>
      )}
    </div>
  );
}

interface DrawerProps {
  series: CatalogSeries;
  catalog: CatalogSeries[];
  mode: NsfwMode;
  owned: boolean;
  followed: boolean;
  favorite: boolean;
  badges: string[];
  items: readonly DiscoverJob[];
  onClose(): void;
  onOpen(s: CatalogSeries): void;
  onFavorite(): void;
  onLabel(label: string): void;
}

const GROUP = 25;

function Drawer({ series: s, catalog, mode, owned, followed, favorite, badges, items, onClose, onOpen, onFavorite, onLabel }: DrawerProps) {
  const shell = useShell();
  const ref = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState(false);
  const [tab, setTab] = useState<"volumes" | "chapters" | "related" | "sources">("volumes");
  // the plan editor: closed, open, or open at an announced volume
  const [editing, setEditing] = useState<false | { at?: number }>(false);
  const seam = discoverDownloads();
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [started, setStarted] = useState<"" | "starting" | "queued">("");
  const [openGroup, setOpenGroup] = useState(0);
  const id = idOf(s);
  useEffect(() => {
    setSelected(new Set());
    setStarted("");
    setTab("volumes");
    setOpenGroup(0);
    setViewer(null);
  }, [id]);
  useOutsidePress(ref, true, (target) => {
    if (!target.closest("[role=dialog], [role=alertdialog]")) onClose();
  });
  useEffect(() => {
    const h = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // the key's target too: a dialog closed by this same key has already left
      const other = "[role=dialog]:not(.dsc-drawer), [role=alertdialog]";
      const from = [e.target, document.activeElement].filter((x): x is Element => x instanceof Element);
      if (!from.some((el) => el.closest(other))) onClose();
    };
    window.addEventListener("keydown", h);
    return () => window.removeEventListener("keydown", h);
  }, [onClose]);

  const plan: PlanVolume[] = useMemo(() => s.volumePlan ?? [], [s.volumePlan]);
  const status = plan.length ? "" : catalogState().planStatus(s);
  const hasPlan = plan.length > 0;
  // the tiles' covers; the header falls back to the first of them
  const [thumbs, setThumbs] = useState<VolumeCoverMap | null>(null);
  useEffect(() => {
    setThumbs(null);
    if (hasPlan) return volumeCovers().request(s, true, setThumbs);
  }, [id, hasPlan]); // eslint-disable-line react-hooks/exhaustive-deps -- asked once per series
  const [viewer, setViewer] = useState<number | null>(null);
  // the Sources tab shows when the server answers and has sources
  const [sourceCount, setSourceCount] = useState(0);
  useEffect(() => {
    let live = true;
    void seam.sources?.(false).then((l) => live && setSourceCount(l.length));
    return () => {
      live = false;
    };
  }, [seam]);
  const related = useMemo(() => {
    const r = relatedSeries(catalog, s);
    const keep = (x: CatalogSeries) => mode !== "hide" || !isAdult(x);
    return { related: r.related.filter(keep), similar: r.similar.filter(keep) };
  }, [catalog, s, mode]);
  const relatedCount = related.related.length + related.similar.length;
  const extras = useMemo(() => planExtras(s), [s]);
  const suggested = useMemo(
    () => (extras.volumes.length && seam.suggestRanges ? seam.suggestRanges(plan, extras.volumes, extras.chapters.length ? extras.chapters[extras.chapters.length - 1] : null) : new Map<number, { start: number; end: number }>()),
    [extras, plan, seam],
  );
  const chapterCount = useMemo(() => chapterGroups(plan, extras.chapters).reduce((a, g) => a + g.chapters.length, 0), [plan, extras]);
  const [ownedCh, setOwnedCh] = useState<number[] | null>(null);
  // page counts come from the source, only while the new-chapter watch is on
  const [pages, setPages] = useState<Map<number, number> | null>(null);
  useEffect(() => {
    setPages(null);
    if (tab !== "chapters" || !seam.pageCounts || !watchOn()) return;
    let live = true;
    void seam.pageCounts(s).then((m) => live && setPages(m));
    return () => {
      live = false;
    };
  }, [tab, id]); // eslint-disable-line react-hooks/exhaustive-deps -- once per series and opening of the tab
  useEffect(() => {
    setOwnedCh(null);
    if (tab !== "chapters" || !seam.ownedChapters) return;
    let live = true;
    void seam.ownedChapters(s, items).then((c) => live && setOwnedCh(c), () => live && setOwnedCh([]));
    return () => {
      live = false;
    };
  }, [tab, id, items]); // eslint-disable-line react-hooks/exhaustive-deps -- asked again when the tab opens or the queue moves
  const size = Number(s.downloadSizeBytes) || plan.reduce((a, v) => a + (Number(v.sizeBytes) || 0), 0);

  const run = async (action: DownloadAction) => {
    const r = await seam.run(s, action, { items, askConfirm: shell.askConfirm });
    // the manual dialog takes the drawer's place
    if (r === "manual") onClose();
    return r;
  };
  const downloadAll = async () => {
    setStarted("starting");
    const r = await run({ key: `${id}:all`, plan: null });
    setStarted(r === "queued" ? "queued" : "");
  };
  const downloadVolumes = (vols: PlanVolume[]) => {
    const label = vols.length === 1 ? `Vol. ${pad2(vols[0].n)}` : `${vols.length} ${vols.length === 1 ? "volume" : "volumes"}`;
    void run({ key: `${id}:v:${vols.map((v) => v.n).join(",")}`, plan: vols, label }).then((r) => r && setSelected(new Set()));
  };
  const downloadChapters = (p: PlanVolume[] | null, label: string, every?: PlanVolume[]) =>
    void run({ key: `${id}:c:${p ? p.flatMap((v) => v.chapters).join(",") : "all"}`, plan: p, label, raw: true, every });

  const groups: PlanVolume[][] = plan.length > 30 ? Array.from({ length: Math.ceil(plan.length / GROUP) }, (_, i) => plan.slice(i * GROUP, (i + 1) * GROUP)) : [plan];
  type Tab = typeof tab;
  const tabs: [Tab, string][] = [
    ["volumes", `Volumes · ${plan.length}`],
    ["chapters", `Chapters · ${chapterCount}`],
    ...(relatedCount > 0 ? [["related", `More like this · ${relatedCount}`] as [Tab, string]] : []),
    ...(seam.SourcesPanel && sourceCount ? [["sources", `Sources · ${sourceCount}`] as [Tab, string]] : []),
  ];
  // arrow keys, Home and End move between the tabs
  const tabKeys = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const n = tabs.length;
    const at = tabs.findIndex(([k]) => k === tab);
    const next = e.key === "ArrowRight" ? (at + 1) % n : e.key === "ArrowLeft" ? (at - 1 + n) % n : e.key === "Home" ? 0 : e.key === "End" ? n - 1 : -1;
    if (next < 0) return;
    e.preventDefault();
    setTab(tabs[next][0]);
    e.currentTarget.querySelectorAll<HTMLElement>("[role=tab]")[next]?.focus();
  };
  const toggleVolume = (n: number) => {
    const next = new Set(selected);
    if (next.has(n)) next.delete(n);
    else next.add(n);
    setSelected(next);
  };
  const readVolume = (v: PlanVolume) => shell.openSeriesInReader(s.title ?? "", { volN: v.n }) || shell.push("This series isn't in your library yet — try rescanning.", "info");
  const tile = (v: PlanVolume) => {
    const st = volumeJobState(s, items, v.n);
    const first = v.chapters[0];
    const last = v.chapters[v.chapters.length - 1];
    const cover = thumbs?.get(v.n);
    return (
      <div key={v.n} className="dsc-vol" data-vol={v.n}>
        <button className="dsc-vol-cover" aria-label={`Show volume ${v.n}`} onClick={() => setViewer(plan.indexOf(v))}>
          {cover && <img src={cover} alt="" loading="lazy" data-adult={isAdult(s) ? "1" : undefined} />}
          <span>VOL. {pad2(v.n)}</span>
        </button>
        <div className="dsc-card-meta">{v.chapters.length ? `Ch. ${first}-${last}` : ""}</div>
        <input
          type="checkbox"
          aria-label={`Select volume ${v.n}`}
          checked={selected.has(v.n)}
          onChange={() => toggleVolume(v.n)}
        />
        {st === "active" || st === "queued" ? (
          <span className="dsc-spin" role="status" aria-label={st === "active" ? "Downloading…" : "Queued"} />
        ) : owned ? (
          <button aria-label="Read this volume" onClick={() => readVolume(v)}>
            ▶
          </button>
        ) : (
          <button aria-label="Download just this volume" onClick={() => downloadVolumes([v])}>
            ↓
          </button>
        )}
      </div>
    );
  };

  return (
    <div className="dsc-drawer house-controls" role="dialog" aria-label={s.title} ref={ref}>
      <button className="dsc-close" aria-label="Close" onClick={onClose}>
        ×
      </button>
      <header className="dsc-drawer-head">
        <Cover series={s} className="dsc-drawer-cover" fallback={hasPlan ? (thumbs ? firstVolumeCover(thumbs) : null) : undefined} />
        <div className="dsc-drawer-info">
          <h2>{s.title}</h2>
          <div className="dsc-card-meta">
            by {s.author || "Unknown author"}
            {s.contributed && s.contributor ? ` · added by ${s.contributor}` : ""}
          </div>
          <div className="dsc-card-meta">
            {Number(s.score) > 0 && <span title={`Rated ${scoreText(Number(s.score))}/10 on AniList`}>★ {scoreText(Number(s.score))} </span>}
            {Number(s.popularity) > 0 && <span title={`${countText(Number(s.popularity))} AniList users have it on their list`}>♥ {countText(Number(s.popularity))} </span>}
            <span>{countsText(s)} </span>
            {s.status && <span className="dsc-status">{s.status}</span>}
            {owned && <span className="dsc-pill">In library</span>}
            {s.unverified ? (
              <span className="dsc-pill" title="Volume ranges come from community data and have not been checked yet. They may contain mistakes.">
                Unverified
              </span>
            ) : (
              <span className="dsc-pill" title="Volume ranges have been checked.">
                Verified
              </span>
            )}
          </div>
          <OpenOn series={s} sources={seam.sources} openOnSource={seam.openOnSource} />
          <p className={more ? "dsc-desc" : "dsc-desc dsc-clamp"}>{s.description}</p>
          {((s.description?.length ?? 0) > 180 || s.altTitles?.length || s.tags?.length) && <button onClick={() => setMore(!more)}>{more ? "Show less" : "Show more"}</button>}
          {more && s.altTitles?.length ? (
            <p className="dsc-sub">
              Also known as {s.altTitles.slice(0, 8).join(" · ")}
            </p>
          ) : null}
          <div className="dsc-chips">
            {labelsOf(s)
              .filter((_, i) => more || i < (s.genres?.length ?? 1))
              .map((l) => (
                <button key={l} className="dsc-chip" aria-label={`Show only ${l}`} onClick={() => onLabel(l)}>
                  {l}
                  {isAdultLabel(l) && <span title="Counts as 18+"> 18+</span>}
                </button>
              ))}
          </div>
          <div className="dsc-actions">
            {owned ? (
              <button onClick={() => shell.openSeriesInReader(s.title ?? "") || shell.navigate("library")}>Open in library</button>
            ) : started === "queued" ? (
              <button onClick={() => shell.navigate("downloads")}>Downloading — see Downloads</button>
            ) : (
              <button className="btn primary" disabled={started === "starting"} onClick={() => void downloadAll()}>
                {started === "starting" ? "Starting download…" : `Download and Organize${size ? ` · ${sizeText(size)}` : ""}`}
              </button>
            )}
            <CollectionControls series={s} />
            <button aria-label={favorite ? "Remove from favorites" : "Add to favorites"} aria-pressed={favorite} onClick={onFavorite}>
              {favorite ? "♥" : "♡"}
            </button>
            {s.status === "Ongoing" && !owned && (
              <button
                aria-pressed={followed}
                aria-label={followed ? (watchOn() ? "Following — click to stop" : "Following — turn on Manga Trelo in Plugins to get alerts") : "Follow for new-chapter alerts"}
                onClick={() => toggleFollow(id, shell.push)}
              >
                {followed ? <Bell className="glyph" aria-hidden="true" /> : <BellOff className="glyph" aria-hidden="true" />}
              </button>
            )}
            {s.status === "Ongoing" && owned && (
              <span className="dsc-pill" title="Following automatically" aria-label="Following automatically, because it's in your library">
                <Bell className="glyph" aria-hidden="true" /> It's in your library, so it's followed for new chapters without pressing Follow.
              </span>
            )}
          </div>
        </div>
      </header>
      {badges.length > 0 && (
        <p className="dsc-notice">
          {badges.length === 2 ? "New chapters and a new volume organization were added recently." : badges[0] === "New ch." ? "New chapters are available to download." : "A new volume organization was added recently."}
        </p>
      )}
      {!plan.length && status ? (
        <p role="status">
          {status === "loading" ? "Loading the volumes…" : status === "limit" ? catalogState().planLimitMessage() : "Couldn't load the volumes. Check your connection and open the series again."}
        </p>
      ) : null}
      {plan.length > 0 && (
        <>
          <div role="tablist" className="dsc-tabs" onKeyDown={tabKeys}>
            {tabs.map(([key, label]) => (
              <button key={key} role="tab" aria-selected={tab === key} tabIndex={tab === key ? 0 : -1} onClick={() => setTab(key)}>
                {label}
              </button>
            ))}
          </div>
          {tab === "sources" && seam.SourcesPanel && (
            <div role="tabpanel">
              <seam.SourcesPanel series={s} onPlugins={() => shell.navigate("plugins")} />
            </div>
          )}
          {tab === "volumes" && (
            <div role="tabpanel">
              {seam.PlanEditor &&
                (s.unverified ? (
                  <div className="dsc-notice">
                    <strong>These volume ranges haven't been checked yet</strong>
                    <p>Spot a chapter in the wrong volume? Suggest the right order and help verify this series.</p>
                    <button onClick={() => setEditing({})}>Edit volume plan</button>
                  </div>
                ) : (
                  <button className="dsc-link" onClick={() => setEditing({})}>
                    Edit volume plan
                  </button>
                ))}
              {groups.length === 1 ? (
                <div className="dsc-vols">{plan.map(tile)}</div>
              ) : (
                groups.map((g, i) => (
                  <details key={i} open={i === openGroup} onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && setOpenGroup(i)}>
                    <summary>
                      VOLS. {pad2(g[0].n)} - {pad2(g[g.length - 1].n)} <span className="dsc-sub">{g.length} {plural(g.length, "volume")}</span>
                    </summary>
                    <div className="dsc-vols">{g.map(tile)}</div>
                  </details>
                ))
              )}
              {selected.size > 0 && (
                <div className="dsc-selbar">
                  {selected.size} {selected.size === 1 ? "volume" : "volumes"} selected
                  <button onClick={() => setSelected(new Set())}>Clear</button>
                  <button onClick={() => downloadVolumes(plan.filter((v) => selected.has(v.n)))}>Download {selected.size}</button>
                </div>
              )}
              {extras.volumes.length > 0 && (
                <section className="dsc-extras" aria-label="New volumes with no ranges">
                  <h3>New volumes with no ranges</h3>
                  <p className="dsc-sub">{suggested.size ? "Suggested ranges follow the earlier volumes. Check one and add it; it's reviewed like any fix." : "Know which chapters one holds? Add its range and it's reviewed like any fix."}</p>
                  <div className="dsc-extra-list">
                    {extras.volumes.map((p) => {
                      const r = suggested.get(p.n);
                      return (
                        <div key={p.n} className={p.cover ? "dsc-vol dsc-extra-tile" : "dsc-extra-row"}>
                          {p.cover && <img className="dsc-cover" src={p.cover} alt="" loading="lazy" data-adult={isAdult(s) ? "1" : undefined} />}
                          <span>VOL. {pad2(p.n)}</span>
                          {r ? (
                            <span className="dsc-sub" title="Suggested from the earlier volumes' ranges, not checked yet">
                              ~Ch. {r.start}-{r.end}
                            </span>
                          ) : (
                            <span className="dsc-sub">No range yet</span>
                          )}
                          {seam.PlanEditor && (
                            <button aria-label={`Add Vol. ${pad2(p.n)}`} onClick={() => setEditing({ at: p.n })}>
                              Add
                            </button>
                          )}
                        </div>
                      );
                    })}
                  </div>
                </section>
              )}
              {extras.chapters.length > 0 && (
                <section className="dsc-extras" aria-label="New chapters">
                  <h3>New chapters</h3>
                  <p className="dsc-sub">Out already, not in a volume yet.</p>
                  <p>
                    {extras.chapters.length} new {extras.chapters.length === 1 ? "chapter" : "chapters"}
                    {` · Ch. ${extras.chapters[0]}${extras.chapters.length > 1 ? `–${extras.chapters[extras.chapters.length - 1]}` : ""}`}
                    <button onClick={() => setTab("chapters")}>See chapters</button>
                  </p>
                </section>
              )}
            </div>
          )}
          {tab === "chapters" && (
            <div role="tabpanel">
              <ChaptersTab series={s} plan={plan} beyond={extras.chapters} items={items} owned={ownedCh} pages={pages} onDownload={downloadChapters} />
            </div>
          )}
          {tab === "related" && (
            <div role="tabpanel">
              {(["related", "similar"] as const).map((k) =>
                related[k].length ? (
                  <section key={k}>
                    {related.related.length > 0 && related.similar.length > 0 && <h3>{k === "related" ? "Related" : "Similar"}</h3>}
                    <div className="dsc-strip">
                      {related[k].map((x) => (
                        <div key={idOf(x)} className="dsc-strip-card" role="button" tabIndex={0} aria-label={x.title} onClick={() => onOpen(x)} onKeyDown={onKeyOpen(() => onOpen(x))}>
                          <Cover series={x} />
                          <div className="dsc-card-title">{x.title}</div>
                        </div>
                      ))}
                    </div>
                  </section>
                ) : null,
              )}
            </div>
          )}
        </>
      )}
      <p className="dsc-sub">{freshness(s, catalogState().updates(), Date.now()).note}</p>
      {editing && seam.PlanEditor && <seam.PlanEditor series={s} focusVolume={editing.at} onClose={() => setEditing(false)} />}
      {viewer !== null && hasPlan && (
        <VolumeViewer
          series={s}
          plan={plan}
          start={viewer}
          thumbs={thumbs}
          owned={owned}
          selected={selected}
          stateOf={(n) => volumeJobState(s, items, n)}
          onToggle={toggleVolume}
          onRead={readVolume}
          onDownload={(vols) => {
            setViewer(null);
            downloadVolumes(vols);
          }}
          onClose={() => setViewer(null)}
        />
      )}
    </div>
  );
}
