// The AniList and MyAnimeList clients and the store against the fake sites
// on 127.0.0.1: browser sign-in through the varnel:// redirect, then a read
// chapter sent to both.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTrackingFake, type TrackingFake } from "../../e2e/tracking.mjs";
import { AniListClient } from "./anilist";
import { RequestPacer } from "./contract";
import { MalClient } from "./mal";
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
});
