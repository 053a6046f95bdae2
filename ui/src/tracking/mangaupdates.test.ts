import { describe, expect, it } from "vitest";
import { RequestPacer } from "./contract";
import { MangaUpdatesClient, mangaUpdatesId, publicationOf, toRating } from "./mangaupdates";
import { fakeFetch, fakeHost, json } from "./testing";

function client(answer: Parameters<typeof fakeFetch>[0], auth: { token: string; expiresAt: null; uid?: number } | null = { token: "s", expiresAt: null }) {
  const host = fakeHost(auth);
  const { fetcher, sent } = fakeFetch(answer);
  return { c: new MangaUpdatesClient(host, { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", mangabakaApi: "http://127.0.0.1:11", fetcher, pacer: new RequestPacer(0) }), host, sent };
}

describe("MangaUpdates values", () => {
  it.each([
    ["abc", 13368],
    ["123456789", 123456789],
    ["1234", 49360],
    ["", null],
    [null, null],
  ])("id %j reads %j", (text, id) => {
    expect(mangaUpdatesId(text)).toBe(id);
  });

  it.each([
    ["10 Volumes (Complete)", false, "finished"],
    ["5 Volumes (Ongoing)", false, "releasing"],
    ["On hiatus", false, "hiatus"],
    ["Discontinued", false, "cancelled"],
    ["", true, "finished"],
    ["?", false, ""],
  ])("status %j", (text, completed, want) => {
    expect(publicationOf(text, completed)).toBe(want);
  });

  it("ratings round and clamp to 1-10", () => {
    expect([40, 5, 100, 3].map(toRating)).toEqual([4, 1, 10, 1]);
  });
});

describe("MangaUpdates requests", () => {
  it("a completed series gives its volumes and chapters; an ongoing one none", async () => {
    const { c } = client((r) =>
      json({ series_id: 1, title: "T", status: r.url.endsWith("/1") ? "10 Volumes (Complete)" : "3 Volumes (Ongoing)", latest_chapter: 95 }),
    );
    expect(await c.getMedia(1)).toMatchObject({ status: "finished", volumes: 10, chapters: 95 });
    expect(await c.getMedia(2)).toMatchObject({ status: "releasing", volumes: 0, chapters: 0 });
  });

  it("a score-only patch on a held entry writes the rating only; 0 deletes it", async () => {
    const { c, sent } = client(() => json({}));
    const held = { status: "reading" as const, progress: 4, volumes: 1, score: 0, startedAt: null, completedAt: null };
    expect(await c.save(7, { score: 40 }, held)).toMatchObject({ progress: 4, volumes: 1, score: 40 });
    await c.save(7, { score: 0 }, held);
    expect(sent.map((s) => `${s.method} ${new URL(s.url).pathname} ${s.body}`)).toEqual(['PUT /v1/series/7/rating {"rating":4}', "DELETE /v1/series/7/rating "]);
  });

  it("a new entry posts a one-element list; rereading goes to list 0", async () => {
    const { c, sent } = client(() => json({}));
    await c.save(7, { status: "rereading", progress: 3 }, null);
    expect(new URL(sent[0].url).pathname).toBe("/v1/lists/series");
    expect(JSON.parse(sent[0].body)).toEqual([{ series: { id: 7 }, list_id: 0, status: { chapter: 3, volume: 0 } }]);
  });

  it("search drops doujinshi and keeps ten", async () => {
    const results = Array.from({ length: 15 }, (_, i) => ({ record: { series_id: i + 1, title: `S${i}`, type: i < 3 ? "Doujinshi" : "Manga" } }));
    const { c } = client(() => json({ results }), null);
    const got = await c.search("s", { adult: false });
    expect(got.map((m) => m.id)).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
  });

  it.each([
    ["refused", () => json({ status: "exception", reason: "Invalid password" }, 401), "Invalid password"],
    ["no token", () => json({ status: "success", context: {} }), "MangaUpdates didn't take that username and password."],
  ])("a %s login fails and connects nothing", async (_, answer, message) => {
    const { c, host, sent } = client(answer, null);
    await expect(c.connectWithPassword({ username: "u", password: "pw" })).rejects.toMatchObject({ status: 401, message });
    expect(host.finishConnect).not.toHaveBeenCalled();
    expect(sent[0].method).toBe("PUT");
  });

  it("a login gives the session and uid; a later 401 signs out", async () => {
    const { c, host } = client((r) => (r.url.endsWith("/login") ? json({ status: "success", context: { session_token: "sess", uid: 77 } }) : json({}, 401)), null);
    await c.connectWithPassword({ username: "u", password: "pw" });
    expect(host.finishConnect).toHaveBeenCalledWith({ token: "sess", expiresAt: null, uid: 77 });
    host.auth = { token: "sess", expiresAt: null, uid: 77 };
    await expect(c.me()).rejects.toMatchObject({ status: 401 });
    expect(host.signedOut).toHaveBeenCalledWith("Your MangaUpdates sign-in expired. Sign in again to keep syncing.");
  });
});
