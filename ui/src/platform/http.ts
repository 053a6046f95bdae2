// The shell's HTTP client: the request and answer shape of the webview's
// fetch, carried out by the backend (so no cross-origin rule applies), only
// for addresses of the program's allow list. The body arrives as a stream
// of pieces; aborting the signal or cancelling the body cancels the request.
// A short answer comes whole with its head, in one or two calls.
// Outside the desktop shell (and its loopback host) the webview's own fetch.
import { hasBackend, plugin, pluginAvailable } from "./index";

interface Head {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
}
type Piece = { chunk: string | Uint8Array } | { done: true };
// What of the body came with the head: a first piece, and whether it ended;
// or, from a host that hands the body on as it arrives, the whole body.
interface Sent {
  chunk?: string | Uint8Array | ReadableStream<Uint8Array>;
  done?: true;
}

// A piece as Base64 text, or as bytes from a host that carries them.
function bytesOf(piece: string | Uint8Array): Uint8Array {
  if (typeof piece !== "string") return piece;
  const bin = atob(piece);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function headerList(h: HeadersInit | undefined): [string, string][] {
  const out: [string, string][] = [];
  new Headers(h).forEach((v, k) => out.push([k, v]));
  return out;
}

// Statuses a Response cannot carry a body with.
const NULL_BODY = new Set([101, 204, 205, 304]);

// Characters a browser sends as they are but a strict address parser
// refuses (JSON:API's "filter[id]", field lists in braces), percent-encoded
// after the host.
export function strictAddress(url: string): string {
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]*)(.*)$/is.exec(url);
  if (!m) return url;
  return m[1] + m[2].replace(/[[\]{}|\\^`"<> ]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`);
}

export async function shellFetch(url: string, init: RequestInit = {}, callPlugin: typeof plugin = plugin): Promise<Response> {
  const viaShell = callPlugin !== plugin || (hasBackend() && pluginAvailable("http", "fetch"));
  if (!viaShell) return fetch(url, init);
  url = strictAddress(url);
  if (init.body != null && typeof init.body !== "string") throw new TypeError("The shell's HTTP client sends text bodies only.");
  const signal = init.signal;
  signal?.throwIfAborted();
  // Without a signal nothing can cancel the request while it is sent, so the
  // start sends it too and the answer brings the head (and a short body).
  const { rid, ...sent } = await callPlugin<{ rid: number } & Partial<Head & Sent>>("http", "fetch", {
    url,
    method: init.method ?? "GET",
    headers: headerList(init.headers),
    ...(init.body != null ? { body: init.body } : {}),
    ...(signal ? {} : { send: true }),
  });
  const onAbort = () => void callPlugin("http", "fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", onAbort, { once: true });
  let head: Head & Sent;
  try {
    head = sent.status !== undefined ? (sent as Head & Sent) : await callPlugin<Head & Sent>("http", "fetch_send", { rid, body: true });
  } catch (err) {
    signal?.removeEventListener("abort", onAbort);
    if (signal?.aborted) throw signal.reason;
    throw err;
  }
  const nullBody = NULL_BODY.has(head.status);
  if (!nullBody && head.chunk instanceof ReadableStream) return answer(head, relayed(head.chunk, signal, onAbort));
  if (head.chunk instanceof ReadableStream) void head.chunk.cancel().catch(() => {});
  let first = nullBody || head.chunk === undefined || head.chunk instanceof ReadableStream ? null : bytesOf(head.chunk);
  let ended = !nullBody && head.done === true;
  if (ended) signal?.removeEventListener("abort", onAbort);
  const body = nullBody
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          if (first) {
            controller.enqueue(first);
            first = null;
            if (ended) controller.close();
            return;
          }
          if (ended) return controller.close();
          try {
            const piece = await callPlugin<Piece>("http", "fetch_read_body", { rid });
            if ("done" in piece) {
              signal?.removeEventListener("abort", onAbort);
              controller.close();
            } else {
              controller.enqueue(bytesOf(piece.chunk));
            }
          } catch (err) {
            signal?.removeEventListener("abort", onAbort);
            controller.error(signal?.aborted ? signal.reason : err);
          }
        },
        cancel() {
          signal?.removeEventListener("abort", onAbort);
          first = null;
          if (ended) return;
          ended = true;
          return callPlugin("http", "fetch_cancel_body", { rid }).then(() => undefined);
        },
      });
  if (!body) void callPlugin("http", "fetch_cancel_body", { rid }).catch(() => {});
  return answer(head, body);
}

function answer(head: Head, body: ReadableStream<Uint8Array> | null): Response {
  const res = new Response(body, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(res, "url", { value: head.url });
  return res;
}

// A body the host hands on as it arrives; an abort fails it with the
// signal's reason.
function relayed(source: ReadableStream<Uint8Array>, signal: AbortSignal | null | undefined, onAbort: () => void): ReadableStream<Uint8Array> {
  const reader = source.getReader();
  let stop = () => {};
  const settle = () => {
    signal?.removeEventListener("abort", onAbort);
    signal?.removeEventListener("abort", stop);
  };
  return new ReadableStream<Uint8Array>({
    start(controller) {
      // the request is cancelled too (onAbort); the body fails at once
      stop = () => {
        settle();
        controller.error(signal!.reason);
        void reader.cancel(signal!.reason).catch(() => {});
      };
      signal?.addEventListener("abort", stop, { once: true });
    },
    async pull(controller) {
      try {
        const { done, value } = await reader.read();
        if (!done) return controller.enqueue(value);
        settle();
        controller.close();
      } catch (err) {
        settle();
        controller.error(signal?.aborted ? signal.reason : err);
      }
    },
    cancel(reason) {
      settle();
      return reader.cancel(reason);
    },
  });
}
