import { describe, expect, it } from "vitest";
import { cellsIn, columnsFor, windowFor } from "./gridWindow";

describe("the windowed volume grid", () => {
  it.each([
    // width, min, gap → columns, as auto-fill lays them out
    [474, 180, 6, 2],
    [474, 150, 6, 3],
    [366, 180, 6, 2],
    [365, 180, 6, 1],
    [100, 180, 6, 1],
  ])("%i px at %i px and gap %i: %i columns", (width, min, gap, cols) => {
    expect(columnsFor(width, min, gap)).toBe(cols);
  });

  it("draws the rows the view crosses and the overscan, none above the first", () => {
    expect(windowFor(2, 36, 700, 1500, 2)).toEqual({ cols: 2, rowH: 36, first: 17, last: 44 });
    expect(windowFor(2, 36, -300, 500, 2)).toEqual({ cols: 2, rowH: 36, first: 0, last: 16 });
  });

  it.each([
    // rows 2..4 of 3 columns hold cells 7..12 (count 11 cuts the last)
    [[], [7, 8, 9, 10, 11]],
    // kept cells outside the rows stay in order; repeats, absent and inside ones add nothing
    [[3, 40, 3, null, 8, 0], [3, 7, 8, 9, 10, 11]],
    [[11, 12, undefined], [7, 8, 9, 10, 11]],
  ])("keeping %j draws %j", (keep, cells) => {
    expect(cellsIn(11, { cols: 3, rowH: 36, first: 2, last: 4 }, keep)).toEqual(cells);
  });
});
