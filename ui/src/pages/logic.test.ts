import { describe, expect, it } from "vitest";
import {
  ageText,
  cropFromPoints,
  isChanged,
  joinHalves,
  keepList,
  keptCrop,
  limitCrop,
  makeCover,
  moveTiles,
  moveToSlot,
  nextVolumeName,
  pickedTarget,
  reverseChosen,
  shownUnits,
  sizeText,
  slotsOf,
  splitTiles,
  splitVolume,
  suggestVolumeName,
  tilesOf,
  toggleDeleted,
  emptiedSlots,
  editorReducer,
  emptyEditor,
  type EditorAction,
  type EditorState,
  type PageEditInfo,
  type Tile,
} from "./logic";

function info(chapters: number[], wide: number[] = []): PageEditInfo {
  const pages = chapters.map((chapter, id) => ({
    id,
    chapter,
    chapterIndex: 10 + chapter,
    pageIndex: id,
    width: wide.includes(id) ? 2000 : 1000,
    height: 1400,
    name: `${id}.jpg`,
    thumb: "",
    src: "",
  }));
  const n = Math.max(...chapters) + 1;
  return {
    sig: "s",
    pages,
    chapters: Array.from({ length: n }, (_, k) => `Vol 0${k + 1}`),
    chapterFiles: [],
    chapterIndices: [],
    editable: true,
    reason: "",
    note: "",
  };
}

const ids = (ts: Tile[]) => ts.map((t) => t.id);

describe("nextVolumeName", () => {
  it.each([
    ["Vol 01", "Vol 01a"],
    ["Vol 01a", "Vol 01aa"],
    ["Vol 3 (2020) end", "Vol 3 (2020a) end"],
    ["Extras", "Extras - part 2"],
  ])("%s → %s", (a, b) => expect(nextVolumeName(a)).toBe(b));

  it("steps past names that exist", () => {
    expect(suggestVolumeName("Vol 01", ["Vol 01", "Vol 01a"])).toBe("Vol 01aa");
  });
});

describe("moving tiles", () => {
  const ten = tilesOf(info([0, 0, 0, 0, 0, 1, 1, 1, 1, 1]));
  it.each([
    { chosen: [2], gap: 0, want: [2, 0, 1, 3, 4, 5, 6, 7, 8, 9] },
    { chosen: [2, 3], gap: 6, want: [0, 1, 4, 5, 2, 3, 6, 7, 8, 9] },
    { chosen: [0, 9], gap: 5, want: [1, 2, 3, 4, 0, 9, 5, 6, 7, 8] },
    { chosen: [4], gap: 5, want: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] },
    { chosen: [1], gap: 10, want: [0, 2, 3, 4, 5, 6, 7, 8, 9, 1] },
  ])("$chosen to gap $gap", ({ chosen, gap, want }) => {
    expect(ids(moveTiles(ten, new Set(chosen), gap))).toEqual(want);
  });

  it("makes the last tile the cover of slot 0", () => {
    const out = makeCover(ten, new Set([9]));
    expect(out[0]).toMatchObject({ id: 9, ch: 0 });
  });

  it("moves to a slot after its last page", () => {
    const out = moveToSlot(ten, new Set([8]), 0);
    expect(ids(out)).toEqual([0, 1, 2, 3, 4, 8, 5, 6, 7, 9]);
    expect(out[5].ch).toBe(0);
    expect(ids(moveToSlot(ten, new Set([3]), -1))).toEqual([3, 0, 1, 2, 4, 5, 6, 7, 8, 9]);
  });

  it("reverses the chosen tiles and keeps each position's slot", () => {
    const out = reverseChosen(ten, new Set([1, 4, 6]));
    expect(ids(out)).toEqual([0, 6, 2, 3, 4, 5, 1, 7, 8, 9]);
    expect(out.map((t) => t.ch)).toEqual(ten.map((t) => t.ch));
  });

  it("deletes, then restores when all chosen are deleted", () => {
    const once = toggleDeleted(ten, new Set([1, 2]));
    expect(once.filter((t) => t.deleted).map((t) => t.id)).toEqual([1, 2]);
    const mixed = toggleDeleted(once, new Set([2, 3]));
    expect(mixed.filter((t) => t.deleted).map((t) => t.id)).toEqual([1, 2, 3]);
    expect(toggleDeleted(mixed, new Set([1, 2, 3])).some((t) => t.deleted)).toBe(false);
  });
});

