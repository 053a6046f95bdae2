import { describe, expect, it } from "vitest";
import { linesIn, resultLines, resultsSize, topOf, HEAD_H } from "./resultsLayout";

describe("results layout", () => {
  it.each([
    [100, 1],
    [178, 1],
    [379, 1],
    [380, 2],
    [1232, 6],
  ])("a grid %i pixels wide has %i columns of at least 178 pixels", (width, cols) => {
    const size = resultsSize("grid", width);
    expect(size.cols).toBe(cols);
    expect(size.colW).toBeGreaterThanOrEqual(Math.min(width, 178));
    expect(size.cols * size.colW + (cols - 1) * size.gap).toBeCloseTo(width);
  });

  it("a list is one column of 96-pixel rows whatever its width", () => {
    expect(resultsSize("list", 1500)).toMatchObject({ cols: 1, rowH: 96 });
  });

  const size = { cols: 3, colW: 100, rowH: 200, gap: 10 };

  it("lays cards out in rows, a partial last row included", () => {
    const { lines, height } = resultLines(7, null, size);
    expect(lines.map((l) => [l.top, l.from, l.to])).toEqual([
      [0, 0, 3],
      [210, 3, 6],
      [420, 6, 7],
    ]);
    expect(height).toBe(620);
    expect(resultLines(0, null, size)).toEqual({ lines: [], height: 0 });
  });

  it("starts each section on a new row under its heading, cut to the cards there are", () => {
    const { lines, height } = resultLines(6, [
      { label: "Today", count: 4 },
      { label: "Yesterday", count: 5 },
      { label: "Earlier", count: 9 },
    ], size);
    expect(lines.map((l) => (l.head ? `${l.head.label} ${l.head.count}` : `${l.from}-${l.to}`))).toEqual(["Today 4", "0-3", "3-4", "Yesterday 2", "4-6"]);
    expect(lines[3].top).toBe(HEAD_H + 2 * 210);
    expect(height).toBe(2 * HEAD_H + 3 * 210 - 10);
  });

  it("finds the lines in a view and the line of a card, far down a long list", () => {
    const { lines, height } = resultLines(20_000, [{ label: "A", count: 10 }, { label: "B", count: 19_990 }], size);
    const [first, last] = linesIn(lines, height, 500_000, 500_800);
    expect(lines[first].top).toBeLessThanOrEqual(500_000);
    expect(lines[first].top + lines[first].height).toBeGreaterThan(500_000);
    expect(lines[last - 1].top).toBeLessThanOrEqual(500_800);
    expect(last - first).toBeLessThanOrEqual(5);
    expect(linesIn(lines, height, height + 10, height + 900)).toEqual([lines.length, lines.length]);
    // card 10 opens section B: under its heading
    expect(topOf(lines, 10)).toBe(HEAD_H * 2 + 4 * 210);
    expect(topOf(lines, 19_999)).toBe(lines[lines.length - 1].top);
    expect(topOf(lines, 20_000)).toBe(-1);
  });
});
