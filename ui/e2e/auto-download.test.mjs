// Automatic download of new chapters through the real program and the fake
// Suwayomi: a series kept as chapter folders gets only its new chapters, a
// volume the user deleted on the Downloads screen is never fetched again,
// and neither are the chapters of a series deleted from the library.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { makeZip, seedStorage } from "./fakes.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake, work, page, lib2;

const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const chapters = (list) => list.map((n) => ({ chapterNumber: n, index: n, pageCount: 1, name: `Chapter ${n}` }));
const CATALOG = [
  { id: "rt", title: "Rising Tide", status: "Ongoing", chaps: 10, volumePlan: [1, 2, 3].map((n) => ({ n, chapters: range(n * 4 - 3, n * 4) })) },
  { id: "qs", title: "Quiet Shore", status: "Ongoing", chaps: 4, volumePlan: [{ n: 1, chapters: [1, 2] }, { n: 2, chapters: [3, 4] }] },
];
const FAR_REEF = { id: "fr", title: "Far Reef", status: "Ongoing", chaps: 6, volumePlan: [1, 2, 3].map((n) => ({ n, chapters: [n * 2 - 1, n * 2] })) };
const items = (p = page) => p.evaluate(() => window.__varnelShell.downloads().items.map((e) => ({ title: e.title, status: e.status, plan: e.plan?.map((v) => [v.n, v.chapters]) })));
// The chapters of each series whose pages the fake was asked for.
async function fetched() {
  const out = {};
  for (const r of await fake.requests()) {
    const m = /^\/api\/v1\/manga\/(\d+)\/chapter\/(\d+)\/page\//.exec(r.target);
    if (m) (out[m[1]] ??= new Set()).add(Number(m[2]));
  }
  return Object.fromEntries(Object.entries(out).map(([k, v]) => [k, [...v].sort((a, b) => a - b)]));
}
// A new release date for the series `ids`: the watch checks them again. A
// pass skips a series while its download runs, so the feed is handed again
// until every one is checked.
async function release(p = page, ids = ["rt", "qs"]) {
  const at = new Date().toISOString();
  const checked = () =>
    p.evaluate(({ at, ids }) => {
      const seen = JSON.parse(localStorage.getItem("varnel.downloads.autoFollowSeen") ?? "{}");
      return ids.every((id) => seen[id]?.sig.startsWith(at));
    }, { at, ids });
  const end = Date.now() + 60000;
  while (!(await checked())) {
    assert.ok(Date.now() < end, `${ids.join(", ")} checked`);
    const updates = Object.fromEntries(ids.map((id) => [id, { chaptersUpdatedAt: at }]));
    await p.evaluate((updates) => window.__varnelSources.setUpdates({ updates, windowDays: 7 }), updates);
    await new Promise((r) => setTimeout(r, 1500));
  }
}

