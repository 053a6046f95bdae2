import { describe, expect, it } from "vitest";
import { evenPlan, newChapterPlan } from "./logic";
import type { PlanVol } from "./records";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const fours = (k: number): PlanVol[] => range(1, k).map((n) => ({ n, chapters: range(n * 4 - 3, n * 4) }));
const group = (n: number, chapters: number[]) => ({ n, chapters, count: chapters.length });

describe("newChapterPlan", () => {
  // [case, plan, offered, owned volumes, owned chapters, owned, complete-only, complete volumes, loose groups]
  it.each([
    ["chapters 1–8 as folders: only 9–10 are new", fours(3), range(1, 10), [], range(1, 8), true, false, [], [group(3, [9, 10])]],
    ["a volume partly owned sends only its missing chapters", fours(4), range(1, 14), [1, 2], range(1, 10), true, false, [], [group(3, [11, 12]), group(4, [13, 14])]],
    ["complete-only waits for a volume none of whose chapters is owned", fours(4), range(1, 14), [1, 2], range(1, 10), true, true, [], []],
    ["a volume held without chapter numbers still marks the newest", fours(3), range(1, 12), [1, 2], [], true, false, [3], []],
    ["an old gap is left alone", fours(3), range(1, 12), [], [1, 2, 4, 5, 6, 7, 8], true, false, [3], []],
    ["chapters past the plan go one volume above it", fours(2), range(1, 10), [], range(1, 8), true, false, [], [group(3, [9, 10])]],
    ["a series not owned takes every complete volume", fours(3), range(1, 10), [], [], false, false, [1, 2], [group(3, [9, 10])]],
    ["an empty plan takes the new chapters as volume 1", [], range(1, 3), [], [1], true, false, [], [group(1, [2, 3])]],
  ] as const)("%s", (_name, plan, offered, vols, chapters, owned, only, complete, loose) => {
    const r = newChapterPlan(plan as PlanVol[], offered, vols, chapters, owned, only);
    expect(r.complete.map((v) => v.n)).toEqual(complete);
    expect(r.loose).toEqual(loose);
    const fetched = [...r.complete, ...r.loose].flatMap((v) => v.chapters);
    for (const c of chapters) expect(fetched).not.toContain(c);
  });
});

describe("evenPlan", () => {
  it("packs the source's chapters in order, a short last volume, numbers deduplicated", () => {
    expect(evenPlan([3, 1, 2, 2, 5, 4, 6, 7, "x"], 3)).toEqual([
      { n: 1, chapters: [1, 2, 3] },
      { n: 2, chapters: [4, 5, 6] },
      { n: 3, chapters: [7] },
    ]);
    expect(evenPlan([], 8)).toEqual([]);
  });
});
