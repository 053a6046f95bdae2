import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadResult } from "../model/suwayomi";
import { DownloadQueue, QUEUE_KEY, type QueueDeps } from "./queue";
import { splitRequest, splitVolumesLabel, storedList, thumbnailUrl, chooseCover, type DownloadItem, type PlanVol } from "./records";
import { usageTotals } from "./usage";

const ORIGIN = "https://web.test";

function result(over: Partial<DownloadResult> = {}): DownloadResult {
  return {
    series_path: "/lib/S",
    chapters_downloaded: 3,
    volumes: [{ n: "01", range: "Ch. 1–3", chapters: 3, file: "/lib/S/volumes cbz/S - Vol.01.cbz" }],
    cancelled: false,
    volume_covers: [],
    skipped_pages: [],
    bytes_downloaded: 1000,
    partial_paths: [],
    ...over,
  };
}

type Run = { resolve(r: DownloadResult): void; reject(e: Error): void; args: unknown };

function harness(over: Partial<QueueDeps> = {}) {
  const runs: Run[] = [];
  const logs: [string, Record<string, unknown>][] = [];
  const notes: [string, string, string][] = [];
  const deps: QueueDeps = {
    withPlanChanges: (s) => s,
    volumeSourcesOf: () => ({}),
    download: (args) =>
      new Promise<DownloadResult>((resolve, reject) => {
        runs.push({ resolve, reject, args });
      }),
    cancel: vi.fn(() => {
      for (const r of runs) r.resolve(result({ cancelled: true, partial_paths: ["/lib/S/Chapter 001"] }));
    }),
    volumeCovers: async () => [],
    libraryBytes: async () => 500,
    log: (t, f) => logs.push([t, f]),
    notify: (k, t, b) => notes.push([k, t, b]),
    logHistory: () => {},
    finished: () => {},
    coverOrigin: () => ORIGIN,
    ...over,
  };
  const q = new DownloadQueue(deps);
  q.start();
  const add = (title = "S") => q.enqueue({ mangaId: 7, libraryRoot: "/lib", seriesTitle: title });
  const status = () => q.items.map((e) => e.status);
  return { q, runs, logs, notes, add, status, deps };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 27, 12, 0, 0));
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("the runner", () => {
  it("runs one entry at a time and moves to the next when a run ends", async () => {
    const h = harness();
    h.add("A");
    h.add("B");
    expect(h.status()).toEqual(["active", "queued"]);
    expect(h.runs).toHaveLength(1);
    h.runs[0].resolve(result());
    await flush();
    expect(h.status()).toEqual(["done", "active"]);
    expect(h.q.items[0]).toMatchObject({ bytes: 500, coversMissing: 1, finishedAt: Date.now() });
    expect(h.notes[0]).toEqual(["downloadDone", "A", "1 volume ready · 1 without a cover"]);
    expect(h.logs.map((l) => l[0])).toEqual(["queued", "started", "queued", "finished", "started"]);
  });

  it("spaces runs 300 s apart, but never delays the first", async () => {
    localStorage.setItem("varnel.downloads.spacingSec", "300");
    const h = harness();
    h.add("A");
    expect(h.runs).toHaveLength(1);
    h.add("B");
    h.runs[0].resolve(result());
    await flush();
    const end = Date.now();
    expect(h.status()).toEqual(["done", "queued"]);
    expect(h.q.nextStartAt).toBe(end + 300_000);
    await vi.advanceTimersByTimeAsync(299_000);
    expect(h.runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_100);
    expect(h.status()).toEqual(["done", "active"]);
    expect(h.q.nextStartAt).toBe(0);
  });

  it("retries after 4 s and 8 s, then ends in error with 3 attempts", async () => {
    localStorage.setItem("varnel.downloads.autoRetry", "1");
    const h = harness();
    h.add("A");
    h.runs[0].reject(new Error("Source timed out"));
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "queued", attempts: 1, retryAt: Date.now() + 4000 });
    await vi.advanceTimersByTimeAsync(3_900);
    expect(h.runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.runs).toHaveLength(2);
    h.runs[1].reject(new Error("Source timed out"));
    await flush();
    expect(h.q.items[0]).toMatchObject({ attempts: 2, retryAt: Date.now() + 8000 });
    await vi.advanceTimersByTimeAsync(8_100);
    h.runs[2].reject(new Error("Source timed out"));
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "error", attempts: 3, error: "Source timed out" });
    expect(h.logs.filter((l) => l[0] === "failed").map((l) => l[1].error)).toEqual([
      "Source timed out — retrying (1/2)",
      "Source timed out — retrying (2/2)",
      "Source timed out",
    ]);
    expect(h.notes).toEqual([["downloadFailed", "A", "Source timed out"]]);
  });

  it("passes over an entry waiting to retry", async () => {
    localStorage.setItem("varnel.downloads.autoRetry", "1");
    const h = harness();
    h.add("A");
    h.add("B");
    h.runs[0].reject(new Error("x"));
    await flush();
    expect(h.status()).toEqual(["queued", "active"]);
  });

  it("without automatic retry one failure ends it", async () => {
    const h = harness();
    h.add("A");
    h.runs[0].reject(new Error("boom"));
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "error", attempts: 1 });
  });

  it("pausing the running entry ends it paused with its progress; resume queues it", async () => {
    const h = harness();
    h.add("A");
    const id = h.q.items[0].id;
    h.q.pause(id);
    await flush();
    expect(h.status()).toEqual(["paused"]);
    expect(h.q.progress.get(id)?.label).toBe("Starting…");
    h.q.resume(id);
    expect(h.status()).toEqual(["active"]);
  });

  it("a cancelled run keeps its partial paths and counts its bytes", async () => {
    const h = harness();
    h.add("A");
    h.q.cancelActive();
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "cancelled", result: { series_path: "/lib/S", partial_paths: ["/lib/S/Chapter 001"] } });
    expect(usageTotals(Date.now()).today).toBe(1000);
    h.q.retry(h.q.items[0].id);
    expect(h.q.items[0]).toMatchObject({ status: "active", attempts: 0 });
  });

  it("a run cancelled after a pause, or after a retry, keeps the partial paths of the runs before", async () => {
    const h = harness();
    h.add("A");
    const id = h.q.items[0].id;
    h.q.pause(id);
    await flush();
    h.q.resume(id);
    // the resumed run goes on in the folder the first one made
    h.runs[1].resolve(result({ cancelled: true, partial_paths: [] }));
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "cancelled", result: { partial_paths: ["/lib/S/Chapter 001"] } });
    h.q.retry(id);
    h.runs[2].resolve(result({ cancelled: true, partial_paths: ["/lib/S/Chapter 002", "/lib/S/Chapter 001"] }));
    await flush();
    expect(h.q.items[0].result?.partial_paths).toEqual(["/lib/S/Chapter 001", "/lib/S/Chapter 002"]);
    // a series folder the first run made holds the rest
    h.q.retry(id);
    h.runs[3].resolve(result({ cancelled: true, partial_paths: ["/lib/S"] }));
    await flush();
    expect(h.q.items[0].result?.partial_paths).toEqual(["/lib/S"]);
  });

  it("a run with incomplete volumes is done, and its retry runs only those volumes", async () => {
    const h = harness();
    h.q.enqueue({ mangaId: 7, libraryRoot: "/lib", seriesTitle: "S", plan: [1, 2, 3].map((n) => ({ n, chapters: [n] })) });
    const incomplete_volumes = [
      { n: "02", file: "/lib/S/volumes cbz/S - Vol.02.cbz", missing_pages: ["Ch. 2 · page 4"] },
      { n: "03", file: "", missing_pages: ["Ch. 3 · page 1", "Ch. 3 · page 2"] },
    ];
    h.runs[0].resolve(result({ incomplete_volumes, skipped_pages: ["Ch. 2 · page 4", "Ch. 3 · page 1", "Ch. 3 · page 2"] }));
    await flush();
    expect(h.q.items[0]).toMatchObject({ status: "done", result: { incomplete_volumes } });
    h.q.retry(h.q.items[0].id);
    expect(h.q.items[0]).toMatchObject({ status: "active", vols: 2 });
    expect((h.runs[1].args as { plan: unknown }).plan).toEqual([
      { n: 2, chapters: [2] },
      { n: 3, chapters: [3] },
    ]);
    // A complete run offers no retry.
    h.runs[1].resolve(result());
    await flush();
    h.q.retry(h.q.items[0].id);
    expect(h.q.items[0].status).toBe("done");
  });

  it("refuses to remove the running entry", () => {
    const h = harness();
    h.add("A");
    h.q.remove(h.q.items[0].id);
    expect(h.q.items).toHaveLength(1);
  });

  it.each([
    ["chapter pull", { raw: true }],
    ["pdf", { format: "pdf" }],
  ])("a %s never reports covers missing", async (_, over) => {
    const h = harness();
    h.q.enqueue({ mangaId: 7, libraryRoot: "/lib", seriesTitle: "A", ...over });
    h.runs[0].resolve(result());
    await flush();
    expect(h.q.items[0].coversMissing).toBe(0);
  });
});

