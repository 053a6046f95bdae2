import { describe, expect, it } from "vitest";
import { isCloseButton, railStep, screenHints, topmostLayer } from "./screen";

describe("screen engine rules", () => {
  it.each([
    // aria-label, title, text, matches
    [null, null, "Cancel", true],
    [null, null, "  Not now ", true],
    [null, null, "✕", true],
    ["Close (Esc)", null, "", true],
    [null, "Close the tour and explore on your own", "Skip tour", true],
    [null, null, "Save and close", true],
    [null, null, "Closet organizer", true], // starts with "close"
    [null, null, "Enclosed files", false],
    [null, null, "Delete", false],
    [null, null, "Close " + "x".repeat(40), false], // long text does not count
    ["Open", null, "Cancel", true], // the text still counts beside a name
  ])("name %s tooltip %s text %s -> %s", (name, tip, text, want) => expect(isCloseButton(name, tip, text)).toBe(want));

  const order = ["library", "discover", "organize", "settings"];
  it.each([
    ["library", 1, "discover"],
    ["settings", 1, "library"],
    ["library", -1, "settings"],
    ["series", 1, "discover"],
    ["profile", 1, "library"],
    ["profile", -1, "settings"],
    ["discover", 1, "settings"], // organize is locked
  ] as const)("from %s by %d -> %s", (cur, dir, want) => expect(railStep(order, cur, dir, (id) => id === "organize")).toBe(want));

  it("leaves Back off the library and names the kind's buttons", () => {
    expect(screenHints("xbox", "screen", true).map(([, w]) => w)).toEqual(["Move", "Select", "Section", "Scroll", "Search"]);
    expect(screenHints("playstation", "screen", false)).toEqual([
      ["D-pad", "Move"], ["✕", "Select"], ["○", "Back"], ["L1 R1", "Section"], ["R3", "Scroll"], ["Options", "Search"],
    ]);
    expect(screenHints("xbox", "layer", false)).toEqual([["D-pad", "Move"], ["A", "Select"], ["B", "Close"]]);
    expect(screenHints("nintendo", "typing", false)).toEqual([["A", "Done typing"]]);
  });

  it("puts the highest outer z-index on top, the later one on a tie", () => {
    expect(topmostLayer([{ z: 50, order: 0 }, { z: 70, order: 1 }, { z: 60, order: 2 }])).toBe(1);
    expect(topmostLayer([{ z: 50, order: 0 }, { z: 50, order: 1 }])).toBe(1);
    expect(topmostLayer([])).toBe(-1);
  });
});
