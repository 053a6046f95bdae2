import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { thumbCoverUrl, mediumAnilistCover, seriesPageUrl } from "./covers";
import { enrichLibrary } from "./library";
import { foldTail, planExtras } from "./plans";
import { relatedSeries } from "./related";
import { createCatalog, LIMIT_TEXT, type CatalogDeps } from "./store";
import { baseTitle, boundedDistance, cleanFileName, findByTitle, matchFileTitle, normalizeTitle } from "./titles";
import type { CatalogSeries } from "./types";
import { registry } from "../model/registry";
import { composeFeatures } from "../shell/compose";
import { seriesRecord } from "../model/series";

describe("title rules", () => {
  it.each([
    ["Ōkami-san & Co.", "okamisanco"],
    ["Sora-no Tabi: Part Two", "soranotabiparttwo"],
    ["ＡＢＣ　１２", "abc12"],
    ["空の旅", ""],
  ])("normalizes %s", (title, key) => expect(normalizeTitle(title)).toBe(key));

  it.each([
    ["Blue Harbor: Tides", "blueharbor"],
    ["Blue Harbor – Tides", "blueharbor"],
    ["Blue Harbor - Tides", "blueharbor"],
    ["Blue-Harbor", "blueharbor"],
  ])("base title of %s", (title, key) => expect(baseTitle(title)).toBe(key));

  it.each([
    ["[Group] Some_Title v03 (Digital).cbz", "some title"],
    ["Some.Title.Vol.3-5.cbz", "some title"],
    ["Some Title ch. 12.5 [HQ].zip", "some title"],
    ["Some Title #4.cbr", "some title"],
    ["Some Title Complete Edition 01-10.7z", "some title"],
    ["Moving Castle {Scans} english.epub", "moving castle"],
  ])("cleans %s", (name, cleaned) => expect(cleanFileName(name)).toBe(cleaned));

  const catalog: CatalogSeries[] = [
    { id: 1, title: "Some Title" },
    { id: 2, title: "Moving Castles of the North", altTitles: ["Kita no Shiro"] },
    { id: 3, title: "Moving Castles", titleRomaji: "Some Title" },
  ];

  it("matches file names exactly, then within one edit per seven characters", () => {
    expect(matchFileTitle("[Group] Some_Title v03 (Digital).cbz", catalog)?.id).toBe(1);
    expect(matchFileTitle("Kita no Shiro v01.cbz", catalog)?.id).toBe(2);
    // "movingcastle" is 12 characters: one edit allowed.
    expect(matchFileTitle("Moving Castle 01.cbz", catalog)?.id).toBe(3);
    expect(matchFileTitle("Moving Castle 01.cbz", catalog, false)).toBeNull();
    // Two edits in 13 characters is too far; four characters never go fuzzy.
    expect(matchFileTitle("Moving Castels.cbz", catalog)).toBeNull();
    expect(matchFileTitle("Som.cbz", [{ id: 9, title: "Soma" }])).toBeNull();
    // The first record to claim a key keeps it.
    expect(findByTitle("some title", catalog)?.id).toBe(1);
    expect(findByTitle("空の旅", [{ id: 5, title: "空の旅" }])).toBeNull();
  });

  it.each([
    ["kitten", "sitting", 5, 3],
    ["kitten", "sitting", 2, 3],
    ["abc", "abcdef", 2, 3],
    ["same", "same", 0, 0],
  ])("bounded distance %s/%s within %i", (a, b, limit, want) => expect(boundedDistance(a, b, limit)).toBe(want));
});

