// The rail's user-editable layout: sections at the top and bottom, drawers
// folding several sections under one button, and hidden sections.
import { readRaw, writeRaw } from "../model/settings";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";

export const SECTIONS = [
  "library", "discover", "collections", "social", "organize", "optimize", "duplicates",
  "pages", "flows", "plugins", "downloads", "share", "requests", "settings",
] as const;
export type SectionId = (typeof SECTIONS)[number];
export const ALWAYS_SHOWN: ReadonlySet<string> = new Set(["library", "settings"]);

export interface RailDrawer {
  id: string;
  name: string;
  items: SectionId[];
}
export type RailEntry = SectionId | RailDrawer;
export interface RailLayout {
  top: RailEntry[];
  bottom: RailEntry[];
  hidden: SectionId[];
}
export type Zone = "top" | "bottom";

export const RAIL_LAYOUT_KEY = "varnel.rail.layout";

export function defaultRailLayout(): RailLayout {
  return {
    top: ["library", "discover", "collections", "social", "organize", { id: "pro", name: "Pro tools", items: ["optimize", "duplicates", "pages", "flows"] }],
    bottom: ["plugins", "downloads", "share", "requests", "settings"],
    hidden: [],
  };
}

const isSection = (v: unknown): v is SectionId => typeof v === "string" && (SECTIONS as readonly string[]).includes(v);
export const isDrawer = (e: RailEntry): e is RailDrawer => typeof e === "object";

function defaultZoneOf(id: SectionId): Zone {
  const d = defaultRailLayout();
  return d.bottom.some((e) => (isDrawer(e) ? e.items.includes(id) : e === id)) ? "bottom" : "top";
}

export function normalizeRailLayout(input: unknown): RailLayout {
  const src = (input && typeof input === "object" && !Array.isArray(input) ? input : defaultRailLayout()) as Record<string, unknown>;
  const out: RailLayout = { top: [], bottom: [], hidden: [] };
  const placed = new Set<string>();
  const accept = (v: unknown): v is SectionId => {
    if (!isSection(v) || placed.has(v)) return false;
    placed.add(v);
    return true;
  };
  const drawerIds = new Set<string>();
  for (const zone of ["top", "bottom"] as const) {
    const list = Array.isArray(src[zone]) ? (src[zone] as unknown[]) : [];
    for (const entry of list) {
      if (entry && typeof entry === "object" && !Array.isArray(entry)) {
        const d = entry as Record<string, unknown>;
        if (typeof d.id !== "string" || drawerIds.has(d.id) || isSection(d.id)) continue;
        drawerIds.add(d.id);
        const items: SectionId[] = [];
        const aside: SectionId[] = [];
        for (const it of Array.isArray(d.items) ? d.items : []) {
          if (!accept(it)) continue;
          (ALWAYS_SHOWN.has(it) ? aside : items).push(it);
        }
        if (items.length) {
          const name = typeof d.name === "string" && d.name ? d.name.slice(0, 40) : "Drawer";
          out[zone].push({ id: d.id, name, items });
        }
        out[zone].push(...aside);
      } else if (accept(entry)) out[zone].push(entry);
    }
  }
  for (const h of Array.isArray(src.hidden) ? src.hidden : []) if (!ALWAYS_SHOWN.has(h as string) && accept(h)) out.hidden.push(h);
  for (const id of SECTIONS) {
    if (placed.has(id)) continue;
    placed.add(id);
    const zone = defaultZoneOf(id);
    const before = SECTIONS.slice(0, SECTIONS.indexOf(id)).reverse();
    const list = out[zone];
    let at = 0;
    for (const p of before) {
      const i = list.indexOf(p);
      if (i >= 0) {
        at = i + 1;
        break;
      }
    }
    list.splice(at, 0, id);
  }
  return out;
}

export function loadRailLayout(): RailLayout {
  const raw = readRaw(RAIL_LAYOUT_KEY);
  if (raw === null) return normalizeRailLayout(defaultRailLayout());
  try {
    return normalizeRailLayout(JSON.parse(raw));
  } catch {
    return normalizeRailLayout(defaultRailLayout());
  }
}

export function saveRailLayout(layout: RailLayout): RailLayout {
  const n = normalizeRailLayout(layout);
  writeRaw(RAIL_LAYOUT_KEY, JSON.stringify(n));
  sendWindowEvent(WindowEvents.railLayout, n);
  return n;
}

export function resetRailLayout(): RailLayout {
  return saveRailLayout(defaultRailLayout());
}

function clone(l: RailLayout): RailLayout {
  return JSON.parse(JSON.stringify(l));
}

export interface MoveTarget {
  zone: Zone | "hidden";
  drawer?: string | null;
  index: number;
}

export function moveRailItem(layout: RailLayout, id: string, target: MoveTarget): RailLayout {
  const l = clone(layout);
  const item = take(l, id);
  if (item === null) return layout;
  const section = !isDrawer(item);
  const clamp = (list: unknown[]) => Math.max(0, Math.min(target.index, list.length));
  if (target.zone === "hidden") {
    if (!section || ALWAYS_SHOWN.has(item)) return layout;
    l.hidden.splice(clamp(l.hidden), 0, item);
  } else if (target.drawer) {
    if (!section || ALWAYS_SHOWN.has(item)) return layout;
    const d = l[target.zone].find((e): e is RailDrawer => isDrawer(e) && e.id === target.drawer);
    if (!d) return layout;
    d.items.splice(clamp(d.items), 0, item);
  } else {
    l[target.zone].splice(clamp(l[target.zone]), 0, item);
  }
  return normalizeRailLayout(l);
}

