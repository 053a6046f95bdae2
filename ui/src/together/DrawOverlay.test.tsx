import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../testing";
import { DrawOverlay, type DrawState } from "./DrawOverlay";
import { TogetherSession, type SocketLike } from "./session";

class Socket implements SocketLike {
  readyState = 1;
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  send() {}
  close() {}
}

// Resize observers the test fires by hand, as the browser does when a box changes.
const observers: { fn: () => void; els: Set<Element> }[] = [];
class Observer {
  entry: { fn: () => void; els: Set<Element> };
  constructor(fn: () => void) {
    this.entry = { fn, els: new Set() };
    observers.push(this.entry);
  }
  observe(el: Element) {
    this.entry.els.add(el);
  }
  disconnect() {
    this.entry.els.clear();
  }
}
const resized = (el: Element) => act(() => observers.filter((o) => o.els.has(el)).forEach((o) => o.fn()));

const rect = (left: number, width: number) => ({ left, top: 40, width, height: 860, right: left + width, bottom: 900, x: left, y: 40, toJSON: () => ({}) });

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  observers.length = 0;
  vi.unstubAllGlobals();
});

describe("the drawing overlay", () => {
  it("follows the page image when it grows back from a slide inside an unchanged box", async () => {
    vi.stubGlobal("ResizeObserver", Observer);
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => (f(0), 1));
    const ws = new Socket();
    const s = new TogetherSession({
      relayUrl: async () => "ws://127.0.0.1:9/together",
      tokenAllowed: async () => true,
      token: async () => "",
      socket: () => ws,
      seats: { read: async () => null, write: async () => true, remove: async () => true },
    });
    s.setInputs({ position: { series: "Blue Harbor", chapter: 0, label: "Chapter 1", page: 4 }, chapters: [], goTo: () => {}, next: () => {}, open: () => true, identity: "Ann" });
    await s.join("ABC12");
    ws.onopen?.({});
    act(() => ws.onmessage?.({ data: JSON.stringify({ t: "room", code: "ABC12", you: "a", host: "h", owner: "h", members: [{ id: "h", name: "Hana", here: 0 }, { id: "a", name: "Ann", here: 0 }] }) }));
    // while the page slides in, its image is the picture's size
    let img = rect(390, 572);
    const proto = HTMLImageElement.prototype as unknown as { getBoundingClientRect: () => ReturnType<typeof rect> };
    vi.spyOn(proto, "getBoundingClientRect").mockImplementation(() => img);
    vi.spyOn(HTMLDivElement.prototype, "getBoundingClientRect").mockImplementation(() => rect(0, 1280));
    const d = { tool: null, color: null, shown: true } as unknown as DrawState;
    m = mount(
      <div>
        <div className="reader-pagebox">
          <img alt="" />
        </div>
        <DrawOverlay t={{ session: s, state: s.state, live: s.live, isHost: false }} d={d} spread={false} />
      </div>,
    );
    const overlay = m.container.querySelector<HTMLElement>('[data-testid="together-draw"]')!;
    expect(overlay.style.left).toBe("390px");
    // the slide ends: the image fills its box again
    img = rect(75, 1192);
    resized(m.container.querySelector("img")!);
    expect([overlay.style.left, overlay.style.width]).toEqual(["75px", "1192px"]);
  });
});
