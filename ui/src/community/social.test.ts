import { beforeEach, describe, expect, it } from "vitest";
import { logNotification, readLog } from "../model/notificationLog";
import type { CatalogSeries } from "../catalog";
import {
  applyFollow,
  boardFoot,
  checkFollowNotices,
  contributionRows,
  currentSection,
  followLabel,
  mergePopular,
  NOTICED_KEY,
  popularBar,
  popularStats,
  relationChip,
  relativeTime,
  yourPlace,
  BOARDS,
  type FollowNotice,
  type NoticeDeps,
} from "./social";

beforeEach(() => localStorage.clear());

function notices(answer: { notices?: FollowNotice[]; now?: number } | Error, stored: string | null) {
  const kv = new Map<string, string>(stored === null ? [] : [[NOTICED_KEY, stored]]);
  const toasts: { text: string; label: string; username: string }[] = [];
  let reloads = 0;
  const sinces: number[] = [];
  const deps: NoticeDeps = {
    get: (k) => kv.get(k) ?? null,
    set: (k, v) => void kv.set(k, v),
    load: async (since) => {
      sinces.push(since);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    log: (type, fields) => void logNotification(type, fields),
    toast: (text, a) => void toasts.push({ text, ...a }),
    reloadProfile: () => void reloads++,
    now: () => 5000,
  };
  return { deps, kv, toasts, sinces, reloads: () => reloads };
}

describe("follow notices", () => {
  const three: FollowNotice[] = [
    { kind: "friend", username: "ana", at: 300 },
    { kind: "follow", username: "bo", at: 200 },
    { username: "cy", at: 100 },
  ];

  it("announces nothing on the first run and marks the service's time", async () => {
    const t = notices({ notices: three, now: 9000 }, null);
    await checkFollowNotices(t.deps);
    expect(t.sinces).toEqual([0]);
    expect(t.toasts).toEqual([]);
    expect(readLog()).toEqual([]);
    expect(t.kv.get(NOTICED_KEY)).toBe("9000");
    // without `now` the local time counts, never below a notice
    const u = notices({ notices: [{ username: "z", at: 7000 }] }, null);
    await checkFollowNotices(u.deps);
    expect(u.kv.get(NOTICED_KEY)).toBe("7000");
  });

  it("three notices: one toast naming the first, three log entries with the first on top", async () => {
    const t = notices({ notices: three, now: 9000 }, "50");
    await checkFollowNotices(t.deps);
    expect(t.sinces).toEqual([50]);
    expect(t.toasts).toEqual([{ text: "ana followed you back. You're friends now. (+2 more in the bell)", label: "View profile", username: "ana" }]);
    expect(readLog().map((e) => [e.type, e.username, e.title])).toEqual([
      ["friended", "ana", "ana"],
      ["followed", "bo", "bo"],
      ["followed", "cy", "cy"],
    ]);
    expect(t.kv.get(NOTICED_KEY)).toBe("300");
    expect(t.reloads()).toBe(1);
  });

  it("one follower reads without a count; a failure changes nothing", async () => {
    const t = notices({ notices: [{ username: "bo", at: 80 }] }, "50");
    await checkFollowNotices(t.deps);
    expect(t.toasts[0]).toEqual({ text: "bo started following you.", label: "See profile", username: "bo" });
    const f = notices(new Error("offline"), "50");
    await checkFollowNotices(f.deps);
    expect(f.kv.get(NOTICED_KEY)).toBe("50");
    expect(f.toasts).toEqual([]);
  });
});

describe("relations and times", () => {
  it("a follow change in a list row: friendship is taken on the own lists only", () => {
    const rows = [
      { username: "ana", following: false, friend: true },
      { username: "bo", following: false, friend: false },
    ];
    const friends = { following: true, followed_by: true, friends: true };
    expect(applyFollow(rows, "bo", friends, true)[1]).toEqual({ username: "bo", following: true, friend: true });
    expect(applyFollow(rows, "bo", friends, false)[1]).toEqual({ username: "bo", following: true, friend: false });
    expect(applyFollow(rows, "ana", {}, true)[0]).toEqual({ username: "ana", following: false, friend: false });
  });

  it.each([
    [{}, "Follow", ""],
    [{ followed_by: true }, "Follow back", "Follows you"],
    [{ following: true }, "Following", ""],
    [{ following: true, followed_by: true, friends: true }, "Following", "Friends"],
  ])("%o reads %s / %s", (r, label, chip) => {
    expect(followLabel(r)).toBe(label);
    expect(relationChip(r)).toBe(chip);
  });

  const min = 60000;
  it.each([
    [10 * 1000, "1 min ago"],
    [59 * min, "59 min ago"],
    [60 * min, "1 hour ago"],
    [23 * 60 * min, "23 hours ago"],
    [30 * 60 * min, "yesterday"],
    [72 * 60 * min, "3 days ago"],
  ])("%i ms ago is %s", (ago, want) => expect(relativeTime(1e9 - ago, 1e9)).toBe(want));
});

describe("popular", () => {
  const catalog = [
    { id: "1", title: "Blue Harbor" },
    { id: "2", title: "Iron Moon" },
  ] as CatalogSeries[];

  it("merges rows of one series found by id and by the title match, and drops unknown ones", () => {
    const list = mergePopular(
      [
        { id: "2", title: "Iron Moon", readers: 1, searches: 0 },
        { id: 1, title: "Blue Harbor", readers: 2, searches: 1 },
        { title: "Blue Harbor (Digital)", readers: 1, searches: 4 },
        { title: "Nowhere To Be Found", readers: 50, searches: 0 },
      ],
      catalog,
    );
    expect(list.map((e) => [e.series?.id, e.readers, e.searches, e.score])).toEqual([
      ["1", 3, 5, 14],
      ["2", 1, 0, 3],
    ]);
    expect(popularStats(list[1])).toBe("1 reader");
    expect(popularStats({ readers: 0, searches: 2 })).toBe("2 searches");
  });

  it("without a catalog merges by title key", () => {
    const list = mergePopular(
      [
        { title: "Blue Harbor", readers: 1 },
        { title: "blue harbor!", searches: 2 },
      ],
      [],
    );
    expect(list).toHaveLength(1);
    expect([list[0].readers, list[0].searches]).toEqual([1, 2]);
  });

  it.each([
    [0, 10, "4%"],
    [5, 10, "50%"],
    [3, 0, "300%"],
  ])("bar of %i against %i is %s", (s, lead, want) => expect(popularBar(s, lead)).toBe(want));
});

describe("boards", () => {
  const rows = [1, 2, 3, 4, 5].map((rank) => ({ rank, name: `r${rank}`, value: 200 - rank }));

  it("puts the viewer below the five with what it takes to pass the next", () => {
    const foot = boardFoot({ rows, me: { rank: 7, name: "mira", value: 100, above: 120 } }, "mira", true);
    expect(foot).toEqual({ row: { rank: 7, name: "mira", value: 100, above: 120 }, pass: "21 more to pass #6" });
  });

  it.each([
    ["among the five", "R3", true, null],
    ["not on the board", "mira", true, { text: "You're not on this board yet." }],
    ["no username yet", "", true, null],
    ["signed out", "", false, { text: "sign-in" }],
  ])("%s", (_, name, signedIn, want) => expect(boardFoot({ rows, me: null }, name as string, signedIn as boolean)).toEqual(want));

  it("finds the viewer's place by name, leading or behind the row above", () => {
    expect(yourPlace({ rows, me: null }, "R1")?.note).toBe("You're leading");
    expect(yourPlace({ rows, me: null }, "r3")?.note).toBe("2 more to pass #2");
    expect(yourPlace({ rows, me: { rank: 9, name: "m", value: 10, above: 12 } }, "m")?.note).toBe("3 more to pass #8");
    expect(yourPlace({ rows, me: null }, "nobody")).toBeNull();
  });

  it("takes a contribution board's own column and keeps has_profile", () => {
    const edits = BOARDS.find((b) => b.id === "edits")!;
    expect(contributionRows([{ rank: 1, name: "a", points: 30, new: 1, edits: 7, has_profile: true }, { name: "b", edits: 2 }], edits)).toEqual([
      { rank: 1, name: "a", image_url: null, value: 7, has_profile: true },
      { rank: 2, name: "b", image_url: null, value: 2, has_profile: false },
    ]);
  });

  it("boards without periods", () => expect(BOARDS.filter((b) => !b.periods).map((b) => b.id)).toEqual(["completed", "streak", "badges"]));

  it.each([
    [[0, 200, 400], false, 0],
    [[-300, 60, 400], false, 1],
    [[-300, -100, 80], false, 2],
    [[-300, 60, 400], true, 2],
  ])("tops %o at the bottom %s: chip %i", (tops, bottom, want) => expect(currentSection(tops, bottom)).toBe(want));
});
