import { beforeEach, describe, expect, it } from "vitest";
import { RequestPacer } from "./contract";
import { malEntryOf, malSaveForm, MalClient } from "./mal";
import { fakeFetch, fakeHost, json } from "./testing";

const API = "http://127.0.0.1:9";
const SITE = "http://127.0.0.1:10";

function client(answer: Parameters<typeof fakeFetch>[0], auth: { token: string; refresh?: string; expiresAt: number | null } | null = { token: "tok", expiresAt: null }) {
  const host = fakeHost(auth);
  const { fetcher, sent } = fakeFetch(answer);
  const c = new MalClient(host, { api: API, site: SITE, anilistApi: `${API}/gql`, clientId: "cid", fetcher, anilistFetcher: fetcher, storage: localStorage, pacer: new RequestPacer(0) });
  return { c, host, sent };
}

describe("MyAnimeList mapping", () => {
  it.each([
    [{ status: "rereading" as const }, { status: "completed", is_rereading: "true" }],
    [{ status: "paused" as const }, { status: "on_hold", is_rereading: "false" }],
    [{ score: 85 }, { score: "9" }],
    [{ score: 84 }, { score: "8" }],
    [{ progress: 3, startedAt: { year: 2024, month: 2, day: null }, completedAt: null }, { num_chapters_read: "3", start_date: "2024-02-01", finish_date: "" }],
  ])("save form of %j", (patch, form) => {
    expect(malSaveForm(patch)).toEqual(form);
  });

  it("reads back rereading and a 0-10 score", () => {
    expect(malEntryOf({ status: "completed", is_rereading: true, score: 9, num_chapters_read: 4 })).toMatchObject({ status: "rereading", score: 90, progress: 4 });
    expect(malEntryOf({ status: "whatever" })?.status).toBe("reading");
  });
});

describe("MyAnimeList requests", () => {
  it.each([
    ["a", "a  "],
    ["x".repeat(100), "x".repeat(64)],
  ])("search pads or cuts the query %#", async (query, sentQuery) => {
    const { c, sent } = client(() => json({ data: [{ node: { id: 1, title: "T", nsfw: "black" } }, { node: { id: 2, title: "U", nsfw: "white" } }] }));
    const found = await c.search(query, { adult: false });
    expect(new URL(sent[0].url).searchParams.get("q")).toBe(sentQuery);
    expect(found.map((m) => m.id)).toEqual([2]);
  });

  it("unsigned search carries the client id, a 401 on it never signs out", async () => {
    const { c, host, sent } = client(() => json({}, 401), null);
    await expect(c.search("abc", { adult: true })).rejects.toMatchObject({ status: 401 });
    expect(sent[0].headers["x-mal-client-id"]).toBe("cid");
    expect(host.signedOut).not.toHaveBeenCalled();
  });

  it("getEntries leaves out 404s and getEntry names the missing series", async () => {
    const { c } = client((r) => (r.url.includes("/manga/2?") ? json({}, 404) : json({ id: 1, title: "T", my_list_status: { status: "reading", num_chapters_read: 5 } })));
    const got = await c.getEntries([1, 2]);
    expect([...got.keys()]).toEqual([1]);
    expect(got.get(1)?.entry).toMatchObject({ progress: 5 });
    await expect(c.getEntry(2)).rejects.toThrow("MyAnimeList doesn't have that series anymore.");
  });

  it("a 429 pauses the site for 60 s", async () => {
    const { c } = client(() => json({}, 429));
    await expect(c.getMedia(1)).rejects.toMatchObject({ status: 429 });
    expect(c.pacer.pauseDeadline - Date.now()).toBeGreaterThan(59_000);
  });
});

describe("MyAnimeList sign-in", () => {
  beforeEach(() => localStorage.clear());

  it("sends the verifier as a plain challenge and exchanges the code with it", async () => {
    const { c, host, sent } = client(() => json({ access_token: "a", refresh_token: "r", expires_in: 3600 }), null);
    await c.connect();
    const opened = new URL(host.openExternal.mock.calls[0][0]);
    expect(opened.searchParams.get("code_challenge_method")).toBe("plain");
    expect(opened.searchParams.get("code_challenge")).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(opened.searchParams.get("redirect_uri")).toBe("varnel://mal-auth");
    const state = opened.searchParams.get("state");
    expect(c.handleUrl(`varnel://mal-auth?code=C&state=${state}#ignored`)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    const form = new URLSearchParams(sent[0].body);
    expect(form.get("grant_type")).toBe("authorization_code");
    expect(form.get("code")).toBe("C");
    expect(form.get("code_verifier")).toBe(opened.searchParams.get("code_challenge"));
    expect(host.finishConnect).toHaveBeenCalledWith(expect.objectContaining({ token: "a", refresh: "r" }));
  });

  it("a wrong state fails, sends nothing and keeps the stored sign-in", async () => {
    const { c, host, sent } = client(() => json({}));
    await c.connect();
    expect(c.handleUrl("varnel://mal-auth?code=C&state=nope")).toBe(true);
    expect(host.failed).toHaveBeenCalledWith("MyAnimeList didn't connect. Try again.");
    expect(sent).toHaveLength(0);
    expect(host.getAuth()?.token).toBe("tok");
  });

  it.each([
    ["the site's text", () => json({ hint: "Bad verifier" }, 400), "Bad verifier"],
    ["a move", () => new Response("", { status: 302, headers: { location: "https://new.example/" } }), "MyAnimeList moved to a new address. Update Varnel to keep syncing."],
  ])("a refused code exchange reports %s", async (_, answer, message) => {
    const { c, host } = client(answer, null);
    await c.connect();
    c.handleUrl(`varnel://mal-auth?code=C&state=${new URL(host.openExternal.mock.calls[0][0]).searchParams.get("state")}`);
    await new Promise((r) => setTimeout(r, 0));
    expect(host.failed).toHaveBeenCalledWith(message);
  });
});
