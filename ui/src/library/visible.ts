// What the library screen shows: folding, filters, search, sort, labels and
// recent searches.
import { countsText } from "../catalog";

export type ReadingFilter = "all" | "progress" | "unread" | "completed" | "excluded";
export type SortKey = "title" | "progress" | "chapters";

export interface ViewQuery {
  selectedRoot: string | null;
  excluded: Set<string>;
  reading: ReadingFilter;
  status: string;
  genre: string;
  search: string;
  sort: SortKey;
  reverse: boolean;
}

export function foldKey(e: Pick<SeriesRecord, "title" | "id">): string {
  const k = e.title
    .toLowerCase()
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]/g, "");
  return k || e.id;
}

// One card per normalized title: the copy with the most chapters (first on a tie).
export function foldDuplicates(list: SeriesRecord[]): SeriesRecord[] {
  const best = new Map<string, SeriesRecord>();
  for (const e of list) {
    const k = foldKey(e);
    const have = best.get(k);
    if (!have || e.chapters > have.chapters) best.set(k, e);
  }
  const keep = new Set(best.values());
  return list.filter((e) => keep.has(e));
}

export function baseList(list: SeriesRecord[], selectedRoot: string | null): SeriesRecord[] {
  return selectedRoot ? list.filter((e) => e.rootPath === selectedRoot) : foldDuplicates(list);
}

export function genresOf(e: SeriesRecord): string[] {
  const g = e.genres;
  return Array.isArray(g) && g.length ? (g as string[]) : [e.genre];
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export function sortEntries(list: SeriesRecord[], sort: SortKey, reverse: boolean): SeriesRecord[] {
  const byTitle = (a: SeriesRecord, b: SeriesRecord) => collator.compare(a.title, b.title);
  const out = [...list];
  if (sort === "progress") out.sort((a, b) => b.read - a.read || byTitle(a, b));
  else if (sort === "chapters") out.sort((a, b) => b.chapters - a.chapters || byTitle(a, b));
  else out.sort(byTitle);
  if (!reverse) return out;
  if (sort !== "chapters") return out.reverse();
  const withCh = out.filter((e) => e.chapters > 0).reverse();
  return [...withCh, ...out.filter((e) => !(e.chapters > 0))];
}

export function matchesSearch(e: SeriesRecord, q: string): boolean {
  const needle = q.trim().toLowerCase();
  if (!needle) return true;
  const alt = Array.isArray(e.altTitles) ? (e.altTitles as string[]) : [];
  return [e.title, e.author, e.genre, ...alt].some((t) => typeof t === "string" && t.toLowerCase().includes(needle));
}

export function readingOk(e: SeriesRecord, f: ReadingFilter): boolean {
  if (f === "progress") return e.read > 0 && e.read < e.chapters;
  if (f === "unread") return e.read === 0;
  if (f === "completed") return e.read >= e.chapters;
  return true;
}

export function visibleList(list: SeriesRecord[], q: ViewQuery): SeriesRecord[] {
  const base = baseList(list, q.selectedRoot);
  const pool = q.reading === "excluded" ? base.filter((e) => q.excluded.has(e.path)) : base.filter((e) => !q.excluded.has(e.path));
  const kept = pool.filter(
    (e) =>
      readingOk(e, q.reading) &&
      (q.status === "all" || e.status === q.status) &&
      (q.genre === "all" || genresOf(e).includes(q.genre)) &&
      matchesSearch(e, q.search),
  );
  return sortEntries(kept, q.sort, q.reverse);
}

export interface Chip {
  value: string;
  label: string;
  count: number;
}

export function chipCounts(list: SeriesRecord[], selectedRoot: string | null, excluded: Set<string>) {
  const base = baseList(list, selectedRoot);
  const kept = base.filter((e) => !excluded.has(e.path));
  const nExcluded = base.length - kept.length;
  const reading: Chip[] = [
    { value: "all", label: "All", count: kept.length },
    { value: "progress", label: "Reading", count: kept.filter((e) => readingOk(e, "progress")).length },
    { value: "unread", label: "Unread", count: kept.filter((e) => readingOk(e, "unread")).length },
    { value: "completed", label: "Finished", count: kept.filter((e) => readingOk(e, "completed")).length },
  ];
  if (nExcluded > 0) reading.push({ value: "excluded", label: "Excluded", count: nExcluded });
  const tally = (values: string[]) => {
    const m = new Map<string, number>();
    for (const v of values) m.set(v, (m.get(v) ?? 0) + 1);
    return m;
  };
  const st = tally(kept.map((e) => e.status));
  const statuses = [...st].sort((a, b) => b[1] - a[1]).map(([value, count]) => ({ value, label: value, count }));
  const gt = tally(kept.flatMap(genresOf));
  const genres = [...gt].sort((a, b) => collator.compare(a[0], b[0])).map(([value, count]) => ({ value, label: value, count }));
  return { reading, statuses: statuses.length >= 2 ? statuses : [], genres: genres.length >= 2 ? genres : [] };
}

export function cardLabels(e: SeriesRecord) {
  const readShown = e.chapters > 0 ? Math.min(e.read, e.chapters) : 0;
  return {
    // no volume count where there is none ("0 vols"), as the catalog's screens read
    vols: e.volumesEstimated ? "" : countsText({ vols: e.vols }),
    chapters: e.chaptersPending ? "ch pending" : e.volumeArchives ? "" : `${e.chapters} ch`,
    readShown,
    width: `${e.chapters > 0 ? Math.round((readShown / e.chapters) * 100) : 0}%`,
    progress: `${readShown}/${e.chapters}`,
    cont: e.read >= e.chapters ? "Re-read · Ch.1" : `Continue · Ch.${e.read + 1}`,
    genre: (e.genre || "Local").toUpperCase(),
  };
}

// Newest first, at most 8; a query shorter than 2 characters is not kept.
export function addRecentSearch(list: string[], query: string): string[] {
  const q = query.trim();
  if (q.length < 2) return list;
  return [q, ...list.filter((x) => x.toLowerCase() !== q.toLowerCase())].slice(0, 8);
}

export function continueReading(list: SeriesRecord[], excluded: Set<string>): SeriesRecord[] {
  return list
    .filter((e) => !excluded.has(e.path) && e.read > 0 && e.read < e.chapters)
    .sort((a, b) => b.read - a.read)
    .slice(0, 8);
}

export function seriesNoun(n: number): string {
  return n === 1 ? "this series" : `${n} series`;
}

// Ordering of discovery slides: a 32-bit hash of the id from a per-start seed.
export function slideHash(id: string, seed: number): number {
  let h = seed >>> 0;
  for (let i = 0; i < id.length; i++) h = Math.imul((h ^ id.charCodeAt(i)) >>> 0, 2654435761) >>> 0;
  return h;
}

// Up to 10 slides: the continue entries, then covered entries from the best
// scored, in hash order.
export function spotlightSlides(list: SeriesRecord[], cont: SeriesRecord[], excluded: Set<string>, seed: number): SeriesRecord[] {
  const missing = Math.max(0, 10 - cont.length);
  const taken = new Set(cont.map((e) => e.path));
  const pool = list
    .filter((e) => !taken.has(e.path) && !excluded.has(e.path) && e.coverImage)
    .sort((a, b) => Number(b.score ?? 0) - Number(a.score ?? 0))
    .slice(0, Math.max(3 * missing, 12))
    .sort((a, b) => slideHash(a.id, seed) - slideHash(b.id, seed))
    .slice(0, missing);
  return [...cont.slice(0, 10), ...pool];
}import type { SeriesRecord } from "../model/series";

