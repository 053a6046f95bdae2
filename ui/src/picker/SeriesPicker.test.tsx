import { afterEach, describe, expect, it } from "vitest";
import { click, mount, typeInto, type Mounted } from "../testing";
import { pickerRows, SeriesPickerList, seriesMeta, type PickerSeries } from "./SeriesPicker";

const S = (title: string, chapters: number | null, extra: Partial<PickerSeries> = {}): PickerSeries => ({
  title, path: `/lib/${title}`, chapters, vols: 2, ...extra,
});

describe("series picker", () => {
  it.each([
    [S("a", 12), "2 vols · 12 ch"],
    [S("a", 12, { volumes_estimated: true }), "12 ch"],
    [S("a", 12, { volume_archives: true }), "2 vols"],
    [S("a", 12, { volume_archives: true, volumes_estimated: true }), "12 ch"],
    [S("a", null, { volume_archives: true, volumes_estimated: true }), "0 ch"],
  ])("meta line %#", (s, want) => expect(seriesMeta(s)).toBe(want));

  it("filters, drops entries without a path, sorts stably both ways", () => {
    const list = [S("Beta", 5), S("alpha", 9), S("Gamma", 5), { title: "No path", chapters: 99 }, S("Delta", 1)];
    expect(pickerRows(list, "", "title", false).map((s) => s.title)).toEqual(["alpha", "Beta", "Delta", "Gamma"]);
    expect(pickerRows(list, "", "chapters", true).map((s) => s.title)).toEqual(["alpha", "Beta", "Gamma", "Delta"]);
    expect(pickerRows(list, "", "chapters", false).map((s) => s.title)).toEqual(["Delta", "Beta", "Gamma", "alpha"]);
    expect(pickerRows(list, "  ALP ", "title", false).map((s) => s.title)).toEqual(["alpha"]);
  });

  let m: Mounted | null = null;
  afterEach(() => m?.unmount());
  it("marks the selected row, disables others while busy, reports no matches", () => {
    const chosen: string[] = [];
    const list = [S("One", 3), S("Two", 4)];
    m = mount(<SeriesPickerList series={list} cover={() => null} selected="/lib/Two" onChoose={(s) => chosen.push(s.title)} busy />);
    const rows = [...m.container.querySelectorAll<HTMLButtonElement>(".picker-row")];
    expect(rows.map((r) => [r.textContent, r.getAttribute("aria-pressed"), r.disabled])).toEqual([
      ["One2 vols · 3 ch", "false", true],
      ["Two2 vols · 4 ch", "true", false],
    ]);
    click(rows[1]);
    expect(chosen).toEqual(["Two"]);
    typeInto(m.container.querySelector('input[aria-label="Search library"]')!, "zzz");
    expect(m.container.textContent).toContain("No matches.");
    m.unmount();
    m = mount(<SeriesPickerList series={[{ title: "x" }]} cover={() => null} selected={null} onChoose={() => {}} />);
    expect(m.container.textContent).toContain("No series in your library yet.");
  });
});
