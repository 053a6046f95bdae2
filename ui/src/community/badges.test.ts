import { beforeEach, describe, expect, it } from "vitest";
import { badgeCount, badgeProgress, burstPieces, earnedBadges, featuredBadges, newBadges, progressText, toggleFeatured, BADGES } from "./badges";
import { passText, pickPopular, reportPopularSearch } from "./social";

beforeEach(() => localStorage.clear());

describe("earned and featured badges", () => {
  it("reads a list and a map alike, in catalogue order, without unknown ids", () => {
    const list = earnedBadges([
      { id: "streak_7", at: 5 },
      { id: "bogus", at: 1 },
      { id: "beta", at: 3 },
      { id: "curator", at: null },
    ]);
    const map = earnedBadges({ beta: 3, bogus: 1, streak_7: 5, curator: null });
    expect(list).toEqual(map);
    expect(map.map((b) => [b.id, b.at])).toEqual([
      ["beta", 3],
      ["streak_7", 5],
    ]);
  });

  it.each([
    [{ beta: 1, curator: 1 }, "2 of 15"],
    [{ beta: 1, curator: 1, team: 1 }, "3 of 16"],
    [{}, "0 of 15"],
  ])("%o counts %s", (badges, want) => expect(badgeCount(badges)).toBe(want));

  it("stars from the automatic three and keeps at most three", () => {
    const five = { beta: 1, curator: 1, streak_7: 1, chapters_100: 1, completed_10: 1 };
    expect(featuredBadges(null, five).map((b) => b.id)).toEqual(["beta", "curator", "streak_7"]);
    const one = toggleFeatured(null, five, "curator");
    expect(one).toEqual(["beta", "streak_7"]);
    expect(toggleFeatured(one, five, "completed_10")).toEqual(["beta", "streak_7", "completed_10"]);
    expect(toggleFeatured(["beta", "streak_7", "curator"], five, "completed_10")).toHaveLength(3);
    expect(featuredBadges(["bogus", "beta"], five).map((b) => b.id)).toEqual(["beta"]);
  });

  it("never shows more progress than the target and hides unknown contribution counts", () => {
    expect(progressText(badgeProgress("chapters_1000", { chapters: 1234, completed: 0, streak: 0 })!)).toBe("1,000 / 1,000 chapters");
    expect(progressText(badgeProgress("streak_7", { chapters: 0, completed: 0, streak: 3 })!)).toBe("3 / 7 days in a row");
    expect(badgeProgress("contributor", { chapters: 0, completed: 0, streak: 0 })).toBeNull();
    expect(badgeProgress("archivist", { chapters: 0, completed: 0, streak: 0, approved: 2 })).toEqual({ value: 2, target: 25, unit: "approved" });
  });
});

describe("new badges on this device", () => {
  it("records on the first run, then reports only known new ids", () => {
    expect(newBadges({ beta: 1 })).toEqual([]);
    expect(newBadges({ beta: 1, bogus: 2, streak_7: 3, curator: 4 }).map((b) => b.id)).toEqual(["curator", "streak_7"]);
    expect(newBadges({ beta: 1, streak_7: 3, curator: 4 })).toEqual([]);
    expect(JSON.parse(localStorage.getItem("varnel.badges.seen")!)).toEqual(["beta", "streak_7", "curator"]);
  });

  it("treats an unreadable seen list as the first run", () => {
    localStorage.setItem("varnel.badges.seen", "{");
    expect(newBadges({ beta: 1 })).toEqual([]);
  });
});

describe("celebration burst", () => {
  it("lays out 18 pieces by the fixed geometry", () => {
    const p = burstPieces(BADGES.find((b) => b.id === "beta")!);
    expect(p).toHaveLength(18);
    expect(p[0]).toMatchObject({ x: 64, y: 26, turn: -270, delay: 0.32, shape: "dot" });
    const a5 = (5 / 18) * 2 * Math.PI + 5 / 25;
    expect(p[5].x).toBeCloseTo(Math.cos(a5) * (64 + (265 % 46)));
    expect(p[5]).toMatchObject({ shape: "bar", delay: 0.35, turn: (485 % 540) - 270 });
    expect(p[3].colour).toBe("oklch(0.86 0.15 85)");
  });
});

describe("social", () => {
  it.each([
    [5, 9, "month"],
    [5, 5, "week"],
    [6, 9, "week"],
  ])("7-day %i and 30-day %i pick %s", (w, m, want) => {
    expect(pickPopular(Array(w).fill(0), Array(m).fill(0))).toBe(want);
  });

  it.each([
    [7, 100, 120, "21 more to pass #6"],
    [1, 100, null, ""],
    [4, 100, null, ""],
  ])("rank %i value %i above %s", (rank, value, above, want) => expect(passText(rank, value, above)).toBe(want));

  it("reports a searched title once per run", () => {
    const sent: unknown[] = [];
    const send = async (b: unknown) => void sent.push(b);
    reportPopularSearch({ id: 7, title: " Blue Hour " }, send);
    reportPopularSearch({ id: 7, title: "Blue Hour" }, send);
    reportPopularSearch({ title: "  " }, send);
    expect(sent).toEqual([{ id: "7", title: "Blue Hour" }]);
  });
});
