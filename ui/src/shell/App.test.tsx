import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect } from "react";
import { act, byText, click, mount, type Mounted } from "../testing";

// Fake transport: records commands and hands events to the test.
const calls: [string, unknown][] = [];
const handlers = new Map<string, (p: unknown) => void>();
vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  invoke: vi.fn(async (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    if (cmd === "take_open_files") return [];
    if (cmd === "set_close_to_tray" || cmd === "set_keep_awake") return null;
    if (cmd === "series_volumes" && (args as { path: string }).path === "/lib/Beta")
      return [
        { n: 1, chapters: [{ num: 1, index: 0 }, { num: 2, index: 1 }], bytes: 0 },
        { n: 2, chapters: [{ num: 3, index: 2 }], bytes: 0 },
      ];
    throw `Command ${cmd} not found`;
  }),
  listen: vi.fn(async (event: string, fn: (p: unknown) => void) => {
    handlers.set(event, fn);
    return () => handlers.delete(event);
  }),
  plugin: vi.fn(async () => {
    throw "no plugins";
  }),
  mapSchemeUrl: (url: string) => url,
}));

const { App } = await import("./App");
const { screenLoaders } = await import("./screens");
const { libraryList } = await import("../model/library");
const { useShell } = await import("../model/context");
const { seriesRecord } = await import("../model/series");

function LibraryStub() {
  const shell = useShell();
  return (
    <div>
      <button onClick={() => shell.openOnRight(() => shell.openSeriesInReader("beta!"))}>read Beta on the right</button>
      <button onClick={() => shell.openOnRight(() => shell.openSeriesInReader("Nobody"))}>read Nobody on the right</button>
      {libraryList.entries().map((e) => (
        <button key={e.id} onClick={() => shell.openSeries(e)}>
          open {e.title}
        </button>
      ))}
    </div>
  );
}

let m: Mounted | null = null;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const panes = () =>
  [...m!.container.querySelectorAll<HTMLElement>("section.pane")].map((p) => `${p.dataset.side}:${p.dataset.view}`);

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
  screenLoaders.library = async () => ({ default: LibraryStub });
  libraryList.setEntries([
    seriesRecord({ id: "a", title: "Alpha", path: "/lib/Alpha" }),
    seriesRecord({ id: "b", title: "Beta", path: "/lib/Beta", chapters: 3 }),
    { ...seriesRecord({ id: "c", title: "Gamma", path: "/net/Gamma" }), offline: true },
  ]);
});
afterEach(() => {
  m?.unmount();
  m = null;
});

