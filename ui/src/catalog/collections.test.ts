import { describe, expect, it } from "vitest";
import { normalizeTitle } from "./titles";
import {
  ageText,
  cardCovers,
  createCollectionsModel,
  createdTime,
  createFollowModel,
  followToast,
  ownCovers,
  sortCollections,
  type ModelDeps,
  type UserCollection,
} from "./collections";

// A service holding one record and one follow list; every request logged.
function world(served: { collections?: unknown; follows?: unknown } = {}) {
  const store = new Map<string, string>();
  const log: { path: string; method: string; body?: unknown }[] = [];
  let clock = 1_800_000_000_000;
  let signedIn = false;
  const deps: ModelDeps = {
    get: (k) => store.get(k) ?? null,
    set: (k, v) => (v === null ? store.delete(k) : store.set(k, v), undefined),
    now: () => clock,
    random: () => 0.5,
    signedIn: () => signedIn,
    request: async (path, opts) => {
      const method = opts?.method ?? "GET";
      log.push({ path, method, body: opts?.body ? JSON.parse(opts.body) : undefined });
      if (method !== "GET") return undefined;
      return path === "/api/collections" ? served.collections : served.follows;
    },
  };
  return {
    deps,
    store,
    log,
    tick: (ms: number) => (clock += ms),
    signIn: () => (signedIn = true),
    puts: () => log.filter((r) => r.method === "PUT"),
  };
}

describe("collections", () => {
  it("keeps signed-out changes across a restart and commits each one", () => {
    const w = world();
    const m = createCollectionsModel(w.deps);
    m.setStatus("7", "reading");
    expect(m.createCollection("   ")).toBeUndefined();
    const id = m.createCollection("  Favourites ")!;
    m.toggleInCollection(id, 7);
    m.toggleInCollection(id, "8");
    m.toggleInCollection(id, "7");
    m.renameCollection(id, "  ");
    const again = createCollectionsModel(w.deps).collectionsData();
    expect(again.status).toEqual({ "7": "reading" });
    expect(again.collections).toMatchObject([{ id, name: "Favourites", ids: ["8"] }]);
    expect(again.updatedAt).toBe(1_800_000_000_000);
    expect(w.puts()).toHaveLength(0);
    // A fresh id carries its creation time in base 36.
    expect(createdTime({ id, createdAt: 0 })).toBe(1_800_000_000_000);
  });

  it.each([
    ["served newer wins whole", 5, 9, "served", 0],
    ["local newer is sent", 9, 5, "local", 1],
    ["equal stamps exchange nothing", 5, 5, "local", 0],
  ])("at sign-in: %s", async (_name, local, remote, winner, puts) => {
    const w = world({ collections: { status: { s: "completed" }, collections: [], updatedAt: remote } });
    w.store.set("varnel.collections", JSON.stringify({ status: { l: "reading" }, collections: [], updatedAt: local }));
    const m = createCollectionsModel(w.deps);
    w.signIn();
    await m.reconcile();
    expect(Object.keys(m.collectionsData().status)).toEqual([winner === "served" ? "s" : "l"]);
    expect(w.puts()).toHaveLength(puts);
  });

  it("drops an answer that comes after the user changed again", async () => {
    const w = world({ collections: { status: { s: "completed" }, collections: [], updatedAt: 99 } });
    const m = createCollectionsModel(w.deps);
    const pending = m.reconcile();
    m.forgetPending();
    await pending;
    expect(m.collectionsData().status).toEqual({});
  });

  it("imports statuses and lists into the collection of the same name", () => {
    const w = world();
    const m = createCollectionsModel(w.deps);
    m.setStatus("1", "reading");
    m.setStatus("2", "onhold");
    const id = m.createCollection("Reading ")!;
    m.toggleInCollection(id, "1");
    m.importBulk({ "1": "completed", "2": "" }, [
      { name: "reading", ids: ["3", "1", "3"] },
      { name: "  ", ids: ["4"] },
      { name: "Empty", ids: [] },
      { name: "New", ids: [5, "5"] },
    ]);
    const d = m.collectionsData();
    expect(d.status).toEqual({ "1": "completed", "2": "onhold" });
    expect(d.collections.map((c) => [c.name, c.ids])).toEqual([
      ["Reading", ["1", "3"]],
      ["New", ["5"]],
    ]);
  });

  it("sorts seven ways, stable, by times read from the id when there is no stamp", () => {
    const t = (n: number) => n.toString(36).padStart(8, "0");
    const list: UserCollection[] = [
      { id: `c${t(1_700_000_000_000)}aaaaa`, name: "b", ids: ["1"], createdAt: 0, updatedAt: 0 },
      { id: "cshort", name: "A", ids: ["1", "2", "3"], createdAt: 0, updatedAt: 0 },
      { id: "c3", name: "item 10", ids: ["1", "2"], createdAt: 1_750_000_000_000, updatedAt: 1_760_000_000_000 },
      { id: "c4", name: "item 9", ids: ["1"], createdAt: 1_750_000_000_000, updatedAt: 0 },
    ];
    const names = (sort: Parameters<typeof sortCollections>[1]) => sortCollections(list, sort).map((c) => c.name);
    expect(createdTime(list[1])).toBe(0);
    expect(names("updated")).toEqual(["item 10", "item 9", "b", "A"]);
    expect(names("oldest")).toEqual(["A", "b", "item 10", "item 9"]);
    expect(names("newest")).toEqual(["item 9", "item 10", "b", "A"]);
    expect(names("name")).toEqual(["A", "b", "item 9", "item 10"]);
    expect(names("nameDesc")).toEqual(["item 10", "item 9", "b", "A"]);
    expect(names("size")).toEqual(["A", "item 10", "b", "item 9"]);
    expect(names("sizeAsc")).toEqual(["b", "item 9", "item 10", "A"]);
  });

  it.each([
    [59_000, "just now"],
    [3 * 86_400_000, "3d ago"],
    [90 * 60_000, "1h ago"],
    [40 * 86_400_000, "1mo ago"],
    [400 * 86_400_000, "1y ago"],
  ])("age of %i ms", (ms, text) => expect(ageText(ms)).toBe(text));
});

