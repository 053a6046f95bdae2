import { describe, expect, it } from "vitest";
import { draggedTile } from "./tile";

describe("draggedTile", () => {
  const area = { w: 1200, h: 800 };
  const start = { right: 16, bottom: 16 };
  it.each([
    ["no move past 3 px", 2, 2, null],
    ["left and up move it away from the corner", -100, -50, { right: 116, bottom: 66 }],
    ["past the right edge it keeps 8 px", 500, 0, { right: 8, bottom: 16 }],
    ["past the left edge the whole tile stays in", -5000, 0, { right: 1200 - 356 - 8, bottom: 16 }],
    ["past the top its bar stays reachable", 0, -5000, { right: 16, bottom: 800 - 60 }],
  ])("%s", (_what, dx, dy, want) => {
    expect(draggedTile(start, dx, dy, 356, area)).toEqual(want);
  });
});
