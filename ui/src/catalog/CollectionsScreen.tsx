// Collections: the five reading lists and the user's own collections of
// catalog series, each opened as a sortable, searchable list.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { BookOpen } from "lucide-react";
import { useCovers } from "../components/libraryCovers";
import { PageHeader } from "../components/PageHeader";
import { useOutsidePress } from "../components/outsidePress";
import { useShell, type ScreenProps } from "../model/context";
import { libraryList, useLibraryList } from "../model/library";
import { readRaw, writeRaw } from "../model/settings";
import {
  ageText,
  cardCovers,
  COLLECTION_SORTS,
  compareNames,
  ownCovers,
  sortCollections,
  STATUSES,
  updatedTime,
  type CollectionSort,
  type UserCollection,
} from "./collections";
import { countsText } from "./discover";
import { focusDiscover } from "./discoverFocus";
import { collectionsModel, useCatalog, useCollections } from "./state";
import { normalizeTitle } from "./titles";
import { idOf, type CatalogSeries } from "./types";
import "./collections.css";

const SORT_KEY = "varnel.collections.sort";
const SERIES_SORT_KEY = "varnel.collections.seriesSort";
const SERIES_SORTS = [
  { key: "added", label: "Date added" },
  { key: "title", label: "Title A–Z" },
  { key: "volumes", label: "Most volumes" },
  { key: "chapters", label: "Most chapters" },
  { key: "ongoing", label: "Ongoing first" },
] as const;
type SeriesSort = (typeof SERIES_SORTS)[number]["key"];

function stored<T extends string>(key: string, options: readonly { key: T }[], fallback: T): T {
  const v = readRaw(key) as T | null;
  return options.some((o) => o.key === v) ? (v as T) : fallback;
}

type Open = { kind: "status"; key: string } | { kind: "collection"; id: string } | null;

// Opens a catalog series: in the library when it is there, else in Discover.
export const collectionsHooks = {
  openSeries(series: CatalogSeries, shell: ReturnType<typeof useShell>): void {
    const key = normalizeTitle(series.title ?? "");
    const own = libraryList.entries().find((e) => normalizeTitle(e.title) === key);
    if (own) shell.openSeries(own);
    else {
      focusDiscover(series.title ?? "");
      shell.navigate("discover");
    }
  },
};

// Title key → the library's own cover of a series.
const OwnCovers = createContext<ReadonlyMap<string, string>>(new Map());
const noSkip = () => false;

function Cover({ series }: { series: CatalogSeries }) {
  const own = useContext(OwnCovers);
  const [failed, setFailed] = useState(0);
  const src = cardCovers(series, own, normalizeTitle)[failed];
  if (src) return <img key={src} className="coll-cover" src={src} alt="" loading="lazy" onError={() => setFailed((n) => n + 1)} />;
  return <div className="coll-cover coll-letter">{(series.title ?? "?").trim().charAt(0).toUpperCase() || "?"}</div>;
}

function Mosaic({ series }: { series: CatalogSeries[] }) {
  const four = series.slice(0, 4);
  if (!four.length)
    return (
      <div className="coll-mosaic coll-mosaic-empty" aria-hidden="true">
        <BookOpen />
      </div>
    );
  const layout = four.length === 1 ? "one" : four.length === 2 ? "two" : "grid";
  return (
    <div className={`coll-mosaic coll-mosaic-${layout}`} aria-hidden="true">
      {four.map((s) => (
        <Cover key={idOf(s)} series={s} />
      ))}
      {layout === "grid" && four.length === 3 && <div className="coll-cover coll-hatched" />}
    </div>
  );
}

function NameInput({ label, placeholder, initial, onDone }: { label: string; placeholder?: string; initial: string; onDone(v: string | null): void }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const finish = (v: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(v);
  };
  return (
    <input
      autoFocus
      aria-label={label}
      placeholder={placeholder}
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(value);
        if (e.key === "Escape") finish(null);
      }}
    />
  );
}