describe("spreads", () => {
  const i = info([0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [3]);
  it.each([
    [true, [17, 16]],
    [false, [16, 17]],
  ])("splitting page 3 of ten, right first %s", (rtl, halves) => {
    const out = splitTiles(tilesOf(i), i, new Set([3]), rtl);
    expect(ids(out.tiles).slice(3, 5)).toEqual(halves);
    expect(out.tiles[3].src).toBe(3);
  });

  it("splits only spreads when asked for all, and joins back with rotation and crop cleared", () => {
    const split = splitTiles(tilesOf(i), i, null, true).tiles;
    expect(split).toHaveLength(11);
    const touched = split.map((t) => (t.half ? { ...t, rotate: 90, crop: [0.1, 0, 0, 0] as [number, number, number, number] } : t));
    const moved = moveTiles(touched, new Set([16]), 0);
    const { tiles, joined } = joinHalves(moved, new Set([17]));
    expect(joined).toEqual([3]);
    expect(tiles).toHaveLength(10);
    expect(tiles[0]).toEqual({ id: 3, src: 3, rotate: 0, deleted: false, half: null, crop: null, ch: 0 });
  });
});

describe("new volume from here", () => {
  it("splits the slot and moves later slots up", () => {
    const i = info([0, 0, 0, 1, 1]);
    const { tiles, slots } = splitVolume(tilesOf(i), slotsOf(i), 1, "Vol 01a");
    expect(slots.map((s) => s.label)).toEqual(["Vol 01", "Vol 01a", "Vol 02"]);
    expect(tiles.map((t) => t.ch)).toEqual([0, 1, 1, 2, 2]);
    expect(isChanged(tiles, slots, i)).toBe(true);
  });
});

describe("crop drawing", () => {
  const box = { cx: 100, cy: 200, w: 100, h: 200 };
  it.each([
    { rotate: 0, a: { x: 50, y: 100 }, b: { x: 150, y: 150 }, want: [0, 0, 0, 0.75] },
    // The visible top strip of a page turned 90° is its left side.
    { rotate: 90, a: { x: 0, y: 150 }, b: { x: 200, y: 175 }, want: [0, 0, 0.75, 0] },
    { rotate: 180, a: { x: 50, y: 100 }, b: { x: 150, y: 150 }, want: [0, 0.75, 0, 0] },
    { rotate: 270, a: { x: 0, y: 150 }, b: { x: 200, y: 175 }, want: [0.75, 0, 0, 0] },
  ])("rotation $rotate", ({ rotate, a, b, want }) => {
    const c = cropFromPoints(a, b, box, rotate);
    c.forEach((v, k) => expect(v).toBeCloseTo(want[k], 6));
  });

  it("stops a drawn crop at the engine's limit", () => {
    expect(limitCrop([0.6, 0.6, 0.1, 0.1])).toEqual([0.45, 0.45, 0.1, 0.1]);
    expect(limitCrop([0, 0.45, 0.2, 0.97])).toEqual([0, 0.45, 0.2, 0.45]);
  });

  it("drops a crop under 3 % of the width", () => {
    expect(keptCrop([0.5, 0, 0.48, 0])).toBeNull();
    expect(keptCrop([0.1, 0.1, 0.1, 0.1])).toEqual([0.1, 0.1, 0.1, 0.1]);
  });
});

describe("keep list", () => {
  it("keeps the undeleted tiles grouped by slot in tile order", () => {
    const i = info([0, 0, 0, 0, 0, 1, 1, 1, 1, 1], [2]);
    let tiles = tilesOf(i);
    const slots = slotsOf(i);
    tiles = moveTiles(tiles, new Set([7]), 0);
    tiles = toggleDeleted(tiles, new Set([0, 1, 9]));
    tiles = splitTiles(tiles, i, new Set([2]), false).tiles;
    tiles = tiles.map((t) => (t.id === 4 ? { ...t, rotate: 90, crop: [0, 0.1, 0, 0] as [number, number, number, number] } : t));
    const keep = keepList(tiles, slots);
    expect(keep.map((k) => k.id)).toEqual([2, 2, 3, 4, 7, 5, 6, 8]);
    expect(keep[0]).toEqual({ id: 2, rotate: 0, chapter: 10, half: "left" });
    expect(keep[3]).toEqual({ id: 4, rotate: 90, chapter: 10, crop: [0, 0.1, 0, 0] });
    expect(keep[4]).toEqual({ id: 7, rotate: 0, chapter: 11 });
  });

  it("sends a new slot's name and names the emptied chapter", () => {
    const i = info([0, 0, 1]);
    const split = splitVolume(tilesOf(i), slotsOf(i), 1, "Vol 01a");
    expect(keepList(split.tiles, split.slots)[1]).toEqual({ id: 1, rotate: 0, newVolume: "Vol 01a" });
    const moved = moveToSlot(tilesOf(i), new Set([2]), 0);
    expect(emptiedSlots(moved, slotsOf(i))).toEqual(["Vol 02"]);
  });
});

describe("texts", () => {
  it.each([
    [10, "1 KB"],
    [1536, "2 KB"],
    [5 * 1024 ** 2 + 1, "5 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
  ])("size %d → %s", (b, t) => expect(sizeText(b)).toBe(t));

  const now = Date.UTC(2026, 0, 10, 12);
  it.each([
    [now - 59_000, "just now"],
    [now - 61_000, "1 min ago"],
    [now - 3_599_000, "59 min ago"],
    [now - 7_300_000, "2 h ago"],
  ])("age %d → %s", (c, t) => expect(ageText(c, now)).toBe(t));
  it("shows a date past a day", () => expect(ageText(now - 90_000_000, now)).toBe(new Date(now - 90_000_000).toLocaleDateString()));
});

describe("units", () => {
  const units = ["Vol 10", "Vol 2", "Extra", "Vol 1"].map((label, k) => ({ label, indices: [k * 2, k * 2 + 1], thumb: "", convert: false }));
  it("filters and sorts by name naturally", () => {
    expect(shownUnits(units, "vol", "name", false).map((u) => u.label)).toEqual(["Vol 1", "Vol 2", "Vol 10"]);
    expect(shownUnits(units, "", "order", true).map((u) => u.label)).toEqual(["Vol 1", "Extra", "Vol 2", "Vol 10"]);
  });
  it("joins picks in answer order", () => {
    expect(pickedTarget(units, new Set(["Extra", "Vol 10"]))).toEqual({ indices: [0, 1, 4, 5], label: "Vol 10 + 1 more" });
  });
});

describe("editor state", () => {
  const loaded = editorReducer(emptyEditor, { type: "loaded", info: info([0, 0, 0, 0, 0]) });
  const run = (...as: EditorAction[]) => as.reduce(editorReducer, loaded);
  const chosen = (s: EditorState) => [...s.chosen].sort();
  it.each<[string, EditorAction[], number[]]>([
    ["a click flips one page", [{ type: "toggle", id: 1, shift: false }, { type: "toggle", id: 3, shift: false }, { type: "toggle", id: 1, shift: false }], [3]],
    ["Shift+click adds the run from the anchor", [{ type: "toggle", id: 3, shift: false }, { type: "toggle", id: 1, shift: true }], [1, 2, 3]],
    ["Shift+click without an anchor flips one", [{ type: "toggle", id: 2, shift: true }], [2]],
    ["a band adds to the chosen pages", [{ type: "choose", ids: [0] }, { type: "chooseMore", ids: [4, 0] }], [0, 4]],
    ["reset drops the choice", [{ type: "choose", ids: [0, 1] }, { type: "reset" }], []],
  ])("%s", (_, actions, want) => expect(chosen(run(...actions))).toEqual(want));

  it("resets the edits to the volume as loaded", () => {
    const edited = run({ type: "tiles", edit: (ts) => toggleDeleted(ts, new Set([2])) });
    expect(edited.tiles[2].deleted).toBe(true);
    expect(editorReducer(edited, { type: "reset" }).tiles).toEqual(loaded.tiles);
  });

  it("keeps the preview inside the pages and leaves crop mode on closing", () => {
    const at = run({ type: "preview", index: 3 }, { type: "cropMode", on: "toggle" }, { type: "previewBy", by: 5 });
    expect(at).toMatchObject({ preview: 4, cropMode: true });
    expect(editorReducer(at, { type: "previewBy", by: -9 }).preview).toBe(0);
    expect(editorReducer(at, { type: "preview", index: null })).toMatchObject({ preview: null, cropMode: false });
  });

  it("starts afresh on another volume", () => {
    const s = run({ type: "choose", ids: [1] }, { type: "failed", error: "x" }, { type: "load" });
    expect(s).toMatchObject({ info: null, error: null, tiles: [], preview: null });
    expect(s.chosen.size).toBe(0);
  });
});
