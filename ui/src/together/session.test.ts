import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TogetherSession, type SessionInputs, type SocketLike } from "./session";

class MockSocket implements SocketLike {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code: number }) => void) | null = null;
  constructor(public url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  msg(m: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify(m) });
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

function setup(seat: string | null = null) {
  const sockets: MockSocket[] = [];
  let stored = seat;
  const seats = {
    read: vi.fn(async () => stored),
    write: vi.fn(async (v: string) => {
      stored = v;
    }),
    remove: vi.fn(async () => {
      stored = null;
    }),
  };
  const s = new TogetherSession({
    relayUrl: async () => "ws://127.0.0.1:9/together",
    tokenAllowed: async () => true,
    token: async () => "",
    socket: (url) => {
      const ws = new MockSocket(url);
      sockets.push(ws);
      return ws;
    },
    seats,
  });
  const goTo = vi.fn();
  const inputs = (page = 0, chapter = 0, series = "Blue Harbor"): SessionInputs => ({
    position: { series, chapter, label: "Vol. 1", page },
    chapters: [{ index: 0, label: "Vol. 1" }],
    goTo,
    next: vi.fn(),
    open: async () => false,
    identity: "Ann",
  });
  s.setInputs(inputs());
  return { s, sockets, seats, goTo, inputs, stored: () => stored };
}

const room = (extra: Record<string, unknown> = {}) => ({
  t: "room",
  code: "ABC12",
  you: "m2",
  host: "m1",
  members: [
    { id: "m1", name: "Host", here: 0 },
    { id: "m2", name: "Ann", here: 0 },
  ],
  ...extra,
});

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("connecting", () => {
  it("cleans a typed code and sends hello with it", async () => {
    const { s, sockets } = setup();
    await s.join("ab-c 12");
    sockets[0].open();
    expect(sockets[0].sent[0]).toMatchObject({ t: "hello", code: "ABC12", name: "Ann" });
    expect(sockets[0].sent[0]).not.toHaveProperty("password");
  });

  it("reuses the saved seat's key and password only for its own code", async () => {
    const seat = JSON.stringify({ code: "ABC12", key: "seatkey", password: "pw", at: Date.now() });
    const { s, sockets } = setup(seat);
    await s.join("abc12");
    sockets[0].open();
    expect(sockets[0].sent[0]).toMatchObject({ key: "seatkey", password: "pw" });
    await s.join("OTHER");
    sockets[1].open();
    expect(sockets[1].sent[0].key).not.toBe("seatkey");
    expect(sockets[1].sent[0]).not.toHaveProperty("password");
  });

  it("backs off 500, 1000 … 8000 and gives up after 8 tries", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    sockets[0].open();
    sockets[0].msg(room());
    const waits = [500, 1000, 2000, 4000, 8000, 8000, 8000, 8000];
    for (const [i, wait] of waits.entries()) {
      sockets[i].drop();
      expect(s.state.status).toBe("connecting");
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(sockets).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(sockets).toHaveLength(i + 2);
    }
    sockets[8].drop();
    expect(s.state).toMatchObject({ status: "idle", room: null, error: "Couldn't reach Read Together. Check your connection." });
    await vi.advanceTimersByTimeAsync(60000);
    expect(sockets).toHaveLength(9);
  });

  it("a room resets the back-off", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    sockets[0].msg(room());
    sockets[0].drop();
    await vi.advanceTimersByTimeAsync(500);
    sockets[1].drop();
    await vi.advanceTimersByTimeAsync(1000);
    sockets[2].msg(room());
    sockets[2].drop();
    await vi.advanceTimersByTimeAsync(500);
    expect(sockets).toHaveLength(4);
    expect(s.state.status).toBe("connecting");
  });

  it("close 4000 is 'replaced' without reconnecting", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    sockets[0].msg(room());
    sockets[0].drop(4000);
    await vi.advanceTimersByTimeAsync(60000);
    expect(sockets).toHaveLength(1);
    expect(s.state).toMatchObject({ status: "idle", error: "You opened this room somewhere else, so this window left it." });
  });
});

