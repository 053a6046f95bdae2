import { describe, expect, it } from "vitest";
import { backspace, keyboardRows, moveKey, pickNext, START_SELECTION, typeInto, type Box } from "./spatial";

const box = (left: number, top: number, w = 100, h = 40): Box => ({ left, top, right: left + w, bottom: top + h });

describe("highlight moves", () => {
  const cur = box(100, 100);
  it("prefers an overlapping neighbour over a closer diagonal one", () => {
    const cands = [box(220, 180), box(400, 105), box(-50, 100)];
    expect(pickNext(cur, cands, "right")).toBe(1);
    expect(pickNext(cur, cands, "left")).toBe(2);
    expect(pickNext(cur, cands, "down")).toBe(0);
    expect(pickNext(cur, cands, "up")).toBe(-1);
  });
  it("skips candidates that do not reach beyond the current far edge", () => {
    // centre further right but right edge not beyond ours
    expect(pickNext(box(100, 100, 300), [box(260, 100, 100)], "right")).toBe(-1);
  });
});

describe("on-screen keyboard", () => {
  const lower = keyboardRows("lower");
  it("lays out the rows and the bottom row", () => {
    expect(lower.map((r) => r.map((k) => k.label).join(""))).toEqual([
      "1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-", "⇧?123space⌫Done",
    ]);
    expect(keyboardRows("symbols")[4][1].label).toBe("ABC");
    expect(lower[START_SELECTION.row][START_SELECTION.index].label).toBe("q");
  });
  it.each([
    // from [row, index], direction, to label
    [[1, 0], "left", "p"],
    [[1, 9], "right", "q"],
    [[3, 4], "down", "space"], // column 4 lies under the space bar
    [[4, 2], "up", "b"], // centre of columns 2..6 is 4
    [[4, 4], "down", "9"], // Done covers 8..9: centre 8.5 -> nearest first column 8
    [[0, 3], "up", "space"],
    [[3, 9], "down", "Done"],
  ])("from %j %s lands on %s", (from, dir, label) => {
    const s = moveKey(lower, { row: from[0] as number, index: from[1] as number }, dir as "up");
    expect(lower[s.row][s.index].label).toBe(label);
  });
  it("types at the caret and deletes backwards or the selection", () => {
    expect(typeInto("abcd", 1, 3, "X")).toEqual({ value: "aXd", caret: 2 });
    expect(backspace("abcd", 2, 2)).toEqual({ value: "acd", caret: 1 });
    expect(backspace("abcd", 1, 3)).toEqual({ value: "ad", caret: 1 });
    expect(backspace("abcd", 0, 0)).toEqual({ value: "abcd", caret: 0 });
  });
});
