import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MangaMeta, SearchManga, SourceInfo } from "../model/suwayomi";
import { setSuwayomiCalls } from "./calls";
import { orderSources } from "./links";
import {
  authorQueries,
  cachedMatch,
  findOnSource,
  findOnSources,
  forgetMatches,
  matchOnSource,
  moreChaptersHint,
  onePerName,
  pinSource,
  searchQueries,
  searchSeriesOnSource,
  strictMatch,
  titleSimilarity,
} from "./matching";

const src = (id: string, name: string, lang = "en"): SourceInfo => ({ id, name, lang, display_name: "", icon_url: "", base_url: `https://${id}.test` });
const row = (id: number, title: string): SearchManga => ({ id, title, url: `/series/${id}`, thumbnail_url: "", in_library: false });

// A fake server: search answers by source and query, details and chapter
// counts by manga id; every call is recorded.
function fakeServer(opts: {
  sources?: SourceInfo[];
  rows?: Record<string, SearchManga[]>;
  byAuthor?: Record<string, SearchManga[]>;
  meta?: Record<number, Partial<MangaMeta>>;
  counts?: Record<number, number>;
}) {
  const calls: string[] = [];
  setSuwayomiCalls({
    listSources: async () => opts.sources ?? [],
    search: async (s, q) => {
      calls.push(`search ${s} ${q}`);
      return opts.rows?.[`${s}:${q}`] ?? opts.rows?.[q] ?? [];
    },
    searchAuthor: async (s, a) => {
      calls.push(`author ${s} ${a}`);
      return opts.byAuthor?.[a] ?? [];
    },
    seriesDetails: async (id, online) => {
      calls.push(`details ${id} ${online ? "online" : "offline"}`);
      const m = opts.meta?.[id];
      if (!m) throw new Error("no such series");
      return { title: "", author: "", artist: "", real_url: "", ...m };
    },
    chapters: async (id, online) => {
      calls.push(`chapters ${id} ${online ? "online" : "offline"}`);
      return Array.from({ length: opts.counts?.[id] ?? 0 }, (_, i) => ({ number: i + 1, page_count: 10, name: `Chapter ${i + 1}` }));
    },
  });
  return calls;
}

beforeEach(() => {
  localStorage.clear();
  forgetMatches();
});
afterEach(() => vi.useRealTimers());

describe("titles and queries", () => {
  it.each([
    ["One Piece", "One Piece: Episode A", 0.85],
    ["One Piece", "one-piece", 1],
    ["", "One Piece", 0],
    ["abcdef", "abcxyz", 0.5],
    ["abcdefghi", "abcxyzghi", 2 / 3],
  ])("titleSimilarity(%j, %j) = %s", (a, b, want) => {
    expect(titleSimilarity(a, b)).toBeCloseTo(want);
  });

  it.each([
    ["Yuki Satou", ["SATOU Yuki", "SATOH Yuki", "SATO Yuki", "Yuki Satou"]],
    ["Taro Ohno", ["OHNO Taro", "OONO Taro", "Taro Ohno", "TARO Ohno"]],
    ["Yuki Satou, Ken Mori", ["SATOU Yuki", "SATOH Yuki", "SATO Yuki", "Yuki Satou"]],
    ["Mori Ken and Aya", ["KEN Mori", "Mori Ken", "MORI Ken"]],
    ["Ana Maria Lopez", ["Ana Maria Lopez"]],
    ["  ", []],
  ])("authorQueries(%j)", (author, want) => {
    expect(authorQueries(author)).toEqual(want);
  });

  it.each([
    [
      "Blue Harbor: The Lost Tide",
      { titleRomaji: "Aoi Minato - Vol 2", altTitles: ["blue harbor: the lost tide", "Tide’s End"] },
      ["Blue Harbor: The Lost Tide", "Aoi Minato - Vol 2", "Tide’s End", "The Lost Tide", "Blue Harbor", "Aoi Minato"],
    ],
    ["Kiki’s Tide — Part 2", {}, ["Kiki’s Tide — Part 2", "Kikis Tide — Part 2", "Kiki’s Tide", "Kikis Tide"]],
    ["Ao — 12", { altTitles: [" "] }, ["Ao — 12"]],
  ])("searchQueries(%j)", (title, series, want) => {
    expect(searchQueries(title, series)).toEqual(want);
  });
});

