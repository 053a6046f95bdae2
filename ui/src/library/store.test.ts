import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A fake backend over an in-memory tree: root → series folder → {title, chapters, mtime}.
type Folder = { title: string; chapters: number; mtime: number; pending?: boolean };
const tree = new Map<string, Map<string, Folder>>();
const calls: [string, Record<string, unknown>][] = [];
const handlers = new Map<string, (p: unknown) => void>();
const gates: { cmd: string; release: () => void }[] = [];
let gated = new Set<string>();
const offlineRoots = new Set<string>();

const slug = (t: string) => t.toLowerCase().replace(/[^a-z0-9]+/g, "-");
const scanned = (path: string, f: Folder, shallow: boolean) => ({
  id: slug(f.title),
  title: f.title,
  path,
  chapters: f.chapters,
  vols: 1,
  chapters_pending: shallow && !!f.pending,
  mtime: f.mtime,
  entries: f.chapters,
});

vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    if (gated.has(cmd)) await new Promise<void>((release) => gates.push({ cmd, release }));
    const root = args.root as string;
    switch (cmd) {
      case "library_scan_begin":
      case "library_scan_stop":
      case "watch_library":
        return null;
      case "library_root_info":
        return (args.roots as string[])
          .filter((r) => r !== "/gone")
          .map((r) => ({ path: r, network: r.startsWith("/net"), online: r !== "/net/down", fs: r.startsWith("/net") ? "cifs" : "ext4" }));
      case "scan_library_stat": {
        if (offlineRoots.has(root)) throw new Error(`Not a folder: ${root}`);
        const only = args.only as string[] | null;
        return [...(tree.get(root) ?? new Map())]
          .filter(([name]) => !only || only.includes(name))
          .map(([name, f]) => ({ path: `${root}/${name}`, mtime: f.mtime, entries: f.chapters }));
      }
      case "scan_series_paths_shallow":
      case "scan_series_paths":
        return (args.paths as string[]).flatMap((p) => {
          const f = tree.get(root)?.get(p.slice(root.length + 1));
          return f && f.chapters > 0 ? [scanned(p, f, cmd.endsWith("shallow"))] : [];
        });
      case "delete_series":
        return (args.paths as string[]).slice(0, 1);
      case "list_subfolders":
        if (args.path === "/r") return ["A"];
        throw new Error(`Can't open ${args.path}: No such file or directory`);
    }
    throw new Error(`Command ${cmd} not found`);
  }),
  listen: vi.fn(async (event: string, fn: (p: unknown) => void) => {
    handlers.set(event, fn);
    return () => handlers.delete(event);
  }),
  plugin: vi.fn(async () => {
    throw "no plugins";
  }),
}));

const store = await import("./store");
const { seriesRecords } = await import("../model/series");
const { scanLibrary, stopLibraryScan, lastScanStopped, scanStatusText, deleteSeries, checkLibraryFolder } = store;

function setTree(root: string, folders: Record<string, Folder>) {
  tree.set(root, new Map(Object.entries(folders)));
}
const names = (list: { title: string }[] | null) => (list ?? []).map((e) => e.title);
const scannedPaths = () => calls.filter(([c]) => c === "scan_series_paths_shallow").flatMap(([, a]) => a.paths as string[]);
const flush = () => new Promise((r) => setTimeout(r, 0));

const warn = vi.spyOn(console, "warn").mockImplementation(() => {});

beforeEach(() => {
  warn.mockClear();
  localStorage.clear();
  tree.clear();
  calls.length = 0;
  gated = new Set();
  gates.length = 0;
  offlineRoots.clear();
});
afterEach(() => vi.useRealTimers());

describe("entries", () => {
  it.each([
    [null, ""],
    [{ done: 3, total: 3, label: "x" }, ""],
    [{ done: 1, total: 4, label: "", phase: "find" }, "Finding series — 1/4"],
    [{ done: 2, total: 4, label: "Tide", phase: "chapters" }, "Reading chapters — 2/4 · Tide"],
    [{ done: 0, total: 9, label: "", root: "/mnt/Manga" }, "Scanning Manga — 0/9"],
  ])("status text %j", (p, want) => {
    expect(scanStatusText(p as never)).toBe(want);
  });
});

