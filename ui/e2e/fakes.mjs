// Fake transport pieces for end-to-end tests: answers chosen commands in
// the page's network layer and feeds backend events through /events.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { waitFor } from "./harness.mjs";
import { crc32, png } from "./images.mjs";

// Puts `stored` into local storage before the page's first load only, so a
// reload sees what the interface itself stored since.
export async function seedStorage(page, stored) {
  await page.addInitScript((items) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, stored);
}

// Records every command; answers those in `fakes` (value or async function
// of the arguments), passes the rest to the real backend.
export async function recordCommands(page, fakes = {}) {
  const calls = [];
  await page.route("**/ipc/*", async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice(5));
    const args = JSON.parse(route.request().postData() || "{}");
    calls.push({ name, args, at: Date.now() });
    if (!(name in fakes)) return route.continue();
    try {
      const f = fakes[name];
      const ok = typeof f === "function" ? await f(args) : f;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok }) });
    } catch (err) {
      await route.fulfill({ contentType: "application/json", body: JSON.stringify({ err: String(err) }) });
    }
  });
  return calls;
}

// Follows the page's HTTP commands from inside it, for waits that must prove
// something did not happen. `sent()` counts the commands posted so far;
// `handled(name, match)` resolves once a reply to a `name` command whose
// arguments hold `match` was read and everything it started in that task
// (the caller's continuations) has run; `caughtUp(calls)` resolves once
// `calls` (from recordCommands) holds every command the page has sent.
// Set it up before the page's first load.
export async function traceCommands(page) {
  await page.addInitScript(() => {
    const log = { sent: 0, handled: [] };
    window.__e2eCommands = log;
    const plain = window.fetch;
    window.fetch = function (input, init) {
      const url = new URL(input instanceof Request ? input.url : String(input), location.href);
      if (!url.pathname.startsWith("/ipc/")) return plain.call(this, input, init);
      log.sent++;
      let args = {};
      try {
        args = JSON.parse(typeof init?.body === "string" ? init.body : "{}");
      } catch {
        // not a JSON body: recorded without arguments
      }
      const entry = { name: decodeURIComponent(url.pathname.slice(5)), args };
      return plain.call(this, input, init).then((res) => {
        const json = res.json.bind(res);
        // A zero timeout runs after every microtask queued by the reply's readers.
        res.json = () => json().then((v) => (setTimeout(() => log.handled.push(entry), 0), v));
        return res;
      });
    };
  });
  const sent = () => page.evaluate(() => window.__e2eCommands.sent);
  return {
    sent,
    handled: (name, match = {}) =>
      page.waitForFunction(
        ([n, m]) => window.__e2eCommands.handled.some((e) => e.name === n && Object.entries(m).every(([k, v]) => JSON.stringify(e.args[k]) === JSON.stringify(v))),
        [name, match],
      ),
    async caughtUp(calls) {
      const n = await sent();
      await waitFor(() => calls.length >= n, 10000);
    },
  };
}

