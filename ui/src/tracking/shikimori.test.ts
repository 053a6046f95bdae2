import { beforeEach, describe, expect, it } from "vitest";
import { RequestPacer } from "./contract";
import { ShikimoriClient } from "./shikimori";
import { fakeFetch, fakeHost, json } from "./testing";

const SITE = "http://127.0.0.1:10";
const user = { id: 8, name: "shiki", avatar: "", url: "" };

function client(answer: Parameters<typeof fakeFetch>[0], auth: Parameters<typeof fakeHost>[0] = { token: "t", expiresAt: null, user }) {
  const host = fakeHost(auth);
  const { fetcher, sent } = fakeFetch(answer);
  const c = new ShikimoriClient(host, { site: SITE, anilistApi: "http://127.0.0.1:9", clientId: "id", clientSecret: "secret", fetcher, pacer: new RequestPacer(0), storage: localStorage });
  return { c, host, sent };
}

describe("Shikimori", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["/system/x.jpg", `${SITE}/system/x.jpg`],
    ["https://cdn.example/x.jpg", "https://cdn.example/x.jpg"],
  ])("picture %s becomes %s", async (path, url) => {
    const { c, sent } = client(() => json({ id: 1, name: "N", image: { preview: path } }));
    expect((await c.getMedia(1))?.cover).toBe(url);
    expect(sent[0].headers["user-agent"]).toBe("Varnel");
  });

  it("85 goes out as 9; a new rate is posted as the user's with its target", async () => {
    const { c, sent } = client((r) => (r.method === "GET" ? json([]) : json({ id: 70, status: "watching", chapters: 2, score: 9 })));
    const saved = await c.save(3, { progress: 2, score: 85 }, null);
    expect(JSON.parse(sent[1].body)).toEqual({ user_rate: { status: "watching", chapters: 2, score: 9, user_id: 8, target_id: 3, target_type: "Manga" } });
    expect(saved).toMatchObject({ entryId: 70, score: 90, status: "reading" });
  });

  it("exchanges the code with the secret; a refused exchange's 400 reads as 401", async () => {
    const { c, host, sent } = client(() => json({ error_description: "Bad code" }, 400), null);
    await c.connect();
    const state = new URL(host.openExternal.mock.calls[0][0]).searchParams.get("state");
    expect(c.handleUrl(`varnel://shikimori-auth?code=C&state=${state}`)).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(new URLSearchParams(sent[0].body).get("client_secret")).toBe("secret");
    expect(sent[0].headers["user-agent"]).toBe("Varnel");
    expect(host.failed).toHaveBeenCalledWith("Bad code");
  });

  // What the shell's client hands back for the old address: the redirect
  // itself, never followed off the allow list nor as a GET.
  const movedAway = (status: number) => () => new Response("", { status, headers: { location: "https://new.example/oauth/token" } });

  it.each([301, 302, 307, 308])("an unfollowed %i says the site moved, on the token exchange and on a read", async (status) => {
    const { c, host } = client(movedAway(status), null);
    await c.connect();
    const state = new URL(host.openExternal.mock.calls[0][0]).searchParams.get("state");
    c.handleUrl(`varnel://shikimori-auth?code=C&state=${state}`);
    await new Promise((r) => setTimeout(r, 0));
    expect(host.failed).toHaveBeenCalledWith("Shikimori moved to a new address. Update Varnel to keep syncing.");
    await expect(client(movedAway(status)).c.getMedia(1)).rejects.toMatchObject({ status, message: "Shikimori moved to a new address. Update Varnel to keep syncing." });
  });

  it("a wrong state fails without a request", () => {
    const { c, host, sent } = client(() => json({}));
    expect(c.handleUrl("varnel://shikimori-auth?code=C&state=x")).toBe(true);
    expect(host.failed).toHaveBeenCalledWith("Shikimori didn't connect. Try again.");
    expect(sent).toHaveLength(0);
  });
});