describe("relay errors", () => {
  it.each([
    ["full", "Room of 8 is full", "Room of 8 is full.", true],
    ["full", undefined, "That room is full.", true],
    ["kicked", undefined, "The host removed you from the room.", false],
    ["odd", "Relay says no", "Relay says no", true],
    ["odd", undefined, "Something went wrong. Try again.", true],
  ])("%s (%s) shows %j", async (code, message, text, keepsSeat) => {
    const { s, sockets, stored } = setup();
    await s.join("ABC12");
    sockets[0].msg(room());
    await flush();
    expect(stored()).toContain("ABC12");
    sockets[0].msg({ t: "error", code, message });
    sockets[0].drop();
    await vi.advanceTimersByTimeAsync(10000);
    expect(s.state).toMatchObject({ status: "idle", error: text });
    expect(sockets).toHaveLength(1);
    expect(stored() !== null).toBe(keepsSeat);
  });

  it("a password refusal asks for the password of that code", async () => {
    const { s, sockets } = setup();
    await s.join("LOCK1");
    sockets[0].msg({ t: "error", code: "password" });
    expect(s.state.needPassword).toBe("LOCK1");
    expect(s.state.error).toBe("This room has a password.");
  });
});

describe("the room", () => {
  it("keeps the last 60 chat messages", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    sockets[0].msg(room({ chat: Array.from({ length: 70 }, (_, i) => ({ id: `c${i}`, from: "m1", name: "Host", text: `${i}` })) }));
    expect(s.state.chat).toHaveLength(60);
    sockets[0].msg({ t: "chat", id: "n", from: "m1", name: "Host", text: "new" });
    expect(s.state.chat).toHaveLength(60);
    expect(s.state.chat[0].id).toBe("c11");
    expect(s.state.chat[59].text).toBe("new");
  });

  it("tells who left only when they stay away 6 s", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    const ws = sockets[0];
    ws.msg(room());
    const host = { id: "m1", name: "Host", here: 0 };
    const ann = { id: "m2", name: "Ann", here: 0 };
    ws.msg({ t: "members", members: [ann], host: "m1" });
    await vi.advanceTimersByTimeAsync(5000);
    ws.msg({ t: "members", members: [host, ann], host: "m1" });
    await vi.advanceTimersByTimeAsync(10000);
    expect(s.state.chat).toEqual([]);
    ws.msg({ t: "members", members: [ann], host: "m1" });
    await vi.advanceTimersByTimeAsync(6000);
    ws.msg({ t: "members", members: [ann, { id: "m3", name: "Bo", here: 0 }], host: "m1" });
    expect(s.state.chat.map((m) => `${m.name} ${m.text}`)).toEqual(["Host left", "Bo joined"]);
    expect(s.state.chat.every((m) => m.system && m.id.startsWith("sys"))).toBe(true);
  });

  it("follows the host with one page of slack", async () => {
    const { s, sockets, goTo, inputs } = setup();
    await s.join("ABC12");
    sockets[0].msg(room({ pos: { series: "Blue Harbor", chapter: 0, label: "Vol. 1", page: 4 } }));
    await flush();
    expect(goTo).toHaveBeenCalledWith(0, 4);
    s.setInputs(inputs(4));
    s.setInputs(inputs(5));
    expect(s.state.following).toBe(true);
    s.setInputs(inputs(6));
    expect(s.state.following).toBe(false);
    sockets[0].msg({ t: "pos", series: "Blue Harbor", chapter: 0, label: "Vol. 1", page: 9, by: "m1" });
    await flush();
    expect(goTo).toHaveBeenCalledTimes(1);
    s.follow();
    await flush();
    expect(goTo).toHaveBeenLastCalledWith(0, 9);
  });

  it("sets missing when the host's series is not in the library", async () => {
    const { s, sockets } = setup();
    await s.join("ABC12");
    sockets[0].msg(room({ pos: { series: "Other Tale", chapter: 2, label: "Vol. 2", page: 0 } }));
    await flush();
    expect(s.state.missing).toBe("Other Tale");
  });

  it("as host sends the position 120 ms after the last change", async () => {
    const { s, sockets, inputs } = setup();
    await s.join("ABC12");
    sockets[0].open();
    sockets[0].msg(room({ you: "m1" }));
    s.setInputs(inputs(1));
    await vi.advanceTimersByTimeAsync(100);
    s.setInputs(inputs(2));
    await vi.advanceTimersByTimeAsync(119);
    expect(sockets[0].sent.filter((m) => m.t === "pos")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets[0].sent.filter((m) => m.t === "pos")).toEqual([{ t: "pos", series: "Blue Harbor", chapter: 0, label: "Vol. 1", page: 2 }]);
  });

  it("a new host's place goes out without a page turn", async () => {
    const { s, sockets } = setup();
    await s.create();
    sockets[0].open();
    sockets[0].msg(room({ you: "m1" }));
    await vi.advanceTimersByTimeAsync(120);
    expect(sockets[0].sent.filter((m) => m.t === "pos")).toEqual([{ t: "pos", series: "Blue Harbor", chapter: 0, label: "Vol. 1", page: 0 }]);
  });

  it("leave forgets the seat; going away keeps it", async () => {
    const { s, sockets, stored } = setup();
    await s.join("ABC12");
    sockets[0].msg(room());
    s.dispose();
    await flush();
    expect(stored()).toContain("ABC12");
    expect(s.state.saved?.code).toBe("ABC12");
    await s.rejoin();
    sockets[1].msg(room());
    s.leave();
    await flush();
    expect(stored()).toBeNull();
    expect(s.state.saved).toBeNull();
  });
});

