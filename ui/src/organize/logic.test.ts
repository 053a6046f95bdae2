import { describe, expect, it } from "vitest";
import {
  bulkGate,
  fileErrorText,
  exampleName,
  historyEntry,
  incompleteTooltip,
  missingLegend,
  missingRanges,
  organizedFormats,
  presetOf,
  previewCards,
  previewChips,
  pushHistory,
  undoQuestion,
  volumeGate,
} from "./logic";

describe("organize rules", () => {
  it.each([
    ["{series} - Vol.{volume2}", "Blue Harbor", "cbz", "Blue Harbor - Vol.01.cbz"],
    ["{series} v{volume2}", null, "epub", "Example Series v01.epub"],
    ["{slug}-v{volume2}", "Tom & Jerry: Ünïcode!", "pdf", "tom-jerry-n-code-v01.pdf"],
    ["{series}: {volume}?", "Abc", "cbz", "Abc 1.cbz"],
    ["...", "Abc", "cbz", "volume.cbz"],
    ["  a<b>c  ", "x", "cbz", "a b c.cbz"],
  ])("example of %j for %j as %s is %s", (pattern, title, format, want) => {
    expect(exampleName(pattern, title, format)).toBe(want);
  });

  it("knows the presets and calls anything else custom", () => {
    expect(presetOf("{series} v{volume2}")).toBe("{series} v{volume2}");
    expect(presetOf("{series}_{volume}")).toBeNull();
  });

  it("previews a plan with a gap: chips, missing marks, cards and the legend", () => {
    const plan = [
      { n: 1, chapters: [1, 2, 3] },
      { n: 2, chapters: [4, 5, 6] },
      { n: 3, chapters: [7, 8] },
    ];
    const comp = [
      { n: 1, expected: 3, present: 3, missing: [] },
      { n: 2, expected: 3, present: 1, missing: [5, 6] },
      { n: 3, expected: 2, present: 0, missing: [7, 8] },
    ];
    const chips = previewChips(plan, comp, 4);
    expect(chips.map((c) => c.text)).toEqual(["01", "02", "03", "04", "05", "06"]);
    expect(chips.filter((c) => c.missingOf !== null).map((c) => c.text)).toEqual(["05", "06"]);
    expect(missingLegend(chips)).toBe("2 missing chapters needed to complete its volume");
    const cards = previewCards(plan, comp, 4);
    expect(cards.map((c) => [c.n, c.range, c.present, c.expected, c.incomplete])).toEqual([
      [1, "Ch. 1-3", 3, 3, false],
      [2, "Ch. 4-6", 1, 3, true],
    ]);
    expect(previewCards(null, null, 17).map((c) => c.range)).toEqual(["Ch. 1-8", "Ch. 9-16", "Ch. 17"]);
  });

  it("writes the gates' texts", () => {
    const partial = [{ n: 2, expected: 5, present: 2, missing: [3, 4, 5] }];
    expect(volumeGate(partial)).toEqual({
      title: "Some chapters are still missing",
      series: ["Vol. 02 — 2 of 5 chapters — missing 03, 04, 05"],
    });
    expect(missingRanges([9, 3, 4, 5, 10.5])).toBe("Ch. 3–5, 9, 10.5");
    const bulk = bulkGate([
      { title: "A", partial },
      { title: "B", partial: [{ n: 1, expected: 2, present: 1, missing: [2] }] },
    ]);
    expect(bulk.title).toBe("2 series have missing chapters");
    expect(bulk.body).toBe("2 series · 2 incomplete volumes · 4 missing chapters");
    expect(bulk.series).toEqual(["A: Vol. 02 (Ch. 3–5)", "B: Vol. 01 (Ch. 2)"]);
    expect(bulkGate([{ title: "A", partial }]).title).toBe("1 series has missing chapters");
  });

  it("keeps the newest 30 history entries and merges their formats into the row tags", () => {
    let list = [] as ReturnType<typeof pushHistory>;
    for (let i = 0; i < 32; i++) list = pushHistory(list, historyEntry({ title: `S${i}`, path: `/s${i}`, files: ["/a"], format: "pdf" }, i));
    expect(list).toHaveLength(30);
    expect(list[0].title).toBe("S31");
    expect(list[0].id).toMatch(/^31-[0-9a-z]{5}$/);
    expect(organizedFormats(["cbz"], list, "/s31")).toEqual(["CBZ", "PDF"]);
    expect(undoQuestion({ ...list[0], volumes: 1 })).toBe("Delete the 1 PDF volume this run packed? Your chapters aren't touched.");
    expect(incompleteTooltip(2, false)).toBe("2 volumes are missing chapters — you'll be asked how to proceed");
    expect(incompleteTooltip(1, true)).toBe("1 volume is missing chapters across the selected series — you'll be asked how to proceed");
  });
});

describe("file-system failures in words", () => {
  it.each([
    ["Not a directory", "/lib/Blue", "“/lib/Blue” isn't a folder any more. Re-scan the library, then try again."],
    ["No such file or directory", "/lib/Blue", "“/lib/Blue” is gone — moved or deleted. Re-scan the library, then try again."],
    ["Permission denied", null, "Varnel isn't allowed to change “the series folder”. Check the folder's permissions, then try again."],
    ["No space left on device.", "/lib/Blue", "The disk holding “/lib/Blue” is full. Free some space, then try again."],
    // the program's own sentences stay
    ["This folder has no chapters to organize.", "/lib/Blue", "This folder has no chapters to organize."],
  ])("%s", (raw, path, want) => expect(fileErrorText(raw, path)).toBe(want));
});
