import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { frames, launchBrowser, startServer } from "./harness.mjs";

let server, browser;
before(async () => {
  server = await startServer({ VARNEL_TEST_EVENTS: "1" });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the page loads, calls a command and hears events", async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  assert.equal(await page.title(), "varnel desktop (beta)");
  await page.waitForFunction(() => window.__varnel?.host === "loopback");

  const count = await page.evaluate(() => window.__varnel.invoke("cpu_count"));
  assert.ok(count >= 1);
  const err = await page.evaluate(() => window.__varnel.invoke("reader_pages").catch((e) => [e instanceof Error, e.message]));
  assert.deepEqual(err, [true, "Command reader_pages not found"]);

  const got = await page.evaluate(async (token) => {
    const seen = [];
    await window.__varnel.listen("test:burst", (p) => seen.push(p.i));
    // The burst goes out once the event stream is connected.
    while (!window.__varnel.eventsOpen()) await new Promise((r) => requestAnimationFrame(r));
    await fetch("/test/emit?n=50", { method: "POST", headers: { "X-Varnel-Token": token } });
    const start = Date.now();
    while (seen.length < 50 && Date.now() - start < 5000) await new Promise((r) => requestAnimationFrame(r));
    return seen;
  }, server.token);
  assert.deepEqual(got, Array.from({ length: 50 }, (_, i) => i));
});

test("a page of another origin cannot call commands", async () => {
  const page = await browser.newPage();
  // about:blank has an opaque origin; its fetch carries Origin: null.
  const status = await page.evaluate(async ({ origin, token }) => {
    try {
      const res = await fetch(`${origin}/ipc/cpu_count`, {
        method: "POST",
        headers: { "X-Varnel-Token": token, "Content-Type": "application/json" },
        body: "{}",
      });
      return res.status;
    } catch {
      return "blocked";
    }
  }, { origin: server.origin, token: server.token });
  assert.notEqual(status, 200);
});

test("commands go over the socket once it is open", async () => {
  const page = await browser.newPage({ commandSocket: true });
  const sockets = [];
  page.on("websocket", (ws) => {
    const frames = [];
    ws.on("framesent", (f) => frames.push(String(f.payload)));
    sockets.push({ url: ws.url(), frames });
  });
  const posts = [];
  page.on("request", (r) => r.url().includes("/ipc/") && posts.push(r.url()));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnel?.host === "loopback");
  // the first call opens the socket; calls take it as soon as it is open
  // (the interface's own start-up may already have opened it)
  let count = 0;
  for (let i = 0; i < 100 && (i === 0 || !sockets[0]?.frames.some((f) => f.includes('"cpu_count"'))); i++)
    count = await page.evaluate(() => window.__varnel.invoke("cpu_count"));
  assert.ok(count >= 1);
  assert.equal(sockets.length, 1);
  assert.equal(new URL(sockets[0].url).pathname, "/ipc");
  const before = posts.length;
  const err = await page.evaluate(() => window.__varnel.invoke("reader_pages").catch((e) => [e instanceof Error, e.message]));
  assert.deepEqual(err, [true, "Command reader_pages not found"]);
  // Playwright reports sent frames a moment after the page sent them
  for (let i = 0; i < 50 && !sockets[0].frames.some((f) => f.includes('"reader_pages"')); i++) await frames(page, 1);
  assert.ok(sockets[0].frames.some((f) => f.includes('"reader_pages"')));
  assert.equal(posts.length, before, "no HTTP call once the socket is open");
});

test("a page of another origin cannot open the command socket", async () => {
  const page = await browser.newPage();
  const outcome = await page.evaluate(({ origin, token }) => new Promise((done) => {
    const ws = new WebSocket(`${origin.replace("http", "ws")}/ipc`, ["varnel", `varnel-token-${token}`]);
    ws.onopen = () => done("open");
    ws.onerror = () => done("refused");
  }), { origin: server.origin, token: server.token });
  assert.equal(outcome, "refused");
});
