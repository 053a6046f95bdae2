import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, typeInto } from "../testing";
import { TrackerError } from "./contract";
import { provideTrackingStore } from "./instance";
import { siteMedia, siteStore } from "./testing";
import { YourSeries } from "./YourSeries";

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const titles = (root: ParentNode) => [...root.querySelectorAll(".tracking-series-rows strong")].map((e) => e.textContent);
const lines = (root: ParentNode) => [...root.querySelectorAll(".tracking-series-rows small")].map((e) => e.textContent);
const chips = (root: ParentNode) => [...root.querySelectorAll(".tracking-chip")].map((e) => e.textContent);

beforeEach(() => localStorage.clear());
afterEach(() => provideTrackingStore(null));

describe("your series", () => {
  it("filters by match, by title ignoring case, accents and punctuation, and pages by 60", async () => {
    const many = Array.from({ length: 130 }, (_, i) => ({ title: `Filler ${String(i).padStart(3, "0")}` }));
    const { store } = await siteStore([{ title: "Kaguya-sama", read: 3 }, { title: "Café Stop", read: 1 }, { title: "Nowhere", read: 2 }, ...many]);
    store.pickMatch("anilist", { title: "Café Stop" }, null);
    store.pickMatch("anilist", { title: "Kaguya-sama" }, siteMedia(5, { title: "Kaguya Sama: Love Is War" }));
    provideTrackingStore(store);
    const m = mount(<YourSeries site="anilist" onFind={() => {}} />);
    const d = m.container;
    expect(chips(d)).toEqual(["With progress 3", "Not found 0", "Not tracked 1", "Matched 1", "All 133"]);
    expect(titles(d)).toEqual(["Café Stop", "Kaguya-sama", "Nowhere"]);
    expect(lines(d)).toEqual(["Not tracked · 1 read here", "As “Kaguya Sama: Love Is War” · 3 read here", "Not matched yet · 2 read here"]);
    typeInto(d.querySelector('input[aria-label="Filter series by title"]')!, "KAGUYA SAMA");
    expect(titles(d)).toEqual(["Kaguya-sama"]);
    typeInto(d.querySelector('input[aria-label="Filter series by title"]')!, "cafe");
    expect(titles(d)).toEqual(["Café Stop"]);
    typeInto(d.querySelector('input[aria-label="Filter series by title"]')!, "");
    click(byText(d, "All 133", "button"));
    expect(titles(d)).toHaveLength(60);
    click(byText(d, "Show 60 more of 73", "button"));
    click(byText(d, "Show 13 more of 13", "button"));
    expect(titles(d)).toHaveLength(133);
    click(byText(d, "Not found 0", "button"));
    expect(d.textContent).toContain("No series here.");
    m.unmount();
  });

  it("matches the read series without a link, then says how many it found; a failure says so", async () => {
    const { store, site, client } = await siteStore([
      { title: "Series 1", read: 2 },
      { title: "Series 2", read: 1 },
      { title: "Series 3" },
    ]);
    site.media.set(1, siteMedia(1));
    provideTrackingStore(store);
    const onFind = vi.fn();
    const m = mount(<YourSeries site="anilist" onFind={onFind} />);
    const d = m.container;
    click(byText(d, "Match 2 now", "button"));
    await settle();
    expect(d.textContent).toContain("1 of 2 series matched.");
    expect(lines(d)).toEqual(["Matched · 2 read here", "Not found · 1 read here"]);
    expect(() => byText(d, "Match 0 now", "button")).toThrow();
    click(byText(d, "Change…", "button"));
    expect(onFind).toHaveBeenCalledWith(expect.objectContaining({ title: "Series 1" }));
    click(d.querySelectorAll<HTMLButtonElement>('[title="Reading it stops updating AniList"]')[1]);
    expect(lines(d)[1]).toBe("Not tracked · 1 read here");
    click(byText(d, "Track again", "button"));
    expect(lines(d)[1]).toBe("Not matched yet · 1 read here");
    client.search.mockRejectedValueOnce(new TrackerError("", 500));
    click(byText(d, "Match 1 now", "button"));
    await settle();
    expect(d.textContent).toContain("AniList didn't answer.");
    m.unmount();
  });

  it("says when the library is empty", async () => {
    const { store } = await siteStore([]);
    provideTrackingStore(store);
    const m = mount(<YourSeries site="anilist" onFind={() => {}} />);
    expect(m.container.textContent).toContain("Your library is empty, or still being scanned.");
    m.unmount();
  });
});
