// Where the shell stands beside its layout: the chosen series, a pending
// open, the library's root and scroll key, and what the organize, optimize
// and settings screens open on. A pure reducer, with the rules the
// application component follows around it.
import type { PendingOpen, SettingsSection, Shell } from "../model/context";
import type { SeriesRecord } from "../model/series";
import { closePane, type Layout, type PaneView, type Side, type ViewId } from "../model/views";

export interface Place {
  selection: { id: string; path: string } | null;
  tempSeries: SeriesRecord | null; // a series opened from a file, outside the library
  pendingOpen: PendingOpen | null;
  selectedRoot: string | null;
  libraryScrollKey: number; // a new one scrolls the library to the top
  organizeSeed: string | null;
  optimizeSeed: SeriesRecord | null;
  settingsSection: SettingsSection;
}

export const INITIAL_PLACE: Place = {
  selection: null,
  tempSeries: null,
  pendingOpen: null,
  selectedRoot: null,
  libraryScrollKey: 0,
  organizeSeed: null,
  optimizeSeed: null,
  settingsSection: null,
};

export type PlaceAction =
  | { type: "openSeries"; entry: SeriesRecord } // an older pending open does not follow
  | { type: "openInReader"; entry: SeriesRecord; volN: number | null; chapterIndex: number | null }
  | { type: "library"; root: string | null }
  | { type: "clearRoot" }
  | { type: "organize"; firstRoot: string | null; current: string | null }
  | { type: "optimize"; current: SeriesRecord | null }
  | { type: "settings"; section: SettingsSection }
  | { type: "pending"; open: PendingOpen | null }
  | { type: "temporary"; series: SeriesRecord }
  | { type: "forgetSeries" };

export function placeReducer(p: Place, a: PlaceAction): Place {
  switch (a.type) {
    case "openSeries":
      return { ...p, selection: { id: a.entry.id, path: a.entry.path }, pendingOpen: null };
    case "openInReader":
      return {
        ...p,
        selection: { id: a.entry.id, path: a.entry.path },
        pendingOpen: { path: a.entry.path, volN: a.volN, chapterIndex: a.chapterIndex, fromFile: false },
      };
    case "library":
      return { ...p, selectedRoot: a.root, libraryScrollKey: p.libraryScrollKey + 1 };
    case "clearRoot":
      return p.selectedRoot === null ? p : { ...p, selectedRoot: null };
    case "organize":
      // the first visit opens on the first root, later ones on the series shown
      return { ...p, organizeSeed: p.organizeSeed === null ? a.firstRoot : (a.current ?? p.organizeSeed) };
    case "optimize":
      return { ...p, optimizeSeed: a.current };
    case "settings":
      return { ...p, settingsSection: a.section };
    case "pending":
      return p.pendingOpen === a.open ? p : { ...p, pendingOpen: a.open };
    case "temporary":
      return { ...p, tempSeries: a.series };
    case "forgetSeries":
      return p.selection === null ? p : { ...p, selection: null };
  }
}

// The series the series and reader screens show: the chosen one by id,
// else by path, else the temporary one; the library's first with none chosen.
export function currentSeriesOf(entries: readonly SeriesRecord[], p: Pick<Place, "selection" | "tempSeries">): SeriesRecord | null {
  const { selection, tempSeries } = p;
  if (!selection) return entries[0] ?? null;
  return entries.find((e) => e.id === selection.id) ?? entries.find((e) => e.path === selection.path) ?? (tempSeries && tempSeries.path === selection.path ? tempSeries : null);
}

// The layout once the series shown has left the library: its half shows
// the library, or closes when the other half shows it already. None when
// no half shows the series.
export function withoutSeries(l: Layout): Layout | null {
  const side: Side | null = l.a === "series" ? "a" : l.b === "series" ? "b" : null;
  if (!side) return null;
  const other = side === "a" ? l.b : l.a;
  return other === "library" ? closePane(l, side) : { ...l, [side]: "library" };
}

// Which halves keep Discover mounted: once shown it stays, but a closed
// right half forgets it.
export function keptDiscover(k: Record<Side, boolean>, a: PaneView, b: PaneView | null): Record<Side, boolean> {
  const next = { a: k.a || a === "discover", b: b === null ? false : k.b || b === "discover" };
  // the same object when nothing changed, so a view switch redraws the shell once
  return next.a === k.a && next.b === k.b ? k : next;
}

// A view chosen on the rail or by a shortcut: the screens with their own
// way in take it.
export function goTo(shell: Shell, v: ViewId): void {
  if (v === "library") shell.goLibrary();
  else if (v === "organize") shell.goOrganize();
  else if (v === "optimize") shell.goOptimize();
  else if (v === "settings") shell.goSettings();
  else shell.navigate(v);
}
