import { beforeEach, describe, expect, it } from "vitest";
import { defaultRailLayout, hideRailItem, loadRailLayout, moveRailItem, normalizeRailLayout, saveRailLayout, unhideRailItem } from "./layout";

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