describe("plans and covers", () => {
  it("finds the tail of a finished series and the chapters beyond it", () => {
    const series: CatalogSeries = {
      status: "Completed",
      volumePlan: [{ n: 5, chapters: [41, 42, 50] }],
      newChapters: [50.5, 51, 53, 51, 40],
    };
    expect(planExtras(series)).toEqual({ volumes: [], chapters: [53], tail: [50.5, 51] });
    expect(planExtras({ ...series, status: "Ongoing" })).toEqual({ volumes: [], chapters: [50.5, 51, 53], tail: [] });
    expect(planExtras({ ...series, pendingVolumes: [{ n: 5 }, { n: 6 }] }).volumes).toEqual([{ n: 6 }]);
    expect(planExtras({ volumePlan: [{ n: 1, chapters: [] }] })).toEqual({ volumes: [], chapters: [], tail: [] });
    expect(foldTail([{ n: 1, chapters: [1] }, { n: 2, chapters: [2, 3] }], [3.5, 4])).toEqual([
      { n: 1, chapters: [1] },
      { n: 2, chapters: [2, 3, 3.5, 4], count: 4 },
    ]);
  });

  it.each([
    ["https://uploads.mangadex.org/covers/a/b.jpg.512.jpg", "https://uploads.mangadex.org/covers/a/b.jpg.256.jpg"],
    ["https://uploads.mangadex.org/covers/a/b.jpg.256.jpg", "https://uploads.mangadex.org/covers/a/b.jpg.256.jpg"],
    ["https://uploads.mangadex.org/covers/a/b.png?x=1", "https://uploads.mangadex.org/covers/a/b.png.256.jpg?x=1"],
    ["https://example.org/covers/a/b.jpg", "https://example.org/covers/a/b.jpg"],
    [
      "/api/covers/image?url=https%3A%2F%2Fuploads.mangadex.org%2Fcovers%2Fa%2Fb.jpg",
      "/api/covers/image?url=https%3A%2F%2Fuploads.mangadex.org%2Fcovers%2Fa%2Fb.jpg.256.jpg",
    ],
    [42, ""],
  ])("thumbnail of %s", (address, want) => expect(thumbCoverUrl(address)).toBe(want));

  it("links and AniList sizes", () => {
    expect(mediumAnilistCover("https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx1.jpg")).toBe(
      "https://s4.anilist.co/file/anilistcdn/media/manga/cover/medium/bx1.jpg",
    );
    expect(seriesPageUrl("https://web.test/", { id: 7, title: "Ōkami-san & Co.!" })).toBe("https://web.test/series/okami-san-co-7");
    expect(seriesPageUrl("https://web.test", { id: 8, title: "空" })).toBe("https://web.test/series/series-8");
    expect(seriesPageUrl("https://web.test", null)).toBe("https://web.test/");
  });

  it("relates series by base title and author, and finds similar ones by rare genres", () => {
    const catalog: CatalogSeries[] = [
      { id: 1, title: "Blue Harbor", author: "Ann", genres: ["Drama", "Sea"] },
      { id: 2, title: "Blue Harbor: After", author: "Bo", genres: ["Drama"] },
      { id: 3, title: "Other", author: "Ann", genres: ["Comedy"] },
      { id: 4, title: "Waves", author: "Cy", genres: ["Sea", "Drama"] },
      { id: 5, title: "Rain", author: "Di", genres: ["Drama"] },
      { id: 6, title: "Far", author: "Ed", genres: ["Comedy"] },
    ];
    const { related, similar } = relatedSeries(catalog, catalog[0]);
    expect(related.map((s) => s.id)).toEqual([2, 3]);
    expect(similar.map((s) => s.id)).toEqual([4]);
  });

  it("enriches the library with the record of the same title", () => {
    const library = [seriesRecord({ id: "a", title: "Some Title", path: "/l/a", vols: 0 }), seriesRecord({ id: "b", title: "Unknown", path: "/l/b" })];
    const out = enrichLibrary(library, [
      { id: 11, title: "Some Title", author: "Ann", chaps: 30, tint: "#123", volumePlan: [{ n: 1, chapters: [1] }, { n: 2, chapters: [2] }] },
    ]);
    expect(out[0]).toMatchObject({ matched: true, catalogId: "11", author: "Ann", vols: 2, catalogVols: 2, catalogChaps: 30, coverColor: "#123" });
    expect(out[1]).toMatchObject({ matched: false, title: "Unknown" });
  });
});

// A fake service answering plan lookups from a table; every request logged.
function fakeDeps(over: Partial<CatalogDeps> = {}) {
  const store = new Map<string, string>();
  const kv = new Map<string, unknown>();
  const requests: string[] = [];
  let plansAnswer: (ids: string[], n: number) => Response = (ids) =>
    Response.json({ plans: Object.fromEntries(ids.map((id) => [id, [{ n: 1, chapters: [1, 2] }]])), missing: [] });
  const deps: CatalogDeps = {
    base: async () => "http://127.0.0.1:9",
    fetch: async (url) => {
      requests.push(url);
      if (url.includes("/api/catalog/index")) return Response.json([{ id: 1, title: "One" }]);
      return Response.json({ updates: {}, windowDays: 7 });
    },
    accountGet: async (path) => {
      requests.push(path);
      const ids = decodeURIComponent(path.split("ids=")[1] ?? "").split(",");
      return plansAnswer(ids, requests.filter((r) => r.startsWith("/api/catalog/plans")).length);
    },
    storage: {
      get: (k) => store.get(k) ?? null,
      set: (k, v) => (store.set(k, v), true),
      remove: (k) => void store.delete(k),
    },
    kvRead: async <T,>(k: string) => (kv.has(k) ? (structuredClone(kv.get(k)) as T) : null),
    kvWrite: async (k, v) => void kv.set(k, structuredClone(v)),
    now: () => Date.now(),
    ...over,
  };
  return { deps, store, kv, requests, setPlans: (fn: typeof plansAnswer) => (plansAnswer = fn) };
}

