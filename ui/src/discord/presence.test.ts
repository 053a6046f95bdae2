import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DiscordActivity } from "./logic";
import { createPresence, createPublisher, type ReaderSource } from "./presence";
import { saveDiscord } from "./settings";

const act = (details: string) => ({ details, assets: { large_image: "varnel", large_text: "Varnel" }, type: 0, status_display_type: 0 });

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("publishing", () => {
  it("sends only the last of a quick series, 1500 ms after it", () => {
    const send = vi.fn();
    const p = createPublisher(send);
    p.publish(act("1"));
    vi.advanceTimersByTime(400);
    p.publish(act("2"));
    vi.advanceTimersByTime(400);
    p.publish(act("3"));
    vi.advanceTimersByTime(1499);
    expect(send).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(send.mock.calls).toEqual([[act("3")]]);
    p.publish(act("3"));
    vi.advanceTimersByTime(5000);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it("clears at once and drops what was pending", () => {
    const send = vi.fn();
    const p = createPublisher(send);
    p.publish(act("1"));
    vi.advanceTimersByTime(2000);
    p.publish(act("2"));
    p.publish(null);
    expect(send.mock.calls).toEqual([[act("1")], [null]]);
    vi.advanceTimersByTime(5000);
    expect(send).toHaveBeenCalledTimes(2);
  });

  it("going back to what is shown cancels the pending change", () => {
    const send = vi.fn();
    const p = createPublisher(send);
    p.publish(act("1"));
    vi.advanceTimersByTime(2000);
    p.publish(act("2"));
    p.publish(act("1"));
    vi.advanceTimersByTime(5000);
    expect(send.mock.calls).toEqual([[act("1")]]);
  });
});

function harness() {
  const sent: (DiscordActivity | null)[] = [];
  let visible = true;
  let connected = false;
  const presence = createPresence({
    send: async (a) => void sent.push(a),
    status: async () => ({ configured: true, connected }),
    visible: async () => visible,
    now: () => Date.now(),
    origin: () => "https://varnel.app",
    collections: () => ({ collections: [] }),
    activeDownloads: () => 0,
  });
  let state = { reader: { chapter_index: 0, page_index: 0, chapter_label: "Chapter 1", total_pages: 20 }, volumeStarts: [0], volumeNumbers: [1] };
  const subs = new Set<() => void>();
  const reader: ReaderSource = {
    get: () => state,
    subscribe: (fn) => {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
  return {
    sent,
    presence,
    reader,
    turn(page: number) {
      state = { ...state, reader: { ...state.reader, page_index: page } };
      for (const fn of subs) fn();
    },
    setVisible: (v: boolean) => (visible = v),
    setConnected: (v: boolean) => (connected = v),
  };
}

describe("the presence publisher", () => {
  it("goes idle after 5 minutes without input and comes back on input", async () => {
    const h = harness();
    const stop = h.presence.start();
    h.presence.attachReader(h.reader);
    h.presence.update({ view: "reader", cur: { id: "s", title: "Blue Harbor" } });
    await vi.advanceTimersByTimeAsync(2000);
    const lastInput = Math.floor(Date.now() / 1000);
    expect(h.sent.at(-1)?.details).toBe("Reading Blue Harbor");
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    expect(h.sent.at(-1)?.details).toBe("Reading Blue Harbor");
    await vi.advanceTimersByTimeAsync(61_000 + 1500);
    const idle = h.sent.at(-1)!;
    expect(idle.details).toBe("Idle");
    expect(idle.state).toBe("Paused on Blue Harbor");
    // the clock is the last input, two seconds in (the reader's last change)
    expect(Math.abs(idle.timestamps!.start - lastInput)).toBeLessThanOrEqual(2);
    window.dispatchEvent(new Event("pointermove"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.sent.at(-1)?.details).toBe("Reading Blue Harbor");
    expect(h.sent.at(-1)?.state).toBe("Vol. 1 · Chapter 1 · Page 1/20");
    stop();
  });

  it("paging quickly sends the last page once", async () => {
    const h = harness();
    const stop = h.presence.start();
    h.presence.attachReader(h.reader);
    h.presence.update({ view: "reader", cur: { id: "s", title: "Blue Harbor" } });
    await vi.advanceTimersByTimeAsync(2000);
    const before = h.sent.length;
    for (let p = 1; p <= 10; p++) {
      h.turn(p);
      await vi.advanceTimersByTimeAsync(90);
    }
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.sent.slice(before).map((a) => a?.state)).toEqual(["Vol. 1 · Chapter 1 · Page 11/20"]);
    stop();
  });

  it("clears while the window is hidden and republishes when it shows", async () => {
    const h = harness();
    const stop = h.presence.start();
    h.presence.update({ view: "library", cur: null });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.sent.at(-1)?.details).toBe("Browsing the library");
    h.setVisible(false);
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent.at(-1)).toBeNull();
    h.setVisible(true);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.sent.at(-1)?.details).toBe("Browsing the library");
    stop();
  });

  it("turning browsing off clears at once", async () => {
    const h = harness();
    const stop = h.presence.start();
    h.presence.update({ view: "library", cur: null });
    await vi.advanceTimersByTimeAsync(2000);
    saveDiscord({ browsing: false });
    expect(h.sent.at(-1)).toBeNull();
    stop();
  });

  it("tells of the first connection once", async () => {
    const h = harness();
    const onFirstConnect = vi.fn();
    const stop = h.presence.start({ onFirstConnect });
    await vi.advanceTimersByTimeAsync(8000);
    expect(onFirstConnect).not.toHaveBeenCalled();
    h.setConnected(true);
    await vi.advanceTimersByTimeAsync(4000);
    expect(onFirstConnect).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("varnel.discord.announced")).toBe("1");
    stop();
    const again = harness();
    again.setConnected(true);
    const second = vi.fn();
    const stop2 = again.presence.start({ onFirstConnect: second });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(second).not.toHaveBeenCalled();
    stop2();
  });
});
