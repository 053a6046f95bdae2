import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useEffect } from "react";
import { ConfirmDialog, useConfirm, type AskConfirm } from "../components/confirm";
import type { SearchManga, SourceInfo } from "../model/suwayomi";
import { act, byText, click, mount, type Mounted } from "../testing";
import { setSuwayomiCalls } from "./calls";
import { forgetMatches, pinnedSource } from "./matching";
import { assignChapter, type CatalogSeries } from "./plans";
import { MANUAL_CHOICE, sourcePickerExtra } from "./SourcePicker";

const src = (id: string, name: string, lang = "en"): SourceInfo => ({ id, name, lang, display_name: "", icon_url: "", base_url: "" });
const row = (id: number, title: string): SearchManga => ({ id, title, url: `/s/${id}`, thumbnail_url: "", in_library: false });
const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const series: CatalogSeries = { id: "c1", title: "Blue Harbor", volumePlan: [{ n: 1, chapters: range(1, 5) }] };

let m: Mounted | null = null;
beforeEach(() => {
  localStorage.clear();
  forgetMatches();
});
afterEach(() => {
  m?.unmount();
  m = null;
});

function Host({ grab }: { grab: (ask: AskConfirm) => void }) {
  const c = useConfirm();
  useEffect(() => {
    grab(c.askConfirm);
  });
  return c.open ? <ConfirmDialog key={c.open.seq} open={c.open} onClose={c.close} /> : null;
}

function open(): Promise<unknown> {
  let ask!: AskConfirm;
  m = mount(<Host grab={(a) => (ask = a)} />);
  let result!: Promise<unknown>;
  act(() => {
    result = ask({ title: "Download Blue Harbor?", okLabel: "Download", extra: sourcePickerExtra(series) });
  });
  return result;
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const ok = () => byText(m!.container, "Download", "button") as HTMLButtonElement;

describe("the source picker in the whole-series confirmation", () => {
  it("blocks while it checks, then lists each source against the plan and pins the chosen one", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    setSuwayomiCalls({
      // the same source twice in two languages shows once
      listSources: async () => [src("a", "Harbor Scans", "fr"), src("b", "Harbor Scans"), src("c", "Tide Reader")],
      search: async (s, q) => {
        await gate;
        return s === "b" && q === "Blue Harbor" ? [row(7, "Blue Harbor")] : [];
      },
      searchAuthor: async () => [],
      chapters: async () => range(1, 7).map((n) => ({ number: n, page_count: 1, name: `Chapter ${n}` })),
      seriesDetails: async () => null,
    });
    const result = open();
    await settle();
    expect(ok().disabled).toBe(true);
    expect(m!.container.textContent).toContain("checking…");
    release();
    await settle();
    await settle();
    const text = m!.container.textContent ?? "";
    expect(text).toContain("Harbor Scans7 ch · +2 extra");
    expect(text).toContain("Tide Readernot found");
    expect(text).not.toContain("fr");
    expect(ok().disabled).toBe(false);

    const radios = [...m!.container.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect(radios.map((r) => [r.checked, r.disabled])).toEqual([
      [true, false],
      [false, false],
      [false, true],
    ]);
    click(radios[1]);
    expect(pinnedSource("c1")).toMatchObject({ sourceId: "b", sourceName: "Harbor Scans", mangaId: 7 });
    expect(m!.container.querySelectorAll<HTMLInputElement>('input[type="radio"]')[1].checked).toBe(true);

    // a plan change recomputes the line and shows the summary of changes
    act(() => assignChapter("c1", 6, 1));
    expect(m!.container.textContent).toContain("7 ch · +1 extra");
    expect(m!.container.textContent).toContain("ch. 6 added to Vol. 01");
    click(ok());
    expect(await result).toBe(true);
  });

  it.each([
    ["a source failed", () => Promise.reject(new Error("down")), "Couldn't find it on your sources", "A source didn't answer"],
    ["nothing matched", async () => [], "Not found on your source", "A search for its titles came back empty"],
  ])("%s: stays blocked and offers Search by hand", async (_n, search, head, line) => {
    setSuwayomiCalls({ listSources: async () => [src("a", "Harbor Scans")], search, searchAuthor: search });
    const result = open();
    await settle();
    await settle();
    expect(m!.container.textContent).toContain(head);
    expect(m!.container.textContent).toContain(line);
    expect(ok().disabled).toBe(true);
    click(byText(m!.container, "Search by hand", "button"));
    expect(await result).toBe(MANUAL_CHOICE);
  });

  it("without installed sources it says so; an unreadable list leaves the picker out", async () => {
    setSuwayomiCalls({ listSources: async () => [] });
    open();
    await settle();
    expect(m!.container.textContent).toContain("No sources are installed in Suwayomi yet. Add one in Plugins, then try again.");
    expect(ok().disabled).toBe(true);
    m!.unmount();

    setSuwayomiCalls({ listSources: () => Promise.reject(new Error("offline")) });
    open();
    await settle();
    expect(m!.container.querySelector(".source-picker")).toBeNull();
    expect(ok().disabled).toBe(false);
  });
});
