import { describe, expect, it } from "vitest";
import type { SeriesRecord } from "../model/series";
import type { Layout } from "../model/views";
import { currentSeriesOf, INITIAL_PLACE, keptDiscover, placeReducer, withoutSeries, type Place, type PlaceAction } from "./logic";

const series = (id: string, path: string) => ({ id, path, title: id }) as SeriesRecord;
const one = series("1", "/lib/One");
const two = series("2", "/lib/Two");
const run = (...as: PlaceAction[]) => as.reduce(placeReducer, INITIAL_PLACE);

describe("the shell's place", () => {
  it.each<[string, PlaceAction[], Partial<Place>]>([
    ["opening a series drops an older pending open", [{ type: "openInReader", entry: one, volN: 2, chapterIndex: null }, { type: "openSeries", entry: two }], { selection: { id: "2", path: "/lib/Two" }, pendingOpen: null }],
    ["opening in the reader leaves a pending open", [{ type: "openInReader", entry: one, volN: null, chapterIndex: 3 }], { pendingOpen: { path: "/lib/One", volN: null, chapterIndex: 3, fromFile: false } }],
    ["each way into the library scrolls it to the top", [{ type: "library", root: "/lib" }, { type: "library", root: null }], { libraryScrollKey: 2, selectedRoot: null }],
    ["organize opens first on the first root", [{ type: "organize", firstRoot: "/lib", current: "/lib/One" }], { organizeSeed: "/lib" }],
    ["then on the series shown", [{ type: "organize", firstRoot: "/lib", current: null }, { type: "organize", firstRoot: "/lib", current: "/lib/One" }], { organizeSeed: "/lib/One" }],
    ["and keeps its seed without one", [{ type: "organize", firstRoot: "/lib", current: "/lib/One" }, { type: "organize", firstRoot: "/lib", current: "/lib/One" }, { type: "organize", firstRoot: "/x", current: null }], { organizeSeed: "/lib/One" }],
  ])("%s", (_, actions, want) => expect(run(...actions)).toMatchObject(want));

  it("changes nothing when nothing is to clear", () => {
    expect(placeReducer(INITIAL_PLACE, { type: "clearRoot" })).toBe(INITIAL_PLACE);
    expect(placeReducer(INITIAL_PLACE, { type: "forgetSeries" })).toBe(INITIAL_PLACE);
    expect(placeReducer(INITIAL_PLACE, { type: "pending", open: null })).toBe(INITIAL_PLACE);
  });

  it.each<[string, Pick<Place, "selection" | "tempSeries">, SeriesRecord | null]>([
    ["none chosen: the library's first", { selection: null, tempSeries: null }, one],
    ["by id first", { selection: { id: "2", path: "/lib/Old" }, tempSeries: null }, two],
    ["else by path", { selection: { id: "9", path: "/lib/Two" }, tempSeries: null }, two],
    ["a file's series outside the library", { selection: { id: "t", path: "/tmp/T" }, tempSeries: series("t", "/tmp/T") }, series("t", "/tmp/T")],
    ["gone", { selection: { id: "9", path: "/gone" }, tempSeries: series("t", "/tmp/T") }, null],
  ])("the current series: %s", (_, p, want) => expect(currentSeriesOf([one, two], p)).toEqual(want));
});

describe("a series that left the library", () => {
  it.each<[string, Layout, Layout | null]>([
    ["its only half shows the library", { a: "series", b: null, active: "a" }, { a: "library", b: null, active: "a" }],
    ["the right half closes beside the library", { a: "library", b: "series", active: "b" }, { a: "library", b: null, active: "a" }],
    ["beside another view it shows the library", { a: "series", b: "reader", active: "b" }, { a: "library", b: "reader", active: "b" }],
    ["no half shows it", { a: "reader", b: null, active: "a" }, null],
  ])("%s", (_, l, want) => expect(withoutSeries(l)).toEqual(want));

  it("Discover stays mounted once shown, but not in a closed half", () => {
    expect(keptDiscover({ a: false, b: false }, "discover", "library")).toEqual({ a: true, b: false });
    expect(keptDiscover({ a: true, b: true }, "library", null)).toEqual({ a: true, b: false });
    const kept = { a: true, b: false };
    expect(keptDiscover(kept, "plugins", null)).toBe(kept);
  });
});
