import { describe, expect, it } from "vitest";
import {
  afterDelete,
  confirmBody,
  coresLabel,
  coresShown,
  deletedToast,
  deletePlan,
  groupPicks,
  optionsLabel,
  pageKey,
  previewLayout,
  tileCaptions,
  reportPicks,
  resizeKey,
  RIGHT_BOUNDS,
  LEFT_BOUNDS,
  statusLine,
  summaryLine,
  toggle,
  type DuplicateGroup,
  type DuplicatePage,
  type DuplicateReport,
} from "./logic";
import { dedupThreshold } from "../jobs/tools";

const page = (chapter: string, entry: string, deletable = true, in_archive = false): DuplicatePage => ({
  chapter_index: 0,
  chapter_label: chapter,
  chapter_path: `/lib/S/${chapter}`,
  entry: in_archive ? entry : `/lib/S/${chapter}/${entry}`,
  name: entry,
  thumb: "",
  in_archive,
  deletable,
});
const group = (id: number, pages: DuplicatePage[]): DuplicateGroup => ({ id, kind: "exact", chapters: pages.length, pages });
const report = (groups: DuplicateGroup[]): DuplicateReport => ({ groups, scanned_pages: 40, chapters: 4, cancelled: false });

describe("labels", () => {
  it.each([
    [{ exact: true, similar: false, sensitivity: 5 }, "Exact"],
    [{ exact: false, similar: true, sensitivity: 2 }, "Similar · strict"],
    [{ exact: true, similar: true, sensitivity: 6 }, "Exact + Similar · balanced"],
    [{ exact: true, similar: true, sensitivity: 7 }, "Exact + Similar · loose"],
    [{ exact: false, similar: false, sensitivity: 5 }, "Pick a scan type"],
  ])("options %j read %s", (o, label) => expect(optionsLabel(o)).toBe(label));

  it.each([
    [2, 0, 1, "1/2 cores · rec."],
    [8, 0, 4, "4/8 cores · rec."],
    [8, 7, 7, "7/8 cores"],
    [8, 12, 7, "7/8 cores"],
  ])("%i CPUs with %i stored show %i cores", (cpus, stored, shown, label) => {
    expect(coresShown(stored, cpus)).toBe(shown);
    expect(coresLabel(shown, cpus)).toBe(label);
  });

  it("counts groups and copies, and the screen-reader line", () => {
    const r = report([group(0, [page("Ch 1", "a.jpg"), page("Ch 2", "a.jpg")])]);
    expect(summaryLine(r)).toBe("1 group · 2 copies");
    expect(statusLine("S", false, 0, r)).toBe("1 group of duplicates found, 2 copies.");
    expect(statusLine("S", true, 61, null)).toBe("Scanning S, 50%");
  });

  it.each([
    [undefined, 5],
    [0, 5],
    [Number.NaN, 5],
    [3, 3],
    [99, 64],
    [-4, 0],
  ])("threshold %s is sent as %i", (t, sent) => expect(dedupThreshold(t)).toBe(sent));
});

describe("selection", () => {
  const rarFirst = group(0, [page("Ch 1.cbr", "01.jpg", false, true), page("Ch 2", "01.jpg"), page("Ch 3", "01.jpg")]);
  const twoLockedFirst = group(1, [page("Ch 1.cbr", "02.jpg", false, true), page("Ch 4", "02.jpg")]);

  it("select copies leaves the first page whatever its kind; all takes only deletable pages", () => {
    expect(groupPicks(rarFirst, false)).toEqual([pageKey(rarFirst.pages[1]), pageKey(rarFirst.pages[2])]);
    expect(groupPicks(twoLockedFirst, false)).toEqual([pageKey(twoLockedFirst.pages[1])]);
    expect(groupPicks(twoLockedFirst, true)).toEqual([pageKey(twoLockedFirst.pages[1])]);
    expect(reportPicks(report([rarFirst, twoLockedFirst]), false).size).toBe(3);
  });

  it("a read-only page never enters the selection", () => {
    expect(toggle(new Set(), rarFirst.pages[0]).size).toBe(0);
    const on = toggle(new Set(), rarFirst.pages[1]);
    expect(on.has(pageKey(rarFirst.pages[1]))).toBe(true);
    expect(toggle(on, rarFirst.pages[1]).size).toBe(0);
  });
});

