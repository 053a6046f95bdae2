import { describe, expect, it } from "vitest";
import {
  addedLabel,
  addedRanges,
  countsText,
  countText,
  DEFAULT_FILTERS,
  freshness,
  isDefaultView,
  newBadges,
  NO_RULES,
  ownedQuestion,
  parseNsfw,
  parseRules,
  recentlyAdded,
  resultList,
  ruleTest,
  sizeText,
  spotlightPicks,
  trimDescription,
  volumeJobState,
  chapterJobState,
  chapterGroups,
  recordRecent,
  type ContentRules,
  type Filters,
  type ListContext,
} from "./discover";
import type { CatalogSeries, CatalogUpdates } from "./types";

const DAY = 86_400_000;
// Noon local time, so day arithmetic never crosses midnight by accident.
const NOW = new Date(2026, 11, 27, 12, 0, 0).getTime();
const ago = (days: number) => new Date(NOW - days * DAY).toISOString();
const noUpdates: CatalogUpdates = { updates: {}, windowDays: 7 };

function ctx(rules: ContentRules = NO_RULES, over: Partial<ListContext> = {}): ListContext {
  return { rules: ruleTest(rules, "show"), owned: new Set(), followed: new Set(), favorites: new Set(), updates: noUpdates, now: NOW, ...over };
}
const titles = (list: CatalogSeries[]) => list.map((s) => s.title);
const run = (catalog: CatalogSeries[], f: Partial<Filters> = {}, c = ctx()) => titles(resultList(catalog, { ...DEFAULT_FILTERS, ...f }, c).results);

describe("content rules", () => {
  const series: CatalogSeries[] = [
    { id: 1, title: "Star War Story" },
    { id: 2, title: "Warlock Academy" },
    { id: 3, title: "Quiet Days", description: "After the war (1945), life goes on." },
    { id: 4, title: "Love & Laughs", genres: ["Romance", "Comedy"] },
    { id: 5, title: "Only Love", genres: ["Romance"] },
    { id: 6, title: "Only Jokes", genres: ["comedy"] },
    { id: 7, title: "C++ Mastery", tags: ["Programming"] },
  ];

  it.each([
    [["war"], ["Warlock Academy", "Love & Laughs", "Only Love", "Only Jokes", "C++ Mastery"]],
    [["WAR"], ["Warlock Academy", "Love & Laughs", "Only Love", "Only Jokes", "C++ Mastery"]],
    [["c++"], ["Star War Story", "Warlock Academy", "Quiet Days", "Love & Laughs", "Only Love", "Only Jokes"]],
    [["life goes"], ["Star War Story", "Warlock Academy", "Love & Laughs", "Only Love", "Only Jokes", "C++ Mastery"]],
    [["  ", "warl"], titles(series)],
  ])("hiding the words %j keeps %j", (words, kept) => {
    const rules = { ...NO_RULES, words };
    expect(run(series, { sort: "title" }, ctx(rules)).sort()).toEqual([...kept].sort());
  });

  it.each([
    ["all", ["Love & Laughs"]],
    ["any", ["Love & Laughs", "Only Jokes", "Only Love"]],
  ] as const)("Romance and Comedy under %s", (match, kept) => {
    const rules: ContentRules = { ...NO_RULES, include: ["Romance", "Comedy"], match };
    expect(run(series, { sort: "title" }, ctx(rules))).toEqual(kept);
  });

  it("a hiding label beats the search", () => {
    const rules = { ...NO_RULES, genres: ["romance"] };
    expect(run(series, { query: "love" }, ctx(rules))).toEqual([]);
    expect(run(series, { query: "love" })).toEqual(expect.arrayContaining(["Love & Laughs", "Only Love"]));
  });

  it("the hide mode leaves adult series out of the list, the spotlight and the rows", () => {
    const list: CatalogSeries[] = [
      { id: "a", title: "Plain", coverImage: "x", popularity: 5, addedAt: ago(1) },
      { id: "b", title: "Flagged", coverImage: "x", popularity: 9, isAdult: true, addedAt: ago(1) },
      { id: "c", title: "Tagged", coverImage: "x", popularity: 8, tags: ["nudity"], addedAt: ago(1) },
    ];
    const hide = ruleTest(NO_RULES, "hide");
    expect(titles(resultList(list, DEFAULT_FILTERS, { ...ctx(), rules: hide }).results)).toEqual(["Plain"]);
    expect(titles(recentlyAdded(list, hide, NOW))).toEqual(["Plain"]);
    // never in the spotlight, whatever the mode
    expect(spotlightPicks(list, ruleTest(NO_RULES, "show"), 7).map((p) => p.series.title)).toEqual(["Plain"]);
  });

  it("reads stored rules and modes defensively", () => {
    expect(parseRules('{"include":["A"," ",3],"match":"ANY","genres":"x","words":["w"]}')).toEqual({ include: ["A"], match: "all", genres: [], words: ["w"] });
    expect(parseRules("{bad")).toEqual(NO_RULES);
    expect(parseRules('{"match":"any"}').match).toBe("any");
    expect([parseNsfw("hide", null), parseNsfw(null, "0"), parseNsfw("x", "1"), parseNsfw(null, null)]).toEqual(["hide", "show", "blur", "blur"]);
  });
});