describe("application component", () => {
  it("sends the close-to-tray setting and reads opened files at start", async () => {
    localStorage.setItem("varnel.system.closeToTray", "0");
    m = mount(<App />);
    await flush();
    const names = calls.map((c) => c[0]);
    expect(calls[names.indexOf("set_close_to_tray")]).toEqual(["set_close_to_tray", { enabled: false }]);
    expect(names.indexOf("set_close_to_tray")).toBeLessThan(names.indexOf("take_open_files"));
    expect(handlers.has("open-files")).toBe(true);
  });

  it("a series opened from the library lands in the half that shows the reader", async () => {
    m = mount(<App />);
    await flush();
    expect(panes()).toEqual(["a:library"]);
    click(byText(m.container, "read Beta on the right", "button"));
    expect(panes()).toEqual(["a:library", "b:reader"]);
    expect(m.container.querySelector('section[aria-label="Beta — Reader (right half)"]')).not.toBeNull();
    // press inside the library half, then open Alpha from it
    const left = m.container.querySelector('section[data-side="a"] .pane-body')!;
    act(() => void left.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(m.container.querySelector('section[data-side="a"]')!.className).toContain("focused");
    click(byText(m.container, "open Alpha", "button"));
    expect(panes()).toEqual(["a:library", "b:series"]);
    expect(m.container.querySelector(".titlebar-title")!.textContent).toBe("Alpha");
    // a navigation function that does not navigate leaves no right half
    m.unmount();
    m = mount(<App />);
    await flush();
    click(byText(m.container, "read Nobody on the right", "button"));
    expect(panes()).toEqual(["a:library"]);
  });

  it("an offline series cannot be opened and says so", async () => {
    m = mount(<App />);
    await flush();
    click(byText(m.container, "open Gamma", "button"));
    expect(panes()).toEqual(["a:library"]);
    expect(m.container.querySelector('[role="alert"]')!.textContent).toContain(
      "Gamma is on a network folder that isn't connected. Reconnect it from the library list in the sidebar.",
    );
  });

  it("a series that vanished goes back to the library with a notice", async () => {
    m = mount(<App />);
    await flush();
    click(byText(m.container, "open Beta", "button"));
    expect(panes()).toEqual(["a:series"]);
    act(() => libraryList.setEntries([seriesRecord({ id: "a", title: "Alpha", path: "/lib/Alpha" })]));
    expect(panes()).toEqual(["a:library"]);
    expect(m.container.textContent).toContain("That series is no longer on disk — it was removed from the library.");
  });

  it("the split menu disables the view open on the left; swap and close", async () => {
    m = mount(<App />);
    await flush();
    click(m.container.querySelector('button[aria-label="Open on the right"]')!);
    const lib = byText(m.container, "Libraryleft", ".menu-item") as HTMLButtonElement;
    expect(lib.disabled).toBe(true);
    expect(lib.title).toBe("Library is already open on the left");
    click(byText(m.container, "Share", ".menu-item"));
    click(m.container.querySelector('section[data-side="a"] button[aria-label="Swap halves"]')!);
    expect(panes()).toEqual(["a:share", "b:library"]);
    click(m.container.querySelector('button[aria-label="Close Share half"]')!);
    expect(panes()).toEqual(["a:library"]);
  });

  it("remote commands: one listener; open by id shows the reader, a missing one says so", async () => {
    const { listen } = await import("../platform");
    vi.mocked(listen).mockClear();
    m = mount(<App />);
    await flush();
    expect(vi.mocked(listen).mock.calls.filter(([e]) => e === "remote:command").length).toBe(1);
    const remote = (p: unknown) => act(() => handlers.get("remote:command")!(p));
    remote({ action: "next" });
    remote({ action: "open", value: "zzz" });
    expect(m.container.textContent).toContain("That series isn't in this library anymore.");
    expect(m.container.querySelector('[role="status"]')!.textContent).toContain("That series isn't in this library anymore.");
    remote({ action: "open", value: "b" });
    expect(panes()).toEqual(["a:reader"]);
    expect(m.container.querySelector(".app")!.hasAttribute("data-pending-open")).toBe(false);
  });

  it("a pending open starts the reader at the asked volume, a file's chapter or the first volume", async () => {
    m = mount(<App />);
    await flush();
    const shell = () => window.__varnelShell!.shell();
    // Only Beta's pages: a reader left open by an earlier test may still answer.
    const pages = () =>
      calls
        .filter(([c, a]) => c === "reader_page" && (a as { path: string }).path === "/lib/Beta")
        .map(([, a]) => (a as { chapterIndex: number }).chapterIndex);
    // the reader's screen loads lazily: wait for the asked pages, not a number of ticks
    const settle = async (n: number) => {
      for (const until = Date.now() + 5000; pages().length < n && Date.now() < until; ) await flush();
    };
    act(() => void shell().openSeriesInReader("Beta", { volN: 2 }));
    await settle(1);
    expect(panes()).toEqual(["a:reader"]);
    expect(pages()).toEqual([2]);
    // asked again while reading the same series
    act(() => void shell().openSeriesInReader("Beta", { chapterIndex: 1 }));
    await settle(2);
    expect(pages()).toEqual([2, 1]);
    expect(m.container.querySelector(".app")!.hasAttribute("data-pending-open")).toBe(false);
  });

  it("a full-screen reader hides the bars, the divider and the other half", async () => {
    m = mount(<App />);
    await flush();
    const shell = () => window.__varnelShell!.shell();
    act(() => void shell().openSeriesInReader("Alpha"));
    act(() => shell().openOnRight(() => shell().navigate("settings")));
    expect(panes()).toEqual(["a:reader", "b:settings"]);
    act(() => shell().setReaderFullscreen(true));
    const q = (sel: string) => m!.container.querySelector(sel);
    expect([q(".titlebar"), q(".rail"), q(".split-divider"), q(".pane-bar")]).toEqual([null, null, null, null]);
    expect((q('section[data-side="b"]') as HTMLElement).hidden).toBe(true);
    expect((q('section[data-side="a"]') as HTMLElement).style.flex).toBe("1 1 auto");
    act(() => shell().setReaderFullscreen(false));
    expect(q(".titlebar")).not.toBeNull();
    expect((q('section[data-side="b"]') as HTMLElement).hidden).toBe(false);
  });

  it("Discover stays mounted in its half while another view is shown", async () => {
    let mounts = 0;
    function DiscoverStub() {
      useEffect(() => void mounts++, []);
      return <div className="discover-stub" />;
    }
    screenLoaders.discover = async () => ({ default: DiscoverStub });
    m = mount(<App />);
    await flush();
    const shell = () => window.__varnelShell!.shell();
    act(() => shell().navigate("discover"));
    await flush();
    act(() => shell().navigate("settings"));
    act(() => shell().navigate("discover"));
    act(() => shell().navigate("share"));
    await flush();
    expect(mounts).toBe(1);
    expect((m.container.querySelector(".discover-stub")!.parentElement as HTMLElement).hidden).toBe(true);
    delete screenLoaders.discover;
  });

  it("a collapsed rail's drawer flyout closes when one of its sections is opened", async () => {
    screenLoaders.flows = async () => ({ default: () => <p className="flows-stub" /> });
    // jsdom has no CSS.escape; the drawer ids are plain words
    globalThis.CSS ??= { escape: (v: string) => v } as typeof CSS;
    m = mount(<App />);
    await flush();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "b", ctrlKey: true })));
    click(m.container.querySelector('[data-drawer="pro"]')!);
    const flyout = () => m!.container.querySelector(".rail-flyout");
    expect(flyout()).not.toBeNull();
    click(flyout()!.querySelector('[data-view="flows"]')!);
    await flush();
    expect(m.container.querySelector(".flows-stub")).not.toBeNull();
    expect(flyout()).toBeNull();
    delete screenLoaders.flows;
  });

  it("a rail section's screen loads while its button has the focus, and its click shows it without the spinner", async () => {
    let loads = 0;
    screenLoaders.requests = async () => {
      loads++;
      return { default: () => <p className="requests-stub" /> };
    };
    m = mount(<App />);
    await flush();
    const button = m.container.querySelector<HTMLButtonElement>('.rail-item[data-view="requests"]')!;
    act(() => button.focus());
    await flush();
    expect(loads).toBe(1);
    click(button);
    expect(m.container.querySelector(".requests-stub")).not.toBeNull();
    expect(m.container.querySelector(".pane .spinner")).toBeNull();
    delete screenLoaders.requests;
  });
});
