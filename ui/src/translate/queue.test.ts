import { describe, expect, test } from "vitest";
import { createTranslateQueue, FINISHED_MAX, PAUSE_LLM, PAUSE_OFFLINE, type QueueDeps, type QueueJob } from "./queue";

const pages = (n: number, c = 0): [number, number][] => Array.from({ length: n }, (_, i) => [c, i]);
const args = { source: "en", target: "es", offline: true, glossary: [] };
const flush = async (n = 4) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};

// A queue over a fake transport whose answers the test gives one by one.
function setup(opts: { stored?: { jobs: unknown[]; finished: Record<string, unknown> } } = {}) {
  const asked: { req: Record<string, unknown>; ok(): void; fail(m: string): void }[] = [];
  const saved: { jobs: QueueJob[]; finished: Record<string, number> }[] = [];
  const awake: boolean[] = [];
  const activity: string[] = [];
  const notes: string[] = [];
  const deps: QueueDeps = {
    translate: (req) =>
      new Promise((resolve, reject) => asked.push({ req, ok: () => resolve([]), fail: (m) => reject(new Error(m)) })),
    load: () => opts.stored ?? { jobs: [], finished: {} },
    save: (jobs, finished) => saved.push(JSON.parse(JSON.stringify({ jobs, finished }))),
    keepAwake: (on) => awake.push(on),
    activity: (kind, fields, detail) => activity.push(`${kind}: ${fields.title} · ${detail}`),
    notify: (kind, title, body) => notes.push(`${kind}: ${title}: ${body}`),
    targetName: (c) => (c === "es" ? "Spanish" : c),
    sleep: () => Promise.resolve(),
    now: () => 1000,
  };
  const q = createTranslateQueue(deps);
  // answers every page as it is asked until nothing more is asked
  const drain = async (answer: (i: number) => string | null = () => null) => {
    for (let i = 0; i < 500; i++) {
      await flush();
      const open = asked.filter((a) => !(a as { done?: boolean }).done);
      if (open.length === 0) return;
      for (const a of open) {
        (a as { done?: boolean }).done = true;
        const msg = answer(asked.indexOf(a));
        if (msg === null) a.ok();
        else a.fail(msg);
      }
    }
  };
  return { q, asked, saved, awake, activity, notes, drain };
}

const job = (n = 3, over: Record<string, unknown> = {}) => ({ series: "/s", title: "S", label: "Vol. 1", cover: "", pages: pages(n), args, rtl: false, ...over });

describe("enqueue", () => {
  test("from, first and follow move the focus and the place", () => {
    const { q } = setup();
    const a = q.enqueue(job(10, { from: 5 }))!;
    const b = q.enqueue(job(4, { series: "/t" }))!;
    expect(q.snapshot().jobs.map((j) => [j.id, j.done, j.total])).toEqual([[a, 0, 5], [b, 0, 4]]);
    q.enqueue(job(10, { from: 7 })); // without follow the focus only moves back
    expect(q.snapshot().jobs[0].total).toBe(5);
    q.enqueue(job(10, { from: 7, follow: true }));
    expect(q.snapshot().jobs[0].total).toBe(3);
    q.enqueue(job(4, { series: "/t", first: true }));
    expect(q.snapshot().jobs.map((j) => j.id)).toEqual([b, a]);
    q.remove(b);
    expect(q.snapshot().jobs.map((j) => j.id)).toEqual([a]);
    expect(q.enqueue(job(0))).toBeNull();
    expect(q.enqueue(job(3, { series: "" }))).toBeNull();
  });

  test("a volume finished from 0 is not queued again at 40; one finished from 60 is", async () => {
    const { q, drain } = setup();
    q.enable(true);
    const id = q.enqueue(job(100))!;
    await drain();
    expect(q.snapshot().finished).toEqual({ [id]: 0 });
    expect(q.enqueue(job(100, { from: 40 }))).toBe(id);
    expect(q.snapshot().jobs).toEqual([]);

    const other = setup({ stored: { jobs: [], finished: { [id]: 60 } } });
    other.q.enqueue(job(100, { from: 40 }));
    expect(other.q.snapshot().jobs.map((j) => [j.id, j.total])).toEqual([[id, 60]]);
  });
});