describe("incremental scan", () => {
  it("rescans only changed folders, drops vanished series and remembers empty folders", async () => {
    setTree("/r", { A: { title: "Alpha", chapters: 3, mtime: 1 }, B: { title: "beta", chapters: 2, mtime: 1 }, E: { title: "E", chapters: 0, mtime: 1 } });
    const first = await scanLibrary(["/r"]);
    expect(names(first)).toEqual(["Alpha", "beta"]);
    expect(scannedPaths().sort()).toEqual(["/r/A", "/r/B", "/r/E"]);
    expect(JSON.parse(localStorage.getItem("varnel.roots")!)).toEqual(["/r"]);

    calls.length = 0;
    tree.get("/r")!.set("B", { title: "beta", chapters: 0, mtime: 2 }); // no longer a series
    tree.get("/r")!.set("C", { title: "Gamma", chapters: 1, mtime: 1 });
    const second = await scanLibrary(["/r"]);
    expect(scannedPaths().sort()).toEqual(["/r/B", "/r/C"]);
    expect(names(second)).toEqual(["Alpha", "Gamma"]);
    expect(second!.find((e) => e.title === "Alpha")!.id).toBe(first!.find((e) => e.title === "Alpha")!.id);

    calls.length = 0;
    await scanLibrary(["/r"], undefined, { force: true });
    expect(scannedPaths().sort()).toEqual(["/r/A", "/r/B", "/r/C", "/r/E"]);
  });

  it("keeps an unreachable root's series offline, honouring its include list", async () => {
    setTree("/r", { A: { title: "Alpha", chapters: 3, mtime: 1 }, B: { title: "Beta", chapters: 2, mtime: 1 } });
    await scanLibrary(["/r"]);
    store.setIncludeList("/r", ["A"]);
    offlineRoots.add("/r");
    const list = await scanLibrary(["/r"]);
    expect(list!.map((e) => [e.title, e.offline])).toEqual([["Alpha", true]]);
  });

  it("runs the chapters phase for pending series and publishes batches", async () => {
    setTree("/r", { Z: { title: "Zip", chapters: 5, mtime: 1, pending: true } });
    gated = new Set(["scan_series_paths"]);
    const partials: string[][] = [];
    const done = scanLibrary(["/r"], undefined, { onPartial: (l) => partials.push(l.map((e) => `${e.title}:${e.chaptersPending}`)) });
    while (!gates.length) await flush();
    handlers.get("scan:batch")!({ root: "/r", items: [{ id: "zip", title: "Zip", path: "/r/Z", chapters: 7 }] });
    gates[0].release();
    const list = await done;
    expect(list!.map((e) => [e.chapters, e.chaptersPending])).toEqual([[5, false]]);
    expect(partials[0]).toEqual(["Zip:true"]);
    expect(handlers.has("scan:batch")).toBe(false);
  });
});

describe("coalescing and stopping", () => {
  it("one follow-up for all requests while a scan runs, forced if any asked", async () => {
    setTree("/r", { A: { title: "Alpha", chapters: 3, mtime: 1 } });
    gated = new Set(["scan_library_stat"]);
    const first = scanLibrary(["/r"]);
    const second = scanLibrary(["/r"], undefined, { force: true });
    const third = scanLibrary(["/r"]);
    expect(second).toBe(third);
    while (!gates.length) await flush();
    gated = new Set();
    gates[0].release();
    await first;
    calls.length = 0;
    await second;
    expect(calls.filter(([c]) => c === "scan_library_stat")).toHaveLength(1);
    expect(scannedPaths()).toEqual(["/r/A"]); // forced: the unchanged folder is read again
  });

  it("a stop drops the follow-up, which resolves with the running scan's result", async () => {
    setTree("/r", { A: { title: "Alpha", chapters: 3, mtime: 1 }, B: { title: "Beta", chapters: 3, mtime: 1 } });
    setTree("/s", { C: { title: "Gamma", chapters: 3, mtime: 1 } });
    await scanLibrary(["/r"]);
    calls.length = 0;
    gated = new Set(["scan_library_stat"]);
    const running = scanLibrary(["/r", "/s"]);
    const follow = scanLibrary(["/r", "/s"]);
    while (!gates.length) await flush();
    stopLibraryScan();
    gates[0].release();
    const [a, b] = await Promise.all([running, follow]);
    expect(b).toBe(a);
    expect(lastScanStopped()).toBe(true);
    expect(names(a)).toEqual(["Alpha", "Beta"]); // cached entries kept, /s never visited
    expect(calls.map(([c]) => c)).toContain("library_scan_stop");
    expect(calls.filter(([c]) => c === "scan_library_stat")).toHaveLength(1);
  });
});

