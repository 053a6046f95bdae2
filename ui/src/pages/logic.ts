// The page editor's rules: tiles and slots from the loaded info, moves,
// spreads, new volumes, crops and the keep list sent on Save. Pure, so the
// screens stay thin.

export type Half = "left" | "right";
export type Crop = [number, number, number, number];

export type PageInfoPage = {
  id: number;
  chapter: number;
  chapterIndex: number;
  pageIndex: number;
  width: number;
  height: number;
  name: string;
  thumb: string;
  src: string;
};

export type PageEditInfo = {
  sig: string;
  pages: PageInfoPage[];
  chapters: string[];
  chapterFiles: string[];
  chapterIndices: number[];
  editable: boolean;
  reason: string;
  note: string;
};

export type PageEditUnit = { label: string; indices: number[]; thumb: string; convert: boolean };

export type Tile = { id: number; src: number; rotate: number; deleted: boolean; half: Half | null; crop: Crop | null; ch: number };

export type Slot = { label: string; file: string; readerIndex?: number; orig?: number; isNew: boolean };

export type Keep = { id: number; rotate: number; chapter?: number; newVolume?: string; half?: Half; crop?: Crop };

export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function tilesOf(info: PageEditInfo): Tile[] {
  return info.pages.map((p) => ({ id: p.id, src: p.id, rotate: 0, deleted: false, half: null, crop: null, ch: p.chapter }));
}

export function slotsOf(info: PageEditInfo): Slot[] {
  return info.chapters.map((label, k) => ({
    label,
    file: info.chapterFiles[k] || label,
    readerIndex: info.pages.find((p) => p.chapter === k)?.chapterIndex ?? 0,
    orig: k,
    isNew: false,
  }));
}

// Takes the chosen tiles out in order and puts them back after `gap`'s
// count of unchosen tiles, joining `slot` when given.
export function moveTiles(tiles: Tile[], chosen: ReadonlySet<number>, gap: number, slot?: number): Tile[] {
  const moving = tiles.filter((t) => chosen.has(t.id)).map((t) => (slot === undefined ? t : { ...t, ch: slot }));
  const rest = tiles.filter((t) => !chosen.has(t.id));
  const before = tiles.slice(0, gap).filter((t) => !chosen.has(t.id)).length;
  return [...rest.slice(0, before), ...moving, ...rest.slice(before)];
}

// The gap just after the last unchosen tile of slot k or lower.
export function gapForSlot(tiles: Tile[], chosen: ReadonlySet<number>, k: number): number {
  let gap = 0;
  tiles.forEach((t, i) => {
    if (!chosen.has(t.id) && t.ch <= k) gap = i + 1;
  });
  return gap;
}

export function makeCover(tiles: Tile[], chosen: ReadonlySet<number>): Tile[] {
  return moveTiles(tiles, chosen, 0, 0);
}

export function moveToEnd(tiles: Tile[], chosen: ReadonlySet<number>, slots: Slot[]): Tile[] {
  return moveTiles(tiles, chosen, tiles.length, slots.length - 1);
}

export function moveToSlot(tiles: Tile[], chosen: ReadonlySet<number>, k: number): Tile[] {
  return moveTiles(tiles, chosen, gapForSlot(tiles, chosen, k), k);
}

// The chosen tiles trade places so their order reverses; every position
// keeps its slot.
export function reverseChosen(tiles: Tile[], chosen: ReadonlySet<number>): Tile[] {
  const at = tiles.flatMap((t, i) => (chosen.has(t.id) ? [i] : []));
  const out = tiles.slice();
  at.forEach((pos, j) => {
    out[pos] = { ...tiles[at[at.length - 1 - j]], ch: tiles[pos].ch };
  });
  return out;
}

export function rotateTiles(tiles: Tile[], chosen: ReadonlySet<number>, by: 90 | 270): Tile[] {
  return tiles.map((t) => (chosen.has(t.id) ? { ...t, rotate: (t.rotate + by) % 360 } : t));
}

