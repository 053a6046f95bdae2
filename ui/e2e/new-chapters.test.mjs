// New chapters and phone requests through the real program: an ongoing
// library series with new chapters is queued without a click and named in
// the notice; a curl phone on 127.0.0.1 asks for chapters and volumes,
// controls them and reads every change back from GET /opds/downloads.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { makeZip, seedStorage } from "./fakes.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake, work, lib, page, phone;

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const chapters = (list) => list.map((n) => ({ chapterNumber: n, index: n, pageCount: 1, name: `Chapter ${n}` }));
const CATALOG = [
  { id: "rt", title: "Rising Tide", status: "Ongoing", chaps: 5, volumePlan: [{ n: 1, chapters: [1, 2] }, { n: 2, chapters: [3, 4] }] },
  { id: "hl", title: "Harbor Lights", status: "Ongoing", chaps: 20, volumePlan: [{ n: 1, chapters: range(1, 4) }, { n: 2, chapters: range(5, 8) }] },
];
// Pages of "Harbor Lights" stall, so its downloads stay running.
const stall = {};
for (const c of range(1, 20)) stall[`/api/v1/manga/12/chapter/${c}/page/0`] = { stall_ms: 600_000 };

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

function fakePhone(port) {
  const base = `http://127.0.0.1:${port}`;
  const curl = (args) =>
    new Promise((resolve, reject) => execFile("curl", ["-sS", "-f", "-u", "me:pw", ...args], (err, out) => (err ? reject(err) : resolve(out))));
  return {
    get: async (path) => JSON.parse(await curl([base + path])),
    post: async (path, body) => JSON.parse(await curl(["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", JSON.stringify(body), base + path])),
  };
}

const items = () => page.evaluate(() => window.__varnelShell.downloads().items.map((e) => ({ title: e.title, status: e.status, raw: e.raw, plan: e.plan })));
const intake = () => page.evaluate(() => window.__varnelSources.phoneIntake());
const downloads = () => phone.get("/opds/downloads");
const shot = (name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);
const notices = () => page.evaluate(() => window.__notices);

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-newch-"));
  lib = join(work, "lib");
  mkdirSync(join(lib, "Rising Tide", "volumes cbz"), { recursive: true });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  const jpg = Buffer.from("\xff\xd8\xff\xd9", "latin1");
  writeFileSync(join(lib, "Rising Tide", "volumes cbz", "Rising Tide - Vol.01.cbz"), makeZip({ "Chapter 1/001.jpg": jpg, "Chapter 2/001.jpg": jpg }));
  fake = await startFakeSuwayomi({
    sources: [{ id: "1", name: "Src", lang: "en" }],
    search: { 1: [{ id: 11, title: "Rising Tide" }, { id: 12, title: "Harbor Lights" }] },
    manga: { 11: { title: "Rising Tide", chapters: chapters(range(1, 5)) }, 12: { title: "Harbor Lights", chapters: chapters(range(1, 20)) } },
    page: { size: 2000, type: "image/jpeg" },
    routes: stall,
  });
  server = await startServer({ VARNEL_MANGADEX_API: "https://127.0.0.1:9", VARNEL_MANGADEX_COVERS: "https://127.0.0.1:9/covers", VARNEL_MANGADEX_COVER_PREFIX: "https://127.0.0.1:9/" });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 }, commandSocket: true });
  page.setDefaultTimeout(20000);
  await page.clock.install();
  // The online services are closed ports here: their calls fail at once.
  await page.route((url) => url.hostname === "127.0.0.1" && url.port === "1030", (route) => route.abort());
  // The system's notifications, as the desktop would show them.
  await page.addInitScript(() => {
    window.__notices = [];
    window.__varnelPlugins = { ...window.__varnelPlugins, "notification.notify": async (args) => void window.__notices.push(args) };
  });
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.roots": JSON.stringify([lib]),
    "varnel.suwayomi.url": fake.origin,
    "varnel.catalog": JSON.stringify(CATALOG),
    "varnel.plugin.mangatrelo": "1",
  });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).some((e) => e.title === "Rising Tide"));
  const port = await freePort();
  const status = await page.evaluate(
    async ([roots, port]) => {
      const res = await fetch("/ipc/opds_start", {
        method: "POST",
        headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token"), "Content-Type": "application/json" },
        body: JSON.stringify({ roots, port, username: "me", password: "pw", bind: "local" }),
      });
      return res.json();
    },
    [[lib], port],
  );
  assert.equal(status.ok?.running, true, JSON.stringify(status));
  phone = fakePhone(port);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("an ongoing library series with new chapters is noticed and queued without a click", async () => {
  await page.evaluate(() => window.__varnelSources.setUpdates({ updates: { rt: { chaptersUpdatedAt: new Date().toISOString() } }, windowDays: 7 }));
  await waitFor(async () => (await notices()).length > 0);
  const [first] = await notices();
  assert.equal(first.title, "Rising Tide");
  assert.match(first.body, /^\d+ new chapters? available$/);
  // Turning auto-download on: the next change of the feed starts a pass.
  await page.evaluate(() => {
    localStorage.setItem("varnel.downloads.autoFollow", "1");
    window.__varnelSources.setUpdates({ updates: { rt: { chaptersUpdatedAt: new Date().toISOString() } }, windowDays: 7 });
  });
  await waitFor(async () => (await items()).length === 2);
  const got = await items();
  assert.deepEqual(
    got.map((e) => [e.title, !!e.raw, e.plan.map((v) => [v.n, v.chapters])]),
    [
      ["Rising Tide · Vol. 02", false, [[2, [3, 4]]]],
      ["Rising Tide · 1 new chapter", true, [[3, [5]]]],
    ],
  );
  await waitFor(async () => (await items()).every((e) => e.status === "done"), 60000);
  await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
  await shot("new-chapters-queued");
});