describe("cache", () => {
  it("makes room by dropping the catalog caches, and reads local storage while IndexedDB is missing", async () => {
    localStorage.setItem("varnel.catalog", "big");
    localStorage.setItem("varnel.catalog.ts", "1");
    const real = Storage.prototype.setItem;
    let refused = 0;
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === "varnel.library" && refused++ === 0) throw new DOMException("full", "QuotaExceededError");
      real.call(this, k, v);
    });
    const list = seriesRecords([{ id: "a", title: "A", path: "/r/A" }]);
    await store.saveLibraryCache(list);
    spy.mockRestore();
    expect([localStorage.getItem("varnel.catalog"), localStorage.getItem("varnel.catalog.ts")]).toEqual([null, null]);
    expect(await store.loadLibraryCache()).toEqual(list);
    expect(warn).toHaveBeenCalledWith("Could not save the library cache to IndexedDB:", new Error("indexedDB unavailable"));
  });
});

describe("root state", () => {
  it("keys the backend's list by root; a known network root reported local stays network, offline", async () => {
    const { libraryKeys } = await import("../model/keys");
    libraryKeys.networkRoots.set(["/was-net"]);
    const info = await store.refreshRootInfo(["/r", "/net/a", "/net/down", "/was-net", "/gone"]);
    expect(info).toEqual({
      "/r": { network: false, online: true, fs: "ext4" },
      "/net/a": { network: true, online: true, fs: "cifs" },
      "/net/down": { network: true, online: false, fs: "cifs" },
      "/was-net": { network: true, online: false, fs: "" },
    });
    expect(libraryKeys.networkRoots.get()).toEqual(["/was-net", "/net/a"]);
  });
});

describe("delete", () => {
  it("answers only the paths the backend moved", async () => {
    localStorage.setItem("varnel.roots", JSON.stringify(["/r"]));
    expect(await deleteSeries(["/r/A", "/r/B"])).toEqual(["/r/A"]);
    expect(calls.find(([c]) => c === "delete_series")![1]).toEqual({ libraryRoots: ["/r"], paths: ["/r/A", "/r/B"] });
  });

  it("an empty answer moved nothing, so no path is claimed", async () => {
    localStorage.setItem("varnel.roots", JSON.stringify(["/r"]));
    const { invoke } = await import("../platform");
    vi.mocked(invoke).mockResolvedValueOnce([]);
    expect(await deleteSeries(["/r/A", "/r/B"])).toEqual([]);
  });
});

describe("typed library folders", () => {
  it.each([
    ["/r", ""],
    ["  /r  ", ""],
    ["", "Enter the path of the folder that holds your series."],
    ["Manga", "Enter the folder's full path, such as /home/you/Manga."],
    ["./Manga", "Enter the folder's full path, such as /home/you/Manga."],
    ["~/Manga", "Enter the folder's full path, such as /home/you/Manga."],
    ["/nowhere", "Can't open /nowhere: No such file or directory"],
  ])("%j → %j", async (path, problem) => {
    expect(await checkLibraryFolder(path)).toBe(problem);
  });
});
