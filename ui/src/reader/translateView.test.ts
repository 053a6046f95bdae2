import { expect, test } from "vitest";
import { pagesInView, volumeLabel } from "./translateView";

const page = (src: string) => ({ src }) as never;

test.each([
  ["single", false, [], ["a"]],
  ["double", false, [], ["a", "b"]],
  ["double", true, ["b", "c"], ["b", "c"]], // the book's visible pages
  ["double", true, [], ["a"]], // before the book reports them
  ["webtoon", false, [], []], // the strip translates nothing
] as const)("%s (book %s) shows %j → %j", (mode, book, shown, want) => {
  expect(pagesInView({ reader: page("a"), readerNext: page("b"), readerMode: mode }, book, [...shown])).toEqual(want);
});

test("single view without a second page, and no page at all", () => {
  expect(pagesInView({ reader: page("a"), readerNext: null, readerMode: "double" }, false, [])).toEqual(["a"]);
  expect(pagesInView({ reader: null, readerNext: null, readerMode: "single" }, false, [])).toEqual([]);
});

test.each([
  ["3", "Vol. 03 · Ch. 1", "Vol. 3"],
  ["03", undefined, "Vol. 3"],
  ["2.5", undefined, "Vol. 2.5"],
  [null, "Chapter 12", "Chapter 12"],
  [null, "", "Chapter"],
] as const)("volume label %j %j", (n, chapter, want) => {
  expect(volumeLabel(n, chapter)).toBe(want);
});
