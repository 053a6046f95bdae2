import { beforeEach, describe, expect, it } from "vitest";
import { RequestPacer } from "./contract";
import { forgetSourceLookups, MangaBakaClient, mangabakaSources } from "./mangabaka";
import { fakeFetch, fakeHost, json } from "./testing";

const API = "http://127.0.0.1:9";

function client(answer: Parameters<typeof fakeFetch>[0], token: string | null = "tok") {
  const host = fakeHost(token ? { token, expiresAt: null } : null);
  const { fetcher, sent } = fakeFetch(answer);
  return { c: new MangaBakaClient(host, { api: API, site: "http://127.0.0.1:10", fetcher, pacer: new RequestPacer(0) }), host, sent };
}

describe("MangaBaka token", () => {
  it("a refused token while connecting signs nothing out; refused later it signs out", async () => {
    const { c, host, sent } = client(() => json({}, 401), null);
    await expect(c.connectWithToken("bad")).rejects.toMatchObject({ status: 401, message: "MangaBaka didn't take that token. Check it and try again." });
    expect(sent[0].headers["x-api-key"]).toBe("bad");
    expect(host.signedOut).not.toHaveBeenCalled();
    host.auth = { token: "old", expiresAt: null };
    await expect(c.me()).rejects.toMatchObject({ status: 401, message: "Not signed in to MangaBaka." });
    expect(host.signedOut).toHaveBeenCalledWith("MangaBaka didn't take your token anymore. Paste a new one to keep syncing.");
  });

  it("a good token connects with no expiry", async () => {
    const { c, host } = client(() => json({ data: { id: 3, nickname: "Baka" } }), null);
    await c.connectWithToken("good");
    expect(host.finishConnect).toHaveBeenCalledWith({ token: "good", expiresAt: null });
  });
});

describe("MangaBaka's retired address", () => {
  it.each([
    ["a retired host's notice", () => json({ message: "This API is deprecated and no longer serves traffic." }, 500), "MangaBaka moved to a new address. Update Varnel to keep syncing."],
    ["the same as plain text", () => new Response("api is deprecated and no longer serves traffic", { status: 500 }), "MangaBaka moved to a new address. Update Varnel to keep syncing."],
    ["an ordinary server error", () => json({ message: "Database unavailable" }, 500), "Database unavailable"],
  ])("%s while connecting", async (_, answer, message) => {
    const { c, host } = client(answer, null);
    await expect(c.connectWithToken("good")).rejects.toMatchObject({ status: 500, message });
    expect(host.finishConnect).not.toHaveBeenCalled();
  });
});

describe("MangaBaka records", () => {
  it.each([
    [12.5, 12],
    [-3, 0],
    [undefined, 0],
  ])("total_chapters %j gives %i", async (total, chapters) => {
    const { c } = client(() => json({ data: { id: 1, title: "T", total_chapters: total } }));
    expect((await c.getMedia(1))?.chapters).toBe(chapters);
  });

  it("a PATCH of an entry the site lost falls back to POST", async () => {
    const { c, sent } = client((r) => (r.method === "PATCH" ? json({}, 404) : json({ data: { state: "reading", progress_chapter: 4 } })));
    const held = { status: "reading" as const, progress: 3, volumes: 0, score: 0, startedAt: null, completedAt: null };
    const saved = await c.save(1, { progress: 4, score: 0 }, held);
    expect(sent.map((s) => s.method)).toEqual(["PATCH", "POST"]);
    expect(JSON.parse(sent[1].body)).toEqual({ state: "reading", progress_chapter: 4, rating: null });
    expect(saved.progress).toBe(4);
  });

  it.each([
    [[{ id: 1, state: "merged", merged_with: 5 }, { id: 2, state: "active" }], 2],
    [[{ id: 1, state: "merged", merged_with: 5 }], 5],
    [[{ id: 1, state: "merged" }], 1],
  ])("own id lookup %#", async (series, want) => {
    const { c } = client(() => json({ data: { series } }));
    expect(await c.idFromHints({ anilistId: 9, malId: null })).toBe(want);
  });
});

describe("MangaBaka source lookup", () => {
  beforeEach(() => forgetSourceLookups());

  it("shares one request per key and asks again after a miss", async () => {
    let answer = json({}, 500);
    const { fetcher, sent } = fakeFetch(() => answer);
    expect(await mangabakaSources(API, { anilistId: 7, malId: 8 }, fetcher)).toBeNull();
    answer = json({ data: { series: [{ state: "merged", source: {} }, { state: "active", source: { kitsu: { id: 44 }, manga_updates: { id: "abc" }, anilist: { id: null } } }] } });
    const [a, b] = await Promise.all([mangabakaSources(API, { anilistId: 7, malId: null }, fetcher), mangabakaSources(API, { anilistId: 7, malId: null }, fetcher)]);
    // MangaUpdates' ids are base-36 texts and stay texts.
    expect(a).toEqual({ kitsu: 44, manga_updates: "abc", anilist: null });
    expect(b).toBe(a);
    expect(sent.map((s) => new URL(s.url).pathname)).toEqual(["/v1/source/anilist/7", "/v1/source/anilist/7"]);
    expect(await mangabakaSources(API, { anilistId: null, malId: null }, fetcher)).toBeNull();
  });
});
