// The loopback host's answer to an HTTP client call that carries bytes: a
// line of JSON, then bytes. With "stream" in the answer the bytes are the
// request's body as it arrives, handed on as a stream; else they are one
// body piece, read whole.
import type { SocketReply } from "./socket";

function joined(a: Uint8Array, b: Uint8Array): Uint8Array {
  if (!a.length) return b;
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

// What follows `first` on `reader`, as a stream of its own.
function following(first: Uint8Array, reader: ReadableStreamDefaultReader<Uint8Array>): ReadableStream<Uint8Array> {
  let pending: Uint8Array | null = first.length ? first : null;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (pending) {
        controller.enqueue(pending);
        pending = null;
        return;
      }
      const { done, value } = await reader.read();
      if (done) controller.close();
      else controller.enqueue(value);
    },
    cancel(reason) {
      return reader.cancel(reason);
    },
  });
}

export async function framedReply(body: ReadableStream<Uint8Array>): Promise<SocketReply> {
  const reader = body.getReader();
  let head: Uint8Array = new Uint8Array(0);
  let nl = -1;
  while (nl < 0) {
    const { done, value } = await reader.read();
    if (done) throw new Error("The backend's answer ended early.");
    const from = head.length;
    head = joined(head, value);
    nl = head.indexOf(10, from);
  }
  const reply = JSON.parse(new TextDecoder().decode(head.subarray(0, nl))) as SocketReply;
  const rest = head.subarray(nl + 1);
  const ok = reply.ok as { chunk?: Uint8Array | ReadableStream<Uint8Array>; stream?: boolean } | undefined;
  if (!ok || typeof ok !== "object") {
    await reader.cancel();
    return reply;
  }
  if (ok.stream) {
    delete ok.stream;
    ok.chunk = following(rest, reader);
    return reply;
  }
  const parts: Uint8Array[] = [rest];
  let size = rest.length;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    size += value.length;
  }
  const all = parts.length === 1 ? rest : new Uint8Array(size);
  if (parts.length > 1) parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  ok.chunk = all;
  return reply;
}
