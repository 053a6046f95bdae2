// The phone bridge through the real program: the catalog server started
// over /ipc, and a fake phone (curl with Basic credentials on 127.0.0.1)
// reading the reader's state, steering it, and queueing library tasks.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib, page, phone;

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// The fake phone: curl with the server's credentials and a device name.
export function fakePhone(port) {
  const base = `http://127.0.0.1:${port}`;
  const curl = (args) =>
    new Promise((resolve, reject) =>
      execFile("curl", ["-sS", "-f", "-u", "me:pw", "-H", "X-Varnel-Device: Fake Phone", ...args], (err, out) => (err ? reject(err) : resolve(out))),
    );
  return {
    get: async (path) => JSON.parse(await curl([base + path])),
    post: async (path, body) => JSON.parse(await curl(["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", JSON.stringify(body), base + path])),
  };
}

async function until(fn, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; tasks ${JSON.stringify((await phone.get("/opds/tasks")).map((t) => [t.id, t.status, t.message]))}; meta ${JSON.stringify(await phone.get("/opds/library-meta"))}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

function chapters(name, n, pages = 3) {
  for (let c = 1; c <= n; c++) {
    const dir = join(lib, name, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    for (let p = 1; p <= pages; p++) copyFileSync(join(work, `page${(c * 7 + p) % 5}.jpg`), join(dir, `${String(p).padStart(3, "0")}.jpg`));
  }
}

const hasPath = (v) => (Array.isArray(v) ? v.some(hasPath) : v && typeof v === "object" ? Object.entries(v).some(([k, x]) => k === "path" || hasPath(x)) : false);
const readerPage = () => page.evaluate(() => window.__varnelReader?.get().reader?.page_index ?? null);
const view = () => page.evaluate(() => window.__varnelShell.layout().a);
const tasks = () => phone.get("/opds/tasks");
const taskBy = async (id) => (await tasks()).find((t) => t.id === id);
const shot = (name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-phone-"));
  lib = join(work, "lib");
  for (let i = 0; i < 5; i++) execFileSync("vips", ["gaussnoise", join(work, `page${i}.jpg`), "60", "90"]);
  chapters("Orbit", 2, 6);
  chapters("Sunday Plans", 2);
  // Two chapters holding the same page: one exact duplicate group.
  for (const c of ["Chapter 1", "Chapter 2"]) {
    mkdirSync(join(lib, "Twins", c), { recursive: true });
    copyFileSync(join(work, "page0.jpg"), join(lib, "Twins", c, "001.jpg"));
    copyFileSync(join(work, `page${c.endsWith("1") ? 1 : 2}.jpg`), join(lib, "Twins", c, "002.jpg"));
  }
  writeFileSync(join(work, "keep.jpg"), "not in the library");
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 }, commandSocket: true });
  page.setDefaultTimeout(15000);
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]) });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).filter((e) => e.chapters > 0).length === 3, null, { timeout: 20000 });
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
  if (work) rmSync(work, { recursive: true, force: true });
});

// Resolves once the page has handled every remote command sent before this
// one: they are handled in order, and this one stores the auto-turn seconds.
// A page turn it started has finished loading by then.
async function handledSoFar(secs) {
  assert.deepEqual(await phone.post("/opds/remote", { action: "autoTurnSecs", value: secs }), { ok: true });
  await until(
    () => page.evaluate((s) => localStorage.getItem("varnel.reader.autoTurnSecs") === String(s) && !window.__varnelReader?.get().readerLoading, secs),
    `the auto-turn seconds set to ${secs}`,
  );
}

const idOf = (title) => page.evaluate((t) => window.__varnelShell.library.entries().find((e) => e.title === t).id, title);

test("the phone sees the opened series within about 100 ms and never a path", async () => {
  const closed = await until(async () => (await phone.get("/opds/remote")).reader, "a first snapshot");
  assert.equal(closed.open, false);
  assert.ok(Array.isArray(closed.recent));
  await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Orbit"));
  await until(async () => (await readerPage()) !== null, "the reader's first page");
  const t0 = Date.now();
  const open = await until(async () => {
    const r = (await phone.get("/opds/remote")).reader;
    return r?.open ? r : null;
  }, "the open snapshot");
  const ms = Date.now() - t0;
  console.log(`# open snapshot seen by the phone ${ms} ms after the page showed`);
  assert.ok(ms < 400, `${ms} ms`);
  assert.equal(open.title, "Orbit");
  assert.equal(open.seriesId, await idOf("Orbit"));
  assert.equal(open.totalChapters, 2);
  assert.equal(hasPath(open), false, JSON.stringify(open));
});

