import { describe, expect, it } from "vitest";
import {
  clampRatio,
  closePane,
  containingEntryPath,
  fileStem,
  navigateLayout,
  normalizeTitle,
  ratioForKey,
  readingView,
  SPLIT_MENU,
  VIEWS,
  swapPanes,
  viewTitle,
  type Layout,
  type ViewId,
} from "./views";

describe("navigation groups", () => {
  const cases: [string, Layout, ViewId, Layout][] = [
    ["no split: the only pane", { a: "library", b: null, active: "a" }, "series", { a: "series", b: null, active: "a" }],
    [
      "series from the library lands where the reader is",
      { a: "library", b: "reader", active: "a" },
      "series",
      { a: "library", b: "series", active: "b" },
    ],
    [
      "reader opens in the half showing the series",
      { a: "series", b: "organize", active: "b" },
      "reader",
      { a: "reader", b: "organize", active: "a" },
    ],
    [
      "library never shows in both halves",
      { a: "library", b: "settings", active: "b" },
      "library",
      { a: "library", b: "settings", active: "a" },
    ],
    [
      "an unrelated view takes the active half",
      { a: "library", b: "settings", active: "b" },
      "share",
      { a: "library", b: "share", active: "b" },
    ],
  ];
  it.each(cases)("%s", (_name, from, view, want) => {
    expect(navigateLayout(from, view)).toEqual(want);
  });

  it("close, swap and the reading view", () => {
    const l: Layout = { a: "library", b: "reader", active: "a" };
    expect(readingView(l)).toBe("reader");
    expect(swapPanes(l)).toEqual({ a: "reader", b: "library", active: "b" });
    expect(closePane(l, "a")).toEqual({ a: "reader", b: null, active: "a" });
    expect(closePane(l, "b")).toEqual({ a: "library", b: null, active: "a" });
  });
});

describe("split ratio", () => {
  it.each([
    [1000, 0.1, 0.36],
    [1000, 0.95, 0.64],
    [1000, 0.5, 0.5],
    [600, 0.2, 0.5],
    [600, 0.8, 0.5],
    [720, 0.3, 0.5],
    [1440, 0.1, 0.25],
  ])("width %d ratio %d -> %d", (width, r, want) => {
    expect(clampRatio(r, width)).toBeCloseTo(want, 6);
  });

  it.each([
    ["ArrowLeft", false, 0.48],
    ["ArrowRight", true, 0.6],
    ["Home", false, 0.36],
    ["End", false, 0.64],
    ["Enter", false, null],
  ] as const)("key %s (shift %s) at 0.5", (key, shift, want) => {
    const got = ratioForKey(0.5, key, shift, 1000);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 6);
  });
});

describe("titles and names", () => {
  it.each([
    ["settings", {}, "Settings"],
    ["optimize", {}, "Optimize images"],
    ["series", { seriesTitle: "Bleach" }, "Bleach"],
    ["series", {}, "Library"],
    ["reader", { seriesTitle: "Bleach" }, "Bleach — Reader"],
    ["user", {}, "Reader profile"],
    ["nonsense", {}, "Library"],
  ] as const)("%s", (view, ctx, want) => {
    expect(viewTitle(view, ctx)).toBe(want);
  });

  it.each([
    ["Pokémon: Adventures!", "pokemonadventures"],
    ["ＡＢＣ 12", "abc12"],
    ["Çà et là", "caetla"],
  ])("normalizes %s", (t, want) => {
    expect(normalizeTitle(t)).toBe(want);
  });

  it("the split menu lists the sections in order", () => {
    expect(SPLIT_MENU.map((v) => VIEWS[v].label).join(", ")).toBe(
      "Library, Discover, Collections, Social, Organize, Optimize, Duplicates, Pages, Flows, Plugins, Downloads, Share, Requests, Settings",
    );
  });

  it("finds the longest containing library path", () => {
    const paths = ["/lib/A", "/lib/A/B", "/lib/AB", "/lib/C/"];
    expect(containingEntryPath("/lib/A/B/v1.cbz", paths)).toBe("/lib/A/B");
    expect(containingEntryPath("/lib/A/x.cbz", paths)).toBe("/lib/A");
    expect(containingEntryPath("/lib/ABC/x.cbz", paths)).toBeNull();
    expect(containingEntryPath("/lib/C/v.cbz", paths)).toBe("/lib/C/");
    expect(containingEntryPath("/lib/AB", paths)).toBe("/lib/AB");
    expect(fileStem("/x/Vol 01.cbz")).toBe("Vol 01");
    expect(fileStem("/x/.hidden")).toBe(".hidden");
  });
});
