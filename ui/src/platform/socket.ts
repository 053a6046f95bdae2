// Commands over the loopback host's WebSocket (GET /ipc): one connection
// for every call, each answered by its id in any order. A browser's fetch
// adds a few milliseconds to each call before it reaches the wire; a frame
// on an open socket adds next to nothing. Until the socket is open, and
// for a while after it drops, calls take the HTTP path instead. A raw
// binary result arrives as a binary frame and resolves as an ArrayBuffer.
// Calls made in one turn go together as an array in one frame, and their
// answers may come back the same way: each frame costs the browser far more
// than the program's own work on a short call.

export type SocketReply = { ok?: unknown; err?: string };

export interface CommandSocket {
  // The reply's promise while the socket is open; null means "use HTTP".
  call(cmd: string, args: unknown): Promise<SocketReply> | null;
}

export const LOST_ANSWER = "The connection to Varnel closed before the command answered.";
const OPEN = 1;

// `open` makes a new WebSocket; after a close, none is tried again for `retryMs`.
export function createCommandSocket(open: () => WebSocket, now: () => number = Date.now, retryMs = 5000): CommandSocket {
  let ws: WebSocket | null = null;
  let ready = false;
  let closedAt = -Infinity;
  let seq = 0;
  const pending = new Map<number, (r: SocketReply) => void>();
  let outbox: { id: number; cmd: string; args: unknown }[] = [];
  const settle = (msg: unknown) => {
    const m = msg as { id?: unknown } & SocketReply;
    const done = typeof m?.id === "number" ? pending.get(m.id) : undefined;
    if (!done) return;
    pending.delete(m.id as number);
    done(m.err !== undefined ? { err: String(m.err) } : { ok: m.ok });
  };

  function connect() {
    if (ws || now() - closedAt < retryMs) return;
    let s: WebSocket;
    try {
      s = open();
    } catch {
      closedAt = now();
      return;
    }
    ws = s;
    s.binaryType = "arraybuffer";
    s.onopen = () => {
      ready = true;
    };
    s.onmessage = (e: MessageEvent) => {
      // A raw binary result: the call's id in 8 bytes, big endian, then the bytes.
      if (e.data instanceof ArrayBuffer) {
        if (e.data.byteLength < 8) return;
        const view = new DataView(e.data);
        const id = view.getUint32(0) * 2 ** 32 + view.getUint32(4);
        const done = pending.get(id);
        if (!done) return;
        pending.delete(id);
        done({ ok: e.data.slice(8) });
        return;
      }
      let msg: unknown;
      try {
        msg = JSON.parse(String(e.data));
      } catch {
        return;
      }
      if (Array.isArray(msg)) msg.forEach(settle);
      else settle(msg);
    };
    s.onclose = () => {
      if (ws !== s) return;
      ws = null;
      ready = false;
      closedAt = now();
      // Whether these ran is unknown, so they fail rather than run twice.
      const lost = [...pending.values()];
      pending.clear();
      for (const done of lost) done({ err: LOST_ANSWER });
    };
  }

  return {
    call(cmd, args) {
      if (!ready || !ws || ws.readyState !== OPEN) {
        connect();
        return null;
      }
      const id = ++seq;
      const socket = ws;
      if (!outbox.length)
        queueMicrotask(() => {
          const calls = outbox;
          outbox = [];
          socket.send(JSON.stringify(calls.length === 1 ? calls[0] : calls));
        });
      outbox.push({ id, cmd, args });
      return new Promise<SocketReply>((resolve) => pending.set(id, resolve));
    },
  };
}