// A page of the program on the library `root` with `catalog` and the watch on.
async function openApp(root, catalog, stored = {}) {
  const p = await browser.newPage({ viewport: { width: 1200, height: 800 }, commandSocket: true });
  p.setDefaultTimeout(20000);
  // The online services are closed ports here: their calls fail at once.
  await p.route((url) => url.hostname === "127.0.0.1" && url.port === "1030", (route) => route.abort());
  await seedStorage(p, {
    "varnel.onboarding.done": "1",
    "varnel.roots": JSON.stringify([root]),
    "varnel.suwayomi.url": fake.origin,
    "varnel.catalog": JSON.stringify(catalog),
    "varnel.plugin.mangatrelo": "1",
    ...stored,
  });
  await p.goto(server.url);
  return p;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-auto-"));
  const lib = join(work, "lib");
  const jpg = Buffer.from("\xff\xd8\xff\xd9", "latin1");
  for (const c of range(1, 8)) {
    mkdirSync(join(lib, "Rising Tide", `Chapter ${String(c).padStart(3, "0")}`), { recursive: true });
    writeFileSync(join(lib, "Rising Tide", `Chapter ${String(c).padStart(3, "0")}`, "001.jpg"), jpg);
  }
  // a second library: Far Reef's chapters 1–4 as folders
  lib2 = join(work, "lib2");
  for (const c of range(1, 4)) {
    mkdirSync(join(lib2, "Far Reef", `Chapter ${String(c).padStart(3, "0")}`), { recursive: true });
    writeFileSync(join(lib2, "Far Reef", `Chapter ${String(c).padStart(3, "0")}`, "001.jpg"), jpg);
  }
  mkdirSync(join(lib, "Quiet Shore", "volumes cbz"), { recursive: true });
  writeFileSync(join(lib, "Quiet Shore", "volumes cbz", "Quiet Shore - Vol.01.cbz"), makeZip({ "Chapter 1/001.jpg": jpg, "Chapter 2/001.jpg": jpg }));
  fake = await startFakeSuwayomi({
    sources: [{ id: "1", name: "Src", lang: "en" }],
    search: { 1: [{ id: 11, title: "Rising Tide" }, { id: 12, title: "Quiet Shore" }, { id: 13, title: "Far Reef" }] },
    manga: {
      11: { title: "Rising Tide", chapters: chapters(range(1, 10)) },
      12: { title: "Quiet Shore", chapters: chapters(range(1, 4)) },
      13: { title: "Far Reef", chapters: chapters(range(1, 6)) },
    },
    page: { size: 2000, type: "image/jpeg" },
  });
  server = await startServer({ VARNEL_MANGADEX_API: "https://127.0.0.1:9", VARNEL_MANGADEX_COVERS: "https://127.0.0.1:9/covers", VARNEL_MANGADEX_COVER_PREFIX: "https://127.0.0.1:9/" });
  browser = await launchBrowser();
  page = await openApp(lib, CATALOG, { "varnel.downloads.autoFollow": "1" });
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).length === 2);
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("only chapters after the newest owned one are fetched, and a deleted volume stays deleted", async () => {
  await release();
  await waitFor(async () => (await items()).length === 2 && (await items()).every((e) => e.status === "done"), 60000);
  const byTitle = (list) => [...list].sort((a, b) => a.title.localeCompare(b.title)).map((e) => [e.title, e.plan]);
  assert.deepEqual(byTitle(await items()), [
    ["Quiet Shore · Vol. 02", [[2, [3, 4]]]],
    ["Rising Tide · 2 new chapters", [[3, [9, 10]]]],
  ]);
  assert.deepEqual(await fetched(), { 11: [9, 10], 12: [3, 4] });

  // The user deletes the downloaded volume from the Downloads screen.
  await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
  const row = page.locator(".dl-entry").filter({ hasText: "Quiet Shore · Vol. 02" });
  await row.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Move to Recycle Bin" }).click();
  await page.getByText("Moved Quiet Shore · Vol. 02 to the Recycle Bin.").waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "auto-download-after-delete.png") });

  // The next release checks both series again: nothing is fetched.
  await release();
  assert.deepEqual((await items()).map((e) => e.title), ["Rising Tide · 2 new chapters"]);
  assert.deepEqual(await fetched(), { 11: [9, 10], 12: [3, 4] });
});

test("a series deleted from the library keeps its chapters deleted: following it fetches only what is new", async () => {
  // automatic downloads stay off until the series is gone
  const p = await openApp(lib2, [FAR_REEF]);
  await p.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Far Reef" && e.chapters === 4));
  await p.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Far Reef"));
  });
  await p.getByTitle("More", { exact: true }).click();
  await p.getByRole("menuitem", { name: /^Delete series…/ }).click();
  await p.getByRole("button", { name: "Move to Recycle Bin" }).click();
  await p.getByText("Moved Far Reef to the Recycle Bin.").waitFor();
  await waitFor(() => p.evaluate(() => window.__varnelShell.library.entries().length === 0));

  // Followed with automatic downloads on: only the chapters after the deleted ones come.
  await p.evaluate(() => {
    localStorage.setItem("varnel.downloads.autoFollow", "1");
    window.__varnelSources.follow(["fr"]);
  });
  await release(p, ["fr"]);
  await waitFor(async () => (await items(p)).length === 1 && (await items(p))[0].status === "done", 60000);
  assert.deepEqual(await items(p), [{ title: "Far Reef · Vol. 03", status: "done", plan: [[3, [5, 6]]] }]);
  assert.deepEqual((await fetched())[13], [5, 6]);
  await p.context().close();
});
