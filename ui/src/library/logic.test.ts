import { describe, expect, it } from "vitest";
import { activeFilters, emptyState, initialPane, paneReducer, type LibraryPane, type PaneAction } from "./logic";

const run = (p: LibraryPane, ...as: PaneAction[]) => as.reduce(paneReducer, p);
const start = initialPane();
const reading = [
  { value: "all", label: "All", count: 3 },
  { value: "progress", label: "Reading", count: 1 },
];

describe("library pane state", () => {
  it.each<[string, PaneAction[], Partial<LibraryPane>]>([
    ["ticking twice unticks", [{ type: "toggleSelected", path: "/a" }, { type: "toggleSelected", path: "/b" }, { type: "toggleSelected", path: "/a" }], { selected: new Set(["/b"]) }],
    ["clearing the filters keeps the search", [{ type: "search", search: "one" }, { type: "genre", genre: "Drama" }, { type: "reading", reading: "unread" }, { type: "clearFilters" }], { search: "one", reading: "all", genre: "all" }],
    ["another sort starts in its own order", [{ type: "reverse" }, { type: "sorted" }], { reverse: false }],
    ["the excluded view closes once none are excluded", [{ type: "reading", reading: "excluded" }, { type: "excludedCount", count: 0 }], { reading: "all" }],
    ["and stays while some are", [{ type: "reading", reading: "excluded" }, { type: "excludedCount", count: 2 }], { reading: "excluded" }],
  ])("%s", (_, actions, want) => expect(run(start, ...actions)).toMatchObject(want));

  it("changes nothing when nothing is to clear or close", () => {
    expect(paneReducer(start, { type: "clearSelection" })).toBe(start);
    expect(paneReducer(start, { type: "excludedCount", count: 0 })).toBe(start);
    expect(paneReducer(start, { type: "sorted" })).toBe(start);
  });

  it("names each filter in use with the action that clears it", () => {
    const p = run(start, { type: "reading", reading: "progress" }, { type: "status", status: "Ongoing" });
    const chips = activeFilters(p, reading);
    expect(chips.map((c) => c.label)).toEqual(["Reading", "Ongoing"]);
    expect(chips.reduce((q, c) => paneReducer(q, c.clear), p)).toMatchObject({ reading: "all", status: "all" });
  });
});

describe("the empty library states", () => {
  const base = { listed: 0, search: "", filters: 0, inRoot: 0, scanning: false };
  it.each<[string, Partial<typeof base>, ReturnType<typeof emptyState>]>([
    ["series listed", { listed: 4, search: "x" }, null],
    ["a search without matches", { search: " x ", filters: 1, inRoot: 5 }, "noMatches"],
    ["filters without matches", { filters: 1, inRoot: 5 }, "noFilterMatches"],
    ["a root with series none of them listed", { inRoot: 5 }, null],
    ["the first scan", { scanning: true }, "scanning"],
    ["no series", {}, "noSeries"],
    ["a blank search is no search", { search: "  " }, "noSeries"],
  ])("%s", (_, o, want) => expect(emptyState({ ...base, ...o })).toBe(want));
});
