import { beforeEach, describe, expect, it } from "vitest";
import {
  defaultRailLayout,
  dropTarget,
  hideRailItem,
  loadRailLayout,
  moveRailItem,
  newRailDrawer,
  normalizeRailLayout,
  renameRailDrawer,
  saveRailLayout,
  stepRailItem,
  ungroupRailDrawer,
  unhideRailItem,
  type RailLayout,
} from "./layout";

beforeEach(() => localStorage.clear());

const pro = { id: "pro", name: "Pro tools", items: ["optimize", "duplicates", "pages", "flows"] };

describe("rail layout normalization", () => {
  it.each([
    ["not an object gives the default", null, defaultRailLayout()],
    [
      "an older layout without share gets it back after downloads",
      { top: defaultRailLayout().top, bottom: ["plugins", "downloads", "requests", "settings"], hidden: [] },
      defaultRailLayout(),
    ],
    [
      "a drawer holding only library vanishes, library stands in its place",
      { top: ["discover", "collections", { id: "d1", name: "Mine", items: ["library"] }, "social", "organize", pro], bottom: defaultRailLayout().bottom },
      { ...defaultRailLayout(), top: ["discover", "collections", "library", "social", "organize", pro] },
    ],
    [
      "a second drawer with the same id is dropped; its sections go home",
      {
        top: ["library", { id: "x", name: "", items: ["discover"] }, { id: "x", name: "B", items: ["social"] }],
        bottom: ["settings"],
        hidden: ["settings", "requests", "requests"],
      },
      {
        // missing sections follow the nearest earlier section standing at the top level
        top: ["library", "collections", "social", "organize", "optimize", "duplicates", "pages", "flows", { id: "x", name: "Drawer", items: ["discover"] }],
        bottom: ["plugins", "downloads", "share", "settings"],
        hidden: ["requests"],
      },
    ],
    [
      "a drawer named like a section, unknown ids and long names",
      {
        top: ["library", "nope", { id: "discover", items: ["social"] }, { id: "d", name: "n".repeat(50), items: ["pages", "settings"] }],
        bottom: [],
        hidden: [],
      },
      {
        top: ["library", "discover", "collections", "social", "organize", "optimize", "duplicates", "flows", { id: "d", name: "n".repeat(40), items: ["pages"] }, "settings"],
        bottom: ["plugins", "downloads", "share", "requests"],
        hidden: [],
      },
    ],
  ])("%s", (_, input, want) => {
    expect(normalizeRailLayout(input)).toEqual(want);
  });

  it("stores normalized and reads back; bad JSON reads as the default", () => {
    saveRailLayout({ top: ["library"], bottom: [], hidden: ["share"] });
    expect(loadRailLayout().hidden).toEqual(["share"]);
    localStorage.setItem("varnel.rail.layout", "{");
    expect(loadRailLayout()).toEqual(defaultRailLayout());
  });
});

describe("moves", () => {
  const d = defaultRailLayout();
  it.each([
    ["settings cannot be hidden", () => hideRailItem(d, "settings"), d],
    ["library cannot go into a drawer", () => moveRailItem(d, "library", { zone: "top", drawer: "pro", index: 0 }), d],
    ["no such drawer", () => moveRailItem(d, "social", { zone: "top", drawer: "zz", index: 0 }), d],
    [
      "into a drawer at a clamped index",
      () => moveRailItem(d, "social", { zone: "top", drawer: "pro", index: 99 }),
      { ...d, top: ["library", "discover", "collections", "organize", { ...pro, items: [...pro.items, "social"] }] },
    ],
    [
      "hide then unhide returns to the end of its default zone",
      () => unhideRailItem(hideRailItem(d, "discover"), "discover"),
      { ...d, top: ["library", "collections", "social", "organize", pro, "discover"] },
    ],
  ])("%s", (_, run, want) => {
    expect(run()).toEqual(want);
  });
});

