import { describe, expect, it } from "vitest";
import { fetchOverlay, mergeOverlay, OVERLAY_KEY } from "./overlay";
import type { CatalogSeries } from "./types";

const tenVolumes = (): CatalogSeries => ({
  id: 7,
  title: "Blue Harbor",
  volumePlan: Array.from({ length: 10 }, (_, i) => ({ n: i + 1, chapters: [i + 1], count: 1, sizeBytes: 100 })),
});

describe("merging approved contributions", () => {
  it("skips an added series whose title differs only by case and accents", () => {
    const list = mergeOverlay([{ id: 1, title: "Café Noir" }], {
      added: [
        { id: "c1", title: "CAFE NOIR", contributor: "ana" },
        { id: "c2", title: "Night Owl", contributor: "ana", author: "K. Ito", genres: ["Drama", "Mystery"] },
        { id: "c3", title: "night owl" },
      ],
      edits: { c2: { chapters: 40 } },
    });
    expect(list.map((s) => s.title)).toEqual(["Café Noir", "Night Owl"]);
    expect(list[1]).toMatchObject({ contributed: true, contributor: "ana", author: "K. Ito", genre: "Drama", chaps: 40, volumePlan: [] });
  });

  it.each([
    [12, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]],
    [8, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
  ])("volumes %i on ten planned volumes", (volumes, ns) => {
    const [s] = mergeOverlay([tenVolumes()], { added: [], edits: { 7: { volumes } } });
    expect(s.volumePlan?.map((v) => v.n)).toEqual(ns);
    expect(s.volumePlan?.[10]).toEqual(volumes === 12 ? { n: 11, chapters: [], count: 0, sizeBytes: 0 } : undefined);
  });

  it("replaces planned volumes keeping their size and orders the plan", () => {
    const [s] = mergeOverlay([tenVolumes()], {
      added: [],
      edits: { 7: { volumePlan: [{ n: 12, chapters: [20, "20.5"] }, { n: 2, chapters: [2, 3] }] } },
    });
    expect(s.volumePlan?.map((v) => v.n)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12]);
    expect(s.volumePlan?.[1]).toEqual({ n: 2, chapters: [2, 3], count: 2, sizeBytes: 100 });
    expect(s.volumePlan?.[10]).toEqual({ n: 12, chapters: [20, 20.5], count: 2, sizeBytes: 0 });
  });

  it("on a record without a plan applies only scalars, genres, titles and the chapter count", () => {
    const [s] = mergeOverlay([{ id: 3, title: "Old", altTitles: ["A"], author: "X" }], {
      added: [],
      edits: { 3: { author: "", status: "Completed", altTitles: ["A", "B"], genres: ["Horror"], chapters: 55, volumes: 6, volumePlan: [{ n: 1, chapters: [1] }] } },
    });
    expect(s).toEqual({ id: 3, title: "Old", altTitles: ["A", "B"], author: "X", status: "Completed", genres: ["Horror"], genre: "Horror", chaps: 55 });
  });
});

describe("fetching the overlay", () => {
  const stored = { added: [{ id: "s", title: "Stored" }], edits: {} };
  const make = (res: () => Promise<Response>) => {
    const mem = new Map<string, string>([[OVERLAY_KEY, JSON.stringify(stored)]]);
    return { mem, deps: { base: async () => "http://127.0.0.1:1", fetch: res, get: (k: string) => mem.get(k) ?? null, set: (k: string, v: string) => void mem.set(k, v) } };
  };
  it("stores a well-formed answer and falls back to the stored one otherwise", async () => {
    const good = { added: [], edits: { 1: { title: "T" } } };
    const a = make(async () => new Response(JSON.stringify(good)));
    expect(await fetchOverlay(a.deps)).toEqual(good);
    expect(JSON.parse(a.mem.get(OVERLAY_KEY)!)).toEqual(good);
    for (const bad of [async () => new Response(JSON.stringify({ added: {}, edits: {} })), async () => new Response("", { status: 503 })]) {
      const b = make(bad);
      expect(await fetchOverlay(b.deps)).toEqual(stored);
    }
  });
});