// Restores when every chosen tile is deleted already, else deletes them all.
export function toggleDeleted(tiles: Tile[], chosen: ReadonlySet<number>): Tile[] {
  const picked = tiles.filter((t) => chosen.has(t.id));
  const restore = picked.length > 0 && picked.every((t) => t.deleted);
  return tiles.map((t) => (chosen.has(t.id) ? { ...t, deleted: !restore } : t));
}

export function allDeleted(tiles: Tile[], chosen: ReadonlySet<number>): boolean {
  const picked = tiles.filter((t) => chosen.has(t.id));
  return picked.length > 0 && picked.every((t) => t.deleted);
}

export function halfId(pageCount: number, src: number, half: Half): number {
  return pageCount + 2 * src + (half === "left" ? 0 : 1);
}

export function isSpread(p: { width: number; height: number } | undefined): boolean {
  return !!p && p.width > 0 && p.width > 1.15 * p.height;
}

// Splits the chosen whole tiles (or, with `chosen` null, every whole spread)
// into halves; `rtl` puts the right half first. Answers the tiles and the
// ids of the new halves.
export function splitTiles(tiles: Tile[], info: PageEditInfo, chosen: ReadonlySet<number> | null, rtl: boolean): { tiles: Tile[]; halves: number[] } {
  const n = info.pages.length;
  const halves: number[] = [];
  const out = tiles.flatMap((t) => {
    const want = chosen ? chosen.has(t.id) : isSpread(info.pages[t.src]);
    if (!want || t.half || t.deleted) return [t];
    const order: Half[] = rtl ? ["right", "left"] : ["left", "right"];
    return order.map((half) => {
      const id = halfId(n, t.src, half);
      halves.push(id);
      return { id, src: t.src, rotate: t.rotate, deleted: false, half, crop: null, ch: t.ch };
    });
  });
  return { tiles: out, halves };
}

// Every page with a chosen half collapses back into one whole tile at its
// first half's place. Answers the tiles and the joined ids.
export function joinHalves(tiles: Tile[], chosen: ReadonlySet<number>): { tiles: Tile[]; joined: number[] } {
  const pages = new Set(tiles.filter((t) => t.half && chosen.has(t.id)).map((t) => t.src));
  const done = new Set<number>();
  const out: Tile[] = [];
  for (const t of tiles) {
    if (!t.half || !pages.has(t.src)) out.push(t);
    else if (!done.has(t.src)) {
      done.add(t.src);
      out.push({ id: t.src, src: t.src, rotate: 0, deleted: false, half: null, crop: null, ch: t.ch });
    }
  }
  return { tiles: out, joined: [...done] };
}

// "Vol 01" → "Vol 01a"; without digits, " - part 2" is appended.
export function nextVolumeName(name: string): string {
  const m = /\d+(?!.*\d)/.exec(name);
  if (!m) return `${name} - part 2`;
  const end = m.index + m[0].length;
  return `${name.slice(0, end)}a${name.slice(end)}`;
}

export function suggestVolumeName(file: string, labels: string[]): string {
  let name = nextVolumeName(file);
  while (labels.includes(name)) name = nextVolumeName(name);
  return name;
}

// Splits slot `t` into a new slot from the tile at `from` on.
export function splitVolume(tiles: Tile[], slots: Slot[], from: number, name: string): { tiles: Tile[]; slots: Slot[] } {
  const t = tiles[from].ch;
  const nextSlots = [...slots.slice(0, t + 1), { label: name, file: name, isNew: true }, ...slots.slice(t + 1)];
  const nextTiles = tiles.map((tile, i) => {
    if (tile.ch > t) return { ...tile, ch: tile.ch + 1 };
    if (tile.ch === t && i >= from) return { ...tile, ch: t + 1 };
    return tile;
  });
  return { tiles: nextTiles, slots: nextSlots };
}