describe("storage", () => {
  it("an entry stored active comes back queued; 150 finished keep the last 100", () => {
    const items = Array.from({ length: 151 }, (_, i) => ({ id: `dl_${i}`, status: i === 75 ? "active" : "done", progress: null }) as DownloadItem);
    localStorage.setItem(QUEUE_KEY, JSON.stringify(storedList(items)));
    const stored = JSON.parse(localStorage.getItem(QUEUE_KEY) ?? "[]") as DownloadItem[];
    expect(stored).toHaveLength(101);
    expect(stored[0].id).toBe("dl_50");
    expect(stored.map((e) => e.id)).toContain("dl_75");
    const h = harness({ download: () => new Promise(() => {}) });
    expect(h.q.items.find((e) => e.id === "dl_75")?.status).toBe("active");
    expect(h.q.items).toHaveLength(101);
  });

  it("an unreadable stored queue starts empty", () => {
    localStorage.setItem(QUEUE_KEY, "{not json");
    expect(harness().q.items).toEqual([]);
  });
});

describe("the split by volume source", () => {
  const plan: PlanVol[] = [1, 2, 3, 4, 5, 6, 7].map((n) => ({ n, chapters: [n * 10] }));
  const series = { id: "c1", title: "Blue Sky", volumePlan: plan };
  const choice = { sourceId: "9", sourceName: "Other", mangaId: 99, matchTitle: "Blue Sky (Other)" };
  it.each([
    [[3, 7], "Blue Sky · Vol. 03, 07 from Other"],
    [[3, 4, 5], "Blue Sky · Vol. 03–05 from Other"],
  ])("volumes %j from another manga make a second entry titled %s", (nums, title) => {
    const sources = Object.fromEntries(nums.map((n) => [String(n), choice]));
    const parts = splitRequest({ series, mangaId: 7, libraryRoot: "/lib" }, { withPlanChanges: (s) => s, volumeSourcesOf: () => sources });
    expect(parts).toHaveLength(2);
    expect(parts[0].plan?.map((v) => v.n)).toEqual(plan.map((v) => v.n).filter((n) => !nums.includes(n)));
    expect(parts[1]).toMatchObject({ title, mangaId: 99, matchTitle: "Blue Sky (Other)" });
    expect(parts[1].plan?.map((v) => v.n)).toEqual(nums);
  });

  it("a source on the request's own manga does not split; a raw request never does", () => {
    const deps = { withPlanChanges: (s: typeof series) => s, volumeSourcesOf: () => ({ "3": { ...choice, mangaId: 7 } }) };
    expect(splitRequest({ series, mangaId: 7, libraryRoot: "/lib" }, deps)).toHaveLength(1);
    const other = { ...deps, volumeSourcesOf: () => ({ "3": choice }) };
    expect(splitRequest({ series, mangaId: 7, libraryRoot: "/lib", raw: true }, other)).toHaveLength(1);
  });

  it("merges a finished series' tail into its last volume", () => {
    const [p] = splitRequest(
      { series: { ...series, planTail: [71, 72] }, mangaId: 7, libraryRoot: "/lib", plan: [{ n: 7, chapters: [] }] },
      { withPlanChanges: (s) => s, volumeSourcesOf: () => ({}) },
    );
    expect(p.plan).toEqual([{ n: 7, chapters: [70, 71, 72], count: 3 }]);
  });

  it.each([
    [[1, 2], "Vol. 01, 02"],
    [[5, 3, 4], "Vol. 03–05"],
    [[1, 3, 4], "Vol. 01, 03, 04"],
  ])("labels %j as %s", (nums, label) => expect(splitVolumesLabel(nums)).toBe(label));
});

describe("covers", () => {
  it.each([
    ["https://uploads.mangadex.org/covers/m/a.jpg.512.jpg", "https://uploads.mangadex.org/covers/m/a.jpg.256.jpg"],
    ["https://uploads.mangadex.org/covers/m/a.jpg?x=1", "https://uploads.mangadex.org/covers/m/a.jpg.256.jpg?x=1"],
    ["https://example.test/img/a.jpg", "https://example.test/img/a.jpg"],
  ])("thumbnail of %s", (url, want) => expect(thumbnailUrl(url)).toBe(want));

  it("takes the lowest planned volume's cover and loads MangaDex through the proxy", () => {
    const pairs: [number, string][] = [
      [2, "https://uploads.mangadex.org/covers/m/two.jpg"],
      [3, "https://uploads.mangadex.org/covers/m/three.jpg"],
    ];
    const c = chooseCover(pairs, [{ n: 3, chapters: [] }], ORIGIN);
    expect(c).toBe(`${ORIGIN}/api/covers/image?url=${encodeURIComponent("https://uploads.mangadex.org/covers/m/three.jpg.256.jpg")}`);
    expect(chooseCover(pairs, [{ n: 9, chapters: [] }], ORIGIN)).toContain("two.jpg");
  });
});
