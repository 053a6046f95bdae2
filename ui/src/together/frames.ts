// The page frames sent over the "pages" data channel: a JSON header, then
// the JPEG parts' bytes in chunks. The host's side keeps at most one
// pending frame per viewer, so a slow viewer skips to the newest page.

export const CHUNK = 16 * 1024;
export const HIGH_WATER = 2 * 1024 * 1024;
export const LOW_WATER = 256 * 1024;
export const MAX_PART = 6 * 1024 * 1024;

export interface PartInfo {
  size: number;
  w: number;
  h: number;
}

export interface FrameHeader {
  t: "page" | "none";
  id?: string;
  parts?: PartInfo[];
  key?: string;
  label?: string;
  page?: number;
}

export interface Frame {
  header: FrameHeader;
  parts: Uint8Array[];
}

export interface ChannelLike {
  readyState: string;
  bufferedAmount: number;
  send(data: string | ArrayBuffer | ArrayBufferView): void;
}

// Sends a frame now, or keeps it as the channel's pending one while it
// would take the channel's buffer over the ceiling.
export class FrameSender {
  pending: Frame | null = null;
  constructor(private channel: ChannelLike) {}

  send(frame: Frame): void {
    const ch = this.channel;
    if (ch.readyState !== "open") return;
    // a frame never takes a busy buffer past the ceiling; an empty one takes any frame
    const size = frame.parts.reduce((n, p) => n + p.byteLength, 0);
    if (ch.bufferedAmount > 0 && ch.bufferedAmount + size > HIGH_WATER) {
      this.pending = frame;
      return;
    }
    this.pending = null;
    try {
      ch.send(JSON.stringify(frame.header));
      for (const part of frame.parts)
        for (let at = 0; at < part.byteLength; at += CHUNK) ch.send(part.subarray(at, Math.min(at + CHUNK, part.byteLength)));
    } catch {
      // the channel closes on its own; the viewer is dropped then
    }
  }

  // The channel's buffer fell to the low mark.
  drained(): void {
    const f = this.pending;
    if (f) this.send(f);
  }
}

export interface ViewedPage {
  images: Blob[];
  parts: { w: number; h: number }[];
  key: string;
  label: string;
  page: number;
}

const goodSize = (n: unknown) => typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= MAX_PART;

// Puts frames back together on the viewer's side: each part becomes a blob
// of its chunks (no joined copy) as soon as its last byte is in.
export class FrameAssembler {
  private header: FrameHeader | null = null;
  private pieces: Uint8Array[] = [];
  private done: Blob[] = [];
  private got = 0;
  private left = 0;

  constructor(
    private onPage: (page: ViewedPage | null) => void,
    private onPart: (part: Blob) => void = () => {},
  ) {}

  text(data: string): void {
    this.header = null;
    let h: FrameHeader;
    try {
      h = JSON.parse(data) as FrameHeader;
    } catch {
      return;
    }
    if (h?.t === "none") {
      this.onPage(null);
      return;
    }
    if (h?.t !== "page" || !Array.isArray(h.parts) || h.parts.length < 1 || h.parts.length > 2) return;
    if (!h.parts.every((p) => goodSize(p?.size))) return;
    this.header = h;
    this.pieces = [];
    this.done = [];
    this.got = 0;
    this.left = h.parts.reduce((n, p) => n + p.size, 0);
  }

  binary(data: ArrayBuffer | Uint8Array): void {
    const h = this.header;
    if (!h) return;
    let bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
    if (bytes.byteLength > this.left) {
      this.header = null;
      this.pieces = [];
      this.done = [];
      return;
    }
    this.left -= bytes.byteLength;
    while (bytes.byteLength) {
      const size = h.parts![this.done.length].size;
      const take = Math.min(size - this.got, bytes.byteLength);
      this.pieces.push(take === bytes.byteLength ? bytes : bytes.subarray(0, take));
      this.got += take;
      bytes = bytes.subarray(take);
      if (this.got < size) continue;
      const part = new Blob(this.pieces as BlobPart[], { type: "image/jpeg" });
      this.done.push(part);
      this.pieces = [];
      this.got = 0;
      this.onPart(part);
    }
    if (this.left) return;
    this.header = null;
    this.onPage({
      images: this.done,
      parts: h.parts!.map((p) => ({ w: p.w, h: p.h })),
      key: h.key ?? "",
      label: h.label ?? "",
      page: h.page ?? 0,
    });
    this.done = [];
  }
}
