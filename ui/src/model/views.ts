// The view table, navigation groups and the split-view rules.

export const VIEW_IDS = [
  "library",
  "series",
  "reader",
  "discover",
  "collections",
  "social",
  "organize",
  "optimize",
  "duplicates",
  "pages",
  "flows",
  "plugins",
  "downloads",
  "share",
  "requests",
  "settings",
  "profile",
  "user",
] as const;
export type ViewId = (typeof VIEW_IDS)[number];

// Shown while a navigation function decides what opens on the right.
export const BLANK_VIEW = "blank";
export type PaneView = ViewId | typeof BLANK_VIEW;

interface ViewInfo {
  label?: string;
  tooltip?: string;
  title?: string;
}

export const VIEWS: Record<ViewId, ViewInfo> = {
  library: { label: "Library", tooltip: "Library (all folders)", title: "Library" },
  series: {},
  reader: {},
  discover: { label: "Discover", tooltip: "Discover", title: "Discover" },
  collections: { label: "Collections", tooltip: "Collections", title: "Collections" },
  social: { label: "Social", tooltip: "Social", title: "Social" },
  organize: { label: "Organize", tooltip: "Organize", title: "Organize" },
  optimize: { label: "Optimize", tooltip: "Optimize images", title: "Optimize images" },
  duplicates: { label: "Duplicates", tooltip: "Duplicate pages", title: "Duplicates" },
  pages: { label: "Pages", tooltip: "Page editor", title: "Pages" },
  flows: { label: "Flows", tooltip: "Flows", title: "Flows" },
  plugins: { label: "Plugins", tooltip: "Plugins", title: "Plugins" },
  downloads: { label: "Downloads", tooltip: "Downloads", title: "Downloads" },
  share: { label: "Share", tooltip: "Varnel Share", title: "Share" },
  requests: { label: "Requests", tooltip: "Requests", title: "Requests" },
  settings: { label: "Settings", tooltip: "Settings", title: "Settings" },
  profile: { title: "Profile" },
  user: {},
};

// The split menu's entries: the sections with a rail label, in table order.
export const SPLIT_MENU: ViewId[] = VIEW_IDS.filter((v) => VIEWS[v].label !== undefined);

export function isViewId(v: string): v is ViewId {
  return (VIEW_IDS as readonly string[]).includes(v);
}

export function viewTitle(view: string, ctx: { seriesTitle?: string | null; userName?: string | null } = {}): string {
  if (view === "series") return ctx.seriesTitle || "Library";
  if (view === "reader") return `${ctx.seriesTitle || "Library"} — Reader`;
  if (view === "user") return ctx.userName || "Reader profile";
  return (isViewId(view) && VIEWS[view].title) || "Library";
}

export function viewGroup(view: PaneView): string {
  return view === "series" || view === "reader" ? "series" : view;
}

export type Side = "a" | "b";

export interface Layout {
  a: PaneView;
  b: PaneView | null;
  active: Side;
}

export const INITIAL_LAYOUT: Layout = { a: "library", b: null, active: "a" };

export function currentView(l: Layout): PaneView {
  return l.b !== null && l.active === "b" ? l.b : l.a;
}

export function readingView(l: Layout): PaneView {
  return l.a === "reader" || l.b === "reader" ? "reader" : currentView(l);
}

export function navigateLayout(l: Layout, view: ViewId): Layout {
  let target: Side = l.b === null ? "a" : l.active;
  if (l.b !== null) {
    const other: Side = target === "a" ? "b" : "a";
    const otherView = other === "a" ? l.a : l.b;
    if (viewGroup(otherView) === viewGroup(view)) target = other;
  }
  return { ...l, [target]: view, active: target };
}

export function closePane(l: Layout, side: Side): Layout {
  if (l.b === null) return l;
  const keep = side === "a" ? l.b : l.a;
  return { a: keep, b: null, active: "a" };
}

export function swapPanes(l: Layout): Layout {
  if (l.b === null) return l;
  return { a: l.b, b: l.a, active: l.active === "a" ? "b" : "a" };
}

export function activate(l: Layout, side: Side): Layout {
  if (side === "b" && l.b === null) return l;
  return l.active === side ? l : { ...l, active: side };
}

// The smallest share either half may take in a container this wide.
export function ratioMargin(width: number): number {
  return width > 720 ? 360 / width : 0.5;
}

export function clampRatio(r: number, width: number): number {
  const m = ratioMargin(width);
  return Math.min(1 - m, Math.max(m, r));
}

// Keyboard on the divider; null when the key does nothing.
export function ratioForKey(r: number, key: string, shift: boolean, width: number): number | null {
  const step = shift ? 0.1 : 0.02;
  const m = ratioMargin(width);
  switch (key) {
    case "ArrowLeft":
      return clampRatio(r - step, width);
    case "ArrowRight":
      return clampRatio(r + step, width);
    case "Home":
      return m;
    case "End":
      return 1 - m;
    default:
      return null;
  }
}

// The normalized title used to match series: lower-case, decomposed, marks
// removed, only a-z and 0-9 kept.
// The key titles are matched by: lower case, compatibility forms and accents
// folded, only a-z and 0-9 kept. A title in another script has no key.
export function normalizeTitle(title: string): string {
  return (title ?? "")
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "");
}

// The library entry holding a file: the longest path equal to the file or a
// prefix of it followed by a separator.
export function containingEntryPath(file: string, paths: string[]): string | null {
  let best: string | null = null;
  for (const p of paths) {
    const base = p.replace(/[\\/]+$/, "");
    if (!base) continue;
    const inside = file === base || file.startsWith(base + "/") || file.startsWith(base + "\\");
    if (inside && (best === null || base.length > best.length)) best = p;
  }
  return best;
}

export function fileStem(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}
