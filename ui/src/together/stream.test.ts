import { describe, expect, it, vi } from "vitest";
import { StreamHost, StreamViewer, type Signals } from "./stream";

function signals() {
  const sent: [string, Record<string, unknown>][] = [];
  let listener: (from: string, sig: Record<string, unknown>) => void = () => {};
  const s: Signals = { sendRtc: (to, sig) => void sent.push([to, sig]), onRtc: (fn) => ((listener = fn), () => {}) };
  return { s, sent, signal: (from: string, sig: Record<string, unknown>) => listener(from, sig) };
}

// A peer connection that answers at once with gathering complete.
function fakePc() {
  const closed: number[] = [];
  let n = 0;
  const make = () => {
    const id = n++;
    return {
      iceGatheringState: "complete",
      localDescription: { sdp: `answer-${id}` },
      setRemoteDescription: async () => {},
      createAnswer: async () => ({ type: "answer", sdp: `answer-${id}` }),
      setLocalDescription: async () => {},
      close: () => closed.push(id),
      addEventListener() {},
      removeEventListener() {},
    } as unknown as RTCPeerConnection;
  };
  return { make, closed };
}

describe("the streaming host", () => {
  it("serves 9 viewers, says bye to the 10th, and a new offer replaces the old one silently", async () => {
    const { s, sent, signal } = signals();
    const pcs = fakePc();
    const host = new StreamHost(s, { iceServers: [] }, () => {}, pcs.make);
    for (let i = 1; i <= 10; i++) signal(`v${i}`, { type: "offer", sdp: "x" });
    await vi.waitFor(() => expect(sent.filter(([, g]) => g.type === "answer")).toHaveLength(9));
    expect(sent.filter(([, g]) => g.type === "bye")).toEqual([["v10", { type: "bye" }]]);
    signal("v1", { type: "offer", sdp: "y" });
    await vi.waitFor(() => expect(sent.filter(([, g]) => g.type === "answer")).toHaveLength(10));
    expect(pcs.closed).toEqual([0]);
    expect(sent.filter(([to, g]) => to === "v1" && g.type === "bye")).toEqual([]);
    host.members(["v2", "v3"]);
    expect(host.viewerIds().sort()).toEqual(["v2", "v3"]);
    expect(sent.filter(([, g]) => g.type === "bye")).toHaveLength(1);
    host.stop();
    expect(sent.filter(([, g]) => g.type === "bye").map(([to]) => to)).toEqual(["v10", "v2", "v3"]);
  });
});

describe("the viewer", () => {
  it("shows the newest page even when an older page's images decode last", async () => {
    let channel: { onmessage: (ev: { data: unknown }) => void } | null = null;
    const pc = () =>
      ({
        createDataChannel: () => (channel = { onmessage: () => {} } as never),
        createOffer: () => new Promise(() => {}),
        close() {},
      }) as unknown as RTCPeerConnection;
    let n = 0;
    const decodes = new Map<string, () => void>();
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:${++n}`);
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    // jsdom has no decode(): each image's decode ends when the test says
    Object.defineProperty(HTMLImageElement.prototype, "decode", {
      configurable: true,
      value(this: HTMLImageElement) {
        return new Promise<void>((r) => decodes.set(this.getAttribute("src")!, r));
      },
    });
    const shown: string[] = [];
    const v = new StreamViewer(signals().s, "host", { iceServers: [] }, () => shown.push(v.page?.urls.join("+") ?? "none"), pc);
    const frame = (page: number) => {
      channel!.onmessage({ data: JSON.stringify({ t: "page", parts: [{ size: 2, w: 1, h: 1 }], page }) });
      channel!.onmessage({ data: new Uint8Array([page, page]).buffer });
    };
    frame(1);
    frame(2);
    decodes.get("blob:2")!();
    await vi.waitFor(() => expect(shown).toEqual(["blob:2"]));
    decodes.get("blob:1")!();
    await new Promise((r) => setTimeout(r));
    expect(shown).toEqual(["blob:2"]);
    expect(v.page?.page).toBe(2);
    v.stop();
    vi.restoreAllMocks();
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });
});
