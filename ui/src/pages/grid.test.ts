import { describe, expect, it } from "vitest";
import { columnsFor, gridHeight, gridLines, lineOf, linesIn, tileAt, tilesIn, type GridSize } from "./grid";
import type { Tile } from "./logic";

const size: GridSize = { tileW: 100, rowH: 200, headH: 30, gap: 10 };
const tiles = (chs: number[]): Tile[] => chs.map((ch, id) => ({ id, src: id, rotate: 0, deleted: false, half: null, crop: null, ch }));
const shape = (chs: number[], cols: number, headings: boolean) =>
  gridLines(tiles(chs), cols, headings, size).map((l) => (l.head ? `h${l.ch}@${l.top}` : `${l.from}-${l.to}@${l.top}`));

describe("grid layout", () => {
  it.each([
    [0, 1],
    [99, 1],
    [210, 2],
    [319, 2],
    [320, 3],
  ])("a width of %i holds %i columns", (width, cols) => {
    expect(columnsFor(width, size)).toBe(cols);
  });

  it.each([
    { chs: [0, 0, 0, 0, 0], cols: 2, headings: false, lines: ["0-2@0", "2-4@210", "4-5@420"] },
    { chs: [0, 0, 0, 1, 1], cols: 2, headings: true, lines: ["h0@0", "0-2@40", "2-3@250", "h1@460", "3-5@500"] },
    // a tile moved into another slot's run starts a run of its own
    { chs: [0, 1, 0], cols: 4, headings: true, lines: ["h0@0", "0-1@40", "h1@250", "1-2@290", "h0@500", "2-3@540"] },
    { chs: [], cols: 3, headings: true, lines: [] },
  ])("rows of $cols for slots $chs", ({ chs, cols, headings, lines }) => {
    expect(shape(chs, cols, headings)).toEqual(lines);
  });

  it("measures the whole grid and finds the lines in a stretch of it", () => {
    const lines = gridLines(tiles([0, 0, 0, 0, 0, 0, 0, 0]), 2, false, size);
    expect(gridHeight(lines)).toBe(3 * 210 + 200);
    expect(gridHeight([])).toBe(0);
    expect(linesIn(lines, 0, 0)).toEqual([0, 1]);
    expect(linesIn(lines, 205, 420)).toEqual([1, 3]);
    expect(linesIn(lines, 700, 5000)).toEqual([3, 4]);
    expect(linesIn(lines, 900, 1000)).toEqual([4, 4]);
    expect(lineOf(lines, 5)?.from).toBe(4);
    expect(lineOf(lines, 8)).toBeUndefined();
  });

  it.each([
    // [x, y, tile, after]
    [10, 100, 0, false],
    [60, 100, 0, true],
    [140, 100, 1, false],
    [500, 100, 1, true],
    [-20, 205, 0, false],
    // the heading of the second slot is no drop place; the row under it is
    [50, 265, null, null],
    [10, 300, 2, false],
    // a short last row: past its end the last tile, after it
    [300, 300, 2, true],
    [50, 600, null, null],
  ])("the point %i,%i is at tile %s (after: %s)", (x, y, i, after) => {
    const lines = gridLines(tiles([0, 0, 1]), 2, true, size);
    const hit = tileAt(lines, x, y, size);
    expect(hit).toEqual(i === null ? null : { i, after });
  });

  it.each([
    { rect: { l: 0, t: 0, r: 5, b: 5 }, hit: [0] },
    { rect: { l: 101, t: 0, r: 109, b: 1000 }, hit: [] },
    { rect: { l: 105, t: 100, r: 115, b: 250 }, hit: [1, 3] },
    { rect: { l: 0, t: 205, r: 300, b: 209 }, hit: [] },
    { rect: { l: 50, t: 300, r: 250, b: 900 }, hit: [2, 3, 4] },
  ])("a band over $rect touches $hit", ({ rect, hit }) => {
    const lines = gridLines(tiles([0, 0, 0, 0, 0]), 2, false, size);
    expect(tilesIn(lines, rect, size)).toEqual(hit);
  });
});
