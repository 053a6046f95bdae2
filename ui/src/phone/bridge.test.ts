import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "../model/store";
import { seriesRecord, type SeriesRecord } from "../model/series";
import type { DownloadControl, RemoteTaskReq } from "../model/wire";
import { createPhoneBridge, organizableTitles, type BridgeDeps } from "./bridge";
import type { PhoneClient } from "./client";
import type { LinkSource } from "./logic";
import type { ReaderPort, ShellPort } from "./remote";
import { phoneSeams } from "./index";

type ReaderState = ReturnType<ReaderPort["get"]>;

function stubReader(over: Partial<ReaderState> = {}) {
  const store = createStore<ReaderState>({
    series: { id: "alpha", title: "Alpha", path: "/lib/Alpha" },
    reader: { chapter_index: 0, page_index: 3, total_pages: 10, total_chapters: 2, chapter_label: "Chapter 1" },
    readerNext: null,
    readerChapters: [{ label: "One" }, { label: "Two" }],
    volumeStarts: [0],
    volumeNumbers: [1],
    readerMode: "single",
    readerDirection: "ltr",
    bookOn: false,
    autoTurn: false,
    autoTurnSecs: 10,
    readerFullscreen: false,
    ...over,
  });
  const turned: string[] = [];
  const step = (d: number) => {
    const r = store.get().reader!;
    store.set((s) => ({ ...s, reader: { ...r, page_index: r.page_index + d } }));
  };
  const port: ReaderPort = {
    get: store.get,
    subscribe: store.subscribe,
    nextReaderPage: () => (turned.push("next"), step(1)),
    prevReaderPage: () => (turned.push("prev"), step(-1)),
    nextReaderChapter: () => void turned.push("nextChapter"),
    prevReaderChapter: () => void turned.push("prevChapter"),
    openReaderPage: async (c, p) => void turned.push(`open ${c}/${p}`),
    setAutoTurn: (on) => store.set((s) => ({ ...s, autoTurn: on })),
    setAutoTurnSecs: (v) => store.set((s) => ({ ...s, autoTurnSecs: v })),
    setFullscreenReader: () => store.set((s) => ({ ...s, readerFullscreen: !s.readerFullscreen })),
    leaveReader: (to) => (turned.push("leave"), to()),
    setReadingMode: (m) => store.set((s) => ({ ...s, readerMode: m })),
    setReadingDirection: (d) => store.set((s) => ({ ...s, readerDirection: d })),
    bookView: () => null,
  };
  return { port, store, turned };
}

