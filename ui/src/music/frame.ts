// The hidden frame that holds the loopback YouTube player page, its
// message channel, playlist reading, describing videos, and the frame's
// place over the element where the video shows.
import { hasBackend } from "../platform";
import { describeOne, embedUrl } from "./api";
import { youTubeRecord } from "./links";
import type { MusicTrack } from "../model/music";

export const DESKTOP_ONLY = "YouTube plays in the desktop app.";

export type PageAnswer =
  | { type: "state"; state: number }
  | { type: "time"; t: number; d: number }
  | { type: "meta"; id?: string; title?: string; author?: string }
  | { type: "error"; code: number };

interface Channel {
  host: HTMLDivElement | null;
  frame: HTMLIFrameElement | null;
  origin: string;
  starting: Promise<void> | null;
  onReady: (() => void) | null;
  subscribers: Set<(a: PageAnswer) => void>;
  waiting: Map<number, (a: { ids?: unknown; error?: unknown }) => void>;
  counter: number;
  listening: boolean;
}

const ch: Channel = {
  host: null,
  frame: null,
  origin: "",
  starting: null,
  onReady: null,
  subscribers: new Set(),
  waiting: new Map(),
  counter: 0,
  listening: false,
};

// Timings, shortened by tests.
export const frameTimings = { helloMs: 400, readyMs: 20_000 };

function onMessage(e: MessageEvent) {
  if (!ch.frame || e.source !== ch.frame.contentWindow || e.origin !== ch.origin) return;
  const d = e.data as { type?: unknown; req?: unknown } | null;
  if (!d || typeof d !== "object") return;
  if (d.type === "ready") {
    ch.onReady?.();
    return;
  }
  if (d.type === "playlist") {
    const w = ch.waiting.get(Number(d.req));
    if (w) {
      ch.waiting.delete(Number(d.req));
      w(d as { ids?: unknown; error?: unknown });
    }
    return;
  }
  for (const fn of [...ch.subscribers]) fn(d as PageAnswer);
}

function teardown() {
  if (ch.listening) window.removeEventListener("message", onMessage);
  ch.listening = false;
  ch.host?.remove();
  ch.host = null;
  ch.frame = null;
  ch.starting = null;
  ch.onReady = null;
}

export function ensureFrame(): Promise<void> {
  if (!hasBackend()) return Promise.reject(new Error(DESKTOP_ONLY));
  if (ch.starting) return ch.starting;
  const p = (async () => {
    const url = await embedUrl();
    ch.origin = new URL(url).origin;
    window.addEventListener("message", onMessage);
    ch.listening = true;
    const host = document.createElement("div");
    host.className = "yt-host";
    host.style.display = "none";
    const frame = document.createElement("iframe");
    frame.title = "YouTube player";
    frame.allow = "autoplay; encrypted-media; picture-in-picture";
    frame.referrerPolicy = "strict-origin-when-cross-origin";
    frame.src = url;
    host.appendChild(frame);
    document.body.appendChild(host);
    ch.host = host;
    ch.frame = frame;
    place();
    await new Promise<void>((resolve, reject) => {
      const hello = window.setInterval(() => post({ cmd: "hello" }), frameTimings.helloMs);
      const timer = window.setTimeout(() => {
        window.clearInterval(hello);
        ch.onReady = null;
        reject(new Error("YouTube didn't load. Check your connection."));
      }, frameTimings.readyMs);
      ch.onReady = () => {
        window.clearInterval(hello);
        window.clearTimeout(timer);
        ch.onReady = null;
        resolve();
      };
      post({ cmd: "hello" });
    });
  })();
  ch.starting = p;
  p.catch(() => {
    if (ch.starting === p) teardown();
  });
  return p;
}

function post(msg: Record<string, unknown>) {
  const w = ch.frame?.contentWindow;
  if (!w || !ch.origin) return;
  w.postMessage(msg, ch.origin);
}