test("chapters from the phone become one raw entry, asked twice or not", async () => {
  const ask = { id: "hl", title: "Harbor Lights", vol: null, chapters: [12, 13, 14, 20], at: Date.now() };
  assert.deepEqual(await phone.post("/opds/download", ask), { ok: true });
  await intake();
  await phone.post("/opds/download", { ...ask, at: Date.now() + 1 });
  await intake();
  const mine = (await items()).filter((e) => e.title.startsWith("Harbor Lights"));
  assert.deepEqual(mine.map((e) => [e.title, e.raw, e.plan]), [["Harbor Lights · Ch. 12–14, 20", true, [{ n: 0, chapters: [12, 13, 14, 20], count: 4 }]]]);
  await waitFor(async () => (await downloads()).some((d) => d.id === "hl" && d.status === "active" && d.chapters?.join() === "12,13,14,20"));
  await shot("phone-chapters-running");
});

test("a volume the plan lacks is rejected with its reason for 30 minutes", async () => {
  await phone.post("/opds/download", { id: "hl", title: "Harbor Lights", vol: 9, chapters: null, at: Date.now() });
  await intake();
  const rejected = async () => (await downloads()).filter((d) => d.status === "rejected").map((d) => [d.title, d.reason]);
  await waitFor(async () => (await rejected()).length === 1);
  assert.deepEqual(await rejected(), [["Harbor Lights · Vol.09", "This volume isn't in the catalog's plan on your PC yet"]]);
  await page.clock.fastForward(28 * 60_000);
  await page.clock.fastForward(61_000);
  assert.equal((await rejected()).length, 1);
  await page.clock.fastForward(2 * 60_000);
  await waitFor(async () => (await rejected()).length === 0);
});

test("with the server stopped requests wait, then queue on the next pass", async () => {
  await page.evaluate(() => localStorage.setItem("varnel.suwayomi.url", "http://127.0.0.1:9"));
  await phone.post("/opds/download", { id: "hl", title: "Harbor Lights", vol: 2, chapters: null, at: Date.now() });
  for (let i = 0; i < 7; i++) await intake();
  assert.equal((await items()).some((e) => e.title === "Harbor Lights · Vol.02"), false);
  assert.equal((await downloads()).some((d) => d.status === "rejected"), false);
  await page.evaluate((u) => localStorage.setItem("varnel.suwayomi.url", u), fake.origin);
  await intake();
  await waitFor(async () => (await items()).some((e) => e.title === "Harbor Lights · Vol.02" && e.status === "queued"));
  await waitFor(async () => (await downloads()).some((d) => d.vol === 2 && d.status === "queued"));
});

test("cancel removes a queued entry, cancels the running one, and still reaches a remote job", async () => {
  await phone.post("/opds/control", { id: "hl", vol: 2, chapters: null, action: "cancel" });
  await waitFor(async () => !(await items()).some((e) => e.title === "Harbor Lights · Vol.02"));
  await phone.post("/opds/control", { id: "hl", vol: null, chapters: [12, 13, 14, 20], action: "cancel" });
  await waitFor(async () => (await items()).find((e) => e.title.startsWith("Harbor Lights · Ch."))?.status === "cancelled");
  await waitFor(async () => (await downloads()).some((d) => d.id === "hl" && d.status === "cancelled"));
  await phone.post("/opds/task", { id: "t-later", kind: "organize", series: "", title: "Rising Tide", params: { runAt: Date.now() + 3_600_000 } });
  await waitFor(async () => (await phone.get("/opds/tasks")).some((t) => t.id === "t-later" && t.status === "scheduled"));
  await phone.post("/opds/control", { id: "t-later", action: "cancel" });
  await waitFor(async () => (await phone.get("/opds/tasks")).find((t) => t.id === "t-later")?.status === "cancelled");
});
