import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RequestPacer, TrackerError, type SiteId, type TrackerAuth, type TrackerClient, type TrackerEntry, type TrackerHost, type TrackerMedia } from "./contract";
import { catalogAnilistId, TrackingStore } from "./store";

const media = (id: number, extra: Partial<TrackerMedia> = {}): TrackerMedia => ({
  id,
  title: `Series ${id}`,
  subtitle: "",
  titles: [`Series ${id}`],
  cover: "",
  coverLarge: "",
  status: "releasing",
  chapters: 0,
  volumes: 0,
  format: "manga",
  novel: false,
  year: null,
  adult: false,
  url: "",
  ...extra,
});

function fakeClient(id: SiteId, host: TrackerHost, entries: Map<number, TrackerEntry | null>) {
  const c = {
    id,
    name: id,
    site: id,
    scoreStep: 10,
    customLists: false,
    fields: { volumes: true, dates: true },
    login: "token" as const,
    configured: true,
    pacer: new RequestPacer(0),
    host,
    handleUrl: vi.fn((url: string) => url.startsWith(`varnel://${id}-auth`)),
    me: vi.fn(async () => ({ id: 1, name: "me", avatar: "", url: "" })),
    idFromHints: vi.fn(async () => null),
    search: vi.fn(async (q: string) => [media(7, { titles: [q] })]),
    getMedia: vi.fn(async () => null),
    getEntry: vi.fn(),
    getEntries: vi.fn(async (ids: number[]) => new Map(ids.map((i) => [i, { media: media(i), entry: entries.get(i) ?? null }]))),
    save: vi.fn(async (_id: number, patch: Partial<TrackerEntry>) => ({ status: "reading", progress: 0, volumes: 0, score: 0, startedAt: null, completedAt: null, ...patch }) as TrackerEntry),
    remove: vi.fn(),
    fetchList: vi.fn(async () => []),
    connectWithToken: vi.fn(async (token: string) => ({ token, expiresAt: null })),
  };
  return c satisfies TrackerClient;
}

const signedIn = (extra: Partial<TrackerAuth> = {}): TrackerAuth => ({ token: "t", expiresAt: null, user: { id: 1, name: "me", avatar: "", url: "" }, ...extra });

function setup(sites: SiteId[] = ["anilist", "mal"], entries = new Map<number, TrackerEntry | null>()) {
  const counts: Record<string, number> = { "t:series-one": 3 };
  const secrets = new Map<string, string>();
  const made: Record<string, ReturnType<typeof fakeClient>> = {};
  const store = new TrackingStore({
    clients: (host) => sites.map((s) => (made[s] = fakeClient(s, host(s), entries))),
    readSecret: async (n) => secrets.get(n) ?? null,
    keepSecret: async (n, v) => void secrets.set(n, v),
    forgetSecret: async (n) => void secrets.delete(n),
    readCounts: () => ({ ...counts }),
  });
  store.setTrackedLibrary([{ title: "Series One", path: "/lib/Series One", chapters: 10 }]);
  return { store, counts, secrets, made };
}

const read = (counts: Record<string, number>, n: number) => {
  counts["t:series-one"] = n;
  window.dispatchEvent(new Event("varnel:progress-changed"));
};

