import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPresence, createProfileStore, fetchPublicProfile, ProfileNotFound } from "./store";
import { processBanner, processPhoto } from "./pictures";

const flush = () => vi.advanceTimersByTimeAsync(0);

function fake() {
  const calls: { path: string; method: string; body?: Record<string, unknown> }[] = [];
  const request = vi.fn(async (path: string, opts: { method?: string; body?: string } = {}) => {
    calls.push({ path, method: opts.method ?? "GET", body: opts.body ? JSON.parse(opts.body) : undefined });
    return { username: "mira", settings: { public: true } } as never;
  });
  const store = createProfileStore({ request, deviceId: async () => "dev-1", progress: () => [], log: () => ({}), now: () => 0 });
  const puts = () => calls.filter((c) => c.path === "/api/profile/me" && c.method === "PUT");
  return { store, calls, puts, request };
}

describe("own-profile store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes 3 s after loading, 45 s after the last reading and every 30 minutes", async () => {
    const { store, puts } = fake();
    store.setCatalog([{ id: 1, title: "Blue Hour" }]);
    store.setAccount("u1");
    await flush();
    expect(store.get().me?.username).toBe("mira");
    await vi.advanceTimersByTimeAsync(2999);
    expect(puts()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts()).toHaveLength(1);
    expect(puts()[0].body).toMatchObject({ activity: { device: "dev-1", days: {} }, version: "0.11.0", milestones: { chapters: 0, completed: 0 } });
    expect(puts()[0].body).not.toHaveProperty("settings");
    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new Event("varnel:reading-logged"));
      await vi.advanceTimersByTimeAsync(10000);
    }
    expect(puts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(35000);
    expect(puts()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30 * 60000);
    expect(puts().length).toBeGreaterThanOrEqual(3);
    store.end();
    const n = puts().length;
    window.dispatchEvent(new Event("varnel:reading-logged"));
    await vi.advanceTimersByTimeAsync(60 * 60000);
    expect(puts()).toHaveLength(n);
  });

  it("sends a settings patch at once and shows it before the answer", async () => {
    const { store, puts } = fake();
    store.setAccount("u1");
    await flush();
    const p = store.updateSettings({ show_reading: false });
    expect(store.get().me?.settings).toMatchObject({ public: true, show_reading: false });
    await p;
    expect(puts()).toHaveLength(1);
    expect(puts()[0].body?.settings).toEqual({ show_reading: false });
  });

  it("publishes 1 s after a username and 5 s after a collections change", async () => {
    const { store, puts, calls } = fake();
    store.setAccount("u1");
    await flush();
    await store.setUsername("mira");
    expect(calls.at(-1)).toMatchObject({ path: "/api/profile/me/username", method: "PUT", body: { username: "mira" } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(puts()).toHaveLength(1);
    store.setCollections({ status: { "1": "reading" }, collections: [], updatedAt: 1 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(puts()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts()).toHaveLength(2);
  });

  it("drops a load that answers after the account changed, and keeps the error text", async () => {
    let answer: (v: unknown) => void = () => undefined;
    const request = vi.fn(() => new Promise((r) => (answer = r)));
    const store = createProfileStore({ request: request as never, deviceId: async () => "" });
    store.setAccount("u1");
    store.setAccount(null);
    answer({ username: "late" });
    await flush();
    expect(store.get().me).toBeNull();
    const failing = createProfileStore({ request: async () => Promise.reject(new SyntaxError("bad JSON")), deviceId: async () => "" });
    failing.setAccount("u2");
    await flush();
    expect(failing.get().error).toBe("The profile service didn't answer as expected. Try again in a moment.");
  });
});

describe("presence", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("skips while hidden with nothing open, beats at once when a series opens, then every 120 s", async () => {
    const sent: unknown[] = [];
    let hidden = true;
    const p = createPresence({ send: async (r) => void sent.push(r), hidden: () => hidden });
    p.update("u1", null);
    await vi.advanceTimersByTimeAsync(120000);
    expect(sent).toEqual([]);
    p.update("u1", { title: "Blue Hour", id: "1" });
    expect(sent).toEqual([{ title: "Blue Hour", id: "1" }]);
    p.update("u1", { title: "Blue Hour", id: "1" });
    await vi.advanceTimersByTimeAsync(120000);
    expect(sent).toHaveLength(2);
    hidden = false;
    p.update("u1", null);
    expect(sent.at(-1)).toBeNull();
    p.stop();
    await vi.advanceTimersByTimeAsync(600000);
    expect(sent).toHaveLength(3);
  });
});

describe("picture limits", () => {
  const gif = (size: number) => ({ type: "image/gif", size }) as Blob;
  it.each([
    [processPhoto, 4_000_001, "That GIF is too big (4 MB max)."],
    [processBanner, 3_000_001, "That GIF is too big for a banner (3 MB max)."],
  ])("refuses a GIF over the cap", async (fn, size, text) => {
    await expect(fn(gif(size))).rejects.toThrow(text);
  });

  it("accepts a 3,999,999-byte GIF photo and sends it with its still", async () => {
    vi.stubGlobal("createImageBitmap", async () => ({ width: 2000, height: 1500, close() {} }));
    const draws: number[][] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage: (...a: number[]) => draws.push(a.slice(1)) } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/jpeg;base64,STILL");
    const file = new Blob([new Uint8Array(3_999_999)], { type: "image/gif" });
    const out = await processPhoto(file);
    expect(out.still).toBe("data:image/jpeg;base64,STILL");
    expect(out.image.startsWith("data:image/gif;base64,")).toBe(true);
    expect(draws[0]).toEqual([250, 0, 1500, 1500, 0, 0, 512, 512]);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.stubGlobal("createImageBitmap", async () => Promise.reject(new Error("x")));
    await expect(processPhoto(new Blob(["no"], { type: "image/png" }))).rejects.toThrow("That file couldn't be read.");
    vi.unstubAllGlobals();
  });
});

describe("another reader's profile", () => {
  it.each([
    [404, { detail: "Gone." }, "Gone.", true],
    [404, "not json", "This profile isn't available.", true],
    [500, {}, "HTTP 500", false],
  ])("status %i answers %s", async (status, body, text, notFound) => {
    const get = async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
    const err = await fetchPublicProfile(get, "a b").catch((e: Error) => e);
    expect((err as Error).message).toBe(text);
    expect(err instanceof ProfileNotFound).toBe(notFound);
  });

  it("asks by the encoded name", async () => {
    const paths: string[] = [];
    const got = await fetchPublicProfile(async (p) => (paths.push(p), new Response('{"username":"a b"}')), "a b");
    expect(paths).toEqual(["/api/profile/u/a%20b"]);
    expect(got).toEqual({ username: "a b" });
  });
});