describe("own marks", () => {
  const live = async () => {
    const t = setup();
    await t.s.join("ABC12");
    t.sockets[0].open();
    t.sockets[0].msg(room());
    return { ...t, ws: t.sockets[0] };
  };
  const pen = { kind: "pen", color: "#fff", pts: [[0.1, 0.1], [0.2, 0.2]] as [number, number][] };
  const ids = (s: TogetherSession) => s.pageMarks().map((m) => m.id);

  it("stay drawn from the send until the echo replaces them, in either order of the others' echoes", async () => {
    const { s, ws } = await live();
    s.addMark(pen);
    const sent = ws.sent.find((m) => m.t === "mark") as { key: string; shape: { id: string } };
    const id = sent.shape.id;
    expect(ids(s)).toEqual([id]);
    // another reader's mark lands first
    ws.msg({ t: "mark", key: sent.key, shape: { ...pen, id: "other", by: "m1" } });
    expect(ids(s)).toEqual(["other", id]);
    ws.msg({ t: "mark", key: sent.key, shape: { ...sent.shape, by: "m2" } });
    expect(ids(s)).toEqual(["other", id]);
    expect(s.state.pendingMarks).toEqual([]);
    await vi.advanceTimersByTimeAsync(10000);
    expect(ids(s)).toEqual(["other", id]);
  });

  it("undo hides the newest own mark at once, echoed or not, and a late echo does not bring it back", async () => {
    const { s, ws } = await live();
    s.addMark(pen);
    const first = (ws.sent.at(-1) as { key: string; shape: { id: string } }).shape;
    ws.msg({ t: "mark", key: s.markKey(), shape: { ...first, by: "m2" } });
    s.addMark(pen);
    const second = (ws.sent.at(-1) as { shape: { id: string } }).shape;
    s.undoMark();
    expect(ws.sent.at(-1)).toMatchObject({ t: "unmark", id: second.id });
    expect(ids(s)).toEqual([first.id]);
    ws.msg({ t: "mark", key: s.markKey(), shape: { ...second, by: "m2" } });
    expect(ids(s)).toEqual([first.id]);
    s.undoMark();
    expect(ws.sent.at(-1)).toMatchObject({ t: "unmark", id: first.id });
    expect(ids(s)).toEqual([]);
    ws.msg({ t: "marks", key: s.markKey(), shapes: [] });
    expect(ids(s)).toEqual([]);
  });

  it("are dropped when the relay does not take them", async () => {
    const { s, ws } = await live();
    s.addMark(pen);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ids(s)).toEqual([]);
    s.addMark(pen);
    ws.msg({ t: "draw_on", on: false });
    expect(ids(s)).toEqual([]);
    ws.msg({ t: "draw_on", on: true });
    s.addMark(pen);
    ws.msg({ t: "restrict", noChat: [], noDraw: ["m2"] });
    expect(ids(s)).toEqual([]);
    ws.drop();
    s.addMark(pen);
    expect(ids(s)).toEqual([]);
  });
});

