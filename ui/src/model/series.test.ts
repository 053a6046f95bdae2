import { describe, expect, it } from "vitest";
import { coverColour, kanjiOf, seriesRecords } from "./series";

describe("series records", () => {
  it("makes ids unique and derives colour and initial", () => {
    const list = seriesRecords([
      { id: "x", title: "x", path: "/a/x" },
      { id: "x", title: "X!", path: "/b/x" },
      { id: "x", title: "  ", path: "/c/x" },
    ]);
    expect(list.map((e) => e.id)).toEqual(["x", "x-2", "x-3"]);
    expect(list[0]).toMatchObject({ author: "Local files", genre: "Local", status: "Local", read: 0, kanji: "X" });
    expect(list[2].kanji).toBe("?");
    expect(["進撃", "One Piece ワンピース", "  tide", "ﾊﾟﾝ", ""].map(kanjiOf)).toEqual(["進", "ワ", "T", "ﾊ", "?"]);
    // h = 'a' = 97 → 97 % 12 = 1; "ab" → 97·31+98 = 3105 → 9
    expect([coverColour("a"), coverColour("ab")]).toEqual(["#3a2a2c", "#243038"]);
  });

});
