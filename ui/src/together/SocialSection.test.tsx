import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, press, typeInto, type Mounted } from "../testing";
import { ShellContext, type Shell } from "../model/context";
import { libraryList } from "../model/library";
import type { SeriesRecord } from "../model/series";
import { TogetherSocialSection } from "./SocialSection";
import { togetherRequests } from "./entry";

vi.mock("./relay", async (orig) => ({ ...(await orig<typeof import("./relay")>()), savedSeat: async () => null }));

const series = (title: string) => ({ title, path: `/lib/${title}`, chapters: 3 }) as unknown as SeriesRecord;

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  libraryList.setEntries([]);
  togetherRequests.set({ start: null, join: null });
});

function show(rooms: Parameters<typeof TogetherSocialSection>[0]["rooms"]) {
  const opened: string[] = [];
  const shell = { openSeriesInReader: (t: string) => (opened.push(t), true), navigate: vi.fn(), push: vi.fn() } as unknown as Shell;
  m = mount(
    <ShellContext.Provider value={shell}>
      <TogetherSocialSection rooms={rooms} />
    </ShellContext.Provider>,
  );
  return opened;
}

describe("Read Together on the Social screen", () => {
  it("without series it says how to start; without rooms it says none are open", () => {
    show([]);
    expect(m!.container.textContent).toContain("Add a series to your library to start a room on it.");
    expect(m!.container.textContent).toContain("No public rooms right now. Make yours public from its settings and anyone here can join.");
  });

  it("the picker filters by title key, moves with the arrows and starts the room with Enter", () => {
    libraryList.setEntries([series("Zeta"), series("Blue Harbor"), series("Blue Moon")]);
    const opened = show(null);
    click(byText(m!.container, "Another series", "button"));
    const search = m!.container.querySelector<HTMLInputElement>('[role="dialog"] input')!;
    expect(search.placeholder).toBe("Search 3 series");
    typeInto(search, "blue");
    expect([...m!.container.querySelectorAll('[role="dialog"] li span:not(.together-cover)')].map((x) => x.textContent)).toEqual(["Blue Harbor", "Blue Moon"]);
    press(search, "ArrowDown");
    press(search, "Enter");
    expect(opened).toEqual(["Blue Moon"]);
    expect(togetherRequests.get().start).not.toBeNull();
    expect(m!.container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("a public room of an owned series offers Join room; of a missing one, Get it to join", () => {
    libraryList.setEntries([series("Blue Harbor")]);
    const room = (code: string, s: string) => ({ code, series: s, label: "", lobby: code === "A", host: { name: "Hana", avatar: "" }, members: 2 });
    show([room("A", "Blue Harbor"), room("B", "Red Moon")]);
    expect(m!.container.textContent).toContain("2 public rooms open now");
    expect(m!.container.querySelector('[aria-label="Join Hana\'s room reading Blue Harbor"]')).not.toBeNull();
    expect(m!.container.querySelector('[aria-label="Get Red Moon to join Hana\'s room"]')).not.toBeNull();
    expect(m!.container.textContent).toContain("In the lobby, about to start");
  });
});