describe("follows", () => {
  it.each([
    ["three and three sends nothing", ["1", "2", "3"], ["1", "2", "3"], ["1", "2", "3"], 0],
    ["one more locally sends the union", ["1", "2", "3", "4"], ["1", "2", "3"], ["1", "2", "3", "4"], 1],
    ["the server's new ones come after the local ones", ["9"], ["1", "9"], ["9", "1"], 0],
  ])("at sign-in: %s", async (_n, local, served, union, puts) => {
    const w = world({ follows: { ids: served } });
    w.store.set("varnel.discover.follows", JSON.stringify(local));
    const f = createFollowModel(w.deps);
    w.signIn();
    await f.reconcile();
    expect([...f.followedIds()]).toEqual(union);
    expect(w.puts()).toHaveLength(puts);
    expect(JSON.parse(w.store.get("varnel.discover.follows")!)).toEqual(union);
  });

  it("toggles with a PUT while signed in, and sign-out empties the set", () => {
    const w = world();
    const f = createFollowModel(w.deps);
    expect(f.toggle(5)).toBe(true);
    expect(w.puts()).toHaveLength(0);
    w.signIn();
    expect(f.toggle("5")).toBe(false);
    f.addAll(["6", "6", "7"]);
    expect(w.puts().map((p) => p.body)).toEqual([{ ids: [] }, { ids: ["6", "7"] }]);
    f.signout();
    expect(f.followedIds().size).toBe(0);
    expect(w.store.has("varnel.discover.follows")).toBe(false);
  });

  it.each([
    [undefined, true, true, "Now following “this series”. Manga Trelo will alert you when new chapters drop."],
    ["Blue", true, false, "Now following “Blue”. Turn on Manga Trelo in Plugins to get new-chapter alerts."],
    ["Blue", false, true, "Stopped following “Blue”."],
  ])("toast for %s", (title, on, watch, text) => expect(followToast(title, on, watch).text).toBe(text));
});

describe("collection card covers", () => {
  const library = [
    { title: "Blue Harbor", path: "/lib/Blue Harbor" },
    { title: "Iron Garden", path: "/lib/Iron Garden", coverImage: "https://covers/iron.jpg" },
    { title: "Night River", path: "/lib/Night River" },
  ];
  const own = ownCovers(library, new Map([["/lib/Blue Harbor", "http://127.0.0.1/thumb/blue"]]), normalizeTitle);

  it.each([
    ["the library's thumbnail where the catalog has no cover", { title: "blue harbor!" }, ["http://127.0.0.1/thumb/blue"]],
    ["the catalog's cover first, the library's next", { title: "Blue Harbor", coverImage: "https://cat/blue.jpg" }, ["https://cat/blue.jpg", "http://127.0.0.1/thumb/blue"]],
    ["one try when both are the same picture", { title: "Iron Garden", coverImage: "https://covers/iron.jpg" }, ["https://covers/iron.jpg"]],
    ["nothing (a letter tile) for an owned series without any cover", { title: "Night River" }, []],
    ["nothing for a series not in the library", { title: "Red Moon" }, []],
  ])("%s", (_name, series, want) => expect(cardCovers(series, own, normalizeTitle)).toEqual(want));
});