// A crop from two points inside the page box (client pixels): offsets from
// the box centre are turned back by the rotation, then made fractions of
// the unrotated page.
export function cropFromPoints(
  a: { x: number; y: number },
  b: { x: number; y: number },
  box: { cx: number; cy: number; w: number; h: number },
  rotate: number,
): Crop {
  const toPage = (p: { x: number; y: number }) => {
    const dx = p.x - box.cx;
    const dy = p.y - box.cy;
    const r = (-rotate * Math.PI) / 180;
    const ux = dx * Math.cos(r) - dy * Math.sin(r);
    const uy = dx * Math.sin(r) + dy * Math.cos(r);
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    return { x: clamp(ux / box.w + 0.5), y: clamp(uy / box.h + 0.5) };
  };
  const p = toPage(a);
  const q = toPage(b);
  const round = (v: number) => Math.round(v * 1e6) / 1e6;
  return [round(Math.min(p.x, q.x)), round(Math.min(p.y, q.y)), round(1 - Math.max(p.x, q.x)), round(1 - Math.max(p.y, q.y))];
}

// The most the engine cuts from one side; a drawn crop stops there, so the
// preview shows what Save keeps.
export const CROP_LIMIT = 0.45;
export function limitCrop(c: Crop): Crop {
  return c.map((v) => Math.min(v, CROP_LIMIT)) as Crop;
}

// A crop keeping less than 3 % of the width or height is no crop.
export function keptCrop(c: Crop): Crop | null {
  return 1 - c[0] - c[2] < 0.03 || 1 - c[1] - c[3] < 0.03 ? null : c;
}

export function keepList(tiles: Tile[], slots: Slot[]): Keep[] {
  const kept = tiles.filter((t) => !t.deleted);
  const sorted = kept.map((t, i) => ({ t, i })).sort((x, y) => x.t.ch - y.t.ch || x.i - y.i);
  return sorted.map(({ t }) => {
    const slot = slots[t.ch];
    const k: Keep = { id: t.src, rotate: t.rotate };
    if (slot?.isNew) k.newVolume = slot.label;
    else k.chapter = slot?.readerIndex ?? 0;
    if (t.half) k.half = t.half;
    if (t.crop) k.crop = t.crop;
    return k;
  });
}

export function isChanged(tiles: Tile[], slots: Slot[], info: PageEditInfo): boolean {
  if (slots.some((s) => s.isNew)) return true;
  return tiles.some((t, i) => {
    const page = info.pages[t.src];
    return t.id !== i || t.rotate !== 0 || t.deleted || t.half !== null || t.crop !== null || slots[t.ch]?.orig !== page?.chapter;
  });
}

// Slots (not new) that keep no page, when there is more than one.
export function emptiedSlots(tiles: Tile[], slots: Slot[]): string[] {
  if (slots.length < 2) return [];
  return slots.filter((s, k) => !s.isNew && !tiles.some((t) => t.ch === k && !t.deleted)).map((s) => s.label);
}

