import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadProgress } from "../model/progress";
import { TrackerError, type SiteId } from "./contract";
import { UNITS_KEY, type LibrarySeries } from "./store";
import { readFromSiteWith } from "./sync";
import { siteEntry as entry, siteItem as item, siteMedia as media, siteStore as setup } from "./testing";

beforeEach(() => localStorage.clear());

describe("the series' read count from a site's progress", () => {
  const plain = { chapters: 40 };
  it.each([
    ["numbers 1, 2, 3, 5, 6 with 4 read there stop at the 5", { n: [1, 2, 3, 5, 6], v: [] }, plain, 4, 0, 3, false],
    ["a number beyond the site's ends the walk, also before smaller ones", { n: [1, 2, 9, 3, 4], v: [] }, plain, 4, 0, 2, false],
    ["a run from 101 with 105 there", { n: Array.from({ length: 20 }, (_, i) => 101 + i), v: [] }, plain, 105, 0, 5, false],
    ["unknown numbers are passed over", { n: [1, null, 3, 9], v: [] }, plain, 3, 0, 3, false],
    ["volume 1 read there covers its five chapters", { n: [], v: [1, 1, 1, 1, 1, 2, 2, 2, 2, 2] }, plain, 0, 1, 5, false],
    ["nothing there reads nothing", { n: [1, 2], v: [] }, plain, 0, 0, 0, false],
    ["without units, counted", null, plain, 12, 0, 12, true],
    ["without units, capped at the chapter count", null, { chapters: 10 }, 12, 0, 10, true],
    ["volume files take the volumes", null, { volumeArchives: true, chapters: 9 }, 30, 4, 4, false],
    [
      "volume files without volumes there take the plan",
      null,
      { volumeArchives: true, volumePlan: [ { n: 1, chapters: [1, 2, 3] }, { n: 2, chapters: [4, 5, 6] }, { n: 3, chapters: [7, 8] } ] },
      6,
      0,
      2,
      false,
    ],
  ] as const)("%s", (_, units, series, chapters, volumes, read, estimated) => {
    const u = units ? { n: [...units.n], v: [...units.v] } : null;
    expect(readFromSiteWith(u, series as LibrarySeries, chapters, volumes)).toEqual({ read, estimated });
  });

  it("reads the stored units of the series", async () => {
    localStorage.setItem(UNITS_KEY, JSON.stringify({ "t:one": { seq: 101, len: 20, at: 1 } }));
    const { sync } = await setup([]);
    expect(sync.readFromSite({ title: "One", chapters: 20 }, 105, 0)).toEqual({ read: 5, estimated: false });
  });
});

