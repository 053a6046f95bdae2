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
export async function timeNext(request, want) {
  const t0 = performance.now();
  await request("POST", "/opds/remote", { action: "next" });
  for (;;) {
    const r = (await request("GET", "/opds/remote")).reader;
    if (r?.page === want) return performance.now() - t0;
  }
}