const planRequests = (r: string[]) => r.filter((x) => x.startsWith("/api/catalog/plans"));
const idsOf = (path: string) => decodeURIComponent(path.split("ids=")[1]).split(",");

describe("plan loader", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-01T00:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("sends stale ids in batches of 50, never community ids, and stops for good at a 429", async () => {
    const f = fakeDeps();
    f.setPlans((ids, n) => (n === 2 ? new Response(JSON.stringify({ detail: "Come back tomorrow." }), { status: 429 }) : Response.json({ plans: {}, missing: ids })));
    const c = createCatalog(f.deps);
    const ids = Array.from({ length: 120 }, (_, i) => String(i + 1));
    await c.requestPlans([...ids, "u42", "", "1"]);
    const sent = planRequests(f.requests);
    expect(sent.map((p) => idsOf(p).length)).toEqual([50, 50]);
    expect(sent.flatMap(idsOf)).not.toContain("u42");
    expect(c.planLimitMessage()).toBe("Come back tomorrow.");
    expect(c.planStatus({ id: "101" })).toBe("limit");
    await c.requestPlans(["500"]);
    expect(planRequests(f.requests)).toHaveLength(2);
  });

  it("asks no missing id again, pauses a minute after a failure, and marks a plan stale after the feed", async () => {
    const f = fakeDeps();
    f.setPlans((ids) => Response.json({ plans: { a: [{ n: 1, chapters: [1] }] }, missing: ids.filter((i) => i !== "a") }));
    const c = createCatalog(f.deps);
    await c.requestPlans(["a", "gone"]);
    await c.requestPlans(["a", "gone"]);
    expect(planRequests(f.requests)).toHaveLength(1);

    f.setPlans(() => new Response("<html>", { status: 502 }));
    await c.requestPlans(["b"]);
    expect(c.planStatus({ id: "c" })).toBe("error");
    await c.requestPlans(["c"]);
    expect(planRequests(f.requests)).toHaveLength(2);
    vi.advanceTimersByTime(61_000);
    f.setPlans((ids) => Response.json({ plans: Object.fromEntries(ids.map((i) => [i, [{ n: 1, chapters: [1] }]])) }));
    await c.requestPlans(["c"]);
    expect(planRequests(f.requests)).toHaveLength(3);

    // "a" was fetched just now; three days on, a feed date of yesterday makes it stale.
    vi.advanceTimersByTime(3 * 86_400_000);
    c.setUpdates({ updates: { a: { volumePlanUpdatedAt: new Date(Date.now() - 86_400_000).toISOString() } }, windowDays: 7 });
    await vi.waitFor(() => expect(planRequests(f.requests)).toHaveLength(4));
    expect(idsOf(planRequests(f.requests)[3])).toEqual(["a"]);
  });

  it("writes the plan cache once per quiet 1.5 s and reads it back in a new start", async () => {
    const f = fakeDeps();
    const c = createCatalog(f.deps);
    await c.requestPlans(["1"]);
    await c.requestPlans(["2"]);
    vi.advanceTimersByTime(1000);
    expect(f.kv.has("catalog.plans")).toBe(false);
    await vi.advanceTimersByTimeAsync(1600);
    expect(Object.keys(f.kv.get("catalog.plans") as object)).toEqual(["1", "2"]);

    const again = createCatalog({ ...f.deps, fetch: async () => new Response("", { status: 503 }) });
    f.store.set("varnel.catalog.index", JSON.stringify([{ id: 1, title: "One" }]));
    const third = createCatalog({ ...f.deps, fetch: async () => new Response("", { status: 503 }) });
    await third.cacheRead();
    expect(third.catalog()[0].volumePlan).toEqual([{ n: 1, chapters: [1, 2] }]);
    expect(again.catalog()).toEqual([]);
  });
});