export const frame = {
  async load(id: string, autoplay: boolean, start: number) {
    await ensureFrame();
    post({ cmd: "load", id, autoplay, start });
  },
  play: () => post({ cmd: "play" }),
  pause: () => post({ cmd: "pause" }),
  stop: () => post({ cmd: "stop" }),
  seek: (t: number) => post({ cmd: "seek", t }),
  volume: (v: number) => post({ cmd: "volume", v }),
  mute: (on: boolean) => post({ cmd: "mute", on }),
  subscribe(fn: (a: PageAnswer) => void): () => void {
    ch.subscribers.add(fn);
    return () => ch.subscribers.delete(fn);
  },
};

export async function expandPlaylist(listId: string): Promise<string[]> {
  await ensureFrame();
  const req = ++ch.counter;
  const answer = await new Promise<{ ids?: unknown; error?: unknown }>((resolve) => {
    ch.waiting.set(req, resolve);
    post({ cmd: "expand", req, list: listId });
  });
  const ids = Array.isArray(answer.ids) ? answer.ids.filter((x): x is string => typeof x === "string") : [];
  if (ids.length === 0) {
    if (answer.error === "timeout") throw new Error("YouTube didn't answer. Try again.");
    if (answer.error === 150 || answer.error === 101)
      throw new Error(
        "This playlist's owner doesn't allow playing it outside YouTube. Many official music playlists are like that.",
      );
    throw new Error("That playlist is private, empty or doesn't exist.");
  }
  return ids;
}

// Up to six oEmbed calls at once; the records come back in the ids' order,
// without the videos YouTube reports unavailable.
export async function describeVideos(ids: string[]): Promise<MusicTrack[]> {
  const out: (MusicTrack | null)[] = new Array(ids.length).fill(null);
  let next = 0;
  const worker = async () => {
    while (next < ids.length) {
      const i = next++;
      out[i] = await describeOne(ids[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(6, ids.length) }, worker));
  return out.filter((r): r is MusicTrack => r !== null);
}

export { youTubeRecord };

// --- anchors: where the video shows ---

type AnchorKind = "panel" | "tile";
const anchors: { el: HTMLElement; kind: AnchorKind }[] = [];
const anchorListeners = new Set<() => void>();
let observer: ResizeObserver | null = null;
let raf = 0;
let lastRect = "";

export function hasPanelAnchor(): boolean {
  return anchors.some((a) => a.kind === "panel");
}

function target(): HTMLElement | null {
  for (let i = anchors.length - 1; i >= 0; i--) if (anchors[i]!.kind === "panel") return anchors[i]!.el;
  return anchors.length ? anchors[anchors.length - 1]!.el : null;
}

function place() {
  const host = ch.host;
  if (!host) return;
  const el = target();
  if (!el) {
    host.style.display = "none";
    lastRect = "";
    cancelAnimationFrame(raf);
    raf = 0;
    return;
  }
  const r = el.getBoundingClientRect();
  const key = `${r.left},${r.top},${r.width},${r.height}`;
  if (key !== lastRect) {
    lastRect = key;
    Object.assign(host.style, {
      display: "block",
      position: "fixed",
      left: `${r.left}px`,
      top: `${r.top}px`,
      width: `${r.width}px`,
      height: `${r.height}px`,
      zIndex: "60",
    });
    if (ch.frame) Object.assign(ch.frame.style, { width: "100%", height: "100%", border: "0" });
  }
  if (!raf) {
    const tick = () => {
      raf = 0;
      if (target()) {
        place();
      }
    };
    raf = requestAnimationFrame(tick);
  }
}

export function registerAnchor(el: HTMLElement, kind: AnchorKind): () => void {
  const entry = { el, kind };
  anchors.push(entry);
  if (typeof ResizeObserver !== "undefined") {
    observer ??= new ResizeObserver(() => {
      lastRect = "";
      place();
    });
    observer.observe(el);
  }
  place();
  for (const fn of [...anchorListeners]) fn();
  return () => {
    const i = anchors.indexOf(entry);
    if (i >= 0) anchors.splice(i, 1);
    observer?.unobserve(el);
    place();
    for (const fn of [...anchorListeners]) fn();
  };
}

export function onAnchorsChange(fn: () => void): () => void {
  anchorListeners.add(fn);
  return () => anchorListeners.delete(fn);
}
