import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AniListClient, saveDocument } from "./anilist";
import { pendingKey, RequestPacer } from "./contract";
import { fakeFetch, fakeHost, json } from "./testing";

const API = "http://127.0.0.1:9/graphql";
const SITE = "http://127.0.0.1:10";

function client(answer: Parameters<typeof fakeFetch>[0], auth = { token: "tok", expiresAt: null as number | null }, pacer?: RequestPacer) {
  const host = fakeHost(auth);
  const { fetcher, sent } = fakeFetch(answer);
  const c = new AniListClient(host, { api: API, site: SITE, clientId: "12345", fetcher, storage: localStorage, pacer });
  return { c, host, sent };
}

const media = (id: number, extra: object = {}) => ({
  id,
  title: { romaji: `Romaji ${id}`, english: null, native: null },
  synonyms: [],
  format: "ONE_SHOT",
  status: "RELEASING",
  chapters: 10,
  volumes: null,
  isAdult: false,
  startDate: { year: 2020 },
  coverImage: { medium: "m", large: null },
  siteUrl: `${SITE}/manga/${id}`,
  ...extra,
});

describe("AniList answers", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ["30", 30_000],
    [null, 60_000],
    ["soon", 60_000],
  ])("429 with retry-after %j pauses the next request %i ms", async (after, pause) => {
    let calls = 0;
    const { c, sent } = client(() => (calls++ === 0 ? json({}, 429, after ? { "retry-after": after } : {}) : json({ data: { Media: media(1) } })));
    await expect(c.getMedia(1)).rejects.toMatchObject({ status: 429, message: "AniList is busy. Varnel will try again in a minute." });
    const next = c.getMedia(1);
    await vi.advanceTimersByTimeAsync(pause - 1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(next).resolves.toMatchObject({ id: 1, title: "Romaji 1", format: "one shot", status: "releasing", coverLarge: "m" });
  });

  it.each([
    ["HTTP 401", () => json({}, 401)],
    ["GraphQL status 401", () => json({ errors: [{ status: 401, message: "x" }] })],
    ["invalid token text", () => json({ errors: [{ message: "Invalid token" }] })],
  ])("%s on a signed request signs out with the expiry text", async (_, answer) => {
    const { c, host } = client(answer);
    await expect(c.getEntry(1)).rejects.toMatchObject({ status: 401, message: "Not signed in to AniList." });
    expect(host.signedOut).toHaveBeenCalledWith("Your AniList sign-in expired. Connect again to keep syncing.");
  });

  it("an unsigned 401 never signs out, and unsigned requests carry no token", async () => {
    const { c, host, sent } = client(() => json({}, 401));
    await expect(c.search("x", { adult: false })).rejects.toMatchObject({ status: 401 });
    expect(host.signedOut).not.toHaveBeenCalled();
    expect(sent[0].headers.authorization).toBeUndefined();
    expect(JSON.parse(sent[0].body).variables).toEqual({ q: "x", adult: false });
  });

  it.each([
    ["error text", () => json({ errors: [{ message: "Bad id" }] }, 400), "Bad id", 400],
    ["no text", () => new Response("oops", { status: 500 }), "AniList answered 500.", 500],
    ["no network", () => Promise.reject(new TypeError("x")), "Can't reach AniList. Check your connection.", 0],
  ])("failure with %s", async (_, answer, message, status) => {
    const { c } = client(answer);
    await expect(c.getMedia(1)).rejects.toMatchObject({ message, status });
  });
});

describe("AniList missing series", () => {
  // What the site answers for an id it has no series for.
  const notFound = () => json({ errors: [{ message: "Not Found.", status: 404, locations: [{ line: 1, column: 17 }] }], data: { Media: null } }, 404);

  it("is no series to getMedia and a gone one to getEntry; other failures still fail", async () => {
    const { c } = client(notFound);
    await expect(c.getMedia(1)).resolves.toBeNull();
    await expect(c.getEntry(1)).rejects.toThrow("AniList doesn't have that series anymore.");
    const broken = client(() => json({ errors: [{ message: "Internal Server Error", status: 500 }] }, 500)).c;
    await expect(broken.getMedia(1)).rejects.toMatchObject({ status: 500, message: "Internal Server Error" });
  });
});