describe("send preview", () => {
  afterEach(() => vi.useRealTimers());

  it("sorts every read series into rows, up to date, completed there and not found", async () => {
    vi.useFakeTimers({ now: new Date(2026, 5, 15, 12).getTime() });
    const lib: LibrarySeries[] = [
      { title: "Series 1", chapters: 20, read: 12 }, // no entry: new
      { title: "Series 2", chapters: 20, read: 12 }, // entry at 15: nothing
      { title: "Series 3", chapters: 20, read: 12 }, // completed there: left alone
      { title: "Series 4", chapters: 50, read: 50 }, // finished at 50: completes
      { title: "Series 5", chapters: 20, read: 8 }, // entry at 5: forward
      { title: "Series 6", chapters: 20, read: 3 }, // not on the site
      { title: "Series 7", chapters: 20, read: 0 }, // not read: not asked
      { title: "Series 8", chapters: 20, read: 4 }, // tracking stopped
    ];
    const { site, sync, store, client } = await setup(lib);
    for (const id of [1, 2, 3, 5, 7, 8]) site.media.set(id, media(id));
    site.media.set(4, media(4, { status: "finished", chapters: 50 }));
    site.entries.set(2, entry(15));
    site.entries.set(3, entry(3, { status: "completed" }));
    site.entries.set(4, entry(40));
    site.entries.set(5, entry(5, { status: "paused" }));
    store.pickMatch("anilist", lib[7], null);
    const seen: string[] = [];
    const preview = await sync.compareForSend("anilist", (p) => seen.push(`${p.phase} ${p.done}/${p.total}`));

    expect(preview.rows.map((r) => [r.title, r.kind, r.patch.progress, r.patch.status])).toEqual([
      ["Series 1", "new", 12, "reading"],
      ["Series 4", "complete", 50, "completed"],
      ["Series 5", "forward", 8, "reading"],
    ]);
    expect(preview.rows[0]).toMatchObject({ before: null, entry: null, estimated: true, mediaTitle: "Series 1", cover: "cover-1", patch: { startedAt: { year: 2026, month: 6, day: 15 } } });
    expect(preview.rows[2].before).toEqual({ status: "paused", progress: 5, volumes: 0 });
    expect(preview).toMatchObject({ upToDate: 1, completedThere: 1, unmatched: [{ k: "t:series-6", title: "Series 6" }] });
    expect(seen).toEqual(["match 0/7", "match 1/7", "match 2/7", "match 3/7", "match 4/7", "match 5/7", "match 6/7", "compare 0/5"]);
    expect(client.search).not.toHaveBeenCalledWith("Series 8", expect.anything());
    // The preview writes nothing.
    expect(client.save).not.toHaveBeenCalled();
  });

  it("asks for entries 25 ids at a time", async () => {
    const lib = Array.from({ length: 30 }, (_, i) => ({ title: `Series ${i + 1}`, chapters: 5, read: 1 }));
    const { site, sync, client } = await setup(lib);
    for (let i = 1; i <= 30; i++) site.media.set(i, media(i));
    const preview = await sync.compareForSend("anilist");
    expect(client.getEntries.mock.calls.map(([ids]) => ids.length)).toEqual([25, 5]);
    expect(preview.rows).toHaveLength(30);
  });

  it("fails when not signed in, and with the client's failure", async () => {
    const signedOut = await setup([{ title: "Series 1", read: 1 }], { signedIn: false });
    await expect(signedOut.sync.compareForSend("anilist")).rejects.toMatchObject({ message: "Not signed in to AniList.", status: 401 });
    const { sync, site, client } = await setup([{ title: "Series 1", read: 1 }]);
    site.media.set(1, media(1));
    client.getEntries.mockRejectedValueOnce(new TrackerError("Can't reach AniList. Check your connection.", 0));
    await expect(sync.compareForSend("anilist")).rejects.toThrow("Can't reach AniList. Check your connection.");
  });

  it("learns chapter numbers first, so a folder numbered from 101 sends 105", async () => {
    const numbers = vi.fn(async () => Array.from({ length: 20 }, (_, i) => 101 + i));
    const { site, sync } = await setup([{ title: "Series 1", path: "/lib/Series 1", chapters: 20, read: 5 }], { numbers });
    site.media.set(1, media(1));
    const preview = await sync.compareForSend("anilist");
    expect(numbers).toHaveBeenCalledWith("/lib/Series 1");
    expect(preview.rows[0]).toMatchObject({ estimated: false, patch: { progress: 105 } });
  });
});