function OptionsMenu({ c, onRename }: { c: UserCollection; onRename(): void }) {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useOutsidePress(ref, open, () => setOpen(false));
  const close = (focus: boolean) => {
    setOpen(false);
    setAsking(false);
    if (focus) button.current?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") close(true);
    else if (e.key === "Tab") close(false);
    else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const items = [...(ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]") ?? [])];
      const at = items.indexOf(document.activeElement as HTMLButtonElement);
      const next = (at + (e.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
      items[next]?.focus();
      e.preventDefault();
    }
  };
  return (
    <div className="coll-options" ref={ref} onKeyDown={onKey}>
      <button ref={button} className="icon-btn" title="Options" aria-label={`Options for ${c.name}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        ⋯
      </button>
      {open && (
        <div className="coll-menu" role="menu">
          {asking ? (
            <>
              <p>Delete “{c.name}”? The series stay in your library.</p>
              <button role="menuitem" className="danger" onClick={() => (collectionsModel().deleteCollection(c.id), close(false))}>
                Delete collection
              </button>
              <button role="menuitem" onClick={() => close(true)}>
                Cancel
              </button>
            </>
          ) : (
            <>
              <button role="menuitem" autoFocus onClick={() => (close(false), onRename())}>
                Rename
              </button>
              <button role="menuitem" onClick={() => setAsking(true)}>
                Delete
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function CollectionTile({ c, byId, onOpen }: { c: UserCollection; byId: Map<string, CatalogSeries>; onOpen(): void }) {
  const [renaming, setRenaming] = useState(false);
  const members = c.ids.map((id) => byId.get(String(id))).filter((s): s is CatalogSeries => !!s);
  const at = updatedTime(c);
  return (
    <div className="coll-tile">
      <button className="coll-tile-art" onClick={onOpen} tabIndex={-1} aria-hidden="true">
        <Mosaic series={members} />
      </button>
      <div className="coll-tile-text">
        {renaming ? (
          <NameInput
            label={`Rename ${c.name}`}
            initial={c.name}
            onDone={(v) => {
              setRenaming(false);
              if (v !== null && v.trim() && v.trim() !== c.name) collectionsModel().renameCollection(c.id, v);
            }}
          />
        ) : (
          <button className="coll-name" onClick={onOpen}>
            {c.name}
          </button>
        )}
        <span className="coll-meta">
          {c.ids.length} series
          {at > 0 && <span title={new Date(at).toLocaleString()}> · updated {ageText(Date.now() - at)}</span>}
        </span>
      </div>
      <OptionsMenu c={c} onRename={() => setRenaming(true)} />
    </div>
  );
}

function NewCollectionTile() {
  const [typing, setTyping] = useState(false);
  return (
    <div className="coll-tile coll-new">
      {typing ? (
        <NameInput
          label="New collection name"
          placeholder="Collection name…"
          initial=""
          onDone={(v) => {
            setTyping(false);
            if (v && v.trim()) collectionsModel().createCollection(v);
          }}
        />
      ) : (
        <button onClick={() => setTyping(true)}>New collection</button>
      )}
    </div>
  );
}

function sortSeries(list: CatalogSeries[], sort: SeriesSort): CatalogSeries[] {
  const byTitle = (a: CatalogSeries, b: CatalogSeries) => compareNames(a.title ?? "", b.title ?? "");
  const keyed = list.map((s, i) => ({ s, i }));
  const cmp: Record<SeriesSort, (a: CatalogSeries, b: CatalogSeries) => number> = {
    added: () => 0,
    title: byTitle,
    volumes: (a, b) => (b.vols ?? 0) - (a.vols ?? 0) || byTitle(a, b),
    chapters: (a, b) => (b.chaps ?? 0) - (a.chaps ?? 0) || byTitle(a, b),
    ongoing: (a, b) => Number(b.status === "Ongoing") - Number(a.status === "Ongoing") || byTitle(a, b),
  };
  return keyed.sort((a, b) => cmp[sort](a.s, b.s) || a.i - b.i).map((x) => x.s);
}

function matches(s: CatalogSeries, q: string): boolean {
  const needle = q.toLowerCase();
  return [s.title, s.titleRomaji, s.author, ...(s.altTitles ?? [])].some((t) => typeof t === "string" && t.toLowerCase().includes(needle));
}

function OpenList({ open, byId, catalog, onBack }: { open: NonNullable<Open>; byId: Map<string, CatalogSeries>; catalog: CatalogSeries[]; onBack(): void }) {
  const shell = useShell();
  const data = useCollections();
  const [sort, setSort] = useState<SeriesSort>(() => stored(SERIES_SORT_KEY, SERIES_SORTS, "added"));
  const [query, setQuery] = useState("");
  const collection = open.kind === "collection" ? data.collections.find((c) => c.id === open.id) : undefined;
  useEffect(() => {
    if (open.kind === "collection" && !collection) onBack();
  }, [open, collection, onBack]);
  const label = open.kind === "status" ? (STATUSES.find((s) => s.key === open.key)?.label ?? "") : (collection?.name ?? "");
  const all =
    open.kind === "status"
      ? catalog.filter((s) => data.status[idOf(s)] === open.key)
      : (collection?.ids ?? []).map((id) => byId.get(String(id))).filter((s): s is CatalogSeries => !!s);
  const count = open.kind === "status" ? all.length : (collection?.ids.length ?? 0);
  const effective: SeriesSort = open.kind === "status" && sort === "added" ? "title" : sort;
  const q = query.trim();
  const shown = useMemo(() => sortSeries(all, effective).filter((s) => !q || matches(s, q)), [all, effective, q]);
  const remove = (s: CatalogSeries) =>
    open.kind === "status" ? collectionsModel().setStatus(idOf(s), null) : collectionsModel().toggleInCollection(open.id, idOf(s));
  return (
    <div className="coll-open">
      <div className="coll-open-head">
        <button className="btn" onClick={onBack}>
          Back
        </button>
        <h2>{label}</h2>
        <span className="coll-count">{count}</span>
        {all.length > 0 && (
          <>
            <select
              aria-label="Sort series"
              value={effective}
              onChange={(e) => {
                setSort(e.target.value as SeriesSort);
                writeRaw(SERIES_SORT_KEY, e.target.value);
              }}
            >
              {SERIES_SORTS.filter((o) => open.kind === "collection" || o.key !== "added").map((o) => (
                <option key={o.key} value={o.key}>
                  {o.label}
                </option>
              ))}
            </select>
            <span className="coll-search">
              <input
                placeholder="Search this list"
                aria-label="Search this list"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
                onKeyDown={(e) => e.key === "Escape" && setQuery("")}
              />
              {query && (
                <button className="icon-btn" aria-label="Clear search" title="Clear search" onClick={() => setQuery("")}>
                  ×
                </button>
              )}
            </span>
          </>
        )}
      </div>
      {!all.length ? (
        <p className="coll-empty">{open.kind === "status" ? "Empty — set a series' status from Discover." : "Empty — add series from Discover."}</p>
      ) : !shown.length ? (
        <p className="coll-empty">No series match “{q}”.</p>
      ) : (
        <div className="coll-cards">
          {shown.map((s) => (
            <div className="coll-card" key={idOf(s)}>
              <button className="coll-card-open" onClick={() => collectionsHooks.openSeries(s, shell)}>
                <Cover series={s} />
                <span className="coll-card-title">{s.title}</span>
                <span className="coll-meta">{countsText(s)}</span>
              </button>
              <button className="icon-btn coll-remove" title="Remove from this list" aria-label={`Remove ${s.title} from this list`} onClick={() => remove(s)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export default function CollectionsScreen(_props: ScreenProps) {
  const library = useLibraryList();
  const thumbs = useCovers(library, noSkip);
  // Built every render: the thumbnail map is filled in place as thumbnails arrive.
  const own = ownCovers(library, thumbs, normalizeTitle);
  return (
    <OwnCovers.Provider value={own}>
      <CollectionsBody />
    </OwnCovers.Provider>
  );
}

function CollectionsBody() {
  const catalog = useCatalog();
  const data = useCollections();
  const [open, setOpen] = useState<Open>(null);
  const [sort, setSort] = useState<CollectionSort>(() => stored(SORT_KEY, COLLECTION_SORTS, "updated"));
  const byId = useMemo(() => new Map(catalog.map((s) => [idOf(s), s])), [catalog]);
  const lists = useMemo(() => STATUSES.map((st) => ({ ...st, series: catalog.filter((s) => data.status[idOf(s)] === st.key) })), [catalog, data.status]);
  const sorted = useMemo(() => sortCollections(data.collections, sort), [data.collections, sort]);
  const back = useMemo(() => () => setOpen(null), []);

  if (open) return <div className="screen collections-screen house-controls"><OpenList open={open} byId={byId} catalog={catalog} onBack={back} /></div>;
  const anyListed = lists.some((l) => l.series.length);
  return (
    <div className="screen collections-screen house-controls">
      <PageHeader title="Collections" subtitle="Your reading lists and the collections you make from your series." />
      <section>
        <h2>Reading lists</h2>
        {!anyListed ? (
          <div className="coll-empty-box">
            <strong>No series in your reading lists yet</strong>
            <p>Set a status on any series from its page or from Discover and it shows up here.</p>
            <div className="coll-chips">
              {STATUSES.map((s) => (
                <span key={s.key} className="chip">
                  {s.label}
                </span>
              ))}
            </div>
          </div>
        ) : (
          <div className="coll-grid">
            {lists.map((l) => (
              <button key={l.key} className="coll-tile coll-list-tile" onClick={() => setOpen({ kind: "status", key: l.key })}>
                <Mosaic series={l.series} />
                <span className="coll-name">{l.label}</span>
                <span className="coll-meta">{l.series.length}</span>
              </button>
            ))}
          </div>
        )}
      </section>
      <section>
        <div className="coll-section-head">
          <h2>
            My collections <span className="coll-count">{data.collections.length}</span>
          </h2>
          {data.collections.length > 1 && (
            <select
              aria-label="Sort collections"
              value={sort}
              onChange={(e) => {
                setSort(e.target.value as CollectionSort);
                writeRaw(SORT_KEY, e.target.value);
              }}
            >
              {COLLECTION_SORTS.map((o) => (
                <option key={o.key} value={o.key}>
                  {o.label}
                </option>
              ))}
            </select>
          )}
        </div>
        <div className="coll-grid">
          {sorted.map((c) => (
            <CollectionTile key={c.id} c={c} byId={byId} onOpen={() => setOpen({ kind: "collection", id: c.id })} />
          ))}
          <NewCollectionTile />
        </div>
      </section>
    </div>
  );
}
