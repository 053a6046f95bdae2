// Two sessions against the stand-in relay (e2e/together_relay.py) on 127.0.0.1.
import { startRelay, type Relay } from "../../e2e/together-relay.mjs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { TogetherSession, type SessionInputs, type SocketLike } from "./session";

let relay: Relay;
let port = 0;

beforeAll(async () => {
  relay = await startRelay();
  port = relay.port;
});
afterAll(() => relay?.stop());

function reader(name: string, token = "") {
  let stored: string | null = null;
  const s = new TogetherSession({
    relayUrl: async () => `ws://127.0.0.1:${port}/together`,
    tokenAllowed: async () => true,
    token: async () => token,
    socket: (url) => new WebSocket(url) as unknown as SocketLike,
    seats: { read: async () => stored, write: async (v) => void (stored = v), remove: async () => void (stored = null) },
  });
  const goTo = vi.fn();
  const next = vi.fn();
  const at = (page: number): SessionInputs => ({
    position: { series: "Blue Harbor", chapter: 0, label: "Vol. 1", page },
    chapters: [{ index: 0, label: "Vol. 1" }],
    goTo,
    next,
    open: () => false,
    identity: name,
  });
  s.setInputs(at(0));
  return { s, goTo, next, at };
}

const control = (q: string) => relay.control(q);

describe("against the relay", () => {
  it("the member follows the host, ready mode advances the host, and a second window replaces the first", async () => {
    const host = reader("Hana", "tok");
    await host.s.create("", false, false);
    await vi.waitFor(() => expect(host.s.state.status).toBe("live"));
    const code = host.s.state.room!.code;
    expect(host.s.isHost).toBe(true);

    const mem = reader("Ann");
    await mem.s.join(code.toLowerCase());
    await vi.waitFor(() => expect(mem.s.state.room?.members).toHaveLength(2));
    await vi.waitFor(() => expect(host.s.state.room?.members).toHaveLength(2));

    host.s.setInputs(host.at(3));
    await vi.waitFor(() => expect(mem.goTo).toHaveBeenCalledWith(0, 3));

    mem.s.say("hello");
    await vi.waitFor(() => expect(host.s.state.chat.map((m) => `${m.name} ${m.text}`)).toEqual(["Ann joined", "Ann hello"]));

    host.s.setMode("ready");
    await vi.waitFor(() => expect(mem.s.state.room?.mode).toBe("ready"));
    host.s.setReady(true);
    mem.s.setReady(true);
    await vi.waitFor(() => expect(host.next).toHaveBeenCalledTimes(1));

    const memberId = mem.s.state.room!.you;
    const again = reader("Ann");
    again.s.state.saved = mem.s.state.saved;
    await again.s.rejoin();
    await vi.waitFor(() => expect(mem.s.state.error).toBe("You opened this room somewhere else, so this window left it."));
    await vi.waitFor(() => expect(again.s.state.room?.you).toBe(memberId));
    host.s.leave();
    again.s.leave();
  });

  it("starting needs a token; an unknown code is 'notfound'; a dropped socket reconnects to the same seat", async () => {
    const anon = reader("Bo");
    await anon.s.create();
    await vi.waitFor(() => expect(anon.s.state.error).toBe("Sign in to start a room."));
    await anon.s.join("NOPE1");
    await vi.waitFor(() => expect(anon.s.state.error).toBe("No room with that code. Check it with the host."));

    const host = reader("Hana", "tok");
    await host.s.create();
    await vi.waitFor(() => expect(host.s.state.status).toBe("live"));
    const you = host.s.state.room!.you;
    await control("op=drop");
    await vi.waitFor(() => expect(host.s.state.status).toBe("connecting"));
    await vi.waitFor(() => expect(host.s.state.status).toBe("live"), { timeout: 3000 });
    expect(host.s.state.room!.you).toBe(you);
    host.s.leave();
  });
});