describe("AniList save", () => {
  it.each([
    [{ progress: 12 }, "mutation($mediaId:Int,$progress:Int){SaveMediaListEntry(mediaId:$mediaId,progress:$progress){", { mediaId: 7, progress: 12 }],
    [
      { status: "rereading" as const, startedAt: null, score: 85 },
      "mutation($mediaId:Int,$status:MediaListStatus,$scoreRaw:Int,$startedAt:FuzzyDateInput){SaveMediaListEntry(mediaId:$mediaId,status:$status,scoreRaw:$scoreRaw,startedAt:$startedAt){",
      { mediaId: 7, status: "REPEATING", scoreRaw: 85, startedAt: { year: null, month: null, day: null } },
    ],
  ])("declares only the patch's variables: %j", (patch, head, variables) => {
    const doc = saveDocument(7, patch);
    expect(doc.query.startsWith(head)).toBe(true);
    expect(doc.variables).toEqual(variables);
  });
});

describe("AniList sign-in", () => {
  beforeEach(() => localStorage.clear());

  it("connects through the redirect with its state, in the fragment or the query", async () => {
    for (const sep of ["#", "?"]) {
      const { c, host } = client(() => json({}), { token: "", expiresAt: null });
      await c.connect();
      const opened = new URL(host.openExternal.mock.calls[0][0]);
      expect(opened.pathname).toBe("/api/v2/oauth/authorize");
      expect(opened.searchParams.get("response_type")).toBe("token");
      const state = opened.searchParams.get("state")!;
      expect(c.handleUrl(`varnel://anilist-auth${sep}access_token=abc&expires_in=60&state=${state}`)).toBe(true);
      expect(host.finishConnect).toHaveBeenCalledWith({ token: "abc", expiresAt: expect.any(Number) });
      expect(localStorage.getItem(pendingKey("anilist"))).toBeNull();
    }
  });

  it.each([
    ["a wrong state", "varnel://anilist-auth#access_token=abc&state=other", "AniList didn't connect. Try again."],
    ["the site's error", "varnel://anilist-auth#error_description=Denied&state=S", "Denied"],
  ])("%s fails and keeps the stored sign-in", async (_, url, message) => {
    const { c, host } = client(() => json({}));
    await c.connect();
    expect(c.handleUrl(url.replace("state=S", `state=${new URL(host.openExternal.mock.calls[0][0]).searchParams.get("state")}`))).toBe(true);
    expect(host.failed).toHaveBeenCalledWith(message);
    expect(host.finishConnect).not.toHaveBeenCalled();
    expect(host.signedOut).not.toHaveBeenCalled();
    expect(host.getAuth()).toEqual({ token: "tok", expiresAt: null });
  });

  it("a redirect without a pending sign-in fails; another site's leaves the pending record", async () => {
    const { c, host } = client(() => json({}));
    expect(c.handleUrl("varnel://anilist-auth#access_token=abc&state=x")).toBe(true);
    expect(host.failed).toHaveBeenCalledTimes(1);
    await c.connect();
    expect(c.handleUrl("varnel://mal-auth?code=1&state=x")).toBe(false);
    expect(c.handleUrl("varnel://open/series")).toBe(false);
    expect(localStorage.getItem(pendingKey("anilist"))).not.toBeNull();
  });
});

describe("AniList list", () => {
  it("reads every chunk and merges custom lists by series", async () => {
    const chunks = [
      { hasNextChunk: true, lists: [{ name: "Reading", isCustomList: false, entries: [{ status: "CURRENT", progress: 3, progressVolumes: 0, updatedAt: 5, media: media(1) }] }] },
      { hasNextChunk: true, lists: [{ name: "Faves", isCustomList: true, entries: [{ status: "CURRENT", progress: 3, updatedAt: 5, media: media(1) }] }] },
      { hasNextChunk: false, lists: [{ name: "Done", isCustomList: false, entries: [{ status: "WEIRD", progress: 9, updatedAt: 6, media: media(2) }] }] },
    ];
    let i = 0;
    const { c, sent } = client(() => json({ data: { MediaListCollection: chunks[i++] } }), undefined, new RequestPacer(0));
    const items = await c.fetchList({ id: 42, name: "me", avatar: "", url: "" });
    expect(sent.map((s) => JSON.parse(s.body).variables)).toEqual([1, 2, 3].map((chunk) => ({ userId: 42, chunk })));
    expect(items.map((x) => [x.id, x.status, x.progress, x.lists])).toEqual([
      [1, "reading", 3, ["Faves"]],
      [2, "reading", 9, []],
    ]);
  });
});
