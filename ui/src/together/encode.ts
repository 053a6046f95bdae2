// Encoding the host's pages: from the reader's own page images, in workers
// where the browser has OffscreenCanvas, else on a canvas here.
import { fitSize } from "./fit";

export interface Encoded {
  bytes: Uint8Array;
  w: number;
  h: number;
}

const absolute = (url: string) => new URL(url, location.href).href;

// The reader's image of `url` when it is on screen, else a new one (served
// from the cache the reader's preloading filled); decoded either way.
async function pageImage(url: string): Promise<HTMLImageElement> {
  const want = absolute(url);
  const shown = [...document.images].find((i) => i.src === want && !i.closest(".together-stream"));
  const img = shown ?? new Image();
  if (!shown) img.src = want;
  await img.decode();
  return img;
}

async function encodeHere(img: HTMLImageElement): Promise<Encoded> {
  const { w, h } = fitSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  canvas.getContext("2d")!.drawImage(img, 0, 0, w, h);
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, "image/jpeg", 0.85));
  if (!blob) throw new Error("encode failed");
  return { bytes: new Uint8Array(await blob.arrayBuffer()), w, h };
}

class EncoderStopped extends Error {}

type Reply = { id: number; bytes?: ArrayBuffer; w?: number; h?: number; error?: string };

// A few encoding workers, each given one page at a time by its caller.
class Workers {
  private free: Worker[] = [];
  private all: Worker[] = [];
  private waiting = new Map<number, { ok: (e: Encoded) => void; fail: (e: Error) => void; w: Worker }>();
  private next = 0;

  encode(bitmap: ImageBitmap): Promise<Encoded> {
    const w = this.free.pop() ?? this.spawn();
    const id = ++this.next;
    return new Promise<Encoded>((ok, fail) => {
      this.waiting.set(id, { ok, fail, w });
      w.postMessage({ id, bitmap }, [bitmap]);
    });
  }

  private spawn(): Worker {
    const w = new Worker(new URL("./encodeWorker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<Reply>) => {
      const job = this.waiting.get(e.data.id);
      if (!job) return;
      this.waiting.delete(e.data.id);
      this.free.push(w);
      const { bytes, w: width, h, error } = e.data;
      if (bytes && width && h) job.ok({ bytes: new Uint8Array(bytes), w: width, h });
      else job.fail(new Error(error ?? "encode failed"));
    };
    w.onerror = () => this.failAll(w);
    this.all.push(w);
    return w;
  }

  private failAll(w: Worker): void {
    for (const [id, job] of this.waiting)
      if (job.w === w) {
        this.waiting.delete(id);
        job.fail(new EncoderStopped("encoder stopped"));
      }
    w.terminate();
    this.all = this.all.filter((x) => x !== w);
    this.free = this.free.filter((x) => x !== w);
  }

  close(): void {
    for (const w of [...this.all]) this.failAll(w);
  }
}

export interface PageEncoder {
  encode(url: string): Promise<Encoded>;
  close(): void;
}

// Encodes the page at an address; where a worker fails, the page goes
// through a canvas here instead, and once a worker stops, every page does.
export function pageEncoder(): PageEncoder {
  const offThread = typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined" && typeof createImageBitmap !== "undefined";
  const workers = offThread ? new Workers() : null;
  let broken = false;
  let closed = false;
  return {
    async encode(url) {
      const img = await pageImage(url);
      if (!workers || broken) return encodeHere(img);
      try {
        return await workers.encode(await createImageBitmap(img));
      } catch (err) {
        if (closed) throw err;
        if (err instanceof EncoderStopped) broken = true;
        return encodeHere(img);
      }
    },
    close: () => {
      closed = true;
      workers?.close();
    },
  };
}
