// The AniList and MyAnimeList clients and the store against the fake sites
// on 127.0.0.1: browser sign-in through the varnel:// redirect, then a read
// chapter sent to both.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTrackingFake, type TrackingFake } from "../../e2e/tracking.mjs";
import { AniListClient } from "./anilist";
import { RequestPacer } from "./contract";
import { KitsuClient } from "./kitsu";
import { MalClient } from "./mal";
import { forgetSourceLookups, MangaBakaClient } from "./mangabaka";
import { MangaUpdatesClient } from "./mangaupdates";
import { ShikimoriClient } from "./shikimori";
import { TrackingStore } from "./store";

let fake: TrackingFake;
beforeAll(async () => {
  fake = await startTrackingFake();
});
afterAll(() => fake.close());

async function redirectOf(url: string): Promise<string> {
  const res = await fetch(url, { redirect: "manual" });
  expect(res.status).toBe(302);
  return res.headers.get("location")!;
}

const until = async (ok: () => boolean) => {
  for (let i = 0; i < 200 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(ok()).toBe(true);
};

describe("tracking against the fake sites", () => {
  it("connects AniList and MyAnimeList through their redirects and sends a read chapter once", async () => {
    localStorage.clear();
    const opened: string[] = [];
    const secrets = new Map<string, string>();
    const counts: Record<string, number> = {};
    const o = fake.origins;
    const store = new TrackingStore({
      clients: (host) => [
        new AniListClient(host("anilist"), { api: o.anilistApi, site: o.anilist, clientId: "12345", pacer: new RequestPacer(0) }),
        new MalClient(host("mal"), { api: o.malApi, site: o.mal, anilistApi: o.anilistApi, clientId: "test-mal", pacer: new RequestPacer(0), fetcher: (u, i) => fetch(u, i) }),
      ],
      openExternal: (u) => opened.push(u),
      readSecret: async (n) => secrets.get(n) ?? null,
      keepSecret: async (n, v) => void secrets.set(n, v),
      forgetSecret: async (n) => void secrets.delete(n),
      readCounts: () => ({ ...counts }),
    });
    store.setTrackedLibrary([{ title: "Series One", path: "/lib/Series One", chapters: 100, coverImage: "https://img/media/manga/cover/medium/bx30013-a.jpg" }]);
    const stop = store.start();

    // A forged redirect before any sign-in is dropped.
    store.handleDeepLink("varnel://anilist-auth#access_token=forged&state=x");
    expect(store.state.t.anilist.error).toBe("AniList didn't connect. Try again.");

    for (const site of ["anilist", "mal"] as const) {
      await store.startConnect(site);
      store.handleDeepLink(await redirectOf(opened.at(-1)!));
      await until(() => store.isSignedIn(site));
      // The list is fetched afresh after connecting.
      await until(() => store.state.t[site].list !== null);
    }
    expect(store.state.t.anilist.auth?.user?.name).toBe("ali");
    expect(store.state.t.mal.auth?.user?.name).toBe("mally");
    expect(Object.keys(localStorage).filter((k) => k.endsWith(".auth"))).toEqual([]);
    expect([...secrets.keys()].sort()).toEqual(["varnel.anilist.auth", "varnel.mal.auth"]);

    // Account sync progress is not sent; a chapter read here is.
    counts["t:series-one"] = 39;
    window.dispatchEvent(new Event("varnel:progress-synced"));
    counts["t:series-one"] = 40;
    window.dispatchEvent(new Event("varnel:progress-changed"));
    expect(store.queue("anilist")).toEqual(["t:series-one"]);
    expect(store.queue("mal")).toEqual(["t:series-one"]);
    fake.state.log.length = 0;
    await Promise.all([store.runSendQueue("anilist"), store.runSendQueue("mal")]);
    stop();

    expect(fake.state.anilistEntries.get(30013)).toMatchObject({ progress: 40, status: "CURRENT" });
    expect(fake.state.malEntries.get(13)).toMatchObject({ num_chapters_read: 40, status: "reading" });
    const calls = fake.state.log.map((l) => `${l.site} ${l.method} ${l.path}`);
    // AniList: entries and save; the third is MyAnimeList's id lookup by the catalog's AniList id.
    expect(calls.filter((c) => c.startsWith("anilist-api"))).toHaveLength(3);
    expect(store.links("mal")["t:series-one"]).toMatchObject({ id: 13, how: "catalog" });
    expect(calls.filter((c) => c.startsWith("mal-api"))).toEqual(["mal-api GET /v2/manga/13", "mal-api PATCH /v2/manga/13/my_list_status"]);
    expect(store.state.t.anilist.lastSync).toMatchObject({ sent: 1, error: "" });
  });

  it("connects MangaBaka by token, Kitsu and MangaUpdates by password, Shikimori by its redirect, and sends a read chapter to each once", async () => {
    localStorage.clear();
    forgetSourceLookups();
    const opened: string[] = [];
    const secrets = new Map<string, string>();
    const counts: Record<string, number> = {};
    const o = fake.origins;
    const f = { fetcher: (u: string, i?: RequestInit) => fetch(u, i), pacer: new RequestPacer(0) };
    const kitsuClient = fake.state.kitsuClient;
    const shikiClient = fake.state.shikimoriClient;
    const store = new TrackingStore({
      clients: (host) => [
        new MangaBakaClient(host("mangabaka"), { api: o.mangabakaApi, site: "https://mangabaka.example", ...f }),
        new KitsuClient(host("kitsu"), { api: o.kitsu, site: o.kitsu, mangabakaApi: o.mangabakaApi, clientId: kitsuClient.id, clientSecret: kitsuClient.secret, ...f }),
        new MangaUpdatesClient(host("mangaupdates"), { api: o.mangaupdatesApi, site: "https://mangaupdates.example", mangabakaApi: o.mangabakaApi, ...f }),
        new ShikimoriClient(host("shikimori"), { site: o.shikimori, anilistApi: o.anilistApi, clientId: shikiClient.id, clientSecret: shikiClient.secret, ...f }),
      ],
      openExternal: (u) => opened.push(u),
      readSecret: async (n) => secrets.get(n) ?? null,
      keepSecret: async (n, v) => void secrets.set(n, v),
      forgetSecret: async (n) => void secrets.delete(n),
      readCounts: () => ({ ...counts }),
    });
    store.setTrackedLibrary([{ title: "Series One", path: "/lib/Series One", chapters: 100, coverImage: "https://img/media/manga/cover/medium/bx30013-a.jpg" }]);
    const stop = store.start();

    await expect(store.connectToken("mangabaka", "wrong")).rejects.toThrow("MangaBaka didn't take that token. Check it and try again.");
    await expect(store.connectPassword("kitsu", { username: "reader@example.com", password: "nope" })).rejects.toThrow("Kitsu didn't take that email and password.");
    await expect(store.connectPassword("mangaupdates", { username: "mureader", password: "nope" })).rejects.toThrow("Invalid username or password.");
    await store.connectToken("mangabaka", " mb-test-token ");
    await store.connectPassword("kitsu", { username: "reader@example.com", password: "kitsu-pass" });
    await store.connectPassword("mangaupdates", { username: "mureader", password: "mu-pass" });
    await store.startConnect("shikimori");
    store.handleDeepLink(await redirectOf(opened.at(-1)!));
    await until(() => store.isSignedIn("shikimori"));
    expect(["mangabaka", "kitsu", "mangaupdates", "shikimori"].map((s) => store.state.t[s as "kitsu"].auth?.user?.name)).toEqual(["baka", "kit", "mureader", "shiki"]);
    // Only sign-in records are kept, none holding a password.
    expect([...secrets.keys()].sort()).toEqual(["varnel.kitsu.auth", "varnel.mangabaka.auth", "varnel.mangaupdates.auth", "varnel.shikimori.auth"]);
    expect([...secrets.values()].join()).not.toMatch(/kitsu-pass|mu-pass/);

    // Kitsu holds an entry already; the others get a new one.
    fake.state.kitsuEntries.set(9600, { mangaId: 7013, status: "current", progress: 2 });
    counts["t:series-one"] = 12;
    window.dispatchEvent(new Event("varnel:progress-changed"));
    fake.state.log.length = 0;
    await Promise.all((["mangabaka", "kitsu", "mangaupdates", "shikimori"] as const).map((s) => store.runSendQueue(s)));
    stop();

    // Kitsu and MangaUpdates found their ids through MangaBaka's directory ("abc" in base 36).
    expect(store.links("kitsu")["t:series-one"]).toMatchObject({ id: 7013, how: "catalog" });
    expect(store.links("mangaupdates")["t:series-one"]).toMatchObject({ id: 13368, how: "catalog" });
    expect(store.links("shikimori")["t:series-one"]).toMatchObject({ id: 13, how: "catalog" });
    expect(fake.state.mangabakaEntries.get(5013)).toMatchObject({ state: "reading", progress_chapter: 12 });
    expect(fake.state.kitsuEntries.get(9600)).toMatchObject({ progress: 12, status: "current" });
    expect(fake.state.mangaupdatesEntries.get(13368)).toEqual({ list_id: 0, status: { chapter: 12, volume: 0 } });
    expect([...fake.state.shikimoriRates.values()]).toEqual([expect.objectContaining({ target_id: 13, chapters: 12, status: "watching", user_id: 1101 })]);
    // One save per site; searches, list reads and token requests aside.
    const saves = fake.state.log.filter((l) => l.method !== "GET" && !/search|oauth|^\/$/.test(l.path)).map((l) => `${l.site} ${l.method} ${l.path}`);
    expect(saves.sort()).toEqual(["kitsu PATCH /api/edge/library-entries/9600", "mangabaka-api POST /v1/my/library/5013", "mangaupdates-api POST /v1/lists/series", "shikimori POST /api/v2/user_rates"]);
    expect(fake.state.log.filter((l) => l.site === "shikimori").every((l) => l.ua === "Varnel")).toBe(true);
    for (const s of ["mangabaka", "kitsu", "mangaupdates", "shikimori"] as const) expect(store.state.t[s].lastSync).toMatchObject({ sent: 1, error: "" });
  });
});
