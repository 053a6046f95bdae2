import { beforeEach, describe, expect, it } from "vitest";
import { freshViews, initFreshFeatures } from "../components/fresh";
import { startPluginNotes } from ".";
import { setPendingUpdate } from "../updates/updater";
import { anyNotes, compareVersions, foldFeatures, markNotesSeen, notesSummary, prepareSeenVersions, unseenNotes, updateNotes } from "./notes";

beforeEach(() => localStorage.clear());

const update = (plugins: unknown) => ({ version: "0.12.0", body: "", rawJson: { plugins } });

describe("version order", () => {
  it.each([
    ["1.10.0", "1.9.0", 1],
    ["1.2.0", "1.2", 0],
    ["1.x", "1.0", 0],
    ["2", "1.99.99", 1],
    ["0.1.0", "0.1.1", -1],
    ["1.2.3a", "1.2.3", 0],
  ])("%s against %s", (a, b, sign) => expect(Math.sign(compareVersions(a, b))).toBe(sign));
});

describe("update notes from the pending update's manifest", () => {
  it.each<[string, unknown, string[]]>([
    ["no plugins object", undefined, []],
    ["a record at the current version", { translate: [{ version: "1.2.0", new: ["x"] }] }, []],
    ["a newer record", { translate: [{ version: "1.3.0", new: ["Raws"] }] }, ["1.3.0"]],
    ["records without a version and older ones skipped, order kept", { translate: [{ new: ["a"] }, { version: "1.4.0" }, { version: "1.1.0" }, { version: "1.3.0" }] }, ["1.4.0", "1.3.0"]],
    ["a non-list entry", { translate: { version: "2.0.0" } }, []],
  ])("%s", (_name, plugins, versions) => {
    expect(updateNotes("translate", update(plugins)).map((r) => r.version)).toEqual(versions);
  });

  it("a newer record makes any notes true and marks the sidebar", () => {
    initFreshFeatures();
    startPluginNotes();
    setPendingUpdate(update({ translate: [{ version: "1.2.0" }] }));
    expect(anyNotes(update({ translate: [{ version: "1.2.0" }] }))).toBe(false);
    expect(freshViews().has("plugins")).toBe(false);
    setPendingUpdate(update({ translate: [{ version: "1.3.0", new: ["Raws"] }] }));
    expect(freshViews().has("plugins")).toBe(true);
    setPendingUpdate(null);
    expect(freshViews().has("plugins")).toBe(false);
  });
});

describe("seen versions", () => {
  it("a fresh install shows no notes", () => {
    prepareSeenVersions(false);
    for (const id of ["narrator", "translate", "learn", "music", "tracking", "readtogether"]) expect(unseenNotes(id)).toEqual([]);
    expect(anyNotes(null)).toBe(false);
  });

  it("an install that finished onboarding sees Translate's 1.2.0 notes and none of Narrator's", () => {
    prepareSeenVersions(true);
    expect(unseenNotes("translate").map((r) => r.version)).toEqual(["1.2.0"]);
    expect(unseenNotes("narrator")).toEqual([]);
    expect(anyNotes(null)).toBe(true);
    markNotesSeen("translate");
    expect(unseenNotes("translate")).toEqual([]);
    expect(anyNotes(null)).toBe(false);
  });

  it("a stored record is kept; ids missing from it start at their current version", () => {
    localStorage.setItem("varnel.plugins.seen", JSON.stringify({ narrator: "1.0.0" }));
    prepareSeenVersions(false);
    expect(unseenNotes("narrator").map((r) => r.version)).toEqual(["1.1.0"]);
    expect(JSON.parse(localStorage.getItem("varnel.plugins.seen")!).learn).toBe("0.1.0");
  });

  it("an unreadable record counts as absent", () => {
    localStorage.setItem("varnel.plugins.seen", "{oops");
    localStorage.setItem("varnel.onboarding.done", "1");
    prepareSeenVersions(true);
    expect(unseenNotes("translate").map((r) => r.version)).toEqual(["1.2.0"]);
  });
});

describe("card pieces", () => {
  it("the banner's headline is the top record's first non-empty category; the total counts every line", () => {
    expect(notesSummary([{ version: "1.1.0", new: [], improved: ["Faster"], fixed: ["a"] }, { version: "1.0.0", new: ["b", "c"] }])).toEqual({
      headline: "Faster",
      total: 4,
    });
  });

  it.each([
    [3, false, 3, false],
    [4, false, 4, false],
    [6, false, 3, true],
    [6, true, 6, true],
  ])("%i features (expanded %s) show %i, toggle %s", (n, expanded, shown, toggle) => {
    const r = foldFeatures(Array.from({ length: n }, (_, i) => i), expanded);
    expect([r.shown.length, r.toggle]).toEqual([shown, toggle]);
  });

});