describe("full send", () => {
  it("writes the rows, files what was sent, takes them off the queue and stops at 429", async () => {
    const lib = [1, 2, 3, 4].map((i) => ({ title: `Series ${i}`, chapters: 20, read: 6 }));
    const { site, sync, store, client } = await setup(lib);
    for (const i of [1, 2, 3, 4]) site.media.set(i, media(i));
    const { rows } = await sync.compareForSend("anilist");
    store.queueSeries("anilist", ["t:series-1", "t:series-2", "t:elsewhere"]);
    client.save.mockImplementationOnce(async (_id, patch) => ({ ...entry(0), ...patch, status: "reading" }));
    client.save.mockRejectedValueOnce(new TrackerError("", 500));
    client.save.mockRejectedValueOnce(new TrackerError("AniList is busy. Varnel will try again in a minute.", 429));
    const steps: number[] = [];
    const result = await sync.sendRows("anilist", rows, (p) => steps.push(p.done));
    expect(result).toEqual({ sent: 1, error: "AniList is busy. Varnel will try again in a minute." });
    expect(steps).toEqual([0, 1, 2]);
    expect(client.save).toHaveBeenCalledTimes(3);
    expect(store.sent("anilist")).toEqual({ "t:series-1": expect.objectContaining({ id: 1, progress: 6, status: "reading" }) });
    expect(store.queue("anilist")).toEqual(["t:series-2", "t:elsewhere"]);
    expect(store.state.t.anilist).toMatchObject({ syncing: false, error: "", lastSync: { sent: 1, error: "AniList is busy. Varnel will try again in a minute." } });
  });

  it("moves the cached list's item with what was written, from a full send and from reading's send pass", async () => {
    const { site, sync, store } = await setup([1, 2].map((i) => ({ title: `Series ${i}`, chapters: 20, read: 6 })));
    for (const i of [1, 2]) site.media.set(i, media(i));
    site.entries.set(1, entry(2));
    site.list = [item(1, { progress: 2 })];
    await store.refreshList("anilist", { force: true });
    const { rows } = await sync.compareForSend("anilist");
    await sync.sendRows("anilist", rows);
    expect(store.state.t.anilist.list?.entries.map((e) => [e.id, e.progress, e.status])).toEqual([
      [1, 6, "reading"],
      [2, 6, "reading"],
    ]);
    store.setTrackedLibrary([{ title: "Series 1", chapters: 20, read: 9 }]);
    store.queueSeries("anilist", ["t:series-1"]);
    await store.runSendQueue("anilist");
    expect(store.listItem("anilist", 1)?.progress).toBe(9);
  });

  it("goes on past a failure without a message, and refuses while the site is sending", async () => {
    const { site, sync, store, client } = await setup([1, 2].map((i) => ({ title: `Series ${i}`, read: 2 })));
    for (const i of [1, 2]) site.media.set(i, media(i));
    const { rows } = await sync.compareForSend("anilist");
    client.save.mockRejectedValueOnce(new Error(""));
    expect(await sync.sendRows("anilist", rows)).toEqual({ sent: 1, error: "AniList didn't answer." });
    store.setSyncing("anilist", true);
    await expect(sync.sendRows("anilist", rows)).rejects.toThrow("Varnel is already sending to AniList. Try again in a moment.");
    expect(client.save).toHaveBeenCalledTimes(2);
  });
});