// Serves the event stream in short bursts: each reconnection gets what was
// queued since the last one.
export async function fakeEvents(page) {
  const queue = [];
  await page.route("**/events", async (route) => {
    const frames = queue.splice(0).map((e) => `data: ${JSON.stringify(e)}\n\n`);
    await route.fulfill({
      status: 200,
      headers: { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" },
      body: "retry: 100\n\n" + frames.join(""),
    });
  });
  return { emit: (event, payload) => queue.push({ event, payload }) };
}

// A stored (uncompressed) ZIP with the given entries {name: Buffer}.
export function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of Object.entries(entries)) {
    const n = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(n.length, 26);
    locals.push(local, n, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(n.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, n);
    offset += 30 + n.length + data.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

// A 1x1 PNG page.
export const PNG_1X1 = Buffer.from(
  "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360f8cfc0f01f0005000201e2a0e25b0000000049454e44ae426082",
  "hex",
);

// A duplicate report of `count` groups of three loose pages, each showing
// `thumb`.
export function duplicateReport(thumb, count = 500) {
  const groups = Array.from({ length: count }, (_, g) => ({
    id: g,
    kind: g % 2 ? "similar" : "exact",
    chapters: 3,
    pages: [0, 1, 2].map((c) => ({
      chapter_index: c,
      chapter_label: `Chapter ${c + 1}`,
      chapter_path: `/fake/Chapter ${c + 1}`,
      entry: `/fake/Chapter ${c + 1}/${g}.jpg`,
      name: `${g}.jpg`,
      thumb,
      in_archive: false,
      deletable: true,
    })),
  }));
  return { groups, scanned_pages: count * 3, chapters: 3, cancelled: false };
}

// Milliseconds from clicking `button` until `count` elements match
// `selector`, two frames later.
export function timeUntilDrawn(page, button, selector, count) {
  return page.evaluate(
    async ({ button, selector, count }) => {
      const t0 = performance.now();
      document.querySelector(button).click();
      await new Promise((resolve) => {
        const check = () => (document.querySelectorAll(selector).length === count ? resolve() : requestAnimationFrame(check));
        check();
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - t0;
    },
    { button, selector, count },
  );
}

// A cached library of `n` series ("Series 0000" …) as the interface stores it.
export function manySeries(n) {
  return Array.from({ length: n }, (_, i) => {
    const title = `Series ${String(i).padStart(4, "0")}`;
    return { id: `s-${i}`, title, author: "Local files", genre: "Local", kanji: "S", bg: "#2b3340", vols: 1, chapters: 10, volumeArchives: false, volumesEstimated: false, chaptersPending: false, organizedFormats: [], read: i % 7, status: "Local", path: `/nowhere/${title}`, mtime: 0, entries: 0, rootPath: "/nowhere", offline: false };
  });
}

// The fake OpenAI-compatible server (tests/translate/fake_llm.py) on `port`
// (any when 0); stop() closes it, as a server that went away.
export async function startFakeLlm(port = 0) {
  const script = new URL("../../tests/translate/fake_llm.py", import.meta.url).pathname;
  const child = spawn("python3", [script, String(port)], { stdio: ["pipe", "pipe", "inherit"] });
  const got = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim()))));
  const origin = `http://127.0.0.1:${got}`;
  return {
    port: got,
    origin,
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.kill("SIGTERM")))),
    script: (replies) => fetch(`${origin}/_script`, { method: "POST", body: JSON.stringify(replies) }),
    requests: async () => (await (await fetch(`${origin}/_requests`)).json()).filter((r) => r.path.endsWith("/chat/completions")),
  };
}

// A translated bubble as translate_page answers it, light and unshaped
// unless `over` says otherwise.
export const bubbleRecord = (over) => ({
  text: "",
  original: "",
  x: 0.1,
  y: 0.1,
  w: 0.3,
  h: 0.08,
  shape: null,
  dark: false,
  tone: 250,
  line_h: 0.02,
  ink: [17, 17, 17],
  paper: [250, 250, 250],
  slant: 0,
  weight: 700,
  caps: false,
  ink_h: 0.018,
  pitch: 0.027,
  free: null,
  ...over,
});

const OPAQUE_MASK = `data:image/png;base64,${png(4, 4, () => [0, 0, 0]).toString("base64")}`;

// The shape of an elliptic balloon filling the box [x, y, w, h] (page
// fractions): its room rows every `step` of the page height, narrowed by `inset`.
export const balloonShape = (x, y, w, h, step = 0.01, inset = 1) => ({
  bbox: [x, y, w, h],
  mask: OPAQUE_MASK,
  fit: [x + w * 0.15, y + h * 0.2, w * 0.7, h * 0.6],
  fits: [[x + w * 0.25, y + h * 0.1, w * 0.5, h * 0.8]],
  room: Array.from({ length: Math.floor(h / step) }, (_, i) => {
    const yy = y + i * step;
    const t = (yy + step / 2 - (y + h / 2)) / (h / 2);
    const half = (w / 2) * Math.sqrt(Math.max(0, 1 - t * t)) * inset;
    return [yy, x + w / 2 - half, x + w / 2 + half];
  }),
  interior: [x, y, w, h],
});

// Holds the backend's answer to every `name` command until release():
// the call has run (its events are out), the page has not heard back yet.
export async function holdReply(page, name) {
  let reached;
  const seen = new Promise((r) => (reached = r));
  let release;
  const gate = new Promise((r) => (release = r));
  await page.route(`**/ipc/${name}`, async (route) => {
    const res = await route.fetch();
    reached();
    await gate;
    await route.fulfill({ response: res });
  });
  return { reached: () => seen, release };
}

// Records every command with its answer ({name, args, reply}).
export async function recordReplies(page) {
  const calls = [];
  await page.route("**/ipc/*", async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice(5));
    const call = { name, args: JSON.parse(route.request().postData() || "{}"), reply: null };
    calls.push(call);
    const res = await route.fetch();
    call.reply = await res.json().catch(() => null);
    await route.fulfill({ response: res });
  });
  return calls;
}
