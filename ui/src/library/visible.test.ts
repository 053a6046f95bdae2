import type { SeriesRecord } from "../model/series";
import { describe, expect, it } from "vitest";
import { addRecentSearch, cardLabels, chipCounts, sortEntries, spotlightSlides, visibleList, type ViewQuery } from "./visible";


const e = (title: string, over: Partial<SeriesRecord> = {}): SeriesRecord => ({
  id: title.toLowerCase(),
  title,
  author: "Local files",
  genre: "Local",
  kanji: title[0],
  bg: "#000",
  vols: 1,
  chapters: 10,
  volumeArchives: false,
  volumesEstimated: false,
  chaptersPending: false,
  organizedFormats: [],
  read: 0,
  status: "Local",
  path: `/r/${title}`,
  mtime: 0,
  entries: 0,
  rootPath: "/r",
  offline: false,
  ...over,
});
const q = (over: Partial<ViewQuery> = {}): ViewQuery => ({
  selectedRoot: null,
  excluded: new Set(),
  reading: "all",
  status: "all",
  genre: "all",
  search: "",
  sort: "title",
  reverse: false,
  ...over,
});
const titles = (l: SeriesRecord[]) => l.map((x) => `${x.title}@${x.rootPath}`);

describe("visible list", () => {
  const lib = [
    e("Tide", { chapters: 4, rootPath: "/a", path: "/a/Tide" }),
    e("tidé!", { chapters: 9, rootPath: "/b", path: "/b/tide" }),
    e("Alpha", { read: 3, altTitles: ["Premier"] }),
    e("Zero", { chapters: 0 }),
    e("Done", { read: 10 }),
  ];
  it.each([
    ["folds duplicates to the copy with more chapters", q(), ["Alpha@/r", "Done@/r", "tidé!@/b", "Zero@/r"]],
    ["a root filter shows that root's copy", q({ selectedRoot: "/a" }), ["Tide@/a"]],
    ["reading", q({ reading: "progress" }), ["Alpha@/r"]],
    ["unread", q({ reading: "unread" }), ["tidé!@/b", "Zero@/r"]],
    ["finished (0 chapters counts)", q({ reading: "completed" }), ["Done@/r", "Zero@/r"]],
    ["search looks in alternative titles", q({ search: " prem " }), ["Alpha@/r"]],
    ["excluded are hidden", q({ excluded: new Set(["/r/Done"]) }), ["Alpha@/r", "tidé!@/b", "Zero@/r"]],
    ["the excluded filter shows only them", q({ reading: "excluded", excluded: new Set(["/r/Done"]) }), ["Done@/r"]],
    ["most chapters", q({ sort: "chapters" }), ["Alpha@/r", "Done@/r", "tidé!@/b", "Zero@/r"]],
    ["most chapters reversed keeps 0 chapters last", q({ sort: "chapters", reverse: true }), ["tidé!@/b", "Done@/r", "Alpha@/r", "Zero@/r"]],
    ["progress", q({ sort: "progress" }), ["Done@/r", "Alpha@/r", "tidé!@/b", "Zero@/r"]],
    ["title reversed", q({ reverse: true }), ["Zero@/r", "tidé!@/b", "Done@/r", "Alpha@/r"]],
  ])("%s", (_, query, want) => {
    expect(titles(visibleList(lib, query))).toEqual(want);
  });

  it("sort by chapters breaks ties by title", () => {
    expect(titles(sortEntries([e("b"), e("A")], "chapters", false))).toEqual(["A@/r", "b@/r"]);
  });

  it("chips after excluding every series being read", () => {
    const c = chipCounts(lib, null, new Set(["/r/Alpha"]));
    expect(c.reading.map((x) => `${x.label} ${x.count}`)).toEqual(["All 3", "Reading 0", "Unread 2", "Finished 2", "Excluded 1"]);
    expect(c.statuses).toEqual([]); // only one status: no status chips
  });
});

describe("labels", () => {
  it.each([
    [{ read: 3, chapters: 10 }, { vols: "1 vol", chapters: "10 ch", width: "30%", progress: "3/10", cont: "Continue · Ch.4" }],
    [{ read: 12, chapters: 10 }, { width: "100%", progress: "10/10", cont: "Re-read · Ch.1" }],
    [{ chapters: 0 }, { width: "0%", progress: "0/0" }],
    [{ chaptersPending: true, volumesEstimated: true }, { vols: "", chapters: "ch pending" }],
    [{ vols: 0, chapters: 8 }, { vols: "", chapters: "8 ch" }],
    [{ vols: 3 }, { vols: "3 vols" }],
    [{ volumeArchives: true, genre: "" }, { chapters: "", genre: "LOCAL" }],
  ])("%j", (over, want) => {
    expect(cardLabels(e("X", over))).toMatchObject(want);
  });
});

describe("recent searches", () => {
  it.each([
    [["tide"], "a", ["tide"]],
    [["tide", "alpha"], "  ALPHA ", ["ALPHA", "tide"]],
    [["1", "2", "3", "4", "5", "6", "7", "8"], "new", ["new", "1", "2", "3", "4", "5", "6", "7"]],
  ])("%j + %j", (list, query, want) => {
    expect(addRecentSearch(list, query)).toEqual(want);
  });
});

describe("spotlight", () => {
  it("continue entries first, then covered entries from the best scored, at most 10", () => {
    const cont = [e("Reading", { read: 2 })];
    const covered = Array.from({ length: 30 }, (_, i) => e(`C${i}`, { coverImage: `/c${i}.jpg`, score: i }));
    const slides = spotlightSlides([...cont, e("Bare"), ...covered], cont, new Set(["/r/C29"]), 7);
    expect(slides).toHaveLength(10);
    expect(slides[0].title).toBe("Reading");
    // drawn from the top max(3 × 9, 12) = 27 by score, the excluded one left out
    for (const s of slides.slice(1)) expect(Number(s.score)).toBeGreaterThanOrEqual(2); // C28 … C2
    expect(slides.map((s) => s.title)).not.toContain("C29");
    expect(slides.map((s) => s.title)).not.toContain("Bare");
    expect(spotlightSlides([...cont, ...covered], cont, new Set(), 7)).toEqual(spotlightSlides([...cont, ...covered], cont, new Set(), 7));
  });
});
