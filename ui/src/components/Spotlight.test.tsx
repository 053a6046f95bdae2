import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, type Mounted } from "../testing";
import { anilistIdOf, BANNER_KEEP_MS, BANNERS_KEY, idsToAsk, loadBanners, mergeAnswer } from "./anilistBanners";
import { Spotlight, SLIDE_MS, swipeTracker, type SpotlightSlide } from "./Spotlight";

const cover = (id: number) => `https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx${id}-AbC.jpg`;
const slides = (n: number): SpotlightSlide[] => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, title: `Series ${i}`, genres: [], coverImage: cover(100 + i) }));

let m: Mounted | null = null;
let asked: { ids: number[] }[] = [];
beforeEach(() => {
  asked = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (_url: string, init: RequestInit) => {
      const ids = (JSON.parse(String(init.body)) as { variables: { ids: number[] } }).variables.ids;
      asked.push({ ids });
      return new Response(JSON.stringify({ data: { Page: { media: ids.map((id) => ({ id, bannerImage: id === 100 ? "https://img.test/b100.jpg" : null })) } } }));
    }),
  );
});
afterEach(() => {
  m?.unmount();
  m = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.documentElement.classList.remove("reduce-motion");
});

const title = () => m!.container.querySelector("h2")?.textContent;
const section = () => m!.container.querySelector("section")!;
const wheel = (dx: number, dy = 0) => act(() => void section().dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: dy, bubbles: true })));

describe("the spotlight carousel", () => {
  it("moves on every 8 seconds unless held, hovered, under reduced motion or with one slide", () => {
    vi.useFakeTimers();
    m = mount(<Spotlight slides={slides(3)} />);
    act(() => void vi.advanceTimersByTime(SLIDE_MS - 1));
    expect(title()).toBe("Series 0");
    act(() => void vi.advanceTimersByTime(1));
    expect(title()).toBe("Series 1");
    // a picked slide starts the wait again
    act(() => void vi.advanceTimersByTime(SLIDE_MS - 100));
    click(m.container.querySelector('button[aria-label^="Slide 1 of 3"]')!);
    act(() => void vi.advanceTimersByTime(SLIDE_MS - 1));
    expect(title()).toBe("Series 0");

    act(() => void section().dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    act(() => void vi.advanceTimersByTime(3 * SLIDE_MS));
    expect(title()).toBe("Series 0");
    act(() => void section().dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));

    act(() => m!.root.render(<Spotlight slides={slides(3)} held />));
    act(() => void vi.advanceTimersByTime(3 * SLIDE_MS));
    expect(title()).toBe("Series 0");

    document.documentElement.classList.add("reduce-motion");
    act(() => m!.root.render(<Spotlight slides={slides(3)} />));
    act(() => void vi.advanceTimersByTime(3 * SLIDE_MS));
    expect(title()).toBe("Series 0");
    document.documentElement.classList.remove("reduce-motion");

    act(() => m!.root.render(<Spotlight slides={slides(1)} />));
    act(() => void vi.advanceTimersByTime(3 * SLIDE_MS));
    expect(title()).toBe("Series 0");
    expect(m.container.querySelector(".spotlight-nav")).toBeNull();
  });

  it("a horizontal swipe of 50 pixels turns one slide", () => {
    const t = swipeTracker();
    // [dx, dy, at] → step
    const cases: [number, number, number, number][] = [
      [30, 0, 0, 0],
      [19, 0, 10, 0], // 49 in all
      [1, 0, 20, 1],
      [200, 0, 30, 0], // the same gesture turns once
      [-60, 0, 500, -1], // a new one after a pause
      [0, 80, 1000, 0], // vertical
      [40, 60, 1010, 0], // more down than across
    ];
    for (const [dx, dy, at, step] of cases) expect(t(dx, dy, at), `${dx},${dy}@${at}`).toBe(step);

    m = mount(<Spotlight slides={slides(3)} />);
    wheel(-50);
    expect(title()).toBe("Series 2");
  });

  it("shows the AniList banner of a slide with an AniList cover and the caller's buttons", async () => {
    localStorage.removeItem(BANNERS_KEY);
    const onClick = vi.fn();
    const onSlot = vi.fn();
    m = mount(<Spotlight slides={[{ ...slides(1)[0], kicker: "#1 most popular", volsLabel: "3 vols", chLabel: "20 ch", onClick }]} onSlot={onSlot} />);
    await act(async () => void (await vi.waitFor(() => expect(m!.container.querySelector(".spotlight-banner")).not.toBeNull())));
    expect(m.container.querySelector<HTMLImageElement>(".spotlight-banner")!.src).toBe("https://img.test/b100.jpg");
    expect(m.container.textContent).toContain("#1 most popular");
    expect(m.container.textContent).toContain("3 vols · 20 ch");
    // the banner pill's element is registered while the spotlight shows
    const slot = m.container.querySelector(".spotlight-slot");
    expect(onSlot).toHaveBeenLastCalledWith(slot, true);
    click(m.container.querySelector(".spotlight-buttons button")!);
    expect(onClick).toHaveBeenCalled();
    m.unmount();
    m = null;
    expect(onSlot).toHaveBeenLastCalledWith(slot, false);
  });
});

describe("AniList banners", () => {
  it("reads the AniList id from cover addresses", () => {
    const table: [string, number | null][] = [
      [cover(30013), 30013],
      ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/medium/b7-x.png", 7],
      ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/extraLarge/nx42-x.jpg", 42],
      [`/api/covers/image?url=${encodeURIComponent(cover(55))}`, 55],
      ["https://uploads.mangadex.org/covers/abc/def.jpg.256.jpg", null],
      ["https://evil.example/file/anilistcdn/media/manga/cover/large/bx9-x.jpg", null],
      ["https://s4.anilist.co/file/anilistcdn/media/anime/cover/large/bx9-x.jpg", null],
      ["", null],
    ];
    for (const [url, id] of table) expect(anilistIdOf(url), url).toBe(id);
  });

  it("asks once for up to 50 unknown ids and keeps answers a week", async () => {
    const now = 10 * BANNER_KEEP_MS;
    const known = { 1: { url: "a", at: now - 1000 }, 2: { url: "", at: now - BANNER_KEEP_MS - 1 } };
    expect(idsToAsk([1, 2, 3, 3, 4], known, now, new Set([4]))).toEqual([2, 3]);
    expect(idsToAsk(Array.from({ length: 80 }, (_, i) => i + 10), {}, now)).toHaveLength(50);
    expect(mergeAnswer(known, [3], new Map([[3, "c"]]), now)).toEqual({ 1: known[1], 3: { url: "c", at: now } });

    localStorage.removeItem(BANNERS_KEY);
    await loadBanners([cover(900), cover(901), "https://other.test/x.jpg"]);
    await loadBanners([cover(900), cover(901)]);
    expect(asked).toEqual([{ ids: [900, 901] }]);
    const stored = JSON.parse(localStorage.getItem(BANNERS_KEY)!) as Record<string, { url: string }>;
    expect(stored[900].url).toBe("");
    expect(stored[901].url).toBe("");

    // a failed query keeps nothing: the next one asks again
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 500 })));
    await loadBanners([cover(902)]);
    expect(JSON.parse(localStorage.getItem(BANNERS_KEY)!)[902]).toBeUndefined();
  });
});
