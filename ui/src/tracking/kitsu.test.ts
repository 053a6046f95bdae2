import { describe, expect, it } from "vitest";
import { RequestPacer } from "./contract";
import { fromTwenty, KitsuClient, toTwenty } from "./kitsu";
import { fakeFetch, fakeHost, json } from "./testing";

const HEX = "a".repeat(64);
const user = { id: 5, name: "k", avatar: "", url: "" };

function client(answer: Parameters<typeof fakeFetch>[0], auth: Parameters<typeof fakeHost>[0] = { token: "t", expiresAt: null, user }) {
  const host = fakeHost(auth);
  const { fetcher, sent } = fakeFetch(answer);
  const c = new KitsuClient(host, { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", mangabakaApi: "http://127.0.0.1:11", clientId: HEX, clientSecret: HEX, fetcher, pacer: new RequestPacer(0) });
  return { c, host, sent };
}

describe("Kitsu ratings", () => {
  it.each([
    [73, 15, 75],
    [5, 2, 10],
    [100, 20, 100],
    [0, null, 0],
  ])("score %i is written as %j and reads back as %i", (score, twenty, back) => {
    expect(toTwenty(score)).toBe(twenty);
    expect(fromTwenty(twenty)).toBe(back);
  });

  it("a patch sends no volumes; rereading is current and reconsuming; dates carry a time", () => {
    expect(KitsuClient.attributes({ volumes: 3, progress: 4, status: "rereading", startedAt: { year: 2024, month: 5, day: null }, completedAt: null })).toEqual({
      progress: 4,
      status: "current",
      reconsuming: true,
      startedAt: "2024-05-01T00:00:00.000Z",
      finishedAt: null,
    });
  });

  it("is not configured without its client values", () => {
    const c = new KitsuClient(fakeHost(), { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", mangabakaApi: "", clientId: "", clientSecret: "" });
    expect(c.configured).toBe(false);
  });
});

describe("Kitsu sign-in", () => {
  it.each([
    [{ error: "invalid_grant" }, 400, "Kitsu didn't take that email and password.", 401],
    [{ error_description: "Locked" }, 403, "Locked", 403],
  ])("a refused password %#", async (body, code, message, status) => {
    const { c, host, sent } = client(() => json(body, code), null);
    await expect(c.connectWithPassword({ username: "a@b.c", password: "pw" })).rejects.toMatchObject({ message, status });
    expect(host.finishConnect).not.toHaveBeenCalled();
    const form = new URLSearchParams(sent[0].body);
    expect([form.get("grant_type"), form.get("client_id"), form.get("username")]).toEqual(["password", HEX, "a@b.c"]);
  });

  it("a refused refresh signs out with Kitsu's text", async () => {
    const { c, host } = client(() => json({ error: "invalid_grant" }, 400), { token: "t", refresh: "r", expiresAt: Date.now() + 1000, user });
    await expect(c.me()).rejects.toMatchObject({ status: 401 });
    expect(host.signedOut).toHaveBeenCalledWith("Your Kitsu sign-in expired. Sign in again to keep syncing.");
  });
});

describe("Kitsu entries", () => {
  it("reads the included manga and asks for the ones without an entry", async () => {
    const manga = (id: string) => ({ id, type: "manga", attributes: { canonicalTitle: `M${id}`, chapterCount: 10 } });
    const { c, sent } = client((r) =>
      r.url.includes("/library-entries")
        ? json({ data: [{ id: "900", type: "libraryEntries", attributes: { status: "current", progress: 3, ratingTwenty: 15 }, relationships: { manga: { data: { id: "1" } } } }], included: [manga("1")] })
        : json({ data: [manga("2")] }),
    );
    const got = await c.getEntries([1, 2]);
    expect(got.get(1)?.entry).toMatchObject({ entryId: 900, status: "reading", progress: 3, score: 75 });
    expect(got.get(2)?.entry).toBeNull();
    expect(decodeURIComponent(sent[1].url)).toContain("/manga?filter[id]=2&page[limit]=20");
  });
});