describe("index", () => {
  it("starts empty when the first fetch fails, keeps the cache on an empty answer, and refresh fills it", async () => {
    let answer: () => Response = () => new Response("", { status: 503 });
    const f = fakeDeps({
      fetch: async (url) => (url.includes("/index") ? answer() : Response.json({ updates: {} })),
    });
    const c = createCatalog(f.deps);
    await c.start();
    expect(c.catalog()).toEqual([]);
    answer = () => Response.json([{ id: 1, title: "One", coverImage: "https://uploads.mangadex.org/covers/x/y.jpg" }]);
    await c.refreshCatalog();
    expect(c.catalog()).toEqual([{ id: 1, title: "One", coverImage: "https://uploads.mangadex.org/covers/x/y.jpg.256.jpg" }]);
    answer = () => Response.json([]);
    await c.refreshCatalog();
    expect(c.catalog()).toHaveLength(1);
    expect(JSON.parse(f.store.get("varnel.catalog.index")!)).toHaveLength(1);
  });

  it("moves the older one-key cache: plans into the plan cache, the index stripped", async () => {
    const f = fakeDeps({ fetch: async () => new Response("", { status: 503 }) });
    f.store.set("varnel.catalog", JSON.stringify([{ id: 4, title: "Four", volumePlan: [{ n: 1, chapters: [1, 2, 3] }] }]));
    f.store.set("varnel.catalog.ts", "1");
    const c = createCatalog(f.deps);
    expect(f.store.has("varnel.catalog")).toBe(false);
    expect(f.store.has("varnel.catalog.ts")).toBe(false);
    expect(JSON.parse(f.store.get("varnel.catalog.index")!)).toEqual([{ id: 4, title: "Four" }]);
    expect(c.catalog()[0].volumePlan).toEqual([{ n: 1, chapters: [1, 2, 3] }]);
    // Half the freshness period old: not asked again now.
    await c.requestPlans([4]);
    expect(planRequests(f.requests)).toHaveLength(0);
  });

  it("keeps an index the local store refuses in IndexedDB", async () => {
    const f = fakeDeps();
    f.deps.storage.set = () => false;
    const c = createCatalog(f.deps);
    await c.start();
    expect(JSON.parse(f.kv.get("catalog.index") as string)).toEqual([{ id: 1, title: "One" }]);
    const next = createCatalog({ ...f.deps, fetch: async () => new Response("", { status: 503 }) });
    await next.start();
    expect(next.catalog()).toEqual([{ id: 1, title: "One" }]);
  });

  it("gives the limit text when a 429 has no detail", async () => {
    const f = fakeDeps();
    f.setPlans(() => new Response("nope", { status: 429 }));
    const c = createCatalog(f.deps);
    await c.requestPlans(["x"]);
    expect(c.planLimitMessage()).toBe(LIMIT_TEXT);
  });
});

describe("plan overrides on the catalog", () => {
  afterEach(() => localStorage.clear());

  it("applies the download plans' overrides to the records that have one, and keeps the service's plan", async () => {
    // the app's composition root puts the download plans' changes in the registry
    composeFeatures(registry);
    localStorage.setItem("varnel.downloads.planOverrides", JSON.stringify({ "2": { add: { "12": 3 }, drop: [13] } }));
    const f = fakeDeps({ fetch: async () => new Response("", { status: 503 }) });
    f.store.set("varnel.catalog.index", JSON.stringify([{ id: 1, title: "One" }, { id: 2, title: "Two", status: "Completed", newChapters: [17, 17.5] }]));
    const plan = [
      { n: 2, chapters: [9, 10, 11, 12] },
      { n: 3, chapters: [13, 14, 15, 16] },
    ];
    await f.deps.kvWrite("catalog.plans", { "2": { plan, at: Date.now() } });
    const c = createCatalog(f.deps);
    await c.cacheRead();
    const two = c.catalog().find((s) => s.id === 2)!;
    expect(two.volumePlan).toEqual([
      { n: 2, chapters: [9, 10, 11] },
      { n: 3, chapters: [12, 14, 15, 16] },
    ]);
    expect(two.catalogPlan).toEqual(plan);
    expect(two.planEdited).toBe(2);
    expect(two.planTail).toEqual([17]);
    expect(c.catalog().find((s) => s.id === 1)).toEqual({ id: 1, title: "One" });
  });
});