describe("sorting", () => {
  const list: CatalogSeries[] = [
    { id: 1, title: "Beta", score: 70, popularity: 10, addedAt: ago(3) },
    { id: 2, title: "alpha", score: 90, popularity: 30 },
    { id: 3, title: "Gamma", popularity: 20, addedAt: ago(1) },
    { id: 4, title: "«Delta»", score: 50 },
  ];
  it.each([
    ["score", false, ["alpha", "Beta", "«Delta»", "Gamma"]],
    ["score", true, ["«Delta»", "Beta", "alpha", "Gamma"]],
    ["popularity", true, ["Beta", "Gamma", "alpha", "«Delta»"]],
    ["added", false, ["Gamma", "Beta", "alpha", "«Delta»"]],
    ["added", true, ["Beta", "Gamma", "alpha", "«Delta»"]],
    ["title", false, ["alpha", "Beta", "«Delta»", "Gamma"]],
    ["title", true, ["Gamma", "«Delta»", "Beta", "alpha"]],
  ] as const)("%s reversed=%s", (sort, reversed, want) => {
    expect(run(list, { sort, reversed })).toEqual(want);
  });

  it("the default view is only the unfiltered popularity order", () => {
    expect(isDefaultView(DEFAULT_FILTERS)).toBe(true);
    expect(isDefaultView({ ...DEFAULT_FILTERS, query: "a" })).toBe(false);
    expect(isDefaultView({ ...DEFAULT_FILTERS, query: "  " })).toBe(true);
    expect(isDefaultView({ ...DEFAULT_FILTERS, reversed: true })).toBe(false);
  });
});

describe("added ranges", () => {
  it.each([
    [0, "Today"],
    [0.6, "Yesterday"],
    [3, "This week"],
    [10, "Last week"],
    [20, "2–4 weeks ago"],
    [60, "October"],
    [400, "November 2025"],
  ])("%s days ago is %s", (days, label) => {
    expect(addedLabel(ago(days), NOW)).toBe(label);
  });

  it("counts runs of equal labels, newest first, and filters on one", () => {
    const list: CatalogSeries[] = [{ id: 1, title: "A", addedAt: ago(3) }, { id: 2, title: "B", addedAt: ago(0) }, { id: 3, title: "C", addedAt: ago(4) }, { id: 4, title: "D" }];
    expect(addedRanges(list, NOW)).toEqual([
      { label: "Today", count: 1 },
      { label: "This week", count: 2 },
    ]);
    expect(addedLabel(undefined, NOW)).toBe("Earlier");
    expect(run(list, { addedRange: "This week", sort: "title" })).toEqual(["A", "C"]);
  });
});

describe("freshness and new badges", () => {
  it.each([
    [{ pendingVolumes: [{ n: 4, at: ago(2) }] }, {}, "Vol. 4"],
    [{ pendingVolumes: [{ n: 5, at: ago(2) }, { n: 4, at: ago(3) }] }, {}, "Vols. 4–5"],
    [{ pendingVolumes: [{ n: 4, at: ago(2) }, { n: 7, at: ago(3) }] }, {}, "Vols. 4, 7"],
    [{ newChapters: [40, 41], newChaptersAt: ago(1) }, { volumePlanUpdatedAt: ago(2) }, "New volume · Ch. 41"],
    [{}, { chaptersUpdatedAt: ago(1) }, "New chapters"],
    [{ pendingVolumes: [{ n: 4, at: ago(20) }] }, { chaptersUpdatedAt: ago(15) }, ""],
  ])("%j with %j reads %j", (extra, update, note) => {
    const s: CatalogSeries = { id: "s", title: "S", ...extra };
    const f = freshness(s, { updates: { s: update }, windowDays: 7 }, NOW);
    expect(f.note).toBe(note);
    expect(f.at > 0).toBe(note !== "");
  });

  it("badges follow the feed's window; new chapters only for ongoing series", () => {
    const feed: CatalogUpdates = { updates: { a: { chaptersUpdatedAt: ago(2), volumePlanUpdatedAt: ago(9) } }, windowDays: 10 };
    expect(newBadges({ id: "a", status: "Ongoing" }, feed, NOW)).toEqual(["New ch.", "New vol."]);
    expect(newBadges({ id: "a", status: "Completed" }, feed, NOW)).toEqual(["New vol."]);
    expect(newBadges({ id: "a", status: "Ongoing" }, { ...feed, windowDays: 5 }, NOW)).toEqual(["New ch."]);
  });
});

