import { describe, expect, it, vi } from "vitest";
import { StreamHost, type Signals } from "./stream";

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