describe("searchSeriesOnSource", () => {
  it("a row merely containing a short title is not accepted; author rows must fit 0.85", async () => {
    const calls = fakeServer({
      rows: { Piece: [row(1, "One Piece")] },
      byAuthor: { "ODA Eiichi": [row(2, "Piece"), row(3, "Piece Zero")] },
    });
    expect(await searchSeriesOnSource("s", { id: "c1", title: "Piece", author: "Eiichi Oda" })).toEqual([row(2, "Piece")]);
    expect(calls).toEqual(["search s Piece", "author s ODA Eiichi"]);
  });

  it("the first search with a fitting row ends the search", async () => {
    const calls = fakeServer({ rows: { "Aoi Minato": [row(5, "Aoi Minato"), row(6, "Other")] } });
    const rows = await searchSeriesOnSource("s", { id: "c1", title: "Blue Harbor", titleRomaji: "Aoi Minato", author: "Yuki Satou" });
    expect(rows.map((r) => r.id)).toEqual([5, 6]);
    expect(calls).toEqual(["search s Blue Harbor", "search s Aoi Minato"]);
  });
});

describe("strictMatch tie-breaks", () => {
  const twins = { rows: { "Blue Harbor": [row(1, "Blue Harbor"), row(2, "Blue Harbor")] } };

  it.each([
    ["the agreeing author wins", { 1: { author: "Ken Mori" }, 2: { author: "Yuki Satō" } }, { 1: 80, 2: 80 }, 80, 2, true],
    ["author and count together beat a closer count", { 1: { artist: "Yuki Sato" }, 2: { author: "Ken Mori" } }, { 1: 40, 2: 60 }, 60, 1, true],
    ["no author agrees and counts are far: not strict", { 1: { author: "Ken Mori" }, 2: { author: "Ana Lopez" } }, { 1: 5, 2: 9 }, 80, 2, false],
    ["no author agrees but a same-title count is close", { 1: { author: "Ken Mori" }, 2: { author: "Ana Lopez" } }, { 1: 78, 2: 9 }, 80, 1, true],
  ])("%s", async (_name, meta, counts, chaps, wantId, strictOk) => {
    fakeServer({ ...twins, meta, counts });
    const m = await strictMatch(src("s", "S"), { id: "c1", title: "Blue Harbor", author: "Yuki Satou", chaps });
    expect(m).toMatchObject({ mangaId: wantId, strictOk });
  });

  it("a strict caller gets nothing from a match that failed the checks, a loose one gets it", async () => {
    fakeServer({ ...twins, meta: { 1: { author: "Ken Mori" }, 2: { author: "Ana Lopez" } }, counts: { 1: 5, 2: 9 } });
    const series = { id: "c1", title: "Blue Harbor", author: "Yuki Satou", chaps: 80 };
    expect(await matchOnSource(src("s", "S"), series, true)).toBeNull();
    expect(await matchOnSource(src("s", "S"), series, false)).toMatchObject({ mangaId: 2 });
  });

  it("a single candidate is taken without reading authors", async () => {
    const calls = fakeServer({ rows: { "Blue Harbor": [row(2, "Blue Harbour Tales"), row(1, "Blue Harbor")] } });
    expect(await strictMatch(src("s", "S"), { id: "c1", title: "Blue Harbor", author: "Yuki Satou" })).toMatchObject({ mangaId: 1, strictOk: true });
    expect(calls.some((c) => c.startsWith("details"))).toBe(false);
  });
});

describe("the match cache", () => {
  const series = { id: "c1", title: "Blue Harbor", author: "Yuki Satou" };
  const hours = (h: number) => h * 3600 * 1000;

  it("a stored match costs one offline read, is recomputed when its title changed or it is 30 days old", async () => {
    vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z"), toFake: ["Date"] });
    const meta: Record<number, Partial<MangaMeta>> = { 1: { title: "Blue Harbor" } };
    let calls = fakeServer({ rows: { "Blue Harbor": [row(1, "Blue Harbor")] }, meta });
    expect(await cachedMatch(src("s", "S"), series)).toMatchObject({ mangaId: 1 });
    expect(calls).toEqual(["search s Blue Harbor"]);

    forgetMatches();
    vi.setSystemTime(Date.now() + hours(719));
    calls = fakeServer({ rows: { "Blue Harbor": [row(1, "Blue Harbor")] }, meta });
    expect(await cachedMatch(src("s", "S"), series)).toMatchObject({ mangaId: 1 });
    expect(calls).toEqual(["details 1 offline"]);

    forgetMatches();
    vi.setSystemTime(Date.now() + hours(2));
    calls.length = 0;
    await cachedMatch(src("s", "S"), series);
    expect(calls).toEqual(["search s Blue Harbor"]);

    forgetMatches();
    meta[1] = { title: "Blue Harbor (Renamed)" };
    calls.length = 0;
    await cachedMatch(src("s", "S"), series);
    expect(calls).toEqual(["details 1 offline", "search s Blue Harbor"]);
  });

  it("concurrent requests for one key share one match; none is not kept", async () => {
    const calls = fakeServer({ rows: { "Blue Harbor": [row(1, "Blue Harbor")] } });
    const [a, b] = await Promise.all([cachedMatch(src("s", "S"), series), cachedMatch(src("s", "S"), series)]);
    expect(a).toBe(b);
    expect(calls).toEqual(["search s Blue Harbor"]);
    calls.length = 0;
    expect(await cachedMatch(src("s", "S"), { ...series, id: "c2", title: "Nowhere" })).toBeNull();
    await cachedMatch(src("s", "S"), { ...series, id: "c2", title: "Nowhere" });
    expect(calls.filter((c) => c === "search s Nowhere")).toHaveLength(2);
    expect(Object.keys(JSON.parse(localStorage.getItem("varnel.discover.sourceMatches") ?? "{}"))).toEqual(["c1:s"]);
  });
});

