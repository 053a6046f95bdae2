import { describe, expect, it } from "vitest";
import { createCommandSocket, LOST_ANSWER } from "./socket";

class FakeSocket {
  readyState = 0;
  sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  opened() {
    this.readyState = 1;
    this.onopen?.();
  }
  answer(msg: unknown) {
    this.onmessage?.({ data: typeof msg === "string" ? msg : JSON.stringify(msg) });
  }
  closed() {
    this.readyState = 3;
    this.onclose?.();
  }
}

function setup() {
  const made: FakeSocket[] = [];
  let t = 0;
  const socket = createCommandSocket(
    () => {
      const s = new FakeSocket();
      made.push(s);
      return s as unknown as WebSocket;
    },
    () => t,
    1000,
  );
  return { socket, made, at: (ms: number) => (t = ms) };
}

describe("the command socket", () => {
  it("leaves calls to HTTP until it is open, opening one socket", async () => {
    const { socket, made } = setup();
    expect(socket.call("cpu_count", {})).toBeNull();
    expect(socket.call("cpu_count", {})).toBeNull();
    expect(made).toHaveLength(1);
    made[0].opened();
    expect(socket.call("cpu_count", {})).not.toBeNull();
    await Promise.resolve();
    expect(made[0].sent).toEqual([{ id: 1, cmd: "cpu_count", args: {} }]);
  });

  it("sends the calls of one turn in one frame and takes answers in arrays", async () => {
    const { socket, made } = setup();
    socket.call("x", {});
    made[0].opened();
    const calls = [socket.call("a", {})!, socket.call("b", { n: 1 })!, socket.call("c", {})!];
    await Promise.resolve();
    expect(made[0].sent).toEqual([
      [
        { id: 1, cmd: "a", args: {} },
        { id: 2, cmd: "b", args: { n: 1 } },
        { id: 3, cmd: "c", args: {} },
      ],
    ]);
    made[0].answer([{ id: 3, ok: 3 }, { id: 1, err: "no" }, { id: 9, ok: 0 }]);
    made[0].answer({ id: 2, ok: 2 });
    expect(await Promise.all(calls)).toEqual([{ err: "no" }, { ok: 2 }, { ok: 3 }]);
    // the next turn's call goes alone
    socket.call("d", {});
    await Promise.resolve();
    expect(made[0].sent[1]).toEqual({ id: 4, cmd: "d", args: {} });
  });

  it("matches answers to calls by id, in any order, and drops strays", async () => {
    const { socket, made } = setup();
    socket.call("x", {});
    made[0].opened();
    const a = socket.call("scan_series", { path: "/a" })!;
    const b = socket.call("reader_pages", {})!;
    made[0].answer("not json");
    made[0].answer({ id: 99, ok: 1 });
    made[0].answer({ id: 2, err: "Command reader_pages not found" });
    made[0].answer({ id: 1, ok: { id: "a" } });
    expect(await b).toEqual({ err: "Command reader_pages not found" });
    expect(await a).toEqual({ ok: { id: "a" } });
  });

  it("fails the calls in flight when it drops, and waits before trying again", async () => {
    const { socket, made, at } = setup();
    socket.call("x", {});
    made[0].opened();
    const inFlight = socket.call("organize_series", {})!;
    at(100);
    made[0].closed();
    expect(await inFlight).toEqual({ err: LOST_ANSWER });
    at(900);
    expect(socket.call("cpu_count", {})).toBeNull();
    expect(made).toHaveLength(1);
    at(1100);
    expect(socket.call("cpu_count", {})).toBeNull();
    expect(made).toHaveLength(2);
    // a socket that never opens also waits before the next try
    at(1200);
    made[1].closed();
    socket.call("cpu_count", {});
    expect(made).toHaveLength(2);
  });
});