describe("descriptions and numbers", () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i % 10}`).join(" ");
  it.each([
    ["short text stays", "A short one", "A short one"],
    ["a finished long text stays", `${words(130)}.`, `${words(130)}.`],
    ["cut after a late sentence end", `${words(110)}. ${words(10)}`, `${words(110)}. …`],
    ["cut at the last word after an early sentence end", `${words(20)}. ${words(110)}, and`, `${words(20)}. ${words(110)}…`],
  ])("%s", (_, text, want) => {
    expect(text.length >= 695 || text.length < 20).toBe(true);
    expect(trimDescription(text)).toBe(want);
  });

  it("keeps a 694-character text as it is", () => {
    const t = "x".repeat(690) + " abc";
    expect(t).toHaveLength(694);
    expect(trimDescription(t)).toBe(t);
  });

  it.each([
    [999, "999"],
    [1000, "1K"],
    [1250, "1.3K"],
    [12_400, "12K"],
    [1_000_000, "1M"],
    [2_450_000, "2.5M"],
  ])("count %d is %s", (n, text) => expect(countText(n)).toBe(text));

  it("sizes are 1024-based and empty for nothing", () => {
    expect([sizeText(0), sizeText(2048), sizeText(5 * 1024 ** 2), sizeText(1.5 * 1024 ** 3)]).toEqual(["", "2 KB", "5.0 MB", "1.5 GB"]);
  });
});

describe("downloads", () => {
  it.each([
    [["Vol. 03"], 1, "You already have Vol. 03", "It's already in your library. Download it again as a separate copy?"],
    [["Vol. 01", "Vol. 02"], 2, "You already have all 2 volumes", "They're already in your library. Download them again as a separate copy?"],
    [["Vol. 01"], 3, "You already have 1 of these 3 volumes", "Only the 2 volumes you're missing will be downloaded, unless you tick the box below."],
  ])("owned %j of %d", (owned, total, title, body) => {
    const q = ownedQuestion("volume", owned, total);
    expect([q.title, q.body]).toEqual([title, body]);
  });

  it("a job's state: active over queued over done; chapters within a millionth", () => {
    const s: CatalogSeries = { id: "9", title: "Some Series" };
    const jobs = [
      { title: "Some Series", status: "done", plan: [{ n: 1, chapters: [1, 2] }], series: { id: "9" } },
      { title: "Some Series", status: "queued", plan: [{ n: 1, chapters: [1, 2] }], series: { id: "9" } },
      { title: "Other", status: "active", plan: [{ n: 1, chapters: [1] }] },
      { title: "some series!", status: "active", raw: true, plan: [{ n: 0, chapters: [7.5000001] }] },
    ];
    expect([volumeJobState(s, jobs, 1), volumeJobState(s, jobs, 2)]).toEqual(["queued", ""]);
    expect([chapterJobState(s, jobs, 7.5), chapterJobState(s, jobs, 1)]).toEqual(["active", ""]);
  });
});

describe("chapter groups and recent searches", () => {
  it("groups the plan's chapters by volume and puts the new ones under volume 0", () => {
    const plan = [
      { n: 2, chapters: [5, 3, 4] },
      { n: 1, chapters: [1, 2, 2.5] },
      { n: 3, chapters: [] },
    ];
    expect(chapterGroups(plan, [9, 6, 6, 4])).toEqual([
      { vol: 1, chapters: [1, 2, 2.5] },
      { vol: 2, chapters: [3, 4, 5] },
      { vol: 0, chapters: [6, 9] },
    ]);
    expect(chapterGroups([], [])).toEqual([]);
  });

  it.each([
    [["One Piece", "berserk"], "Berserk", ["Berserk", "One Piece"]],
    [["a", "b"], " x ", ["a", "b"]],
    [["1", "2", "3", "4", "5", "6", "7", "8"], "new", ["new", "1", "2", "3", "4", "5", "6", "7"]],
    [[], "  Blue Tide ", ["Blue Tide"]],
  ])("recording %j after %j keeps %j", (list, q, out) => {
    expect(recordRecent(list, q)).toEqual(out);
  });
});

describe("countsText", () => {
  it.each([
    [{ vols: 3, chaps: 6 }, "3 vols · 6 ch"],
    [{ vols: 1, chaps: 4 }, "1 vol · 4 ch"],
    [{ vols: 0, chaps: 12 }, "12 ch"],
    [{}, ""],
  ])("%j reads %j", (s, text) => expect(countsText(s)).toBe(text));
});
