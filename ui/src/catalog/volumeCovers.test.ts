import { describe, expect, it } from "vitest";
import { createVolumeCovers, firstVolumeCover, parseVolumeCovers, volumeCoversPath, type VolumeCoverMap } from "./volumeCovers";

const ORIGIN = "http://127.0.0.1:5000";

describe("volume covers", () => {
  it.each([
    [{ id: 7, title: "Blue Tide", vols: 4 }, true, "seriesId=7&title=Blue+Tide&vols=4&thumb=256"],
    [{ id: "x", title: "A&B", volumePlan: [{ n: 1, chapters: [1] }, { n: 2, chapters: [2] }] }, false, "seriesId=x&title=A%26B&vols=2"],
    [{ id: 1 }, false, "seriesId=1&title=&vols=1"],
  ])("asks for %j (thumb %s) with %s", (series, thumb, query) => {
    expect(volumeCoversPath(series, thumb)).toBe(`/api/covers?${query}`);
  });

  it("takes only a matched answer, on the service's origin, lowest volume first", () => {
    const m = parseVolumeCovers({ matched: true, covers: { "3": "/covers/c.jpg", "1": "covers/a.jpg", "2": "https://uploads.mangadex.org/covers/u/b.jpg", bad: "/x", "4": 5 } }, `${ORIGIN}/`);
    expect([...m]).toEqual([
      [1, `${ORIGIN}/covers/a.jpg`],
      [2, "https://uploads.mangadex.org/covers/u/b.jpg.256.jpg"],
      [3, `${ORIGIN}/covers/c.jpg`],
    ]);
    expect(firstVolumeCover(m)).toBe(`${ORIGIN}/covers/a.jpg`);
    expect(parseVolumeCovers({ matched: false, covers: { "1": "/a.jpg" } }, ORIGIN).size).toBe(0);
    expect(parseVolumeCovers(null, ORIGIN).size).toBe(0);
    expect(firstVolumeCover(new Map())).toBe("");
  });

  it("runs three lookups at a time, skips ones nobody waits for, and asks each series once", async () => {
    const asked: string[] = [];
    const answers: (() => void)[] = [];
    const covers = createVolumeCovers({
      base: async () => ORIGIN,
      get: (path) => {
        asked.push(new URLSearchParams(path.split("?")[1]).get("seriesId")!);
        return new Promise((resolve) => answers.push(() => resolve(new Response(JSON.stringify({ matched: true, covers: { "1": "/v1.jpg" } })))));
      },
    });
    const got: Record<string, VolumeCoverMap> = {};
    const stops = ["a", "b", "c", "d", "e"].map((id) => covers.request({ id }, true, (m) => (got[id] = m)));
    covers.request({ id: "a" }, true, () => {});
    expect(asked).toEqual(["a", "b", "c"]);
    stops[3](); // "d" scrolled away before its turn
    answers.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(["a", "b", "c", "e"]);
    expect(firstVolumeCover(got.a)).toBe(`${ORIGIN}/v1.jpg`);
    for (const a of answers.splice(0)) a();
    await new Promise((r) => setTimeout(r, 0));
    let again: VolumeCoverMap | null = null;
    covers.request({ id: "b" }, true, (m) => (again = m));
    expect(again).toBe(got.b);
    expect(asked).toEqual(["a", "b", "c", "e"]);
    expect(got.d).toBeUndefined();
  });

  it("counts a failed lookup as no covers", async () => {
    const covers = createVolumeCovers({ base: async () => ORIGIN, get: async () => new Response("nope", { status: 500 }) });
    const m = await new Promise<VolumeCoverMap>((resolve) => covers.request({ id: 1 }, false, resolve));
    expect(m.size).toBe(0);
  });
});
