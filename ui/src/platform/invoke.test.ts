import { afterAll, describe, expect, it, vi } from "vitest";

// A loopback host: the token is in session storage before the module loads.
sessionStorage.setItem("varnel.loopback.token", "tok");
const replies: Record<string, { status?: number; body?: unknown }> = {};
const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
  const name = decodeURIComponent(url.replace("/ipc/", ""));
  const r = replies[name] ?? { body: { err: `Command ${name} not found` } };
  if (r.body instanceof Uint8Array)
    return new Response(r.body.buffer as ArrayBuffer, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
  return new Response(JSON.stringify(r.body ?? null), { status: r.status ?? 200, headers: { "X-Echo": String(init.body) } });
});
// Every byte value, so a text or Base64 detour shows.
const audio = Uint8Array.from({ length: 512 }, (_, i) => (i * 7) % 256);
const speak = { url: "http://127.0.0.1:1", model: "", voice: "af", text: "hi", speed: 1 };
vi.stubGlobal("fetch", fetchMock);
// The command socket: opened by the first call, open when a test says so.
const sockets: { url: string; protocols: string[]; sent: string[]; readyState: number; binaryType: string; onopen?: () => void; onmessage?: (e: { data: unknown }) => void }[] = [];
vi.stubGlobal(
  "WebSocket",
  class {
    readyState = 0;
    sent: string[] = [];
    constructor(
      public url: string,
      public protocols: string[],
    ) {
      sockets.push(this as never);
    }
    send(text: string) {
      this.sent.push(text);
    }
  },
);
const { invoke, CommandError, errorText, hostKind } = await import("./index");
afterAll(() => vi.unstubAllGlobals());

describe("invoke", () => {
  it("posts the arguments and resolves with the answer", async () => {
    replies.reader_page = { body: { ok: { src: "reader://localhost/?p=a", page_index: 2 } } };
    expect(hostKind).toBe("loopback");
    const page = await invoke("reader_page", { path: "/s", chapterIndex: 0, pageIndex: 2 });
    expect(page.src).toBe("reader://localhost/?p=a");
    const [url, init] = fetchMock.mock.calls.at(-1)!;
    expect([url, init.body, (init.headers as Record<string, string>)["X-Varnel-Token"]]).toEqual([
      "/ipc/reader_page",
      JSON.stringify({ path: "/s", chapterIndex: 0, pageIndex: 2 }),
      "tok",
    ]);
  });

  it.each([
    ["the backend's sentence", { body: { err: "No readable pages found in Chapter 2" } }, "No readable pages found in Chapter 2"],
    ["a refused call", { status: 403, body: {} }, "The backend refused the call (403)."],
  ])("rejects with an Error carrying %s", async (_, reply, sentence) => {
    replies.scan_series = reply;
    const err = await invoke("scan_series", { path: "/s" }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(CommandError);
    expect(err).toMatchObject({ message: sentence, command: "scan_series" });
    expect(errorText(err)).toBe(sentence);
  });

  it("goes over the socket once it is open, with the token offered as a subprotocol", async () => {
    expect(sockets).toHaveLength(1);
    const ws = sockets[0];
    expect([ws.url, ws.protocols]).toEqual([`ws://${window.location.host}/ipc`, ["varnel", "varnel-token-tok"]]);
    ws.readyState = 1;
    ws.onopen?.();
    const calls = fetchMock.mock.calls.length;
    const pending = invoke("scan_series", { path: "/s" }).catch((e: unknown) => e);
    await Promise.resolve(); // the turn's calls go out at its end
    const frame = JSON.parse(ws.sent.at(-1)!);
    expect(frame).toMatchObject({ cmd: "scan_series", args: { path: "/s" } });
    ws.onmessage?.({ data: JSON.stringify({ id: frame.id, err: "No such folder" }) });
    expect(await pending).toMatchObject({ message: "No such folder", command: "scan_series" });
    expect(fetchMock.mock.calls.length).toBe(calls);
    // the end-to-end harness can keep calls on HTTP, where it sees them
    window.__varnelCommandsOverHttp = true;
    replies.cpu_count = { body: { ok: 4 } };
    expect(await invoke("cpu_count")).toBe(4);
    delete window.__varnelCommandsOverHttp;
    expect(fetchMock.mock.calls.length).toBe(calls + 1);
  });

  it("resolves a raw result as the same bytes over HTTP and over the socket", async () => {
    window.__varnelCommandsOverHttp = true;
    replies.tts_speak = { body: audio };
    const overHttp = await invoke("tts_speak", speak);
    delete window.__varnelCommandsOverHttp;
    expect(new Uint8Array(overHttp)).toEqual(audio);

    const ws = sockets[0];
    expect(ws.binaryType).toBe("arraybuffer");
    const pending = invoke("tts_speak", speak);
    await Promise.resolve();
    const id = JSON.parse(ws.sent.at(-1)!).id as number;
    const frame = new Uint8Array(8 + audio.length);
    new DataView(frame.buffer).setUint32(4, id);
    frame.set(audio, 8);
    // a frame for another call is not this call's answer
    const stray = frame.slice();
    new DataView(stray.buffer).setUint32(4, id + 100);
    ws.onmessage?.({ data: stray.buffer });
    ws.onmessage?.({ data: frame.buffer });
    const overSocket = await pending;
    expect(overSocket).toBeInstanceOf(ArrayBuffer);
    expect(new Uint8Array(overSocket)).toEqual(audio);
  });
});

// Compile-time checks: tsc fails the build when any of these lines compiles.
export function wrongCallsDoNotCompile() {
  // @ts-expect-error a name that is not a command
  void invoke("reader_pages", { path: "/s" });
  // @ts-expect-error an argument key the command does not take
  void invoke("reader_page", { path: "/s", chapter_index: 0, pageIndex: 0 });
  // @ts-expect-error a required argument left out
  void invoke("reader_page", { path: "/s", pageIndex: 0 });
  // @ts-expect-error a value of the wrong type
  void invoke("library_bytes", { root: 3 });
  // @ts-expect-error arguments to a command that takes none
  void invoke("library_scan_stop", { root: "/r" });
  // @ts-expect-error the result is typed: a page has no `pages`
  void invoke("reader_page", { path: "/s", chapterIndex: 0, pageIndex: 0 }).then((p) => p.pages);
  // @ts-expect-error a wrong key of a command without typed arguments
  void invoke("opds_qr", { link: "http://127.0.0.1/" });
  // an undescribed command still checks its keys, and its answer is unknown
  void invoke("opds_qr", { url: "http://127.0.0.1/" }).then((v: unknown) => v);
}
