import { describe, expect, it } from "vitest";
import { availableGroups, formatCacheMb, trackedCard } from "./nav";

describe("settings navigation", () => {
  const tops = [
    { anchor: "reader", top: -400 },
    { anchor: "shortcuts", top: 40 },
    { anchor: "updates", top: 90 },
    { anchor: "data", top: 500 },
  ];
  it.each([
    [0, false, "shortcuts"],
    [30, false, "updates"],
    [-500, false, "reader"],
    [-1000, false, "reader"],
    [0, true, "data"],
  ])("container top %s, at end %s -> %s", (top, end, want) => expect(trackedCard(tops, top as number, end as boolean)).toBe(want));

  it("keeps only groups that have cards, in order", () => {
    const have = new Set(["appearance", "font", "system", "data"]);
    expect(availableGroups((a) => have.has(a)).map((g) => [g.id, g.cards.map((k) => k.anchor)])).toEqual([
      ["appearance", ["appearance", "font"]],
      ["system", ["system", "data"]],
    ]);
  });

  it.each([
    [1024, "1 GB"], [2048, "2 GB"], [1536, "1.5 GB"], [10240, "10 GB"], [1023, "1023 MB"], [100, "100 MB"],
  ])("cache size %s MiB -> %s", (mb, s) => expect(formatCacheMb(mb)).toBe(s));
});