describe("deleting", () => {
  const a = group(0, [page("Ch 1", "a.jpg"), page("Ch 2", "a.jpg")]);
  const b = group(1, [page("Ch 1", "b.jpg"), page("Ch 2", "b.jpg"), page("Ch 3", "b.jpg")]);

  it("one fully picked group and one page of a group of three", () => {
    const r = report([a, b]);
    const sel = new Set([...a.pages.map(pageKey), pageKey(b.pages[2])]);
    const plan = deletePlan(r, sel);
    expect(plan.pages.map((p) => p.entry)).toEqual([a.pages[0].entry, a.pages[1].entry, b.pages[2].entry]);
    expect(plan.emptied).toBe(1);
    expect(confirmBody(plan.emptied)).toMatch(/Undo brings them back\. 1 group will have no copy left\.$/);
    const next = afterDelete(r, plan.pages, []);
    expect(next.groups).toHaveLength(1);
    expect(next.groups[0].pages.map((p) => p.name)).toEqual(["b.jpg", "b.jpg"]);
    expect(next.groups[0].id).toBe(1);
  });

  it("pages whose deletion failed stay, marked with the failure", () => {
    const cbz = page("Ch 9.cbz", "b.jpg", true, true);
    const r = report([group(0, [page("Ch 1", "b.jpg"), page("Ch 2", "b.jpg"), cbz])]);
    const warn = [`Could not delete ${r.groups[0].pages[1].entry}: Permission denied`, "Could not update Ch 9.cbz: Not a zip archive"];
    const next = afterDelete(r, r.groups[0].pages.slice(1), warn);
    expect(next.groups[0].pages.map((p) => ("failed" in p ? p.failed : null))).toEqual([null, warn[0], warn[1]]);
  });

  it.each([
    [{ deleted: 1, repacked_archives: 0, skipped: 0, warnings: [] }, "Deleted 1 page."],
    [{ deleted: 3, repacked_archives: 1, skipped: 0, warnings: [] }, "Deleted 3 pages · 1 archive rewritten."],
    [{ deleted: 0, repacked_archives: 2, skipped: 0, warnings: ["x"] }, "Deleted 0 pages · 2 archives rewritten."],
  ])("toast for %j", (res, text) => expect(deletedToast(res)).toBe(text));
});

describe("layout", () => {
  it.each([
    ["ArrowRight", false, 236, false, 252],
    ["ArrowRight", true, 236, false, 300],
    ["ArrowLeft", false, 200, false, 190],
    ["Home", false, 300, false, 190],
    ["End", false, 300, false, 460],
    ["Enter", false, 300, false, null],
  ])("series list: %s (shift %s) from %i", (key, shift, w, edge, next) => expect(resizeKey(key, shift, w, LEFT_BOUNDS, edge)).toBe(next));

  it("the preview's arrows work the other way round", () => {
    expect(resizeKey("ArrowLeft", false, 360, RIGHT_BOUNDS, true)).toBe(376);
    expect(resizeKey("ArrowRight", true, 360, RIGHT_BOUNDS, true)).toBe(296);
  });

  it.each([
    [360, 1400, 236, { width: 360, floating: false }],
    [900, 1400, 236, { width: 684, floating: false }],
    [360, 900, 236, { width: 340, floating: true }],
  ])("preview of %i in %i beside %i", (wanted, room, left, want) => expect(previewLayout(wanted, room, left)).toEqual(want));
});

describe("tile captions", () => {
  it.each([
    [["Blue Harbor Chapter 12", "Blue Harbor Chapter 13"], ["Chapter 12", "Chapter 13"]],
    [["Blue Harbor - 12", "Blue Harbor - 13"], ["12", "13"]],
    [["Blue Harbor Vol.2  Ch.12", "Blue Harbor Vol.2  Ch.13", "Blue Harbor Vol.3 Ch.1"], ["Harbor Vol.2  Ch.12", "Harbor Vol.2  Ch.13", "Harbor Vol.3 Ch.1"]],
    [["Chapter 1", "Chapter 2"], ["Chapter 1", "Chapter 2"]],
    [["Chapter 1", "Chapter 1 extra"], ["1", "1 extra"]],
    [["Ch 5", "Ch 5"], ["Ch 5", "Ch 5"]],
    [["Extras", "Chapter 3"], ["Extras", "Chapter 3"]],
    [["第1話 猫", "第1話 犬"], ["第1話 猫", "第1話 犬"]],
  ])("%j", (labels, want) => expect(tileCaptions(labels)).toEqual(want));
});
