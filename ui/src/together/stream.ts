// Page streaming between the host and members who lack the volume: the
// relay carries the signals, a direct data channel carries the frames.
import { FrameAssembler, FrameSender, LOW_WATER, type Frame, type ViewedPage } from "./frames";

export const MAX_VIEWERS = 9;
export const ICE_WAIT = 3000;
export const VIEWER_LIMIT = 20000;

type Signal = Record<string, unknown>;
export interface Signals {
  sendRtc(to: string, sig: Signal): void;
  onRtc(fn: (from: string, sig: Signal) => void): () => void;
}

export const streamingSupported = (): boolean => typeof RTCPeerConnection !== "undefined";

export function peerConfig(stun: string[]): RTCConfiguration {
  return { iceServers: stun.length ? [{ urls: stun }] : [] };
}

// Resolves when gathering completes, or after 3 s.
export function iceGathered(pc: RTCPeerConnection, wait = ICE_WAIT): Promise<void> {
  if (pc.iceGatheringState === "complete") return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      pc.removeEventListener("icegatheringstatechange", check);
      resolve();
    };
    const check = () => pc.iceGatheringState === "complete" && done();
    const timer = setTimeout(done, wait);
    pc.addEventListener("icegatheringstatechange", check);
  });
}

interface Viewer {
  pc: RTCPeerConnection;
  channel: RTCDataChannel | null;
  sender: FrameSender | null;
}

export class StreamHost {
  private viewers = new Map<string, Viewer>();
  private current: Frame | null = null;
  private off: () => void;
  count = 0;

  constructor(
    private signals: Signals,
    private config: RTCConfiguration,
    private onCount: (n: number) => void = () => {},
    private makePc: (c: RTCConfiguration) => RTCPeerConnection = (c) => new RTCPeerConnection(c),
  ) {
    this.off = signals.onRtc((from, sig) => void this.onSignal(from, sig));
  }

  private recount(): void {
    this.count = [...this.viewers.values()].filter((v) => v.channel?.readyState === "open").length;
    this.onCount(this.count);
  }

  private async onSignal(from: string, sig: Signal): Promise<void> {
    if (sig.type === "bye") return this.drop(from, false);
    if (sig.type !== "offer") return;
    this.drop(from, false);
    if (this.viewers.size >= MAX_VIEWERS) return this.signals.sendRtc(from, { type: "bye" });
    const pc = this.makePc(this.config);
    const v: Viewer = { pc, channel: null, sender: null };
    this.viewers.set(from, v);
    pc.ondatachannel = (ev) => {
      const ch = ev.channel;
      ch.binaryType = "arraybuffer";
      ch.bufferedAmountLowThreshold = LOW_WATER;
      v.channel = ch;
      v.sender = new FrameSender(ch);
      ch.onbufferedamountlow = () => v.sender?.drained();
      ch.onopen = () => {
        this.recount();
        if (this.current) v.sender?.send(this.current);
      };
      ch.onclose = () => {
        if (this.viewers.get(from) === v) this.drop(from, false);
      };
    };
    pc.onconnectionstatechange = () => {
      if ((pc.connectionState === "failed" || pc.connectionState === "closed") && this.viewers.get(from) === v) this.drop(from, false);
    };
    try {
      await pc.setRemoteDescription({ type: "offer", sdp: String(sig.sdp ?? "") });
      await pc.setLocalDescription(await pc.createAnswer());
      await iceGathered(pc);
      if (this.viewers.get(from) === v) this.signals.sendRtc(from, { type: "answer", sdp: pc.localDescription?.sdp ?? "" });
    } catch {
      if (this.viewers.get(from) === v) this.drop(from, true);
    }
  }

  drop(id: string, bye: boolean): void {
    const v = this.viewers.get(id);
    if (!v) return;
    this.viewers.delete(id);
    if (bye) this.signals.sendRtc(id, { type: "bye" });
    try {
      v.channel?.close();
      v.pc.close();
    } catch {
      // already closed
    }
    this.recount();
  }

  // Members that left are no longer watching.
  members(ids: string[]): void {
    for (const id of [...this.viewers.keys()]) if (!ids.includes(id)) this.drop(id, false);
  }

  show(frame: Frame): void {
    this.current = frame;
    for (const v of this.viewers.values()) v.sender?.send(frame);
  }

