import { describe, expect, it } from "vitest";
import { railFrame, railRows, railWidthAt } from "./sizing";

describe("rail rows", () => {
  it.each([
    ["fits at full size", 14, 14 * 42 + 12 * 6, false, { row: 42, gap: 6, tight: false }],
    ["one pixel short keeps 42 px rows with 3 px gaps", 14, 14 * 42 + 12 * 6 - 1, false, { row: 42, gap: 3, tight: false }],
    ["shorter still shrinks the rows", 14, 14 * 39 + 12 * 3, false, { row: 39, gap: 3, tight: false }],
    ["below 36 px is tight", 14, 14 * 35 + 12 * 3, false, { row: 35, gap: 3, tight: true }],
    ["never below 24 px", 14, 100, false, { row: 24, gap: 3, tight: true }],
    ["tight stays tight at 40 px", 14, 14 * 40 + 12 * 3, true, { row: 40, gap: 3, tight: true }],
    ["tight ends once rows are 42 px", 14, 14 * 42 + 12 * 6, true, { row: 42, gap: 6, tight: false }],
  ])("%s", (_, n, h, was, want) => {
    expect(railRows(n, h, was)).toEqual(want);
  });
});

describe("rail width animation", () => {
  it("eases out over 220 ms; a long frame only advances 20 ms", () => {
    expect(railFrame(0, 500)).toBe(20);
    expect(railFrame(210, 16)).toBe(220);
    expect(railWidthAt(62, 178, 0)).toBe(62);
    expect(railWidthAt(62, 178, 110)).toBeCloseTo(62 + 116 * (1 - 0.5 ** 3));
    expect(railWidthAt(178, 62, 220)).toBe(62);
  });
});
