import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadResult } from "../model/suwayomi";
import { createPhoneDownloads, chaptersText, MAX_ATTEMPTS, REJECTION_MS, requestKey, type PhoneStatus } from "./phoneRequests";
import { DownloadQueue } from "./queue";

const plan = [1, 2, 3].map((n) => ({ n, chapters: [n * 2 - 1, n * 2] }));
const catalog = [{ id: "c1", title: "Rising Tide", volumePlan: plan }];

function harness() {
  const runs: ((r: DownloadResult) => void)[] = [];
  const q = new DownloadQueue({
    withPlanChanges: (s) => s,
    volumeSourcesOf: () => ({}),
    download: () => new Promise<DownloadResult>((res) => runs.push(res)),
    cancel: () => runs.forEach((r) => r({ cancelled: true, series_path: "", partial_paths: [], bytes_downloaded: 0 } as unknown as DownloadResult)),
    volumeCovers: async () => [],
    libraryBytes: async () => 0,
    log: () => {},
    notify: () => {},
    logHistory: () => {},
    finished: () => {},
    coverOrigin: () => "",
  });
  const state = { inbox: [] as unknown[], connected: true, hit: { id: 9, title: "Rising Tide" } as { id: number; title: string } | null, toasts: [] as string[], sent: [] as PhoneStatus[][], pings: 0, gate: null as Promise<void> | null };
  const p = createPhoneDownloads({
    take: async () => state.inbox.splice(0),
    publish: async (items) => state.sent.push(items),
    ping: async () => {
      state.pings++;
      await state.gate;
      return { connected: state.connected };
    },
    find: async () => state.hit,
    catalog: () => catalog,
    queue: () => q,
    push: (m) => (state.toasts.push(m), 0),
    now: () => Date.now(),
  });
  q.subscribe(() => p.publish());
  return { q, p, state, last: () => state.sent[state.sent.length - 1] ?? [] };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_800_000_000_000 });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("texts and keys", () => {
  it.each([
    [[12, 13, 14, 20], "Ch. 12–14, 20"],
    [[3, 1, 2, 2], "Ch. 1–3"],
    [[5], "Ch. 5"],
  ])("%j → %s", (ns, text) => expect(chaptersText(ns)).toBe(text));
  it("keys name the volume or all, and the chapters", () => {
    expect(requestKey({ id: "c1", vol: null, chapters: [14, 12] })).toBe("c1::all::12,14");
    expect(requestKey({ id: "c1", vol: 2, chapters: null })).toBe("c1::2::");
  });
});

