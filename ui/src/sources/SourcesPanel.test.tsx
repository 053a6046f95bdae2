import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchManga, SourceInfo } from "../model/suwayomi";
import { act, byText, click, mount, typeInto, type Mounted } from "../testing";
import { setSuwayomiCalls } from "./calls";
import { forgetMatches, pinnedSource } from "./matching";
import { SourcesPanel } from "./SourcesPanel";

const src = (id: string, name: string): SourceInfo => ({ id, name, lang: "en", display_name: "", icon_url: "", base_url: "" });
const row = (id: number, title: string): SearchManga => ({ id, title, url: `/s/${id}`, thumbnail_url: "", in_library: false });
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

let m: Mounted | null = null;
beforeEach(() => {
  localStorage.clear();
  forgetMatches();
});
afterEach(() => {
  m?.unmount();
  m = null;
});

describe("the Sources panel", () => {
  it("other matches list the best title rows, a typed name searches plainly, and Use this one pins", async () => {
    const looks = Array.from({ length: 10 }, (_, i) => row(i + 1, i === 9 ? "Blue Harbor" : `Blue Harbor Side Story ${i}`));
    const search = vi.fn(async (_s: string, q: string) => (q === "Blue Harbor" ? looks : Array.from({ length: 20 }, (_, i) => row(100 + i, `Aoi ${i}`))));
    setSuwayomiCalls({
      listSources: async () => [src("a", "Harbor Scans")],
      search,
      searchAuthor: async () => [],
      chapters: async () => [],
      seriesDetails: async () => null,
    });
    m = mount(<SourcesPanel series={{ id: "c1", title: "Blue Harbor", volumePlan: [{ n: 1, chapters: [1, 2] }] }} />);
    await settle();
    await settle();
    expect(m.container.textContent).toContain("2 missing");
    click(byText(m.container, "Other matches", "button"));
    await settle();
    await settle();
    const titles = () => [...m!.container.querySelectorAll(".other-matches li > span:first-child")].map((e) => e.textContent);
    expect(titles()).toHaveLength(8);
    expect(titles()[0]).toBe("Blue Harbor");
    expect(m.container.textContent).toContain("0 chapters · current match");
    expect(m.container.textContent).toContain("Wrong series? Pick the right entry on Harbor Scans, or search it by another name.");

    typeInto(m.container.querySelector<HTMLInputElement>('input[aria-label="Series name"]')!, "Aoi Minato");
    await act(async () => m!.container.querySelector("form")!.requestSubmit());
    await settle();
    expect(search).toHaveBeenLastCalledWith("a", "Aoi Minato");
    expect(titles()).toHaveLength(12);
    click(m.container.querySelectorAll(".other-matches li button")[2]);
    expect(pinnedSource("c1")).toMatchObject({ sourceId: "a", sourceName: "Harbor Scans", mangaId: 102, matchTitle: "Aoi 2" });
    expect(m.container.textContent).toContain("1 source · pinned to Harbor Scans");
  });

  it("without installed sources it points to Plugins", async () => {
    const onPlugins = vi.fn();
    setSuwayomiCalls({ listSources: async () => [] });
    m = mount(<SourcesPanel series={{ id: "c1", title: "Blue Harbor" }} onPlugins={onPlugins} />);
    await settle();
    expect(m.container.textContent).toBe("No sources installed in Suwayomi yet. Add one in Plugins to compare them here.");
    click(byText(m.container, "Plugins", "button"));
    expect(onPlugins).toHaveBeenCalled();
  });
});
