import { describe, expect, it } from "vitest";
import { pendingChapter } from "./pendingOpen";

const cards = [
  { n: "01", startIndex: 0 },
  { n: "02", startIndex: 3 },
  { n: "03", startIndex: 7 },
];

describe("where a pending open starts", () => {
  it.each([
    ["a chapter wins over the volume", { volN: 3, chapterIndex: 5 }, cards, 5],
    ["chapter 0 is a chapter", { volN: 3, chapterIndex: 0 }, cards, 0],
    ["the asked volume's first chapter", { volN: 2, chapterIndex: null }, cards, 3],
    ["an unknown volume falls back to the first", { volN: 9, chapterIndex: null }, cards, 0],
    ["nothing asked: the first volume", { volN: null, chapterIndex: null }, cards.slice(1), 3],
    ["no volumes yet", { volN: 2, chapterIndex: null }, [], 0],
  ])("%s", (_, p, list, want) => {
    expect(pendingChapter(p, list)).toBe(want);
  });
});
