// The series screen's own state: the tab, the chosen cards, the open menus,
// the list rows opened and the chapter groups closed. A pure reducer.
export type Tab = "volumes" | "chapters";
export type VolView = "grid" | "list";

export interface SeriesView {
  tab: Tab;
  selected: ReadonlySet<string>; // card numbers
  volView: VolView;
  menu: boolean; // the series' "⋯" menu
  cardMenu: string | null; // the card whose "⋯" menu is open
  openCards: ReadonlySet<string>; // list rows showing their chapters
  closed: ReadonlySet<string>; // chapter groups folded
}

export type SeriesAction =
  | { type: "reset"; chapterMode: boolean } // another series
  | { type: "tab"; tab: Tab }
  | { type: "toggleSelected"; n: string }
  | { type: "selectAll"; ns: readonly string[] }
  | { type: "clearSelection" }
  | { type: "volView"; view: VolView }
  | { type: "toggleMenu" }
  | { type: "toggleCardMenu"; n: string }
  | { type: "closeMenus" }
  | { type: "toggleOpenCard"; n: string }
  | { type: "toggleClosed"; n: string }
  | { type: "closeAll"; ns: readonly string[] }; // none when some are closed

const toggled = <T,>(s: ReadonlySet<T>, v: T): Set<T> => {
  const next = new Set(s);
  if (next.has(v)) next.delete(v);
  else next.add(v);
  return next;
};
const none = new Set<string>();

export function initialSeriesView(chapterMode: boolean, volView: VolView): SeriesView {
  return { tab: chapterMode ? "chapters" : "volumes", selected: none, volView, menu: false, cardMenu: null, openCards: none, closed: none };
}

export function seriesReducer(s: SeriesView, a: SeriesAction): SeriesView {
  switch (a.type) {
    case "reset":
      return initialSeriesView(a.chapterMode, s.volView);
    case "tab":
      return { ...s, tab: a.tab };
    case "toggleSelected":
      return { ...s, selected: toggled(s.selected, a.n) };
    case "selectAll":
      return { ...s, selected: new Set(a.ns) };
    case "clearSelection":
      return s.selected.size ? { ...s, selected: none } : s;
    case "volView":
      // a list has no check boxes, so it keeps no selection
      return { ...s, volView: a.view, selected: a.view === "grid" ? s.selected : none };
    case "toggleMenu":
      return { ...s, menu: !s.menu };
    case "toggleCardMenu":
      return { ...s, cardMenu: s.cardMenu === a.n ? null : a.n };
    case "closeMenus":
      return s.menu || s.cardMenu !== null ? { ...s, menu: false, cardMenu: null } : s;
    case "toggleOpenCard":
      return { ...s, openCards: toggled(s.openCards, a.n) };
    case "toggleClosed":
      return { ...s, closed: toggled(s.closed, a.n) };
    case "closeAll":
      return { ...s, closed: s.closed.size ? none : new Set(a.ns) };
  }
}
