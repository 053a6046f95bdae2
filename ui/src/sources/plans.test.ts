import { beforeEach, describe, expect, it } from "vitest";
import {
  applyPlanOverride,
  assignChapter,
  chapterList,
  compareWithPlan,
  entriesOf,
  ignoreChapters,
  numberedDifferently,
  pickerLine,
  planOverrideOf,
  planOverrides,
  savePlan,
  setVolumeSource,
  sourceStatus,
  undoChapter,
  volumeSources,
  volumeSourcesOf,
  withPlanChanges,
  type CatalogSeries,
  type PlanVol,
} from "./plans";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const catalogPlan: PlanVol[] = [
  { n: 1, chapters: range(1, 7), count: 7 },
  { n: 2, chapters: range(8, 14), count: 7 },
];

beforeEach(() => localStorage.clear());

describe("plan changes", () => {
  it("moving ch. 7 and leaving out 14 stores the difference and applies as 1-6 / 7-13", () => {
    const heard: unknown[] = [];
    const h = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("varnel:planoverride", h);
    savePlan("s1", catalogPlan, [
      { n: 1, chapters: range(1, 6) },
      { n: 2, chapters: range(7, 13) },
    ]);
    window.removeEventListener("varnel:planoverride", h);
    const o = planOverrideOf("s1");
    expect(o).toEqual({ add: { "7": 2 }, drop: [14] });
    expect(heard).toEqual([{ id: "s1" }]);
    expect(applyPlanOverride(catalogPlan, o)).toEqual([
      { n: 1, chapters: range(1, 6), count: 6 },
      { n: 2, chapters: range(7, 13), count: 7 },
    ]);
  });

  it("an add into a volume the plan lacks creates it, sorted among the rest", () => {
    expect(applyPlanOverride(catalogPlan, { add: { "14": 9, "7.5": 1 }, drop: [1, 2, 3, 4, 5, 6, 7] })).toEqual([
      { n: 1, chapters: [7.5], count: 1 },
      { n: 2, chapters: range(8, 13), count: 6 },
      { n: 9, chapters: [14] },
    ]);
  });

  it("assign, ignore and undo keep add and drop apart, and the last undo removes the series", () => {
    assignChapter("s1", 7, 2);
    ignoreChapters("s1", [14, 7]);
    expect(planOverrideOf("s1")).toEqual({ add: {}, drop: [7, 14] });
    assignChapter("s1", 14, 3);
    expect(planOverrideOf("s1")).toEqual({ add: { "14": 3 }, drop: [7] });
    undoChapter("s1", 7);
    undoChapter("s1", 14);
    expect(planOverrides.get()).toEqual({});
  });

  it("withPlanChanges applies the override by catalog id and keeps the base plan", () => {
    const series: CatalogSeries = { id: "local", catalogId: "c9", title: "Blue Harbor", volumePlan: catalogPlan };
    expect(withPlanChanges(series)).toBe(series);
    assignChapter("c9", 7, 2);
    const s = withPlanChanges(series);
    expect(s.volumePlan?.map((v) => v.chapters.length)).toEqual([6, 8]);
    expect(s.catalogPlan).toBe(catalogPlan);
    expect(s.planEdited).toBe(1);
    // a second pass starts again from the catalog plan
    expect(withPlanChanges(s).volumePlan).toEqual(s.volumePlan);
  });

  it("an unreadable store reads as empty", () => {
    localStorage.setItem("varnel.downloads.planOverrides", "[1,2");
    expect(planOverrideOf("s1")).toBeNull();
    expect(withPlanChanges<CatalogSeries>({ id: "s1", title: "x", volumePlan: catalogPlan }).planEdited).toBeUndefined();
  });
});

describe("volume sources", () => {
  it("sets and removes volumes; an empty series is dropped", () => {
    const pick = { sourceId: "7", sourceName: "Harbor Scans", mangaId: 40, matchTitle: "Blue Harbor" };
    setVolumeSource("s1", [3, 4], pick);
    expect(Object.keys(volumeSourcesOf("s1"))).toEqual(["3", "4"]);
    setVolumeSource("s1", [3, 4], null);
    expect(volumeSources.get()).toEqual({});
  });
});

describe("comparing a source with the plan", () => {
  const chap = (n: number, name = `Chapter ${n}`) => ({ number: n, name });

  it("a source of Volume 1 to Volume 12 is whole-volume and misses plan volume 13", () => {
    const entries = entriesOf(range(1, 12).map((n) => chap(n, `Volume ${n}`)));
    expect(entries.byVolume).toBe(true);
    const plan = range(1, 13).map((n) => ({ n, chapters: [n * 10, n * 10 + 1] }));
    const cmp = compareWithPlan(entries, plan);
    expect(cmp).toMatchObject({ count: 12, min: 1, max: 12, extra: [], missing: [130, 131], missingVols: 1 });
    expect(sourceStatus({ state: "found", entries, cmp, renumbered: null }, plan)).toBe("1 volume missing");
    expect(pickerLine({ state: "found", entries, cmp, renumbered: null }, plan)).toBe("12 vols · 1 vol missing");
  });

  it.each([
    [["Volume 1", "Chapter 2"], false],
    [["Vol. 1", "Vol 2", "Vol.3", "Extra", "vol 5"], true],
    [["Vol. 1", "Vol 2", "Extra", "Extra"], false],
    [[], false],
  ])("whole-volume names %j -> %s", (names, want) => {
    expect(entriesOf(names.map((name, i) => ({ number: i + 1, name }))).byVolume).toBe(want);
  });

  it("chapter sources count extras and misses; status and picker line read them", () => {
    const plan = [{ n: 1, chapters: range(1, 5) }];
    const entries = entriesOf([1, 2, 3, 6, 7].map((n) => chap(n)));
    const cmp = compareWithPlan(entries, plan);
    expect(cmp).toMatchObject({ extra: [6, 7], missing: [4, 5] });
    const check = { state: "found" as const, entries, cmp, renumbered: null };
    expect(sourceStatus(check, plan)).toBe("2 missing · +2");
    expect(pickerLine(check, plan)).toBe("5 ch · +2 extra · 2 missing");
    expect(compareWithPlan(entries, []).extra).toEqual([]);
  });

  it.each([
    ["plan splits", [10.1, 10.2, 11.1, 11.2, 12.1], [10, 11, 12], { kind: "plan-split", count: 5, planExample: "10.1, 10.2", sourceExample: "10" }],
    ["source splits", [10, 11, 12], [10.1, 10.2, 11.1, 12.5], { kind: "source-split", count: 3, planExample: "10", sourceExample: "10.1, 10.2" }],
    ["too few hits", [10.1, 10.2], [10], null],
    ["under 30 % of the missing", [1.5, 2.5, 3.5, ...range(20, 40)], [1, 2, 3], null],
  ])("numberedDifferently: %s", (_name, planChapters, sourceNums, want) => {
    const cmp = compareWithPlan({ nums: sourceNums, byVolume: false }, [{ n: 1, chapters: planChapters }]);
    expect(numberedDifferently(cmp)).toEqual(want);
  });

  it("chapter lists join runs with a dash and round parts", () => {
    expect(chapterList([5, 1, 2, 3, 7.5, 8, 9, 1 / 3])).toBe("0.33, 1–3, 5, 7.5, 8–9");
    expect(chapterList([1, 2, 4], "-")).toBe("1-2, 4");
  });
});