  // Resolves once no viewer's channel holds bytes still to send.
  quiet(): Promise<void> {
    const busy = () => [...this.viewers.values()].some((v) => v.channel?.readyState === "open" && (v.channel.bufferedAmount > 0 || !!v.sender?.pending));
    return new Promise((done) => {
      const look = () => (busy() ? setTimeout(look, 20) : done());
      look();
    });
  }

  viewerIds(): string[] {
    return [...this.viewers.keys()];
  }

  stop(): void {
    for (const id of [...this.viewers.keys()]) this.drop(id, true);
    this.current = null;
    this.off();
  }
}

interface Decoded {
  blob: Blob;
  url: string;
  img: HTMLImageElement;
  ready: Promise<unknown>;
}

// Starts decoding a received image, so that showing it paints at once.
function decoded(blob: Blob): Decoded {
  const url = URL.createObjectURL(blob);
  const img = new Image();
  img.src = url;
  return { blob, url, img, ready: typeof img.decode === "function" ? img.decode().catch(() => {}) : Promise.resolve() };
}

export type ViewerStatus = "idle" | "connecting" | "live" | "ended" | "failed";

export class StreamViewer {
  status: ViewerStatus = "connecting";
  page: (ViewedPage & { urls: string[] }) | null = null;
  private pc: RTCPeerConnection;
  private channel: RTCDataChannel;
  private timer: ReturnType<typeof setTimeout>;
  private off: () => void;
  private turn = 0;
  // images of the frame coming in, decoding while its other part arrives
  private loose: Decoded[] = [];

  constructor(
    private signals: Signals,
    private host: string,
    config: RTCConfiguration,
    private onChange: () => void,
    makePc: (c: RTCConfiguration) => RTCPeerConnection = (c) => new RTCPeerConnection(c),
  ) {
    this.pc = makePc(config);
    this.channel = this.pc.createDataChannel("pages", { ordered: true });
    this.channel.binaryType = "arraybuffer";
    const frames = new FrameAssembler(
      (p) => void this.showPage(p),
      (part) => this.loose.push(decoded(part)),
    );
    this.channel.onopen = () => this.set("live");
    this.channel.onclose = () => this.set("ended");
    this.channel.onmessage = (ev) => (typeof ev.data === "string" ? frames.text(ev.data) : frames.binary(ev.data as ArrayBuffer));
    this.pc.onconnectionstatechange = () => this.pc.connectionState === "failed" && this.set("failed");
    this.timer = setTimeout(() => this.channel.readyState !== "open" && this.set("failed"), VIEWER_LIMIT);
    this.off = signals.onRtc((from, sig) => {
      if (from !== host) return;
      if (sig.type === "answer") this.pc.setRemoteDescription({ type: "answer", sdp: String(sig.sdp ?? "") }).catch(() => this.set("failed"));
      else if (sig.type === "bye") this.set("ended");
    });
    void this.offer();
  }

  private async offer(): Promise<void> {
    try {
      await this.pc.setLocalDescription(await this.pc.createOffer());
      await iceGathered(this.pc);
      this.signals.sendRtc(this.host, { type: "offer", sdp: this.pc.localDescription?.sdp ?? "" });
    } catch {
      this.set("failed");
    }
  }

  private set(s: ViewerStatus): void {
    if (this.status === "idle" || this.status === s) return;
    this.status = s;
    this.onChange();
  }

  // Shows a page once its images are decoded, unless a newer one came.
  private async showPage(p: ViewedPage | null): Promise<void> {
    const turn = ++this.turn;
    const mine = p?.images.map((b) => this.loose.find((d) => d.blob === b) ?? decoded(b)) ?? [];
    for (const d of this.loose) if (!mine.includes(d)) URL.revokeObjectURL(d.url);
    this.loose = [];
    await Promise.all(mine.map((d) => d.ready));
    if (turn !== this.turn || this.status === "idle") {
      for (const d of mine) URL.revokeObjectURL(d.url);
      return;
    }
    for (const u of this.page?.urls ?? []) URL.revokeObjectURL(u);
    this.page = p ? { ...p, urls: mine.map((d) => d.url) } : null;
    this.status = "live";
    this.onChange();
  }

  stop(): void {
    clearTimeout(this.timer);
    this.off();
    this.signals.sendRtc(this.host, { type: "bye" });
    try {
      this.channel.close();
      this.pc.close();
    } catch {
      // already closed
    }
    this.turn++;
    for (const u of [...(this.page?.urls ?? []), ...this.loose.map((d) => d.url)]) URL.revokeObjectURL(u);
    this.loose = [];
    this.page = null;
    this.status = "idle";
    this.onChange();
  }
}
