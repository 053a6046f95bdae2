import { describe, expect, it } from "vitest";
import {
  completeVolume,
  formatChapterRanges,
  numberList,
  parseChapterList,
  planGuesses,
  planWarnings,
  readPastedList,
  readPlanText,
  shownVolumes,
  textModeEnter,
  validatePlan,
} from "./chapters";
import { sanitizeText } from "./text";

describe("chapter lists", () => {
  it.each([
    ["1-3, 5", [1, 2, 3, 5]],
    ["3-1", null],
    ["1-2002", null],
    ["1-2001", Array.from({ length: 2001 }, (_, i) => i + 1)],
    ["5a", null],
    ["ch 5", null],
    ["8.50", ["8.5"]],
    ["8.0", [8]],
    ["1 1 2", [1, 2]],
    ["1–3;; 7.25", [1, 2, 3, "7.25"]],
    ["", []],
  ])("parseChapterList(%j)", (text, want) => {
    expect(parseChapterList(text)).toEqual(want);
  });

  it("formats runs of whole chapters as ranges, fractions alone", () => {
    expect(formatChapterRanges([1, 2, 3, 5, "5.5", 6])).toBe("1-3, 5, 5.5, 6");
    expect(formatChapterRanges([6, 5, 5, 1])).toBe("1, 5-6");
  });

  it.each([
    [[1], "1"],
    [[1, 2], "1 and 2"],
    [[1, 2, 3, 4, 5, 6], "1, 2, 3, 4, 5 and 6"],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9], "1, 2, 3, 4, 5, 6 and 3 more"],
  ])("numberList(%j)", (items, want) => {
    expect(numberList(items)).toBe(want);
  });
});

describe("plan checks", () => {
  it("names the first invalid volume, then the first shared chapter", () => {
    expect(validatePlan({ 1: "1-8", 2: "8-12" })).toBe("Chapter 8 is in both volume 1 and volume 2.");
    expect(validatePlan({ 1: "1-8", 2: "x", 3: "3" })).toBe("Volume 2: write chapters like 1-8, 8.5");
    expect(validatePlan({ 1: "1-8", 2: "9-" })).toBeNull();
  });

  it.each([
    [{ 1: "1-8", 2: "10-15" }, ["Chapter 9 is in no volume."]],
    [{ 1: "1-8", 2: "12-15" }, ["Chapters 9-11 are in no volume."]],
    [{ 1: "1-8", 3: "9-15" }, ["Volume 2 has no chapters yet."]],
  ])("warns of gaps and empty volumes %j", (plan, rest) => {
    expect(planWarnings({ plan, volumes: "", chapters: "" }).rest).toEqual(rest);
  });

  it.each([
    // the count, unless a filled volume lies past it; open ranges, blanks and odd keys don't count
    ["3", {}, 3],
    ["", { 5: "1-8", 9: "9-" }, 5],
    ["2", { 4: " " }, 2],
    ["10", { 12: "1" }, 12],
    ["-4", { 2: "3" }, 2],
    ["x", { "1.5": "3", "-1": "2" }, 0],
  ])("volumes %j with %j shows %i", (volumes, plan, n) => {
    expect(shownVolumes(volumes, plan as Record<string, string>)).toBe(n);
  });

  it("warns of a reference exceeded and of a chapter count passed", () => {
    const w = planWarnings({ plan: { 1: "1-8", 2: "9-16" }, volumes: "12", chapters: "10", reference: { site: "AniList", volumes: 10 } });
    expect(w.reference).toBe("2 more volumes than AniList lists. Say where they come from in the note for the reviewer.");
    expect(w.count).toBe("The volumes reach chapter 16, but Chapters says 10.");
  });

  it("guesses the next volume from the last sizes and completes a bare number", () => {
    const plan = { 1: "1-8", 2: "9-16" };
    const g = planGuesses(plan, 4);
    expect(g.get(3)).toEqual({ start: 17, guess: "17-24" });
    expect(g.get(4)).toEqual({ start: 25, guess: "25-32" });
    expect(completeVolume("30", g.get(3))).toBe("17-30");
    expect(completeVolume("", g.get(3))).toBe("17-24");
    expect(completeVolume("27-", g.get(3))).toBe("17-24");
    expect(completeVolume("10", g.get(3))).toBe("10");
  });
});

describe("plan texts", () => {
  it("reads a pasted list with and without volume numbers", () => {
    expect(readPastedList("1-8\n9-17\n\nVol. 4: 27-35\nvolume 6 40-41\n42", { 5: "36-39" })).toEqual({
      1: "1-8",
      2: "9-17",
      4: "27-35",
      5: "36-39",
      6: "40-41",
      7: "42",
    });
  });

  it("reads text mode lines and numbers plain ones after the current volume", () => {
    expect(readPlanText("Volume 2: 9-16\n17-24\nvol 5:\n30")).toEqual({ 2: "9-16", 3: "17-24", 6: "30" });
  });

  it("Enter after a range starts the next volume", () => {
    const text = "Volume 1: 1-8\nVolume 2: 9-16\nVolume 3: 17-24";
    const r = textModeEnter(text, text.length);
    expect(r?.text).toBe(text + "\nVolume 4: 25-");
    expect(r?.caret).toBe(r?.text.length);
    expect(textModeEnter("Volume 1: 1-8\n9, 10—12", 22)?.text).toBe("Volume 1: 1-8\nVolume 2: 9, 10—12\nVolume 3: 13-");
    expect(textModeEnter("Volume 1: 1-8.5", 15)).toBeNull();
  });
});

describe("sanitizeText", () => {
  const raw = "a\u200bb\tc\r\nd\u0007e\u0085f\u00e9😀";
  it.each([
    [false, "ab c  def\u00e9😀"],
    [true, "ab c\ndef\u00e9😀"],
  ])("multiline %s", (multi, want) => {
    expect(sanitizeText(raw, multi)).toBe(want);
  });
  it("cuts to a number of UTF-16 units after cleaning", () => {
    expect(sanitizeText("\u200babcdef", false, 3)).toBe("abc");
  });
});
