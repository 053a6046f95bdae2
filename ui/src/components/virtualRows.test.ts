import { describe, expect, it } from "vitest";
import { evenRows, rowsIn } from "./virtualRows";

describe("rows in the view", () => {
  const even = { rows: 100, start: evenRows(50) };
  it.each([
    ["the top", { top: 0, bottom: 300 }, { first: 0, last: 7, before: 0, after: 93 * 50 }],
    ["a row ending at the top is out", { top: 1000, bottom: 1299 }, { first: 20, last: 26, before: 1000, after: 74 * 50 }],
    ["overscan either side", { top: 1000, bottom: 1299, overscan: 2 }, { first: 18, last: 28, before: 900, after: 72 * 50 }],
    ["above the list", { top: -400, bottom: -100 }, { first: 0, last: 0, before: 0, after: 5000 }],
    ["the last rows", { top: 4900, bottom: 5200, overscan: 3 }, { first: 95, last: 100, before: 95 * 50, after: 0 }],
    ["past the end", { top: 9000, bottom: 9300, overscan: 3 }, { first: 100, last: 100, before: 5000, after: 0 }],
    ["no rows", { rows: 0, top: 0, bottom: 300 }, { first: 0, last: 0, before: 0, after: 0 }],
  ])("%s", (_, over, want) => expect(rowsIn({ ...even, ...over })).toEqual(want));

  it("takes rows of any height, with gaps between them", () => {
    // rows at 0, 40, 250, 460, each 200 tall but the first (30)
    const tops = [0, 40, 250, 460];
    const heights = [30, 200, 200, 200];
    const o = { rows: 4, start: (i: number) => tops[i] ?? 660, end: (i: number) => tops[i] + heights[i] };
    expect(rowsIn({ ...o, top: 35, bottom: 39 })).toMatchObject({ first: 1, last: 1 }); // in a gap
    expect(rowsIn({ ...o, top: 0, bottom: 250 })).toMatchObject({ first: 0, last: 3 });
    expect(rowsIn({ ...o, top: 600, bottom: 5000 })).toMatchObject({ first: 3, last: 4 });
  });
});
