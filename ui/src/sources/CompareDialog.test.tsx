import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SourceInfo } from "../model/suwayomi";
import { byText, click, mount, type Mounted } from "../testing";
import { CompareDialog } from "./CompareDialog";
import { planOverrideOf, volumeSourcesOf, type CatalogSeries } from "./plans";
import type { Probe } from "./useSourceChecks";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const src = (id: string, name: string): SourceInfo => ({ id, name, lang: "en", display_name: "", icon_url: "", base_url: "" });
const found = (mangaId: number, nums: number[], byVolume = false): Probe => ({ state: "found", hit: { mangaId, matchTitle: "Blue Harbor", url: "" }, entries: { nums, byVolume } });

// Vol. 1 = 1-5, Vol. 2 = 6-10, Vol. 3 = 11-15, Vol. 4 = 16-20
const series: CatalogSeries = { id: "c1", title: "Blue Harbor", volumePlan: range(1, 4).map((n) => ({ n, chapters: range(n * 5 - 4, n * 5) })) };

let m: Mounted | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  m?.unmount();
  m = null;
});

describe("the source comparison", () => {
  it("tells incomplete volumes, takes them from another source, ignores missing chapters and adds extras", () => {
    const here = { src: src("a", "Harbor Scans"), probe: found(1, [...range(1, 4), 4.5, ...range(6, 10), 21, 22]) };
    const there = { src: src("b", "Tide Reader"), probe: found(2, range(1, 20)) };
    m = mount(<CompareDialog series={series} source={here} others={[here, there]} onClose={() => {}} />);
    const text = () => m!.container.textContent ?? "";
    expect(text()).toContain("1 of 4 volumes complete here · 1 incomplete · 2 not here at all.");
    expect(text()).toContain("Vol. 01 · 1 of 5 chapters missing");
    expect(text()).toContain("Not in the plan · 1 ch. 4.5.");
    expect(text()).toContain("Newer than the plan · 2 ch. 21–22.");
    expect(text()).toContain("Volumes not on this source won't be downloaded unless you get them from another source.");

    // Vol. 03 and 04 are wholly missing: one source has both
    click(byText(m.container, "Get all 2 missing volumes from Tide Reader", "button"));
    expect(Object.keys(volumeSourcesOf("c1"))).toEqual(["3", "4"]);
    expect(text()).toContain("1 of 4 volumes complete here · 1 incomplete · 2 from another source.");

    click(byText(m.container, "Ignore", "button"));
    expect(planOverrideOf("c1")).toEqual({ add: {}, drop: [5] });

    click(byText(m.container, "Add to a volume…", "button"));
    const pick = m.container.querySelector<HTMLSelectElement>("select")!;
    expect(pick.value).toBe("1");
    expect([...pick.options].map((o) => o.text)).toEqual(["Vol. 01", "Vol. 02", "Vol. 03", "Vol. 04", "New Vol. 05"]);
    click(byText(m.container, "Add", "button"));
    expect(planOverrideOf("c1")).toEqual({ add: { "4.5": 1 }, drop: [5] });
  });

  it("a renumbered source says so and offers no Ignore", () => {
    const parts = { n: 1, chapters: [10.1, 10.2, 11.1, 11.2, 12.1] };
    const here = { src: src("a", "Harbor Scans"), probe: found(1, [10, 11, 12]) };
    m = mount(<CompareDialog series={{ id: "c2", title: "Tide", volumePlan: [parts] }} source={here} others={[here]} onClose={() => {}} />);
    expect(m.container.textContent).toContain("Numbered differently. The plan splits chapters into parts (ch. 10.1, 10.2) but this source lists them whole (ch. 10).");
    expect(m.container.textContent).not.toContain("Not in the plan");
    expect([...m.container.querySelectorAll("button")].some((b) => b.textContent === "Ignore")).toBe(false);
  });
});
