import { describe, expect, it } from "vitest";
import type { SourceInfo } from "../model/suwayomi";
import { chooseSlot, customMinutes, shownSlots, slotOptions, spacingChoice } from "./downloadSettings";

const src = (id: string, name: string): SourceInfo => ({ id, name, lang: "en", display_name: name, icon_url: "", base_url: "" });
const sources = [src("a", "MangaSee"), src("w", "Weeb Central"), src("c", "Comick")];

describe("preferred source slots", () => {
  it("show the default source first while nothing is stored", () => {
    expect(shownSlots([], sources)).toEqual(["w", "", ""]);
    expect(shownSlots([], [src("a", "MangaSee")])).toEqual(["", "", ""]);
    expect(shownSlots(["c", "a"], sources)).toEqual(["c", "a", ""]);
  });

  it("choosing a source in one slot clears it from the others and stores the slots in order", () => {
    expect(chooseSlot(["a", "", ""], 1, "a")).toEqual(["a"]);
    expect(chooseSlot(["w", "", ""], 1, "a")).toEqual(["w", "a"]);
    expect(chooseSlot(["w", "a", "c"], 0, "")).toEqual(["a", "c"]);
    expect(chooseSlot(["w", "a", ""], 2, "w")).toEqual(["a", "w"]);
  });

  it("a slot offers no source chosen in an earlier one", () => {
    expect(slotOptions(["w", "a", ""], 2, sources).map((s) => s.id)).toEqual(["c"]);
    expect(slotOptions(["w", "a", ""], 0, sources)).toHaveLength(3);
  });
});

describe("download spacing", () => {
  it.each([
    ["custom", 0, 600],
    ["custom", 900, 600],
    ["custom", 420, 420],
    ["1800", 420, 1800],
  ])("choosing %j with %d stored stores %d", (choice, current, out) => {
    expect(spacingChoice(choice, current)).toBe(out);
  });

  it.each([
    ["10", 600],
    ["2.7", 120],
    ["0", null],
    ["", null],
    ["x", null],
  ])("custom minutes %j store %j seconds", (text, out) => {
    expect(customMinutes(text)).toBe(out);
  });
});