export function hideRailItem(layout: RailLayout, id: string): RailLayout {
  return moveRailItem(layout, id, { zone: "hidden", index: Infinity });
}

export function unhideRailItem(layout: RailLayout, id: SectionId): RailLayout {
  if (!layout.hidden.includes(id)) return layout;
  return moveRailItem(layout, id, { zone: defaultZoneOf(id), index: Infinity });
}

// Where an item stands: its zone and index, and the drawer index when it is inside one.
export interface Spot {
  zone: Zone | "hidden";
  index: number;
  drawer?: number;
}

export function findRailItem(l: RailLayout, id: string): Spot | null {
  for (const zone of ["top", "bottom"] as const) {
    const list = l[zone];
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      if (isDrawer(e)) {
        if (e.id === id) return { zone, index: i };
        const j = e.items.indexOf(id as SectionId);
        if (j >= 0) return { zone, index: j, drawer: i };
      } else if (e === id) return { zone, index: i };
    }
  }
  const h = l.hidden.indexOf(id as SectionId);
  return h >= 0 ? { zone: "hidden", index: h } : null;
}

// Removes an item from wherever it stands and returns it.
function take(l: RailLayout, id: string): RailEntry | null {
  const at = findRailItem(l, id);
  if (!at) return null;
  if (at.zone === "hidden") return l.hidden.splice(at.index, 1)[0];
  const list = l[at.zone];
  if (at.drawer !== undefined) return (list[at.drawer] as RailDrawer).items.splice(at.index, 1)[0];
  return list.splice(at.index, 1)[0];
}

// Keyboard move by one place; leaves drawers at their edges and crosses
// between top and bottom.
export function stepRailItem(layout: RailLayout, id: string, dir: 1 | -1): RailLayout {
  const at = findRailItem(layout, id);
  if (!at || at.zone === "hidden") return layout;
  const l = clone(layout);
  const zone = l[at.zone];
  if (at.drawer !== undefined) {
    const d = zone[at.drawer] as RailDrawer;
    const j = at.index + dir;
    if (j >= 0 && j < d.items.length) {
      [d.items[at.index], d.items[j]] = [d.items[j], d.items[at.index]];
    } else {
      const [s] = d.items.splice(at.index, 1);
      zone.splice(dir < 0 ? at.drawer : at.drawer + 1, 0, s);
    }
    return normalizeRailLayout(l);
  }
  const i = at.index + dir;
  if (i >= 0 && i < zone.length) {
    [zone[at.index], zone[i]] = [zone[i], zone[at.index]];
  } else if (at.zone === "top" && dir > 0) {
    l.bottom.unshift(...zone.splice(at.index, 1));
  } else if (at.zone === "bottom" && dir < 0) {
    l.top.push(...zone.splice(at.index, 1));
  } else return layout;
  return normalizeRailLayout(l);
}

// Replaces a top-level section by a new drawer holding it.
export function newRailDrawer(layout: RailLayout, id: string, name = "New drawer", now = Date.now()): { layout: RailLayout; drawer: string | null } {
  const at = findRailItem(layout, id);
  if (!at || at.zone === "hidden" || at.drawer !== undefined || !isSection(id) || ALWAYS_SHOWN.has(id)) return { layout, drawer: null };
  const l = clone(layout);
  const taken = new Set([...l.top, ...l.bottom].filter(isDrawer).map((d) => d.id));
  let t = now;
  while (taken.has(`d-${t.toString(36)}`)) t++;
  const drawer = `d-${t.toString(36)}`;
  l[at.zone][at.index] = { id: drawer, name, items: [id as SectionId] };
  return { layout: normalizeRailLayout(l), drawer };
}

function topDrawer(l: RailLayout, id: string): { zone: Zone; index: number } | null {
  for (const zone of ["top", "bottom"] as const) {
    const i = l[zone].findIndex((e) => isDrawer(e) && e.id === id);
    if (i >= 0) return { zone, index: i };
  }
  return null;
}

export function renameRailDrawer(layout: RailLayout, id: string, name: string): RailLayout {
  const at = topDrawer(layout, id);
  if (!at) return layout;
  const l = clone(layout);
  (l[at.zone][at.index] as RailDrawer).name = name;
  return normalizeRailLayout(l);
}

export function ungroupRailDrawer(layout: RailLayout, id: string): RailLayout {
  const at = topDrawer(layout, id);
  if (!at) return layout;
  const l = clone(layout);
  const d = l[at.zone][at.index] as RailDrawer;
  l[at.zone].splice(at.index, 1, ...d.items);
  return normalizeRailLayout(l);
}

// A drop target counted in the list as shown (the item still in it) turned into
// the index after the item has left its list.
export function dropTarget(layout: RailLayout, id: string, target: MoveTarget): MoveTarget {
  const at = findRailItem(layout, id);
  if (!at) return target;
  const from = at.zone === "hidden" ? { zone: "hidden", drawer: null } : {
    zone: at.zone,
    drawer: at.drawer !== undefined ? (layout[at.zone][at.drawer] as RailDrawer).id : null,
  };
  const same = from.zone === target.zone && (from.drawer ?? null) === (target.drawer ?? null);
  return same && at.index < target.index ? { ...target, index: target.index - 1 } : target;
}
