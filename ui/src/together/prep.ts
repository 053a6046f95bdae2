// The host's frames: pages are encoded once each, a few at a time, the pages
// on screen before those prepared ahead; only the newest turn's frame is sent.
import type { Encoded } from "./encode";
import type { Frame, FrameHeader } from "./frames";

interface Job {
  src: string;
  now: boolean;
  ok: (e: Encoded) => void;
  fail: (e: unknown) => void;
}

export class FramePrep {
  // started or finished encodes by page address, the oldest first
  private pages = new Map<string, Promise<Encoded>>();
  private waiting: Job[] = [];
  private running = 0;
  private turn = 0;
  private holding = false;

  // `quiet` resolves once the frames sent have left, so the pages ahead
  // never slow a frame on its way
  constructor(
    private encode: (src: string) => Promise<Encoded>,
    private quiet: () => Promise<void> = () => Promise.resolve(),
    private lanes = 2,
    private keep = 8,
  ) {}

  private page(src: string, now: boolean): Promise<Encoded> {
    const had = this.pages.get(src);
    if (had) {
      this.pages.delete(src);
      this.pages.set(src, had);
      const at = this.waiting.findIndex((j) => j.src === src);
      if (now && at >= 0 && !this.waiting[at].now) this.queue(this.waiting.splice(at, 1)[0], true);
      return had;
    }
    const p = new Promise<Encoded>((ok, fail) => this.queue({ src, now, ok, fail }, now));
    // a failed page is tried again when next asked for
    p.catch(() => this.pages.get(src) === p && this.pages.delete(src));
    this.pages.set(src, p);
    for (const old of this.pages.keys()) {
      if (this.pages.size <= this.keep) break;
      this.pages.delete(old);
      for (const j of this.waiting.filter((j) => j.src === old)) j.fail(new Error("dropped"));
      this.waiting = this.waiting.filter((j) => j.src !== old);
    }
    this.pump();
    return p;
  }

  // The pages on screen wait behind each other, before the pages ahead.
  private queue(job: Job, now: boolean): void {
    job.now = now;
    const at = now ? this.waiting.findIndex((j) => !j.now) : -1;
    this.waiting.splice(at < 0 ? this.waiting.length : at, 0, job);
  }

  private pump(ahead = false): void {
    while (this.running < this.lanes && this.waiting.length) {
      if (!this.waiting[0].now && !ahead) {
        if (this.holding) return;
        this.holding = true;
        void this.quiet().then(() => {
          this.holding = false;
          this.pump(true);
        });
        return;
      }
      const job = this.waiting.shift()!;
      this.running++;
      this.encode(job.src)
        .then(job.ok, job.fail)
        .finally(() => {
          this.running--;
          this.pump();
        });
    }
  }

  // Sends the frame of `srcs` once its pages are encoded, unless another
  // turn came first. Resolves whether it was sent.
  async show(srcs: string[], header: Omit<FrameHeader, "t" | "parts">, send: (f: Frame) => void): Promise<boolean> {
    const turn = ++this.turn;
    // an earlier turn's pages no longer go first
    for (const j of this.waiting) j.now = false;
    const enc = await Promise.all(srcs.map((s) => this.page(s, true)));
    if (turn !== this.turn) return false;
    send({ header: { t: "page", ...header, parts: enc.map((e) => ({ size: e.bytes.byteLength, w: e.w, h: e.h })) }, parts: enc.map((e) => e.bytes) });
    return true;
  }

  // Nothing to show (the lobby); a frame still being encoded is not sent.
  none(send: (f: Frame) => void): void {
    this.turn++;
    send({ header: { t: "none" }, parts: [] });
  }

  // Encodes pages the host is likely to turn to, behind those on screen.
  ahead(srcs: string[]): void {
    for (const s of srcs) this.page(s, false).catch(() => {});
  }

  clear(): void {
    this.turn++;
    this.pages.clear();
    for (const j of this.waiting.splice(0)) j.fail(new Error("dropped"));
  }
}