describe("send queue", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({ now: 1_000_000 });
  });
  afterEach(() => vi.useRealTimers());

  it("a finished chapter queues every active site and sends once 20 s after the last change", async () => {
    const { store, counts, secrets, made } = setup();
    secrets.set("varnel.anilist.auth", JSON.stringify(signedIn()));
    secrets.set("varnel.mal.auth", JSON.stringify(signedIn()));
    await store.loadAuth();
    const stop = store.start();
    read(counts, 4);
    await vi.advanceTimersByTimeAsync(15_000);
    read(counts, 5);
    await vi.advanceTimersByTimeAsync(19_000);
    expect(made.anilist.getEntries).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    for (const s of ["anilist", "mal"]) {
      expect(made[s].getEntries).toHaveBeenCalledTimes(1);
      expect(made[s].save).toHaveBeenCalledTimes(1);
      expect(made[s].save.mock.calls[0][1]).toMatchObject({ progress: 5, status: "reading" });
      expect(store.queue(s as SiteId)).toEqual([]);
      expect(store.sent(s as SiteId)["t:series-one"]).toMatchObject({ id: 7, progress: 5 });
    }
    // The search match was kept as a link.
    expect(store.links("anilist")["t:series-one"]).toMatchObject({ id: 7, how: "search" });
    // No sign-in in local storage.
    expect(Object.keys(localStorage).some((k) => k.endsWith(".auth"))).toBe(false);
    stop();
  });

  it("progress from account sync and page turns send nothing; a paused queue neither", async () => {
    const { store, counts, secrets, made } = setup(["anilist"]);
    secrets.set("varnel.anilist.auth", JSON.stringify(signedIn()));
    await store.loadAuth();
    const stop = store.start();
    counts["t:series-one"] = 9;
    window.dispatchEvent(new Event("varnel:progress-synced"));
    read(counts, 9);
    await store.withQueueingPaused(async () => read(counts, 10));
    read(counts, 10);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.queue("anilist")).toEqual([]);
    expect(made.anilist.getEntries).not.toHaveBeenCalled();
    stop();
  });

  it.each([
    ["429", new TrackerError("busy", 429), 90_000],
    ["other failure", new TrackerError("", 500), 90_000],
  ])("a %s keeps the key queued and tries again in 90 s", async (_, failure, retry) => {
    const { store, counts, secrets, made } = setup(["anilist"]);
    secrets.set("varnel.anilist.auth", JSON.stringify(signedIn()));
    await store.loadAuth();
    const stop = store.start();
    made.anilist.save.mockRejectedValueOnce(failure);
    read(counts, 4);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(store.queue("anilist")).toEqual(["t:series-one"]);
    expect(store.state.t.anilist.lastSync).toMatchObject({ sent: 0, error: failure.message || "anilist didn't answer." });
    await vi.advanceTimersByTimeAsync(retry - 1);
    expect(made.anilist.save).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(made.anilist.save).toHaveBeenCalledTimes(2);
    expect(store.queue("anilist")).toEqual([]);
    stop();
  });

  it("a completed entry is never touched, and a series outside the library stays queued without a retry", async () => {
    const entries = new Map([[7, { status: "completed" as const, progress: 3, volumes: 0, score: 0, startedAt: null, completedAt: null }]]);
    const { store, counts, secrets, made } = setup(["anilist"], entries);
    secrets.set("varnel.anilist.auth", JSON.stringify(signedIn()));
    await store.loadAuth();
    const stop = store.start();
    store.queueSeries("anilist", ["t:not-loaded"]);
    read(counts, 8);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(made.anilist.save).not.toHaveBeenCalled();
    expect(store.queue("anilist")).toEqual(["t:not-loaded"]);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(made.anilist.getEntries).toHaveBeenCalledTimes(1);
    stop();
  });
});

describe("sign-in state", () => {
  beforeEach(() => localStorage.clear());
  const DAY = 86_400_000;

  it.each([
    ["no expiry", signedIn(), true],
    ["expired, no refresh token", signedIn({ expiresAt: Date.now() - 1000 }), false],
    ["expired 10 days with a refresh token", signedIn({ expiresAt: Date.now() - 10 * DAY, refresh: "r" }), true],
    ["expired 61 days with a refresh token", signedIn({ expiresAt: Date.now() - 61 * DAY, refresh: "r" }), false],
    ["no user", { token: "t", expiresAt: null }, false],
  ])("%s: signed in %s", async (_, auth, want) => {
    const { store, secrets } = setup(["mal"]);
    secrets.set("varnel.mal.auth", JSON.stringify(auth));
    await store.loadAuth();
    expect(store.isSignedIn("mal")).toBe(want);
  });

  it("a token connect asks who the user is, keeps the record in the credential store; sign-out keeps links and queue", async () => {
    const { store, secrets, made } = setup(["mal"]);
    await expect(store.connectToken("mal", "  ")).rejects.toThrow("Paste your token first.");
    await store.connectToken("mal", " tok ");
    expect(made.mal.connectWithToken).toHaveBeenCalledWith("tok");
    expect(JSON.parse(secrets.get("varnel.mal.auth")!)).toMatchObject({ token: "tok", user: { name: "me" } });
    store.queueSeries("mal", ["t:series-one"]);
    made.mal.host.signedOut("Your sign-in expired.");
    await Promise.resolve();
    expect(secrets.has("varnel.mal.auth")).toBe(false);
    expect(store.state.t.mal).toMatchObject({ auth: null, error: "Your sign-in expired." });
    expect(store.queue("mal")).toEqual(["t:series-one"]);
  });

  it("a failed identity drops the sign-in with its message", async () => {
    const { store, secrets, made } = setup(["mal"]);
    made.mal.me.mockRejectedValueOnce(new TrackerError("mal didn't say who you are.", 0));
    await store.connectToken("mal", "tok");
    expect(secrets.has("varnel.mal.auth")).toBe(false);
    expect(store.state.t.mal).toMatchObject({ auth: null, pending: false, error: "mal didn't say who you are." });
  });

  it("deep links go to the first client that takes them", () => {
    const { store, made } = setup(["anilist", "mal"]);
    store.handleDeepLink("varnel://mal-auth?code=1");
    store.handleDeepLink(42);
    expect(made.anilist.handleUrl).toHaveBeenCalledTimes(1);
    expect(made.mal.handleUrl).toHaveBeenCalledTimes(1);
  });
});