describe("worker", () => {
  test("one page at a time from the focus, then the volume is announced", async () => {
    const { q, asked, activity, notes, awake, drain } = setup();
    q.enable(true);
    q.enqueue(job(3, { from: 1, rtl: true }));
    await flush();
    expect(asked).toHaveLength(1);
    expect(asked[0].req).toEqual({ path: "/s", chapterIndex: 0, pageIndex: 1, rtl: true, ...args });
    expect(q.snapshot().jobs[0].running).toBe(true);
    await drain();
    expect(asked.map((a) => a.req.pageIndex)).toEqual([1, 2]);
    expect(activity).toEqual(["translated: S · Vol. 1 · 2 pages · Spanish"]);
    expect(notes).toEqual(["done: S: Vol. 1 translated into Spanish · 2 pages"]);
    expect(awake[0]).toBe(false);
    expect(awake.includes(true)).toBe(true);
    expect(awake.at(-1)).toBe(false);
  });

  test.each([
    ["llmOffline: connection refused", PAUSE_LLM],
    ["offlineNotInstalled", PAUSE_OFFLINE],
    ["!notInstalled", "Apple's language pack isn't installed"],
  ])("%s pauses the queue until Resume", async (msg, reason) => {
    const { q, asked, activity, notes, awake, drain } = setup();
    q.enable(true);
    q.enqueue(job(2));
    await drain((i) => (i === 0 ? msg : null));
    expect(q.snapshot().paused).toBe(reason);
    expect(q.snapshot().jobs[0].done).toBe(0);
    expect(activity).toEqual([`translateFailed: S · Vol. 1 · ${reason} — paused`]);
    expect(notes).toEqual([`failed: S: Translation paused: ${reason}`]);
    expect(awake.at(-1)).toBe(false);
    q.resume();
    await drain();
    expect(asked.map((a) => a.req.pageIndex)).toEqual([0, 0, 1]);
    expect(Object.keys(q.snapshot().finished)).toHaveLength(1);
  });

  test("other failures skip the page, and a volume with failed pages is not announced as translated", async () => {
    const { q, asked, activity, notes, drain } = setup();
    q.enable(true);
    q.enqueue(job(3));
    await drain((i) => (i === 1 ? "decode: bad image" : null));
    expect(asked).toHaveLength(3);
    expect(q.snapshot().jobs).toEqual([]);
    expect(q.snapshot().finished).toEqual({});
    expect(activity).toEqual(["translateFailed: S · Vol. 1 · 1 of 3 pages not translated"]);
    expect(notes).toEqual(["failed: S: Vol. 1: 1 of 3 pages not translated into Spanish"]);
  });

  test("a removed job's running page completes and nothing more is asked", async () => {
    const { q, asked, drain } = setup();
    q.enable(true);
    const id = q.enqueue(job(3))!;
    await flush();
    q.remove(id);
    await drain();
    expect(asked).toHaveLength(1);
    expect(q.snapshot()).toEqual({ paused: "", finished: {}, jobs: [] });
  });

  test("the finished map keeps the newest 300 ids", async () => {
    const finished = Object.fromEntries(Array.from({ length: FINISHED_MAX }, (_, i) => [`old${i}`, 0]));
    const { q, drain } = setup({ stored: { jobs: [], finished } });
    q.enable(true);
    const id = q.enqueue(job(1))!;
    await drain();
    const ids = Object.keys(q.snapshot().finished);
    expect(ids).toHaveLength(FINISHED_MAX);
    expect(ids[0]).toBe("old1");
    expect(ids.at(-1)).toBe(id);
  });
});

describe("storage", () => {
  test("a restart goes on from the stored jobs; a page that was running is asked again", async () => {
    const first = setup();
    first.q.enable(true);
    first.q.enqueue(job(3));
    await first.drain((i) => (i === 1 ? "llmOffline" : null));
    const stored = first.saved.at(-1)!;
    expect(stored.jobs[0].done).toEqual([0]);

    const bad = [{ id: "x", series: "/x", pages: [], args }, { nope: 1 }];
    const again = setup({ stored: { jobs: [...stored.jobs, ...bad], finished: stored.finished } });
    expect(again.q.snapshot().paused).toBe("");
    expect(again.q.snapshot().jobs).toHaveLength(1);
    again.q.enable(true);
    await again.drain();
    expect(again.asked.map((a) => a.req.pageIndex)).toEqual([1, 2]);
  });

  test("every change is saved, with the running mark", async () => {
    const { q, saved } = setup();
    q.enable(true);
    q.enqueue(job(2));
    await flush();
    expect(saved.at(-1)!.jobs[0]).toMatchObject({ running: true, done: [], focus: 0, queuedAt: 1000 });
  });
});

describe("series page", () => {
  test("badges follow the queue and the finished map", async () => {
    const { volumeBadge, volumePages } = await import("./badges");
    const jobs = [
      { id: "a", series: "/s", title: "S", label: "Vol. 1", cover: "", target: "es", running: true, done: 1, total: 3 },
      { id: "b", series: "/s", title: "S", label: "Vol. 2", cover: "", target: "es", running: false, done: 0, total: 3 },
    ];
    const q = { paused: "", finished: { c: 0, d: 5 }, jobs };
    expect(volumeBadge(q, "a")?.text).toBe("Translating · 33%");
    expect(volumeBadge({ ...q, paused: "x" }, "a")?.text).toBe("Translation paused");
    expect(volumeBadge(q, "b")?.text).toBe("Waiting to translate");
    expect(volumeBadge(q, "c")?.text).toBe("Translated");
    expect(volumeBadge(q, "d")).toBeNull();
    expect(volumePages([3, 2], (c) => c)).toEqual([[2, 0], [2, 1], [3, 0], [3, 1], [3, 2]]);
    expect(volumePages([1, 2], (c) => (c === 1 ? 2 : undefined))).toBeNull();
  });
});

describe("closing", () => {
  test("a call cut off by the window closing neither skips the page nor saves", async () => {
    const { q, asked, saved } = setup();
    q.enable(true);
    q.enqueue(job(2));
    await flush();
    const before = saved.length;
    q.freeze();
    asked[0].fail("Failed to fetch");
    await flush();
    expect(saved.length).toBe(before);
    expect(saved.at(-1)!.jobs[0]).toMatchObject({ done: [], failed: [] });
    expect(asked).toHaveLength(1);
  });
});
