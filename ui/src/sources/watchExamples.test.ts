// The watch's worked examples: counts, followed-only, and when it tells.
import { describe, expect, it } from "vitest";
import { newChapterList, newChaptersNotice, type NewChapterItem, type WatchInputs } from "./newChapters";

const NOW = Date.UTC(2026, 11, 27, 12);
const ago = (days: number) => new Date(NOW - days * 86_400_000).toISOString();
const owned = { path: "/lib/Tide", title: "Tide", status: "Ongoing", chapters: 12, volumeArchives: false, matched: true, catalogId: "t", catalogChaps: 15 };

function inputs(days: number, follows: string[] = []): WatchInputs {
  return {
    library: [owned],
    catalog: [{ id: "t", title: "Tide", status: "Ongoing", chaps: 15 }],
    updates: { updates: { t: { chaptersUpdatedAt: ago(days) } }, windowDays: 7 },
    follows: new Set(follows),
    queue: [],
    now: NOW,
  };
}

describe("the watch's examples", () => {
  it.each([
    [2, [["t", 3, false]]],
    [8, []],
  ])("12 chapters, the catalog's 15, updated %d days ago", (days, want) => {
    expect(newChapterList(inputs(days)).map((i) => [i.id, i.newCount, i.followed ?? false])).toEqual(want);
  });

  it("an owned followed series is never followed-only", () => {
    const list = newChapterList(inputs(2, ["t"]));
    expect(list).toHaveLength(1);
    expect(list[0].followed).toBeUndefined();
  });

  it("three changed entries tell once; a count that grows tells again", () => {
    const item = (id: string, n: number): NewChapterItem => ({ id, title: id, cover: "", newCount: n });
    const three = [item("a", 1), item("b", 0), item("c", 2)];
    const first = newChaptersNotice(three, {});
    expect(first).toMatchObject({ title: "New chapters available", body: "3 followed series updated" });
    const told = Object.fromEntries(first!.fresh.map((i) => [i.id, String(i.newCount)]));
    expect(newChaptersNotice(three, told)).toBeNull();
    const t = { x: "3" };
    expect(newChaptersNotice([item("x", 3)], t)).toBeNull();
    expect(newChaptersNotice([item("x", 5)], t)).toMatchObject({ title: "x", body: "5 new chapters available" });
  });
});
