import { describe, expect, it } from "vitest";
import { shellFetch, strictAddress } from "./http";
import type { plugin } from "./index";

// A backend that answers from a table of bodies, logs every call and can
// hold the head until released. `fast`: a start may also send, and a send
// hands over the first piece (and "done" when it was the last).
function backend(bodies: Record<string, string[]>, refuse = new Set<string>(), fast = false) {
  const calls: string[] = [];
  const open = new Map<number, { url: string; pieces: string[] }>();
  let next = 1;
  let release: () => void = () => {};
  const held = new Promise<void>((r) => (release = r));
  const call = (async (name: string, cmd: string, args: Record<string, unknown> = {}) => {
    const flag = cmd === "fetch" ? "send" : "body";
    const flags = fast && args[flag] === true ? ` +${flag}` : "";
    calls.push(`${name}.${cmd}${cmd === "fetch" ? ` ${String(args.method)} ${String(args.url)}` : ""}${flags}`);
    const send = async (rid: number, req: { url: string; pieces: string[] }) => {
      if (req.url.endsWith("/slow")) await held;
      if (!open.has(rid)) throw new Error("The request was cancelled.");
      const head = { status: 200, statusText: "OK", headers: [["content-type", "text/plain"]], url: req.url };
      if (!fast) return head;
      const chunk = req.pieces.shift();
      if (!req.pieces.length) open.delete(rid);
      return { ...head, ...(chunk !== undefined ? { chunk: btoa(chunk) } : {}), ...(req.pieces.length ? {} : { done: true }) };
    };
    if (cmd === "fetch") {
      const url = String(args.url);
      if (refuse.has(url)) throw new Error(`Varnel's HTTP client may not reach ${url}.`);
      const rid = next++;
      const req = { url, pieces: [...(bodies[url] ?? [])] };
      open.set(rid, req);
      return fast && args.send ? { rid, ...(await send(rid, req)) } : { rid, echo: args };
    }
    const req = open.get(Number(args.rid));
    if (!req) throw new Error("That request is no longer open.");
    if (cmd === "fetch_send") return send(Number(args.rid), req);
    if (cmd === "fetch_read_body") {
      const piece = req.pieces.shift();
      return piece === undefined ? { done: true } : { chunk: btoa(piece) };
    }
    open.delete(Number(args.rid));
    return null;
  }) as unknown as typeof plugin;
  return { call, calls, release };
}

describe("shell fetch", () => {
  it("carries method, headers and body and streams the answer in pieces", async () => {
    const b = backend({ "https://svc.example/api/me": ["hel", "lo"] });
    const res = await shellFetch("https://svc.example/api/me", { method: "POST", headers: { "X-A": "1" }, body: "{}" }, b.call);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("text/plain");
    expect(res.url).toBe("https://svc.example/api/me");
    expect(await res.text()).toBe("hello");
    expect(b.calls).toEqual([
      "http.fetch POST https://svc.example/api/me",
      "http.fetch_send",
      "http.fetch_read_body",
      "http.fetch_read_body",
      "http.fetch_read_body",
    ]);
  });

  it("passes the refusal on and cancels on abort or when the body is dropped", async () => {
    const b = backend({ "https://svc.example/api/big": ["a", "b", "c"] }, new Set(["https://anilist.example/"]));
    await expect(shellFetch("https://anilist.example/", {}, b.call)).rejects.toThrow(/may not reach https:\/\/anilist\.example\//);

    const res = await shellFetch("https://svc.example/api/big", {}, b.call);
    const reader = res.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([97]));
    await reader.cancel();
    expect(b.calls.at(-1)).toBe("http.fetch_cancel_body");

    const abort = new AbortController();
    const pending = shellFetch("https://svc.example/api/slow", { signal: abort.signal }, b.call);
    await new Promise((r) => setTimeout(r, 0));
    abort.abort();
    b.release();
    await expect(pending).rejects.toThrow(/abort/i);
    expect(b.calls).toContain("http.fetch_cancel");
  });

  it("takes a short answer whole with its head, and reads on when more follows", async () => {
    const b = backend({ "https://svc.example/api/me": ["hello"], "https://svc.example/api/big": ["a", "b", "c"] }, new Set(), true);
    const res = await shellFetch("https://svc.example/api/me", { method: "PUT", body: "{}" }, b.call);
    expect([res.status, await res.text()]).toEqual([200, "hello"]);
    expect(b.calls).toEqual(["http.fetch PUT https://svc.example/api/me +send"]);

    b.calls.length = 0;
    expect(await (await shellFetch("https://svc.example/api/big", {}, b.call)).text()).toBe("abc");
    expect(b.calls).toEqual(["http.fetch GET https://svc.example/api/big +send", "http.fetch_read_body", "http.fetch_read_body", "http.fetch_read_body"]);

    // With a signal the start only starts, so an abort can still cancel the send.
    b.calls.length = 0;
    const abort = new AbortController();
    expect(await (await shellFetch("https://svc.example/api/me", { signal: abort.signal }, b.call)).text()).toBe("hello");
    expect(b.calls).toEqual(["http.fetch GET https://svc.example/api/me", "http.fetch_send +body"]);
  });
});