function setup(o: { entries?: SeriesRecord[]; roots?: string[]; loose?: string[]; saved?: LinkSource[] } = {}) {
  const sent: Record<string, unknown[]> = {};
  const note = (k: string) => async (v: unknown) => void (sent[k] ??= []).push(v);
  const listeners = new Map<string, ((p: unknown) => void)[]>();
  let controls: DownloadControl[] = [];
  let tasks: RemoteTaskReq[] = [];
  const library = createStore<SeriesRecord[]>(o.entries ?? []);
  const activity = createStore<{ kind: string; title: string; detail: string; at: number }[]>([]);
  let saved = o.saved ?? [];
  const seams = { ...phoneSeams };
  const client: PhoneClient = {
    setReaderState: note("reader"),
    setTools: note("tools"),
    setLibraryMeta: note("meta"),
    setTasks: note("tasks"),
    setActivity: note("activity"),
    takeTasks: async () => tasks.splice(0),
    takeControls: async () => controls.splice(0),
  };
  const deps: BridgeDeps = {
    client,
    listen: async (event, fn) => {
      listeners.set(event, [...(listeners.get(event) ?? []), fn]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((f) => f !== fn));
    },
    entries: library.get,
    subscribeLibrary: library.subscribe,
    roots: () => o.roots ?? ["/lib"],
    catalog: () => [],
    organizeDefaults: () => ({ format: "cbz", nameTemplate: "" }),
    tools: {
      organizeByPlan: async () => [],
      organizeSeries: async () => [],
      optimizeImages: async () => null,
      cancelOptimize: () => {},
      scanSeriesDuplicates: async () => null,
      cancelDedup: () => {},
      deleteDuplicatePages: async () => null,
    },
    seams,
    logActivity: () => {},
    activity: { get: activity.get, subscribe: activity.subscribe },
    linkSources: { get: () => saved, set: (v) => void (saved = v) },
    looseChapterSeries: async () => o.loose ?? [],
    pending: { get: () => [], set: () => {} },
    now: () => Date.now(),
  };
  const bridge = createPhoneBridge(deps);
  const infos: string[] = [];
  let shown = false;
  const shell: ShellPort = {
    readerShown: () => shown,
    findSeries: (id) => library.get().find((e) => e.id === id) ?? null,
    openSeries: (s) => !s.offline,
    showReader: () => void (shown = true),
    showSeries: () => void (shown = false),
    info: (m) => void infos.push(m),
    saveAutoTurnSecs: (v) => void infos.push(`saved ${v}`),
  };
  const emit = (event: string, p: unknown) => (listeners.get(event) ?? []).forEach((fn) => fn(p));
  return {
    bridge,
    sent,
    shell,
    infos,
    library,
    activity,
    seams,
    emit,
    listeners,
    show: (on: boolean) => {
      shown = on;
      bridge.viewChanged();
    },
    pushControls: (c: DownloadControl[]) => (controls = c),
    pushTasks: (t: RemoteTaskReq[]) => (tasks = t),
    saved: () => saved,
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the phone bridge", () => {
  it("publishes the reader 60 ms after each change and then every 5 s", async () => {
    const t = setup({ entries: [{ ...seriesRecord({ id: "alpha", title: "Alpha", path: "/lib/Alpha", chapters: 4 }), read: 2 }] });
    const stop = t.bridge.start();
    t.bridge.attachShell(t.shell);
    await vi.advanceTimersByTimeAsync(59);
    expect(t.sent.reader).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent.reader).toEqual([{ open: false, recent: [{ id: "alpha", title: "Alpha", path: "/lib/Alpha", read: 2, chapters: 4 }] }]);
    const r = stubReader();
    t.bridge.attachReader(r.port);
    t.show(true);
    await vi.advanceTimersByTimeAsync(60);
    expect(t.sent.reader.at(-1)).toMatchObject({ open: true, seriesId: "alpha", page: 3, chapterLabel: "One", volume: 1 });
    expect(JSON.stringify(t.sent.reader.at(-1))).toContain("/lib/Alpha");
    const n = t.sent.reader.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.sent.reader.length).toBe(n + 2);
    // a change restarts both timers
    await vi.advanceTimersByTimeAsync(4_000);
    r.port.nextReaderPage();
    await vi.advanceTimersByTimeAsync(1_100);
    expect(t.sent.reader.length).toBe(n + 3);
    expect(t.sent.reader.at(-1)).toMatchObject({ page: 4 });
    // the recent list follows a new library list
    t.library.set([{ ...t.library.get()[0], read: 3 }]);
    await vi.advanceTimersByTimeAsync(60);
    expect(t.sent.reader.length).toBe(n + 4);
    expect(t.sent.reader.at(-1)).toMatchObject({ page: 4, recent: [{ id: "alpha", read: 3 }] });
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent.reader.length).toBe(n + 4);
  });

  it("one listener: one next turns one page; reader actions wait for the reader; open and autoTurnSecs work anywhere", async () => {
    const t = setup({ entries: [seriesRecord({ id: "alpha", title: "Alpha", path: "/lib/Alpha" }), { ...seriesRecord({ id: "nas", title: "On the NAS", path: "/mnt/nas/S" }), offline: true }] });
    // started, stopped and started again at once, as a strict-mode mount does
    t.bridge.start()();
    t.bridge.start();
    await flush();
    t.bridge.attachShell(t.shell);
    const r = stubReader();
    t.bridge.attachReader(r.port);
    expect(t.listeners.get("remote:command")).toHaveLength(1);
    t.emit("remote:command", { action: "next" });
    t.emit("remote:command", { action: "autoTurnSecs", value: 0 });
    expect(r.turned).toEqual([]);
    expect(r.store.get().autoTurnSecs).toBe(10);
    t.emit("remote:command", { action: "open", value: "gone" });
    expect(t.infos).toEqual(["That series isn't in this library anymore."]);
    // a series on a disconnected folder is not opened, and the reader stays away
    t.emit("remote:command", { action: "open", value: "nas" });
    t.emit("remote:command", { action: "next" });
    expect(r.turned).toEqual([]);
    t.emit("remote:command", { action: "open", value: "alpha" });
    t.emit("remote:command", { action: "next" });
    t.emit("remote:command", { action: "last" });
    t.emit("remote:command", { action: "zoom" });
    t.emit("remote:command", null);
    expect(r.turned).toEqual(["next", "open 0/9"]);
    expect(r.store.get().reader!.page_index).toBe(4);
    t.bridge.attachReader(null);
    t.emit("remote:command", { action: "autoTurnSecs", value: "x" });
    expect(t.infos.at(-1)).toBe("saved 10");
  });

  it("publishes the tools blob at start and every 30 s, from the source server or the saved list", async () => {
    const t = setup({ saved: [{ id: "1", label: "Saved", icon: "" }] });
    t.seams.savedFlows = () => [{ id: "f", name: "Nightly", targets: [{}] }];
    t.bridge.start();
    await flush();
    expect(t.sent.tools).toEqual([
      { scheduling: true, kinds: ["organize", "optimize", "dedup", "flow", "source_link"], flows: [{ id: "f", name: "Nightly", targets: 1 }], sources: [{ id: "1", label: "Saved", icon: "" }] },
    ]);
    t.seams.sourceServer = { linkSources: async () => [{ id: "2", label: "Live", icon: "data:x" }], sources: async () => [], findOnSource: async () => null };
    await vi.advanceTimersByTimeAsync(30_000);
    expect((t.sent.tools.at(-1) as { sources: unknown }).sources).toEqual([{ id: "2", label: "Live", icon: "data:x" }]);
    expect(t.saved()).toEqual([{ id: "2", label: "Live", icon: "data:x" }]);
    t.seams.sourceServer = { linkSources: async () => Promise.reject(new Error("down")), sources: async () => [], findOnSource: async () => null };
    await vi.advanceTimersByTimeAsync(30_000);
    expect((t.sent.tools.at(-1) as { sources: unknown }).sources).toEqual([{ id: "2", label: "Live", icon: "data:x" }]);
    expect(t.sent.tools).toHaveLength(3);
  });

  it("publishes the organizable ids 2 s after the library settles, and their title keys for the catalog", async () => {
    const a = seriesRecord({ id: "a", title: "Ālpha", path: "/lib/A", chapters: 2 });
    const b = seriesRecord({ id: "b", title: "Beta", path: "/lib/B", chapters: 2 });
    const t = setup({ entries: [a], loose: ["/lib/A", "/lib/B"] });
    t.bridge.start();
    await vi.advanceTimersByTimeAsync(1_500);
    t.library.set([a, b]);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(t.sent.meta).toBeUndefined();
    await vi.advanceTimersByTimeAsync(500);
    expect(t.sent.meta).toEqual([["a", "b"]]);
    expect([...organizableTitles.get()]).toEqual(["alpha", "beta"]);
    // the same signature again asks nothing; the tools pass resends the list
    t.library.set([{ ...a }, { ...b }]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.sent.meta).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.sent.meta).toEqual([["a", "b"], ["a", "b"]]);
  });

  it("takes tasks when the series change, not when only a reading position does", async () => {
    const a = seriesRecord({ id: "a", title: "Alpha", path: "/lib/A", chapters: 2 });
    const t = setup({ entries: [a] });
    let takes = 0;
    const take = t.bridge.jobs.intake;
    t.bridge.jobs.intake = async () => void takes++;
    t.bridge.start();
    const first = takes;
    t.library.set([{ ...a, read: 3, lastPageIndex: 4 }]);
    expect(takes).toBe(first);
    t.library.set([a, seriesRecord({ id: "b", title: "Beta", path: "/lib/B", chapters: 1 })]);
    expect(takes).toBe(first + 1);
    t.bridge.jobs.intake = take;
  });

  it("with no library roots the organizable list is empty", async () => {
    const t = setup({ roots: [], entries: [seriesRecord({ id: "a", title: "A", path: "/lib/A" })], loose: ["/lib/A"] });
    t.bridge.start();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(t.sent.meta).toEqual([[]]);
  });

  it("publishes the activity list at start and on every change", async () => {
    const t = setup();
    t.activity.set([{ kind: "organize", title: "A", detail: "1 volume organized", at: 5 }]);
    t.bridge.start();
    t.activity.set([{ kind: "dedup", title: "B", detail: "", at: 6 }, ...t.activity.get()]);
    expect(t.sent.activity).toEqual([
      [{ kind: "organize", title: "A", detail: "1 volume organized", at: 5 }],
      [
        { kind: "dedup", title: "B", detail: "", at: 6 },
        { kind: "organize", title: "A", detail: "1 volume organized", at: 5 },
      ],
    ]);
  });

  it("takes the controls every 4 s: the download queue first, then a cancel for a remote job", async () => {
    const t = setup({ entries: [seriesRecord({ id: "a", title: "A", path: "/lib/A" })] });
    const handled: string[] = [];
    t.seams.downloadControls = { handle: (c) => (handled.push(`${c.action} ${c.id}`), c.id === "dl"), subscribe: () => () => {} };
    t.bridge.start();
    t.pushTasks([{ id: "busy", kind: "dedup", series: "a", title: "", params: {}, at: 0 }, { id: "job", kind: "organize", series: "a", title: "", params: { runAt: Date.now() + 3_600_000 }, at: 0 }]);
    await vi.advanceTimersByTimeAsync(3_000);
    t.pushControls([{ id: "dl", vol: null, chapters: null, action: "cancel" }, { id: "job", vol: null, chapters: null, action: "cancel" }]);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(handled).toEqual(["cancel dl", "cancel job"]);
    expect(t.bridge.jobs.jobs().find((j) => j.id === "job")).toMatchObject({ status: "cancelled", message: "Cancelled" });
  });
});