// Page number shown per tile id: deleted tiles have none.
export function pageNumbers(tiles: Tile[]): Map<number, number> {
  const out = new Map<number, number>();
  let n = 0;
  for (const t of tiles) if (!t.deleted) out.set(t.id, ++n);
  return out;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${Math.round(bytes / 1024 ** 2)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function ageText(created: number, now = Date.now()): string {
  const s = (now - created) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return new Date(created).toLocaleDateString();
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

export type UnitSort = "order" | "name";
export function shownUnits(units: PageEditUnit[], filter: string, sort: UnitSort, desc: boolean): PageEditUnit[] {
  const q = filter.trim().toLowerCase();
  const list = units.filter((u) => !q || u.label.toLowerCase().includes(q));
  if (sort === "name") list.sort((a, b) => naturalCompare(a.label, b.label));
  return desc ? list.reverse() : list;
}

// The editor target for several picked units: indices sorted, the first
// picked label in answer order plus " + {n} more".
export function pickedTarget(units: PageEditUnit[], picks: ReadonlySet<string>): { indices: number[]; label: string } | null {
  const picked = units.filter((u) => picks.has(u.label));
  if (!picked.length) return null;
  const indices = [...new Set(picked.flatMap((u) => u.indices))].sort((a, b) => a - b);
  const label = picked.length > 1 ? `${picked[0].label} + ${picked.length - 1} more` : picked[0].label;
  return { indices, label };
}

export function savedToastText(r: { kept: number; deleted: number }): string {
  return `${r.kept} ${r.kept === 1 ? "page" : "pages"} saved${r.deleted ? ` · ${r.deleted} deleted` : ""}.`;
}

// The editor's own state: the loaded volume, the edited tiles and slots, the
// chosen tiles with the anchor of a Shift run, and the page previewed.
export interface EditorState {
  info: PageEditInfo | null;
  error: string | null;
  tiles: Tile[];
  slots: Slot[];
  chosen: Set<number>; // tile ids
  anchor: number | null;
  preview: number | null; // tile index
  cropMode: boolean;
}

export type EditorAction =
  | { type: "load" }
  | { type: "loaded"; info: PageEditInfo }
  | { type: "failed"; error: string }
  | { type: "reset" } // back to the volume as loaded
  | { type: "tiles"; edit: (ts: Tile[]) => Tile[] }
  | { type: "edited"; tiles: Tile[]; slots?: Slot[]; chosen?: Iterable<number> }
  | { type: "choose"; ids: Iterable<number> }
  | { type: "chooseMore"; ids: Iterable<number> }
  | { type: "toggle"; id: number; shift: boolean }
  | { type: "preview"; index: number | null }
  | { type: "previewBy"; by: number }
  | { type: "cropMode"; on: boolean | "toggle" };

export const emptyEditor: EditorState = { info: null, error: null, tiles: [], slots: [], chosen: new Set(), anchor: null, preview: null, cropMode: false };

export function editorReducer(s: EditorState, a: EditorAction): EditorState {
  switch (a.type) {
    case "load":
      return { ...emptyEditor, chosen: new Set() };
    case "loaded":
      return { ...s, info: a.info, tiles: tilesOf(a.info), slots: slotsOf(a.info) };
    case "failed":
      return { ...s, error: a.error };
    case "reset":
      return s.info ? { ...s, tiles: tilesOf(s.info), slots: slotsOf(s.info), chosen: new Set() } : s;
    case "tiles":
      return { ...s, tiles: a.edit(s.tiles) };
    case "edited":
      return { ...s, tiles: a.tiles, slots: a.slots ?? s.slots, chosen: a.chosen ? new Set(a.chosen) : s.chosen };
    case "choose":
      return { ...s, chosen: new Set(a.ids) };
    case "chooseMore":
      return { ...s, chosen: new Set([...s.chosen, ...a.ids]) };
    case "toggle": {
      // Shift adds the run from the anchor; a plain click flips one and moves the anchor
      if (a.shift && s.anchor !== null) {
        const i = s.tiles.findIndex((t) => t.id === s.anchor);
        const j = s.tiles.findIndex((t) => t.id === a.id);
        const [lo, hi] = i < j ? [i, j] : [j, i];
        return { ...s, chosen: new Set([...s.chosen, ...s.tiles.slice(lo, hi + 1).map((t) => t.id)]) };
      }
      const chosen = new Set(s.chosen);
      if (chosen.has(a.id)) chosen.delete(a.id);
      else chosen.add(a.id);
      return { ...s, chosen, anchor: a.id };
    }
    case "preview":
      return a.index === null ? { ...s, preview: null, cropMode: false } : { ...s, preview: a.index };
    case "previewBy":
      return { ...s, preview: Math.min(s.tiles.length - 1, Math.max(0, (s.preview ?? 0) + a.by)) };
    case "cropMode":
      return { ...s, cropMode: a.on === "toggle" ? !s.cropMode : a.on };
  }
}