// A host that hands the body on as it arrives: the head brings the body as a stream.
function streaming() {
  const calls: string[] = [];
  let push: (s: string) => void = () => {};
  const call = (async (name: string, cmd: string, args: Record<string, unknown> = {}) => {
    calls.push(`${name}.${cmd}`);
    if (cmd === "fetch" && !args.send) return { rid: 7 };
    if (cmd !== "fetch" && cmd !== "fetch_send") return null;
    const chunk = new ReadableStream<Uint8Array>({
      start(c) {
        push = (s) => (s ? c.enqueue(new TextEncoder().encode(s)) : c.close());
      },
    });
    return { rid: 7, status: 200, statusText: "OK", headers: [], url: "https://svc.example/x", done: true, chunk };
  }) as unknown as typeof plugin;
  return { call, calls, push: (s: string) => push(s) };
}

describe("shell fetch with a body that follows its head", () => {
  it("resolves at the head and reads the body as it comes", async () => {
    const h = streaming();
    const res = await shellFetch("https://svc.example/x", { method: "PUT", body: "{}" }, h.call);
    expect(res.status).toBe(200);
    const text = res.text();
    h.push("Zoë ");
    h.push("東京");
    h.push("");
    expect(await text).toBe("Zoë 東京");
    expect(h.calls).toEqual(["http.fetch"]);
  });

  it("fails the body with the abort's reason and cancels the request", async () => {
    const h = streaming();
    const abort = new AbortController();
    const res = await shellFetch("https://svc.example/x", { signal: abort.signal }, h.call);
    const reader = res.body!.getReader();
    h.push("a");
    expect(Array.from((await reader.read()).value!)).toEqual([97]);
    const next = reader.read();
    abort.abort(new Error("stopped"));
    await expect(next).rejects.toThrow("stopped");
    expect(h.calls).toEqual(["http.fetch", "http.fetch_send", "http.fetch_cancel"]);
  });
});

describe("addresses for the shell's client", () => {
  it.each([
    ["https://k.example/api/edge/users?filter[self]=true", "https://k.example/api/edge/users?filter%5Bself%5D=true"],
    ["https://m.example/v2/manga/1?fields=a,my_list_status{b,c}", "https://m.example/v2/manga/1?fields=a,my_list_status%7Bb,c%7D"],
    ["http://[::1]:8080/a b", "http://[::1]:8080/a%20b"],
    ["https://s.example/api/x?q=%5B&y=1", "https://s.example/api/x?q=%5B&y=1"],
  ])("%s goes out as %s", (from, to) => {
    expect(strictAddress(from)).toBe(to);
  });
});