describe("findOnSources", () => {
  const a = src("a", "Harbor Scans");
  const b = src("b", "Weeb Central");
  const c = src("c", "Tide Reader");

  it("a pin on an installed source answers at once; one on a removed source is ignored", async () => {
    const calls = fakeServer({ sources: [a, b], rows: { "b:Blue Harbor": [row(9, "Blue Harbor")] } });
    pinSource("c1", { sourceId: "a", sourceName: "Harbor Scans", mangaId: 4, matchTitle: "Blue Harbor!", url: "/x" });
    expect(await findOnSources({ id: "c1", title: "Blue Harbor" })).toMatchObject({ src: a, manga: { id: 4, title: "Blue Harbor!" } });
    expect(calls).toEqual([]);
    pinSource("c1", { sourceId: "gone", sourceName: "Gone", mangaId: 4, matchTitle: "Blue Harbor!", url: "/x" });
    // the default source comes first without preferred sources
    expect(await findOnSources({ id: "c1", title: "Blue Harbor" })).toMatchObject({ src: b, manga: { id: 9 } });
    expect(calls).toEqual(["search b Blue Harbor"]);
  });

  it.each([
    ["3 more chapters: hint", 43, true],
    ["2 more chapters: no hint", 42, false],
  ])("compare over two preferred sources, %s", async (_n, rivalCount, hint) => {
    localStorage.setItem("varnel.downloads.preferredSources", JSON.stringify(["c", "a"]));
    const calls = fakeServer({
      sources: [a, b, c],
      rows: { "a:Blue Harbor": [row(1, "Blue Harbor")], "b:Blue Harbor": [row(2, "Blue Harbor")], "c:Blue Harbor": [row(3, "Blue Harbor")] },
      counts: { 1: rivalCount, 3: 40 },
    });
    const found = await findOnSources("Blue Harbor", true);
    expect(found).toMatchObject({ src: c, chapters: 40 });
    expect(calls.filter((x) => x.startsWith("search")).map((x) => x.split(" ")[1])).toEqual(["c", "a"]);
    const push = vi.fn();
    moreChaptersHint(found!, "Blue Harbor", push);
    if (hint) expect(push).toHaveBeenCalledWith("“Harbor Scans” has 43 chapters for Blue Harbor — 3 more than “Tide Reader”. You can set it as a preferred source in Settings → Downloads.", "info", 7000);
    else expect(push).not.toHaveBeenCalled();
  });

  it("no title or no sources finds nothing", async () => {
    fakeServer({ sources: [] });
    expect(await findOnSources("Blue Harbor")).toBeNull();
    fakeServer({ sources: [a] });
    expect(await findOnSources("  ")).toBeNull();
  });
});

describe("sources", () => {
  it("orderSources puts the preferred ones first, then only the first default source", () => {
    const list = [src("1", "Harbor"), { ...src("2", "WC", "fr"), display_name: "Weeb  central" }, src("3", "Weeb Central"), src("4", "Tide")];
    expect(orderSources(list, ["4", "4", "9"]).map((s) => s.id)).toEqual(["4", "2", "1", "3"]);
  });

  it("onePerName keeps the English source of each name, else an all-language one", () => {
    const list = [src("1", "Harbor", "ja"), src("2", "harbor ", "all"), src("3", "Tide", "fr"), src("4", "Harbor", "en"), src("5", "Tide", "de")];
    expect(onePerName(list).map((s) => [s.id, s.linkLabel])).toEqual([
      ["4", "Harbor"],
      ["3", "Tide"],
    ]);
  });

  it("the phone's link lookup answers the matched series' address on that source", async () => {
    localStorage.setItem("varnel.catalog", JSON.stringify([{ id: "c1", title: "Blue Harbor", titleRomaji: "Aoi Minato" }]));
    fakeServer({ sources: [src("a", "Harbor Scans")], rows: { "Aoi Minato": [row(7, "Aoi Minato")] } });
    expect(await findOnSource("a", { id: "c1", title: "Blue Harbor" })).toEqual({ url: "/series/7" });
    expect(await findOnSource("zz", { id: "c1", title: "Blue Harbor" })).toBeNull();
  });
});