describe("a missing volume", () => {
  async function member(extra: Partial<SessionInputs> = {}) {
    const t = setup();
    t.s.setInputs({ ...t.inputs(), ...extra });
    await t.s.join("ABC12");
    t.sockets[0].open();
    t.sockets[0].msg(room());
    t.sockets[0].msg({ t: "pos", series: "Blue Harbor", chapter: 3, label: "Vol. 04", page: 2, by: "m1" });
    await flush();
    const ws = t.sockets[0];
    return { ...t, ws, sent: (type: string) => ws.sent.filter((m) => m.t === type) };
  }

  it("reports the downloads' progress in steps of 0.05, and 'missing' outside the lobby once the copy is gone", async () => {
    let have = { state: "downloading", progress: 0.43 };
    const { s, sent } = await member({ haveOf: () => have });
    expect(s.state.missing).toBe("Vol. 04");
    s.reportHave();
    // missing is set: only a "ready" answer is turned into "missing"
    expect(sent("have").at(-1)).toEqual({ t: "have", state: "downloading", progress: 0.45 });
    have = { state: "ready", progress: 0 };
    s.reportHave();
    expect(sent("have").at(-1)).toEqual({ t: "have", state: "missing", progress: null });
    const n = sent("have").length;
    s.reportHave();
    expect(sent("have")).toHaveLength(n);
  });

  it("asking the host: no share id is 'noshare'; else 'want' goes with the host's place and the reply sets the state", async () => {
    let device: string | null = null;
    const { s, ws, sent } = await member({ shareId: async () => device });
    await s.askForVolume();
    expect(s.state.want).toEqual({ status: "noshare", label: "Vol. 04", name: "" });
    expect(sent("want")).toHaveLength(0);
    device = "dev-1";
    await s.askForVolume();
    expect(sent("want")[0]).toEqual({ t: "want", item: { series: "Blue Harbor", label: "Vol. 04", chapter: 3 }, device: "dev-1" });
    ws.msg({ t: "want_reply", status: "sending", name: "Host" });
    expect(s.state.want).toEqual({ status: "sending", label: "Vol. 04", name: "Host" });
  });

  it("the request state clears once the volume is found", async () => {
    const t = await member({ shareId: async () => "dev-1" });
    await t.s.askForVolume();
    t.s.setInputs({ ...t.inputs(), chapters: [{ index: 3, label: "Volume 4" }], retry: 1 });
    await flush();
    expect(t.s.state.missing).toBe("");
    expect(t.s.state.want).toBeNull();
    expect(t.goTo).toHaveBeenCalledWith(3, 2);
  });

  it("downloadVolume is busy, then shows the answer; a throw shows its message", async () => {
    let answer: () => Promise<string> = async () => "Connect Suwayomi (Plugins) to download.";
    const { s } = await member({ getVolume: () => answer() });
    const p = s.downloadVolume();
    expect(s.state.getting).toBe("busy");
    await p;
    expect(s.state.getting).toBe("Connect Suwayomi (Plugins) to download.");
    answer = async () => {
      throw new Error("");
    };
    await s.downloadVolume();
    expect(s.state.getting).toBe("Couldn't start the download.");
    answer = async () => "";
    await s.downloadVolume();
    expect(s.state.getting).toBe("");
  });

  it("the host answers a want with sendWant's status; a failure is 'unreachable'; 'Not now' declines", async () => {
    const { s, sockets, inputs } = setup();
    let result: () => Promise<string> = async () => {
      throw new Error("no");
    };
    s.setInputs({ ...inputs(), sendWant: () => result() });
    await s.create();
    sockets[0].open();
    sockets[0].msg(room({ you: "m1" }));
    const want = (from: string, id: string) => ({ t: "want", from, id, name: "Ann", item: { series: "Blue Harbor", label: "Vol. 04", chapter: 3 }, device: "d" });
    sockets[0].msg(want("m2", "w1"));
    sockets[0].msg(want("m2", "w2"));
    sockets[0].msg(want("m3", "w3"));
    expect(s.state.wants.map((w) => w.id)).toEqual(["w2", "w3"]);
    await s.answerWant(s.state.wants[0]);
    result = async () => "sending";
    await s.answerWant(s.state.wants[0]);
    const replies = sockets[0].sent.filter((m) => m.t === "want_reply");
    expect(replies).toEqual([
      { t: "want_reply", to: "m2", id: "w2", status: "unreachable" },
      { t: "want_reply", to: "m3", id: "w3", status: "sending" },
    ]);
    expect(s.state.wants).toEqual([]);
    sockets[0].msg(want("m2", "w4"));
    s.replyWant(s.state.wants[0], "declined");
    expect(sockets[0].sent.at(-1)).toEqual({ t: "want_reply", to: "m2", id: "w4", status: "declined" });
  });
});
