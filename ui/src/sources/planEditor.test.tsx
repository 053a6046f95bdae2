import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, byText, click, mount, press, typeInto, type Mounted } from "../testing";
import { PlanEditor } from "./PlanEditor";
import { checkRows, parseRow, planSuggestions, suggestRanges } from "./planEditor";
import { planOverrideOf, type CatalogSeries, type PlanVol } from "./plans";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const tens = (k: number): PlanVol[] => range(1, k).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10) }));

describe("row parsing", () => {
  it.each([
    ["1-7, 7.5, 8", range(1, 8).concat([7.5]).sort((a, b) => a - b)],
    ["7.50; 3–4 3", [3, 4, 7.5]],
    ["  ", []],
    ["1-2001", range(1, 2001)],
    ["7-1", null],
    ["1-3000", null],
    ["1.2345", null],
    ["123456", null],
    ["ch 3", null],
  ])("%j", (text, want) => {
    const p = parseRow(text);
    expect(p.ok).toBe(want !== null);
    if (want) expect(p.chapters).toEqual(want);
  });

  it("cuts input at 400 characters", () => {
    expect(parseRow(`1, ${"2, ".repeat(200)}x`).ok).toBe(true);
  });

  it("tells invalid, empty and clashing rows, the earlier row first, and what changed", () => {
    const catalog = tens(2);
    const { checks, valid } = checkRows(
      [
        { n: 1, text: "1-10", announced: false },
        { n: 2, text: "10-19", announced: false },
        { n: 3, text: "", announced: false },
        { n: 4, text: "", announced: true },
        { n: 5, text: "x", announced: false },
      ],
      catalog,
    );
    expect(valid).toBe(false);
    expect(checks.map((c) => c.message)).toEqual([
      null,
      "Chapter 10 is in both Vol. 01 and Vol. 02.",
      "Add its chapters, or remove the volume.",
      null,
      "Use chapter numbers and ranges, like 1-7, 7.5.",
    ]);
    expect(checks.map((c) => c.note)).toEqual([null, "was 11-20", null, null, "new volume"]);
  });
});

describe("suggested ranges", () => {
  it.each([
    ["seven volumes of ten", tens(7), [8, 9], null, [[8, { start: 71, end: 80 }], [9, { start: 81, end: 90 }]]],
    ["capped at the newest chapter", tens(7), [8, 9], 75, [[8, { start: 71, end: 75 }]]],
    ["a newest chapter inside the plan is no cap", tens(7), [8], 64, [[8, { start: 71, end: 80 }]]],
    ["a gap skips ahead", tens(7), [10], null, [[10, { start: 91, end: 100 }]]],
    ["fewer than three volumes", tens(2), [3], null, []],
    ["volumes that do not follow each other", [...tens(3), { n: 4, chapters: range(35, 44) }], [5], null, []],
    ["uneven sizes", [...tens(3), { n: 4, chapters: range(31, 45) }], [5], null, []],
    ["an odd first volume is left out", [{ n: 1, chapters: range(1, 3) }, ...tens(5).slice(1)], [6], null, [[6, { start: 51, end: 60 }]]],
  ])("%s", (_name, plan, pending, newest, want) => {
    expect([...suggestRanges(plan, pending.map((n) => ({ n })), newest)]).toEqual(want);
  });
});

describe("the plan editor", () => {
  let m: Mounted | null = null;
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    m?.unmount();
    m = null;
  });

  const series: CatalogSeries = { id: "c1", title: "Blue Harbor", volumePlan: tens(7), pendingVolumes: [{ n: 8 }, { n: 9 }], newChapters: [71, 72, 73, 74, 75], unverified: true };
  const inputs = () => [...m!.container.querySelectorAll<HTMLInputElement>(".plan-row input")];
  const button = (label: string) => byText(m!.container, label, "button") as HTMLButtonElement;

  it("shows the rows, the announced volumes with suggestions, and saves the difference for me", () => {
    const onClose = vi.fn();
    m = mount(<PlanEditor series={series} onClose={onClose} />);
    const text = m.container.textContent ?? "";
    expect(text).toContain("7 volumes · 70 chapters");
    expect(text).toContain("These ranges haven't been checked yet. Fill in the chapters of the new volumes");
    expect(text).toContain("Not in a volume yet: Ch. 71–75");
    expect(inputs().map((i) => i.value)).toEqual(["1-10", "11-20", "21-30", "31-40", "41-50", "51-60", "61-70", "", ""]);
    expect(inputs().map((i) => i.placeholder).slice(6)).toEqual(["e.g. 1-7, 7.5", "Suggested: 71-75", "No range yet"]);
    expect(button("Save for me").disabled).toBe(true);

    click(button("Use 71-75"));
    expect(inputs()[7].value).toBe("71-75");
    expect(m.container.textContent).toContain("new volume, cover on MangaDex");
    typeInto(inputs()[6], "61-69");
    expect(m.container.textContent).toContain("was 61-70");
    click(button("Save for me"));
    expect(planOverrideOf("c1")).toEqual({ add: { "71": 8, "72": 8, "73": 8, "74": 8, "75": 8 }, drop: [70] });
    expect(onClose).toHaveBeenCalled();
  });

  it("opens at an announced volume, and gives the focus back to its opener when closed", () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    m = mount(<PlanEditor series={series} focusVolume={9} onClose={() => {}} />);
    expect(document.activeElement).toBe(inputs()[8]);
    m.unmount();
    m = null;
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("blocks saving an invalid row; Add volume, Enter and Back to the catalog plan", () => {
    m = mount(<PlanEditor series={{ id: "c2", title: "Tide", volumePlan: tens(2) }} onClose={() => {}} />);
    typeInto(inputs()[1], "11-20, 10");
    expect(m.container.textContent).toContain("Chapter 10 is in both Vol. 01 and Vol. 02.");
    expect(button("Save for me").disabled).toBe(true);
    expect(button("Save & suggest").disabled).toBe(true);
    click(button("Back to the catalog plan"));
    expect(inputs()[1].value).toBe("11-20");
    click(button("Add volume"));
    expect(inputs()).toHaveLength(3);
    expect(document.activeElement).toBe(inputs()[2]);
    expect(m.container.textContent).toContain("Add its chapters, or remove the volume.");
    press(inputs()[0], "Enter");
    expect(document.activeElement).toBe(inputs()[1]);
    click(m.container.querySelector('[aria-label="Remove Vol. 03"]')!);
    expect(inputs()).toHaveLength(2);
  });

  it("Save & suggest sends the rows and the note, then saves; a failure keeps the dialog with its message", async () => {
    const send = vi.spyOn(planSuggestions, "send").mockRejectedValueOnce(new Error("")).mockResolvedValueOnce(undefined);
    m = mount(<PlanEditor series={{ id: "c3", title: "Tide", volumePlan: tens(2) }} onClose={() => {}} />);
    typeInto(inputs()[1], "11-19");
    await act(async () => button("Save & suggest").click());
    expect(m.container.textContent).toContain("Couldn't send it. Try again.");
    expect(planOverrideOf("c3")).toBeNull();
    await act(async () => button("Save & suggest").click());
    expect(send).toHaveBeenLastCalledWith({ kind: "edit", seriesId: "c3", title: "Tide", fields: { volumePlan: [{ n: 1, chapters: range(1, 10) }, { n: 2, chapters: range(11, 19) }] } });
    expect(m.container.textContent).toContain("Sent for review. +3 pts if it's approved.");
    expect(planOverrideOf("c3")).toEqual({ add: {}, drop: [20] });
  });
});
