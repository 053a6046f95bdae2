import { describe, expect, it } from "vitest";
import { initialSeriesView, seriesReducer, type SeriesAction, type SeriesView } from "./logic";

const run = (s: SeriesView, ...as: SeriesAction[]) => as.reduce(seriesReducer, s);
const vols = initialSeriesView(false, "grid");

describe("series screen state", () => {
  it.each<[string, SeriesView, SeriesAction[], Partial<Record<keyof SeriesView, unknown>>]>([
    ["a chapter series opens on its chapters", initialSeriesView(true, "grid"), [], { tab: "chapters" }],
    ["ticking twice unticks", vols, [{ type: "toggleSelected", n: "1" }, { type: "toggleSelected", n: "2" }, { type: "toggleSelected", n: "1" }], { selected: new Set(["2"]) }],
    ["select all", vols, [{ type: "selectAll", ns: ["1", "2", "3"] }], { selected: new Set(["1", "2", "3"]) }],
    ["the list view drops the selection", vols, [{ type: "toggleSelected", n: "1" }, { type: "volView", view: "list" }], { selected: new Set(), volView: "list" }],
    ["the grid view keeps it", vols, [{ type: "toggleSelected", n: "1" }, { type: "volView", view: "grid" }], { selected: new Set(["1"]) }],
    ["one card menu at a time", vols, [{ type: "toggleCardMenu", n: "1" }, { type: "toggleCardMenu", n: "2" }], { cardMenu: "2" }],
    ["the same card closes its menu", vols, [{ type: "toggleCardMenu", n: "1" }, { type: "toggleCardMenu", n: "1" }], { cardMenu: null }],
    ["Escape closes both menus", vols, [{ type: "toggleMenu" }, { type: "toggleCardMenu", n: "1" }, { type: "closeMenus" }], { menu: false, cardMenu: null }],
    ["collapse all, then expand all", vols, [{ type: "closeAll", ns: ["1", "2"] }], { closed: new Set(["1", "2"]) }],
    ["expand all once one is closed", vols, [{ type: "toggleClosed", n: "1" }, { type: "closeAll", ns: ["1", "2"] }], { closed: new Set() }],
    [
      "another series resets all but the view",
      vols,
      [{ type: "volView", view: "list" }, { type: "toggleOpenCard", n: "1" }, { type: "toggleMenu" }, { type: "reset", chapterMode: true }],
      { tab: "chapters", volView: "list", openCards: new Set(), menu: false },
    ],
  ])("%s", (_, from, actions, want) => expect(run(from, ...actions)).toMatchObject(want));

  it("changes nothing when nothing is to close or clear", () => {
    expect(seriesReducer(vols, { type: "closeMenus" })).toBe(vols);
    expect(seriesReducer(vols, { type: "clearSelection" })).toBe(vols);
  });
});