describe("request intake", () => {
  it("chapters become one raw entry with a volume-0 plan; the same request twice makes one entry", async () => {
    const h = harness();
    h.state.inbox.push({ id: "c1", title: "x", vol: null, chapters: [14, 12, 13, 20], at: 1 });
    await h.p.intake();
    h.state.inbox.push({ id: "c1", title: "x", vol: null, chapters: [12, 13, 14, 20], at: 2 });
    await h.p.intake();
    expect(h.q.items.map((e) => [e.title, e.raw, e.plan])).toEqual([["Rising Tide · Ch. 12–14, 20", true, [{ n: 0, chapters: [12, 13, 14, 20], count: 4 }]]]);
    expect(h.state.toasts).toEqual(["Downloading “Rising Tide · Ch. 12–14, 20” (requested from your phone)"]);
    expect(h.last()[0]).toMatchObject({ id: "c1", vol: null, chapters: [12, 13, 14, 20] });
  });

  it("rejects an unknown series and a volume the plan lacks, for 30 minutes", async () => {
    const h = harness();
    h.state.inbox.push({ id: "nope", title: "Gone", vol: null, chapters: null }, { id: "c1", title: "x", vol: 7, chapters: null });
    await h.p.intake();
    const rejected = () => h.last().filter((s) => s.status === "rejected").map((s) => [s.title, s.reason]);
    expect(rejected()).toEqual([
      ["Rising Tide · Vol.07", "This volume isn't in the catalog's plan on your PC yet"],
      ["Gone", "Not in the catalog on your PC"],
    ]);
    vi.setSystemTime(Date.now() + REJECTION_MS + 1);
    h.p.publish();
    await vi.advanceTimersByTimeAsync(0);
    expect(rejected()).toEqual([]);
  });

  it("an unreachable server keeps requests without attempts; they queue once it runs", async () => {
    const h = harness();
    h.state.connected = false;
    h.state.inbox.push({ id: "c1", title: "x", vol: 1, chapters: null }, { id: "c1", title: "x", vol: 2, chapters: null });
    for (let i = 0; i < MAX_ATTEMPTS + 2; i++) await h.p.intake();
    expect(h.state.pings).toBe(MAX_ATTEMPTS + 2); // one ping a pass: the rest wait
    expect(h.q.items).toEqual([]);
    h.state.connected = true;
    await h.p.intake();
    expect(h.q.items.map((e) => e.title)).toEqual(["Rising Tide · Vol.01", "Rising Tide · Vol.02"]);
  });

  it("a series no source carries is rejected on the sixth attempt", async () => {
    const h = harness();
    h.state.hit = null;
    h.state.inbox.push({ id: "c1", title: "x", vol: null, chapters: null });
    for (let i = 1; i < MAX_ATTEMPTS; i++) await h.p.intake();
    expect(h.p.rejections()).toEqual([]);
    await h.p.intake();
    expect(h.p.rejections().map((r) => r.reason)).toEqual(["Couldn't find it on your source"]);
    expect(h.state.toasts).toEqual(["Couldn't find “Rising Tide” on your source — download skipped."]);
  });

  it("passes never overlap: one asked for meanwhile runs after, taking nothing twice", async () => {
    const h = harness();
    let release = () => {};
    h.state.gate = new Promise<void>((r) => (release = r));
    h.state.inbox.push({ id: "c1", title: "x", vol: 1, chapters: null });
    const a = h.p.intake();
    h.state.inbox.push({ id: "c1", title: "x", vol: 1, chapters: null });
    const b = h.p.intake();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.state.pings).toBe(1);
    release();
    await Promise.all([a, b]);
    expect(h.q.items).toHaveLength(1);
  });
});

describe("controls", () => {
  it("cancel cancels the running download and removes a queued one; a control naming none answers false", async () => {
    const h = harness();
    h.state.inbox.push({ id: "c1", title: "x", vol: 1, chapters: null }, { id: "c1", title: "x", vol: 2, chapters: null });
    await h.p.intake();
    h.q.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.q.items.map((e) => e.status)).toEqual(["active", "queued"]);
    expect(h.p.handle({ id: "c1", vol: 2, chapters: null, action: "cancel" })).toBe(true);
    expect(h.q.items.map((e) => e.plan?.[0].n)).toEqual([1]);
    expect(h.p.handle({ id: "c1", vol: 1, chapters: null, action: "cancel" })).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.q.items.map((e) => e.status)).toEqual(["cancelled"]);
    expect(h.last().map((s) => s.status)).toEqual(["cancelled"]);
    expect(h.p.handle({ id: "job-7", vol: null, chapters: null, action: "cancel" })).toBe(false);
    expect(h.p.handle({ id: "*", vol: null, chapters: null, action: "clear" })).toBe(true);
    expect(h.q.items).toEqual([]);
  });

  it("pause and resume a queued entry; clear removes a matching rejection", async () => {
    const h = harness();
    const vols = [1, 3, 9].map((vol) => ({ id: "c1", title: "x", vol, chapters: null }));
    h.state.inbox.push(...vols);
    await h.p.intake();
    const statuses = () => h.q.items.map((e) => e.status);
    h.p.handle({ id: "c1", vol: 3, chapters: null, action: "pause" });
    expect(statuses()).toEqual(["active", "paused"]);
    h.p.handle({ id: "c1", vol: 3, chapters: null, action: "resume" });
    expect(statuses()).toEqual(["active", "queued"]);
    h.p.handle({ id: "c1", vol: 9, chapters: null, action: "clear" });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.last().map((s) => s.status)).toEqual(["active", "queued"]);
  });
});
