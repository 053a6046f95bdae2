import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, type Mounted } from "../testing";
import { ChatFloats, TogetherButton, TogetherOverlays, useUnread } from "./TogetherPanel";
import type { TogetherView } from "./useTogether";
import type { ChatMessage, Room, SessionState } from "./session";

const room = (extra: Partial<Room> = {}): Room => ({
  code: "ABC12",
  you: "me",
  host: "h",
  members: [
    { id: "h", name: "Hana", since: 0 },
    { id: "me", name: "Ann", since: 0 },
  ],
  owner: "h",
  queue: [],
  suggestions: [],
  mode: "free",
  secs: 30,
  layout: "",
  ready: [],
  away: [],
  deadline: null,
  marks: {},
  chatOn: true,
  drawOn: true,
  noChat: [],
  noDraw: [],
  public: false,
  locked: false,
  stream: false,
  lobby: false,
  next: null,
  startedAt: 0,
  ...extra,
});

function view(chat: ChatMessage[], r: Room = room()): TogetherView {
  const state = { status: "live", room: r, chat } as unknown as SessionState;
  const session = { setReady: vi.fn(), setLobby: vi.fn() } as unknown as TogetherView["session"];
  return { session, state, live: true, isHost: r.host === r.you };
}

const msg = (i: number, text = `hi ${i}`, from = "h"): ChatMessage => ({ id: `m${i}`, from, name: "Hana", text });

function Harness({ t, muted }: { t: TogetherView; muted: boolean }) {
  const [open, setOpen] = useState(false);
  const unread = useUnread(t, open, muted);
  return (
    <>
      <TogetherButton t={t} open={open} setOpen={setOpen} unread={unread} />
      <ChatFloats t={t} open={open} muted={muted} />
    </>
  );
}

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  vi.useRealTimers();
});

describe("the Together button and chat outside the panel", () => {
  it("badges four unread messages; muting hides the badge and the toast", () => {
    m = mount(<Harness t={view([])} muted={false} />);
    const four = [1, 2, 3, 4].map((i) => msg(i));
    act(() => m!.root.render(<Harness t={view(four)} muted={false} />));
    expect(m.container.querySelector('[aria-label="4 new messages"]')?.textContent).toBe("4");
    expect(m.container.querySelector('[role="status"]')?.textContent).toBe("Hana hi 4 +3");
    act(() => m!.root.render(<Harness t={view(four)} muted={true} />));
    expect(m.container.querySelector(".together-badge")).toBeNull();
    expect(m.container.querySelector('[role="status"]')).toBeNull();
    act(() => m!.root.render(<Harness t={view(four)} muted={false} />));
    click(m.container.querySelector("button")!);
    expect(m.container.querySelector(".together-badge")).toBeNull();
  });

  it("an emoji-only message floats; emoji with a word toasts", () => {
    vi.useFakeTimers();
    m = mount(<Harness t={view([])} muted={false} />);
    act(() => m!.root.render(<Harness t={view([msg(1, "👍🏽🔥")])} muted={false} />));
    act(() => void vi.advanceTimersByTime(10));
    expect(m.container.querySelector('[data-testid="together-float"]')?.textContent).toBe("👍🏽🔥");
    expect(m.container.querySelector('[role="status"]')).toBeNull();
    act(() => m!.root.render(<Harness t={view([msg(1, "👍🏽🔥"), msg(2, "🔥 nice")])} muted={false} />));
    expect(m.container.querySelector('[role="status"]')?.textContent).toBe("Hana 🔥 nice");
    act(() => void vi.advanceTimersByTime(4200));
    expect(m.container.querySelector('[role="status"]')).toBeNull();
  });
});

describe("the chat toast", () => {
  it("stays while hovered and closes 2 s after the pointer leaves", () => {
    vi.useFakeTimers();
    m = mount(<Harness t={view([])} muted={false} />);
    act(() => m!.root.render(<Harness t={view([msg(1)])} muted={false} />));
    const toast = () => m!.container.querySelector<HTMLElement>('[role="status"]');
    act(() => void toast()!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    act(() => void vi.advanceTimersByTime(10000));
    expect(toast()).not.toBeNull();
    act(() => void toast()!.dispatchEvent(new MouseEvent("mouseout", { bubbles: true })));
    act(() => void vi.advanceTimersByTime(1999));
    expect(toast()).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(toast()).toBeNull();
  });
});

describe("the strip over the page", () => {
  it("ready mode shows the Ready button with the count; the lobby shows the host's pill", () => {
    const t = view([], room({ mode: "ready", ready: ["h"] }));
    m = mount(<TogetherOverlays t={t} series="Blue Harbor" label="Vol. 1" vertical={false} />);
    const ready = m.container.querySelector(".together-strip button")!;
    expect(ready.textContent).toBe("Ready › 1/2");
    click(ready);
    expect(t.session.setReady).toHaveBeenCalledWith(true);
    const host = view([], room({ lobby: true, you: "h" }));
    act(() => m!.root.render(<TogetherOverlays t={host} series="Blue Harbor" label="Vol. 1" vertical={false} />));
    expect(m.container.querySelector('[role="status"]')?.getAttribute("aria-label")).toBe("Waiting to read Blue Harbor, Vol. 1");
    click(m.container.querySelector(".together-strip button")!);
    expect(host.session.setLobby).toHaveBeenCalledWith(false);
  });
});
