// The tracker manager's send and import against `varnel --serve` with the
// fake tracking sites on 127.0.0.1: MangaBaka connected by token, a full
// send adds the read series to the list (a series counted from its files
// left unticked), and an import of a list that is further along moves local
// progress forward without sending anything back and sets the catalog
// series' reading status in Collections.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, openLibrary, startServer, waitFor } from "./harness.mjs";
import { fakeEvents, PNG_1X1, seedStorage } from "./fakes.mjs";
import { startAccountService } from "./account.mjs";
import { startTrackingFake } from "./tracking.mjs";

let fake, account, server, browser, work, lib, port;
const SHOTS = process.env.VARNEL_SHOTS ?? "";
const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);
const SITE_PORTS = Array.from({ length: 8 }, (_, i) => 4 + i);
const collections = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("varnel.collections") ?? "{}"));

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-tracking-sync-"));
  lib = join(work, "Library");
  for (let n = 1; n <= 14; n++) {
    const dir = join(lib, "Series One", `Chapter ${n}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), PNG_1X1);
  }
  // Chapters whose names carry no number: its progress is counted.
  for (const name of ["alpha", "beta", "gamma"]) {
    const dir = join(lib, "Plain Folders", name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), PNG_1X1);
  }
  port = await freeOriginsPort([0, ...SITE_PORTS]);
  // The catalog, for the statuses an import sets in Collections.
  account = await startAccountService({ port });
  account.state.catalog.index = [
    { id: "1", title: "Series One", status: "Completed", vols: 10, chaps: 100 },
    { id: "2", title: "Other Tale", status: "Ongoing", vols: 2, chaps: 10 },
  ];
  fake = await startTrackingFake({ originsPort: port });
  fake.state.mangabaka.set(5020, { title: "Plain Folders", total_chapters: 10, status: "releasing", source: {} });
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.close();
  await account?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const writes = () => fake.state.log.filter((e) => e.site === "mangabaka-api" && /^\/v1\/my\/library\/\d+$/.test(e.path) && e.method !== "GET");

test("a full send adds the read series to the list; an import moves progress forward and sends nothing back", async () => {
  const progress = {
    "t:series-one": { read: 12, chapterIndex: 11, pageIndex: 0, title: "Series One", updatedAt: Date.now() },
    "t:plain-folders": { read: 2, chapterIndex: 1, pageIndex: 0, title: "Plain Folders", updatedAt: Date.now() },
  };
  const page = await openLibrary(browser, server, lib, "Series One", { stored: { "varnel.progress": JSON.stringify(progress) }, ports: [port] });
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  const card = page.getByRole("region", { name: "Tracking", exact: true });
  await card.getByRole("button", { name: "Connect a tracker…" }).click();
  const manager = page.getByRole("dialog", { name: "Connect a tracker" });
  await manager.getByRole("button", { name: "MangaBaka: Not connected" }).click();
  await manager.getByLabel("Access token").fill("mb-test-token");
  await manager.getByRole("button", { name: "Connect MangaBaka" }).click();
  const managed = page.getByRole("dialog", { name: "Manage trackers" });
  await managed.getByText("1 of 6 sites connected").waitFor();

  // Send: both series are new on the list; the one whose chapters are
  // known from the file names starts ticked, the counted one does not.
  await managed.getByRole("button", { name: "Send to MangaBaka…" }).click();
  const send = page.getByRole("dialog", { name: "Send to MangaBaka" });
  const row = send.getByRole("checkbox", { name: "Series One: add as Reading, ch. 12" });
  await row.waitFor();
  assert.equal(await row.isChecked(), true);
  assert.equal(await send.getByRole("checkbox", { name: "Plain Folders: add as Reading, ch. 2" }).isChecked(), false);
  await shot(page, "send-review");
  await send.getByText("≈ guessed", { exact: true }).first().waitFor();
  await send.getByRole("button", { name: "Send 1 change" }).click();
  await send.getByText("1 series updated on MangaBaka").waitFor();
  await shot(page, "send-done");
  assert.equal(fake.state.mangabakaEntries.get(5013)?.progress_chapter, 12);
  assert.equal(fake.state.mangabakaEntries.has(5020), false);
  await send.getByRole("button", { name: "Done" }).click();
  await managed.getByText("Matched · 12 read here · sent ch. 12").waitFor();

  // Import: the list is further along than the library.
  fake.state.mangabakaEntries.get(5013).progress_chapter = 14;
  const sentBefore = writes().length;
  await managed.getByRole("button", { name: "Import from MangaBaka…" }).click();
  const pull = page.getByRole("dialog", { name: "Import from MangaBaka" });
  const move = pull.getByRole("checkbox", { name: "Series One: mark 14 of 14 read here, from 12" });
  await move.waitFor();
  assert.equal(await move.isChecked(), true);
  assert.equal(await pull.getByRole("checkbox", { name: "Series One: Reading" }).isChecked(), true);
  await shot(page, "import-review");
  await pull.getByRole("button", { name: "Apply 2 changes" }).click();
  await pull.getByText("1 series moved forward in your library · 1 reading status set in Collections.").waitFor();
  assert.equal((await collections(page)).status?.["1"], "reading");
  const stored = await page.evaluate(() => ({ read: JSON.parse(localStorage.getItem("varnel.progress"))["t:series-one"].read, queue: localStorage.getItem("varnel.mangabaka.queue") }));
  assert.equal(stored.read, 14);
  assert.ok(!stored.queue || JSON.parse(stored.queue).length === 0, `queued: ${stored.queue}`);
  await pull.getByRole("button", { name: "Done" }).click();
  await managed.getByText("Matched · 14 read here · sent ch. 12").waitFor();
  await shot(page, "site-page");
  // Nothing goes back to the site.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(writes().length, sentBefore);
  await waitFor(async () => (await page.evaluate(() => window.__varnelShell.library.entries().find((e) => e.title === "Series One")?.read)) === 14);
  await page.close();
});

test("an AniList import fills a collection of the same name from a custom list and sets statuses", async () => {
  fake.state.anilist.set(30020, { title: "Other Tale", chapters: 10, status: "RELEASING" });
  fake.state.anilistEntries.set(30013, { id: 1, status: "CURRENT", progress: 13, customLists: ["Favourites"] });
  fake.state.anilistEntries.set(30020, { id: 2, status: "PLANNING", progress: 0, customLists: ["Favourites"] });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  const events = await fakeEvents(page);
  await page.addInitScript(() => {
    window.__opened = [];
    window.__varnelPlugins = { "opener.open_url": ({ url }) => void window.__opened.push(url) };
  });
  const own = new Set([0, ...SITE_PORTS].map((o) => String(port + o)));
  await page.route((url) => own.has(url.port), (route) => route.continue());
  const mine = { status: {}, collections: [{ id: "c1", name: "favourites ", ids: ["2"], createdAt: 1, updatedAt: 1 }], updatedAt: 1 };
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.collections": JSON.stringify(mine) });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Series One"), null, { timeout: 20000 });

  // AniList signs in in the browser; its redirect comes back as a deep link.
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  await page.getByRole("region", { name: "Tracking", exact: true }).getByRole("button", { name: /^(Connect a tracker|Manage)…$/ }).click();
  const manager = page.getByRole("dialog", { name: /Connect a tracker|Manage trackers/ });
  await manager.getByRole("navigation", { name: "Trackers" }).getByRole("button", { name: /^AniList/ }).click();
  await manager.getByRole("button", { name: "Connect AniList" }).click();
  await waitFor(async () => (await page.evaluate(() => window.__opened.length)) > 0);
  const authorize = await page.evaluate(() => window.__opened.at(-1));
  const res = await fetch(authorize, { redirect: "manual" });
  events.emit("deep-link", [res.headers.get("location")]);
  await manager.getByRole("button", { name: "Import from AniList…" }).click();

  const pull = page.getByRole("dialog", { name: "Import from AniList" });
  await pull.getByRole("checkbox", { name: "Series One: mark 13 of 14 read here, from 0" }).waitFor();
  await pull.getByText("Adds to your collection with this name").waitFor();
  for (const name of ["Series One: mark 13 of 14 read here, from 0", "Series One: Reading", "Other Tale: Plan to Read", "Favourites: +1 series"]) {
    assert.equal(await pull.getByRole("checkbox", { name }).isChecked(), true, name);
  }
  await pull.getByRole("button", { name: "Apply 4 changes" }).click();
  await pull.getByText("1 series moved forward in your library · 2 reading statuses set in Collections · 1 collection filled.").waitFor();
  const got = await collections(page);
  assert.deepEqual(got.status, { 1: "reading", 2: "planning" });
  assert.equal(got.collections.length, 1);
  assert.deepEqual([...got.collections[0].ids].sort(), ["1", "2"]);
  await page.close();
});
