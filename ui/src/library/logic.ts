// The library pane's own state: its search, filters, order and selection,
// kept while another view shows. A pure reducer, with what the pane derives
// from it (the active filter chips, which empty state shows).
import type { Chip, ReadingFilter } from "./visible";

export interface LibraryPane {
  search: string;
  reading: ReadingFilter;
  status: string; // "all" or one status
  genre: string; // "all" or one genre
  reverse: boolean;
  selected: ReadonlySet<string>; // series paths
}

export type PaneAction =
  | { type: "search"; search: string }
  | { type: "reading"; reading: ReadingFilter }
  | { type: "status"; status: string }
  | { type: "genre"; genre: string }
  | { type: "clearFilters" }
  | { type: "sorted" } // another sort starts in its own order
  | { type: "reverse" }
  | { type: "toggleSelected"; path: string }
  | { type: "select"; paths: readonly string[] }
  | { type: "clearSelection" }
  | { type: "excludedCount"; count: number }; // none left: the excluded view closes

const none: ReadonlySet<string> = new Set();

export function initialPane(): LibraryPane {
  return { search: "", reading: "all", status: "all", genre: "all", reverse: false, selected: none };
}

export function paneReducer(p: LibraryPane, a: PaneAction): LibraryPane {
  switch (a.type) {
    case "search":
      return { ...p, search: a.search };
    case "reading":
      return { ...p, reading: a.reading };
    case "status":
      return { ...p, status: a.status };
    case "genre":
      return { ...p, genre: a.genre };
    case "clearFilters":
      return { ...p, reading: "all", status: "all", genre: "all" };
    case "sorted":
      return p.reverse ? { ...p, reverse: false } : p;
    case "reverse":
      return { ...p, reverse: !p.reverse };
    case "toggleSelected": {
      const next = new Set(p.selected);
      if (next.has(a.path)) next.delete(a.path);
      else next.add(a.path);
      return { ...p, selected: next };
    }
    case "select":
      return { ...p, selected: new Set(a.paths) };
    case "clearSelection":
      return p.selected.size ? { ...p, selected: none } : p;
    case "excludedCount":
      return p.reading === "excluded" && a.count === 0 ? { ...p, reading: "all" } : p;
  }
}

export function isFiltered(p: LibraryPane): boolean {
  return p.search.trim() !== "" || p.reading !== "all" || p.status !== "all" || p.genre !== "all";
}

// The chips of the filters in use, each with the action that clears it.
export function activeFilters(p: LibraryPane, readingChips: readonly Chip[]): { label: string; clear: PaneAction }[] {
  const out: { label: string; clear: PaneAction }[] = [];
  if (p.reading !== "all") out.push({ label: readingChips.find((c) => c.value === p.reading)?.label ?? p.reading, clear: { type: "reading", reading: "all" } });
  if (p.status !== "all") out.push({ label: p.status, clear: { type: "status", status: "all" } });
  if (p.genre !== "all") out.push({ label: p.genre, clear: { type: "genre", genre: "all" } });
  return out;
}

export type EmptyState = "noMatches" | "noFilterMatches" | "scanning" | "noSeries" | null;

// What shows when the pane lists nothing: a search without matches, filters
// without matches, a scan under way, or no series (in the root chosen on
// the rail). Nothing while series are listed, or while the root has series
// but none that a filter hides.
export function emptyState(o: { listed: number; search: string; filters: number; inRoot: number; scanning: boolean }): EmptyState {
  if (o.listed) return null;
  if (o.search.trim()) return "noMatches";
  if (o.inRoot && o.filters) return "noFilterMatches";
  if (o.inRoot) return null;
  return o.scanning ? "scanning" : "noSeries";
}