describe("series links", () => {
  beforeEach(() => localStorage.clear());

  it("takes the catalog cover's AniList id as a hint", async () => {
    expect(catalogAnilistId("https://s4.anilist.co/file/anilistcdn/media/manga/cover/medium/bx30013-abc.jpg")).toBe(30013);
    expect(catalogAnilistId("https://example.org/cover.jpg")).toBeNull();
    const { store, made } = setup(["mal"]);
    made.mal.idFromHints.mockResolvedValueOnce(55 as never);
    const id = await store.resolveSeriesId("mal", { title: "Series One", coverImage: "https://x/media/manga/cover/large/b123-x.png" });
    expect(made.mal.idFromHints).toHaveBeenCalledWith({ anilistId: 123, malId: null });
    expect(id).toBe(55);
    expect(store.links("mal")["t:series-one"]).toMatchObject({ id: 55, how: "catalog" });
  });

  it("a miss is kept as none for 7 days, off is never matched, manual queues", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const { store, made } = setup(["anilist"]);
      made.anilist.search.mockResolvedValue([media(9, { titles: ["Other"] })]);
      const s = { title: "Series One" };
      expect(await store.resolveSeriesId("anilist", s)).toBeNull();
      expect(await store.resolveSeriesId("anilist", s)).toBeNull();
      expect(made.anilist.search).toHaveBeenCalledTimes(1);
      vi.setSystemTime(1_000_000 + 168 * 3600_000);
      await store.resolveSeriesId("anilist", s);
      expect(made.anilist.search).toHaveBeenCalledTimes(2);
      store.pickMatch("anilist", s, null);
      expect(await store.resolveSeriesId("anilist", s)).toBeNull();
      expect(made.anilist.search).toHaveBeenCalledTimes(2);
      store.pickMatch("anilist", s, media(12));
      expect(store.links("anilist")["t:series-one"]).toMatchObject({ id: 12, how: "manual" });
      expect(store.queue("anilist")).toEqual(["t:series-one"]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("series rows and entries from the sheet", () => {
  beforeEach(() => localStorage.clear());

  it("lists read series first, then by title, and matches only the read ones without a link", async () => {
    const { store, made } = setup(["anilist"]);
    store.setTrackedLibrary([{ title: "beta", path: "/b" }, { title: "Alpha", path: "/a" }, { title: "Series One", path: "/s", chapters: 10 }, { title: "Zed", path: "/z", read: 2 }]);
    await store.connectToken("anilist", "tok");
    store.pickMatch("anilist", { title: "Zed" }, null);
    expect(store.seriesRows("anilist").map((r) => [r.series.title, r.read, r.link?.how ?? null])).toEqual([
      ["Series One", 3, null],
      ["Zed", 2, "off"],
      ["Alpha", 0, null],
      ["beta", 0, null],
    ]);
    const seen: unknown[] = [];
    expect(await store.matchAll("anilist", (p) => seen.push(p))).toEqual({ matched: 1, total: 1 });
    expect(seen).toEqual([{ done: 0, total: 1 }]);
    expect(made.anilist.search).toHaveBeenCalledTimes(1);
    made.anilist.search.mockRejectedValueOnce(new TrackerError("AniList is busy. Varnel will try again in a minute.", 429));
    store.clearMatch("anilist", { title: "Series One" });
    await expect(store.matchAll("anilist")).rejects.toMatchObject({ status: 429 });
  });

  it("a save cleans the patch, adds a status to a new entry and updates the cached list and sent record; a removal takes them out", async () => {
    const { store, made } = setup(["anilist"]);
    await store.connectToken("anilist", "tok");
    await vi.waitFor(() => expect(store.state.t.anilist.list).not.toBeNull());
    const series = { title: "Series One", path: "/lib/Series One" };
    const m = media(7, { status: "finished", volumes: 4 });
    const saved = await store.saveEntry("anilist", series, m, null, { progress: 12.7, volumes: -2, score: 104 });
    expect(made.anilist.save).toHaveBeenLastCalledWith(7, { progress: 12, volumes: 0, score: 100, status: "reading" }, null);
    expect(saved).toMatchObject({ status: "reading", progress: 12 });
    expect(store.listItem("anilist", 7)).toMatchObject({ title: "Series 7", status: "reading", progress: 12, mediaStatus: "finished", mediaVolumes: 4, lists: [] });
    expect(store.seriesTracking("anilist", series).sent).toMatchObject({ id: 7, progress: 12, status: "reading" });
    await store.saveEntry("anilist", series, m, saved, { progress: 13 });
    expect(made.anilist.save).toHaveBeenLastCalledWith(7, { progress: 13 }, saved);
    expect(store.state.t.anilist.list?.entries).toHaveLength(1);
    await store.removeEntry("anilist", series, m, saved);
    expect(made.anilist.remove).toHaveBeenCalledWith(7, saved);
    expect(store.listItem("anilist", 7)).toBeNull();
    expect(store.seriesTracking("anilist", series).sent).toBeNull();
  });
});