test("POST next turns exactly one page, and only while the reader shows", async () => {
  const before = await readerPage();
  assert.deepEqual(await phone.post("/opds/remote", { action: "next" }), { ok: true });
  await until(async () => (await readerPage()) === before + 1, "one page turn");
  await handledSoFar(7);
  assert.equal(await readerPage(), before + 1);
  await until(async () => (await phone.get("/opds/remote")).reader.page === before + 1, "the phone seeing the new page");
  await shot("phone-reader-after-next");

  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await phone.post("/opds/remote", { action: "next" });
  await handledSoFar(10);
  assert.equal(await view(), "library");
  assert.equal(await readerPage(), before + 1);
  const closed = await until(async () => {
    const r = (await phone.get("/opds/remote")).reader;
    return r.open === false ? r : null;
  }, "the closed snapshot");
  assert.equal(hasPath(closed), false);
});

test("open switches to the reader; a missing series is a notice", async () => {
  await phone.post("/opds/remote", { action: "open", value: "no-such-series" });
  await page.getByText("That series isn't in this library anymore.").waitFor();
  assert.equal(await view(), "library");
  await phone.post("/opds/remote", { action: "open", value: await idOf("Orbit") });
  await until(async () => (await view()) === "reader", "the reader view");
  await until(async () => (await phone.get("/opds/remote")).reader.open, "the open snapshot");
});

test("library-meta lists the organizable series and the tools blob", async () => {
  // The server started after the bridge's first passes: a reload publishes at once.
  await page.reload();
  const want = (await Promise.all(["Orbit", "Sunday Plans", "Twins"].map(idOf))).sort();
  const meta = await until(async () => {
    const m = await phone.get("/opds/library-meta");
    return m.organizable?.length === 3 && m.tools ? m : null;
  }, "the organizable ids");
  assert.deepEqual([...meta.organizable].sort(), want);
  assert.deepEqual(meta.tools, { scheduling: true, kinds: ["organize", "optimize", "dedup", "flow", "source_link"], flows: [], sources: [] });
});