describe("keyboard steps", () => {
  const d = defaultRailLayout();
  const top = d.top;
  it.each<[string, RailLayout, string, 1 | -1, unknown]>([
    ["swaps with its neighbour", d, "discover", -1, { ...d, top: ["discover", "library", ...top.slice(2)] }],
    ["a section passes over a drawer rather than into it", d, "organize", 1, { ...d, top: [...top.slice(0, 4), pro, "organize"] }],
    ["inside a drawer", d, "pages", -1, { ...d, top: [...top.slice(0, 5), { ...pro, items: ["optimize", "pages", "duplicates", "flows"] }] }],
    ["leaves a drawer upwards before it", d, "optimize", -1, { ...d, top: [...top.slice(0, 5), "optimize", { ...pro, items: ["duplicates", "pages", "flows"] }] }],
    ["leaves a drawer downwards after it", d, "flows", 1, { ...d, top: [...top.slice(0, 5), { ...pro, items: ["optimize", "duplicates", "pages"] }, "flows"] }],
    ["the end of top goes first into bottom", d, "pro", 1, { ...d, top: top.slice(0, 5), bottom: [pro, ...d.bottom] }],
    ["the start of bottom goes last into top", d, "plugins", -1, { ...d, top: [...top, "plugins"], bottom: d.bottom.slice(1) }],
    ["the start of top stays", d, "library", -1, d],
    ["the end of bottom stays", d, "settings", 1, d],
    ["hidden sections do not step", hideRailItem(d, "social"), "social", 1, hideRailItem(d, "social")],
  ])("%s", (_, from, id, dir, want) => {
    expect(stepRailItem(from, id, dir)).toEqual(want);
  });

  it("a lone section stepping out of its drawer ends the drawer", () => {
    const one = { ...d, top: ["library", { id: "x", name: "X", items: ["discover"] }, ...top.slice(2)] } as RailLayout;
    expect(stepRailItem(one, "discover", 1)).toEqual(d);
  });
});

describe("drawers", () => {
  const d = defaultRailLayout();
  it("a new drawer takes the section's place, named and timed", () => {
    const r = newRailDrawer(d, "social", "New drawer", 1_700_000_000_000);
    expect(r.drawer).toBe("d-" + (1_700_000_000_000).toString(36));
    expect(r.layout.top[3]).toEqual({ id: r.drawer, name: "New drawer", items: ["social"] });
    // same millisecond again: still a drawer of its own
    const again = newRailDrawer(r.layout, "discover", "New drawer", 1_700_000_000_000);
    expect(again.drawer).not.toBe(r.drawer);
    expect(again.layout.top.filter((e) => typeof e === "object")).toHaveLength(3);
  });

  it.each([
    ["always shown", d, "settings"],
    ["inside a drawer", d, "pages"],
    ["hidden", hideRailItem(d, "share"), "share"],
    ["a drawer", d, "pro"],
  ])("no drawer for a section %s", (_, from, id) => {
    expect(newRailDrawer(from, id)).toEqual({ layout: from, drawer: null });
  });

  it("rename keeps 40 characters; ungroup puts the items where the drawer stood", () => {
    expect((renameRailDrawer(d, "pro", "x".repeat(45)).top[5] as { name: string }).name).toBe("x".repeat(40));
    expect(ungroupRailDrawer(d, "pro").top).toEqual([...d.top.slice(0, 5), ...pro.items]);
    expect(ungroupRailDrawer(d, "nope")).toBe(d);
  });
});

describe("drops", () => {
  const d = defaultRailLayout();
  it.each([
    ["down within its list counts without itself", "discover", { zone: "top" as const, index: 4 }, ["library", "collections", "social", "discover", "organize", pro]],
    ["up within its list", "organize", { zone: "top" as const, index: 1 }, ["library", "organize", "discover", "collections", "social", pro]],
    ["out of a drawer to the top level", "pages", { zone: "top" as const, index: 0 }, ["pages", ...d.top.slice(0, 5), { ...pro, items: ["optimize", "duplicates", "flows"] }]],
  ])("%s", (_, id, target, top) => {
    expect(moveRailItem(d, id, dropTarget(d, id, target)).top).toEqual(top);
  });

  it.each([
    ["settings into hidden", "settings", { zone: "hidden" as const, index: 0 }],
    ["a drawer into a drawer", "pro", { zone: "top" as const, drawer: "pro", index: 0 }],
    ["an unknown item", "nope", { zone: "top" as const, index: 0 }],
  ])("refused: %s keeps the very same layout", (_, id, target) => {
    expect(moveRailItem(d, id, target)).toBe(d);
  });
});