describe("import", () => {
  const progressOf = (k: string) => loadProgress()[k]?.read ?? 0;

  it("offers progress further along there, by link, catalog AniList id or title, never backwards", async () => {
    const lib: LibrarySeries[] = [
      { title: "Linked", chapters: 30 },
      { title: "By Cover", chapters: 30, coverImage: "https://x/media/manga/cover/medium/bx777-a.jpg" },
      { title: "By Title", titleRomaji: "Romaji Name", chapters: 30 },
      { title: "Behind", chapters: 30 },
      { title: "Done There", chapters: 30 },
      { title: "Stopped", chapters: 30 },
    ];
    localStorage.setItem("varnel.progress", JSON.stringify({ "t:behind": { read: 20 } }));
    const { store, sync } = await setup(lib);
    store.pickMatch("anilist", lib[0], media(11));
    store.pickMatch("anilist", lib[5], null);
    const list = [
      item(11, { title: "Other Name", progress: 4 }),
      item(777, { title: "Cover Name", progress: 7, volumes: 1 }),
      item(12, { title: "romaji name!", titles: ["Romaji Name"], progress: 9 }),
      item(13, { title: "Behind", progress: 15 }),
      item(14, { title: "Done There", status: "completed", chapters: 25, mediaVolumes: 3 }),
      item(15, { title: "Stopped", progress: 9 }),
    ];
    const plan = await sync.planImport("anilist", list);
    expect(plan.progress.map((r) => [r.title, r.entry.id, r.from, r.to, r.label, r.estimated])).toEqual([
      ["Linked", 11, 0, 4, "ch. 4", true],
      ["By Cover", 777, 0, 7, "ch. 7 · vol. 1", true],
      ["By Title", 12, 0, 9, "ch. 9", true],
      ["Done There", 14, 0, 25, "ch. 25 · vol. 3", true],
    ]);
    expect(plan.total).toBe(6);
  });

  it("statuses once per catalog series, custom lists into collections by name, the rest not in the catalog", async () => {
    const { store, sync } = await setup([]);
    store.setCatalogEntries([
      { id: 100, title: "Alpha", coverImage: "https://x/media/manga/cover/large/bx555-a.jpg" },
      { id: 200, title: "Beta" },
      { id: 300, title: "Gamma" },
    ]);
    const apply = vi.fn();
    store.setCollectionsAdapter({ data: () => ({ status: { "200": "reading", "300": "planning" }, collections: [{ name: "Faves", ids: ["200"] }] }), apply });
    const list = [
      item(1, { title: "Alpha Site", anilistId: 555, status: "completed", lists: [" faves "] }),
      item(2, { title: "Alpha", status: "paused" }),
      item(3, { title: "Beta", status: "rereading", lists: ["Faves", "New One"] }),
      item(4, { title: "Gamma", status: "dropped", lists: ["New One"] }),
      item(5, { title: "Nowhere", lists: ["Faves"] }),
    ];
    const plan = await sync.planImport("mal" as SiteId, list);
    expect(plan.statuses).toEqual([
      { cid: "100", title: "Alpha", cover: "https://x/media/manga/cover/large/bx555-a.jpg", to: "completed", from: null, kind: "new" },
      { cid: "300", title: "Gamma", cover: "cover-4", to: "dropped", from: "planning", kind: "change" },
    ]);
    expect(plan.lists).toEqual([
      { name: " faves ", ids: ["100"], exists: true },
      { name: "New One", ids: ["200", "300"], exists: false },
    ]);
    expect(plan.notInCatalog).toBe(1);

    const result = await sync.applyImport({ progress: [], statuses: plan.statuses, lists: plan.lists });
    expect(result).toEqual({ moved: 0, statuses: 2, lists: 2 });
    expect(apply).toHaveBeenCalledWith({ "100": "completed", "300": "dropped" }, [
      { name: " faves ", ids: ["100"] },
      { name: "New One", ids: ["200", "300"] },
    ]);
  });

  it("a forced list fetch waits for the one a sign-in started; others take the cached list", async () => {
    const { store, site, client } = await setup([]);
    site.list = [item(1)];
    let release!: () => void;
    client.fetchList.mockImplementationOnce(async () => {
      await new Promise<void>((r) => (release = r));
      return site.list;
    });
    const first = store.refreshList("anilist", { force: true });
    const forced = store.refreshList("anilist", { force: true });
    expect(await store.refreshList("anilist")).toBeNull();
    release();
    expect((await forced)?.entries.map((e) => e.id)).toEqual([1]);
    expect(await first).toBe(await forced);
    expect(client.fetchList).toHaveBeenCalledTimes(1);
  });

  it("learns the numbers of guessed series and plans again", async () => {
    const numbers = vi.fn(async () => [1, 2, 3, 5, 6]);
    const { sync } = await setup([{ title: "Series 1", path: "/lib/s1", chapters: 5 }], { numbers });
    const phases: string[] = [];
    const plan = await sync.planImport("anilist", [item(1, { progress: 4 })], (p) => phases.push(p.phase));
    expect(phases).toContain("numbers");
    expect(plan.progress).toEqual([expect.objectContaining({ to: 3, estimated: false })]);
  });

  it("moves local progress forward without queueing a send, and tells the library", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      localStorage.setItem("varnel.progress", JSON.stringify({ "t:series-1": { read: 10, title: "Series 1" } }));
      const { store, sync, client, site } = await setup([{ title: "Series 1", chapters: 30 }]);
      site.media.set(1, media(1));
      const stop = store.start();
      const synced = vi.fn();
      window.addEventListener("varnel:progress-synced", synced);
      const plan = await sync.planImport("anilist", [item(1, { progress: 14 })]);
      expect(plan.progress[0]).toMatchObject({ from: 10, to: 14 });
      const result = await sync.applyImport({ progress: plan.progress, statuses: [], lists: [] });
      expect(result.moved).toBe(1);
      expect(progressOf("t:series-1")).toBe(14);
      expect(synced).toHaveBeenCalledTimes(1);
      expect(await sync.applyImport({ progress: plan.progress, statuses: [], lists: [] })).toMatchObject({ moved: 0 });
      await vi.advanceTimersByTimeAsync(60_000);
      expect(store.queue("anilist")).toEqual([]);
      expect(client.save).not.toHaveBeenCalled();
      window.removeEventListener("varnel:progress-synced", synced);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