test("tasks run in order with statuses; scheduled by runAt; a queued job cancelled; foreign pages never deleted; waiting jobs survive a reload", async () => {
  const orbit = await idOf("Orbit");
  const twins = await idOf("Twins");
  // A job of the user's own holds the queue, so the phone's jobs wait behind it.
  await page.evaluate(() => {
    window.__hold = new Promise((r) => (window.__release = r));
    window.__varnelShell.jobs.enqueueJob("page_edit", "Saving page edits", () => window.__hold);
  });
  const later = Date.now() + 10 * 60_000;
  for (const t of [
    { id: "t-organize", kind: "organize", series: orbit, title: "" },
    { id: "t-cancel", kind: "dedup", series: twins, title: "" },
    { id: "t-later", kind: "organize", series: "", title: "sunday plans", params: { runAt: later } },
    { id: "t-dedup", kind: "dedup", series: twins, title: "" },
    { id: "t-optimize", kind: "optimize", series: orbit, title: "" },
    { id: "t-missing", kind: "organize", series: "nope", title: "Nope" },
  ])
    assert.deepEqual(await phone.post("/opds/task", { params: {}, ...t }), { ok: true });

  const list = await until(async () => {
    const l = await tasks();
    const t = l.find((x) => x.id === "t-organize");
    return l.length === 6 && t?.status === "active" && t.message === "Waiting for Saving page edits to finish…" ? l : null;
  }, "organize waiting its turn");
  assert.equal(list[0].title, "Orbit");
  assert.deepEqual(list.map((t) => [t.id, t.status]), [
    ["t-organize", "active"],
    ["t-cancel", "queued"],
    ["t-later", "scheduled"],
    ["t-dedup", "queued"],
    ["t-optimize", "queued"],
    ["t-missing", "error"],
  ]);
  const later_ = list.find((t) => t.id === "t-later");
  assert.equal(later_.run_at, later);
  assert.match(later_.message, /^Scheduled · \S+ \d\d:\d\d/);
  assert.equal(list.find((t) => t.id === "t-missing").message, "Series not found on your PC");

  assert.deepEqual(await phone.post("/opds/control", { id: "t-cancel", action: "cancel" }), { ok: true });
  await until(async () => (await taskBy("t-cancel"))?.status === "cancelled", "the cancelled job");
  assert.equal((await taskBy("t-cancel")).message, "Cancelled");
  await shot("phone-tasks-waiting");

  await page.evaluate(() => window.__release());
  await until(async () => ["done", "error"].includes((await taskBy("t-optimize"))?.status), "the last job", 60000);
  const done = await tasks();
  const by = Object.fromEntries(done.map((t) => [t.id, t]));
  assert.deepEqual([by["t-organize"].status, by["t-organize"].message, by["t-organize"].progress], ["done", "1 volume organized", 1]);
  assert.deepEqual(readdirSync(join(lib, "Orbit", "volumes cbz")).length, 1);
  assert.equal(by["t-dedup"].status, "done");
  assert.equal(by["t-dedup"].message, "1 duplicate group found");
  assert.deepEqual([by["t-optimize"].status, by["t-optimize"].message], ["done", "Images optimized"]);
  assert.equal(by["t-later"].status, "scheduled");
  const activity = await phone.get("/opds/activity");
  assert.deepEqual(activity.slice(0, 3).map((a) => [a.kind, a.title, a.detail]), [
    ["optimize", "Orbit", "Images optimized"],
    ["dedup", "Twins", "1 duplicate group found"],
    ["organize", "Orbit", "1 volume organized"],
  ]);

  // A delete naming a file the scan never listed deletes nothing.
  const foreign = { chapterPath: work, entry: "keep.jpg", inArchive: false };
  await phone.post("/opds/task", { id: "t-foreign", kind: "dedup_delete", series: "", title: "Twins", params: { selections: [foreign] } });
  const refused = await until(async () => {
    const t = await taskBy("t-foreign");
    return t?.status === "error" ? t : null;
  }, "the refused delete");
  assert.equal(refused.message, "Those pages aren't from a duplicate scan on this PC.");
  assert.ok(existsSync(join(work, "keep.jpg")));
  // One page the scan did list is deleted.
  const dupe = by["t-dedup"].result.groups[0].pages[1];
  await phone.post("/opds/task", { id: "t-delete", kind: "dedup_delete", series: "", title: "Twins", params: { selections: [{ chapterPath: dupe.chapter_path, entry: dupe.entry, inArchive: dupe.in_archive }] } });
  const deleted = await until(async () => {
    const t = await taskBy("t-delete");
    return t?.status === "done" ? t : null;
  }, "the delete");
  assert.equal(deleted.message, "1 duplicate page deleted");
  assert.equal(existsSync(join(dupe.chapter_path, dupe.entry)), false);

  // Waiting jobs survive a reload (the one running then is lost, as a job
  // cut off mid-run is), and are published again.
  await page.evaluate(() => {
    window.__varnelShell.jobs.enqueueJob("page_edit", "Saving page edits", () => new Promise(() => {}));
  });
  await phone.post("/opds/task", { id: "t-cut", kind: "dedup", series: twins, title: "", params: {} });
  await phone.post("/opds/task", { id: "t-kept", kind: "organize", series: "", title: "Sunday Plans", params: {} });
  await until(async () => (await taskBy("t-kept"))?.status === "queued" && (await taskBy("t-cut"))?.status === "active", "a running and a queued job");
  await page.reload();
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).length === 3, null, { timeout: 20000 });
  await phone.post("/opds/task", { id: "t-after", kind: "organize", series: "nope", title: "Nope" });
  const again = await until(async () => {
    const l = await tasks();
    return l.some((t) => t.id === "t-after") && l.find((t) => t.id === "t-kept")?.status === "done" ? l : null;
  }, "statuses after the reload", 30000);
  assert.deepEqual(again.map((t) => [t.id, t.status]), [
    ["t-later", "scheduled"],
    ["t-kept", "done"],
    ["t-after", "error"],
  ]);
  assert.equal(readdirSync(join(lib, "Sunday Plans", "volumes cbz")).length, 1);
});
