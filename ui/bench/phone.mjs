// What the phone benchmarks share: a one-series library, a free port, a
// phone on one kept-alive connection, and curl's round trip to compare with.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import http from "node:http";
import { createServer } from "node:net";
import { join } from "node:path";

// "Long Read", one chapter of `pages` pages, under `work`/lib; returns the library root.
export function longRead(work, pages) {
  const lib = join(work, "lib");
  const dir = join(lib, "Long Read", "Chapter 1");
  mkdirSync(dir, { recursive: true });
  execFileSync("vips", ["gaussnoise", join(work, "page.jpg"), "600", "900"]);
  for (let p = 1; p <= pages; p++) copyFileSync(join(work, "page.jpg"), join(dir, `${String(p).padStart(3, "0")}.jpg`));
  return lib;
}

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Requests with the catalog's Basic credentials (me/pw), answers as JSON.
export function keptPhone(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const auth = "Basic " + Buffer.from("me:pw").toString("base64");
  const request = (method, path, body) =>
    new Promise((resolve, reject) => {
      const headers = { Authorization: auth, "X-Varnel-Device": "Bench Phone", "Content-Type": "application/json" };
      const req = http.request({ host: "127.0.0.1", port, method, path, agent, headers }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve(JSON.parse(Buffer.concat(chunks).toString())));
      });
      req.on("error", reject);
      req.end(body ? JSON.stringify(body) : undefined);
    });
  return { request, close: () => agent.destroy() };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// curl's round trips of /opds/caps, each on a new connection, in ms.
export function curlTrips(port, n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t = execFileSync("curl", ["-s", "-o", "/dev/null", "-w", "%{time_total}", "-u", "me:pw", `http://127.0.0.1:${port}/opds/caps`], { encoding: "utf8" });
    out.push(Number(t) * 1000);
  }
  return out;
}

// One "next": from the POST until /opds/remote shows page `want`, in ms.
// `at`, when given, receives both ends on the wall clock (timeOrigin + now).
export async function timeNext(request, want, at) {
  const t0 = performance.now();
  await request("POST", "/opds/remote", { action: "next" });
  for (;;) {
    const r = (await request("GET", "/opds/remote")).reader;
    if (r?.page === want) {
      const t1 = performance.now();
      if (at) Object.assign(at, { start: performance.timeOrigin + t0, end: performance.timeOrigin + t1 });
      return t1 - t0;
    }
  }
}

// Page-side marks for splitting one "next" into hops: the "remote:command"
// frame reaching the page, the snapshot's rebuild (the reader store change
// the bridge rebuilds on) and the snapshot leaving the page, on the page's
// wall clock (timeOrigin + now), which the phone's side reads the same way.
export function installHopMarks(page) {
  return page.addInitScript(() => {
    const marks = (window.__phoneHops = { event: [], rebuild: [], sent: [] });
    const now = () => performance.timeOrigin + performance.now();
    const Source = window.EventSource;
    window.EventSource = class extends Source {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (e) => void (e.data.includes('"remote:command"') && marks.event.push(now())));
      }
    };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === "string" && data.includes('"opds_set_reader_state"')) marks.sent.push(now());
      return send.call(this, data);
    };
    const fetch = window.fetch;
    window.fetch = function (input, init) {
      if (String(input).includes("/ipc/opds_set_reader_state")) marks.sent.push(now());
      return fetch.call(this, input, init);
    };
  });
}

// Starts the rebuild marks once the reader's controller is loaded; its
// listeners run in order, so this one follows the bridge's.
export function markRebuilds(page) {
  return page.evaluate(() => {
    const r = window.__varnelReader;
    let last = r.get().reader?.page_index;
    r.subscribe(() => {
      const p = r.get().reader?.page_index;
      if (p !== last) window.__phoneHops.rebuild.push(performance.timeOrigin + performance.now());
      last = p;
    });
  });
}

// Empties the marks and returns what they held.
export function takeHopMarks(page) {
  return page.evaluate(() => {
    const m = window.__phoneHops;
    return { event: m.event.splice(0), rebuild: m.rebuild.splice(0), sent: m.sent.splice(0) };
  });
}
