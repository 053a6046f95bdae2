// Downloads through the real program and the fake Suwayomi server: missing
// volumes from the series screen run with live progress to "Done" and show
// after the rescan; pause, resume, cancel, retry; a partial delete lands in
// the trash; the queue survives a reload; a chapter pull offers no delete;
// the Discord presence counts the running downloads.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { makeZip, seedStorage } from "./fakes.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";
import { startFakeDiscord } from "./discord.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake, discord, lib, work;

const chapters = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => ({ chapterNumber: from + i, index: from + i, pageCount: 2, name: `Chapter ${from + i}` }));
const plan = [{ n: 1, chapters: [1, 2] }, { n: 2, chapters: [3, 4] }];
// Series of the fake: [title, catalog id, manga id]. Each case that holds a
// run open has a slow series of its own, so none meets another's leftovers.
const SERIES = [
  ["Example", "ex", 7],
  ["Slow Tide", "sl", 8],
  ["Harbor End", "he", 9],
  ["Gap Tide", "gt", 10],
  ["Loose Reef", "lr", 11],
  ["Torn Sail", "ts", 12],
  ["Still Water", "sw", 13],
  ["Low Ebb", "le", 14],
  ["Dead Calm", "dc", 15],
  ["Neap Tide", "nt", 16],
];
const CATALOG = SERIES.map(([title, id]) => ({ id, title, volumePlan: plan }));
// Pages of "Slow Tide" come slowly, so a run can be paused and cancelled; the
// held-open series' pages take longer than any case, so only a cancel ends them.
const slow = {};
const stall = { 8: 1500, 13: 6000, 14: 6000, 15: 6000, 16: 6000 };
for (const [id, ms] of Object.entries(stall)) for (const c of [3, 4]) for (const p of [0, 1, 2]) slow[`/api/v1/manga/${id}/chapter/${c}/page/${p}`] = { stall_ms: ms };
// Three pages of "Torn Sail" fail every attempt of the first run, then come.
for (const [c, p] of [[3, 1], [4, 0], [4, 1]]) slow[`/api/v1/manga/12/chapter/${c}/page/${p}`] = { fail_times: 4 };

function page1() {
  return Buffer.from("\xff\xd8\xff\xd9", "latin1");
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-downloads-"));
  lib = join(work, "lib");
  for (const t of ["Example", "Slow Tide", "Torn Sail", "Still Water", "Low Ebb", "Dead Calm", "Neap Tide"]) {
    mkdirSync(join(lib, t, "volumes cbz"), { recursive: true });
    writeFileSync(join(lib, t, "volumes cbz", `${t} - Vol.01.cbz`), makeZip({ "001.jpg": page1(), "002.jpg": page1() }));
  }
  const chapterDirs = (t, list) => {
    for (const c of list) {
      mkdirSync(join(lib, t, `Chapter ${c}`), { recursive: true });
      execFileSync("vips", ["black", join(lib, t, `Chapter ${c}`, "001.jpg"), "60", "90"]);
    }
  };
  chapterDirs("Harbor End", [1, 2]);
  chapterDirs("Gap Tide", [1, 2, 4]);
  chapterDirs("Loose Reef", [1, 2, 4]);
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  fake = await startFakeSuwayomi({
    sources: [{ id: "1", name: "Src", lang: "en" }],
    search: { 1: SERIES.map(([title, , id]) => ({ id, title })) },
    manga: Object.fromEntries(SERIES.map(([title, , id]) => [id, { title, chapters: chapters(1, 4) }])),
    page: { size: 120000, type: "image/jpeg" },
    routes: slow,
  });
  discord = await startFakeDiscord();
  server = await startServer({
    ...discord.env,
    VARNEL_MANGADEX_API: "https://127.0.0.1:9",
    VARNEL_MANGADEX_COVERS: "https://127.0.0.1:9/covers",
    VARNEL_MANGADEX_COVER_PREFIX: "https://127.0.0.1:9/",
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  await discord?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

async function openSeries(title, stored = {}) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(20000);
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.catalog": JSON.stringify(CATALOG),
    "varnel.suwayomi.url": fake.origin,
    ...stored,
  });
  await page.goto(server.url);
  await page.waitForFunction((t) => window.__varnelShell?.library.entries().some((e) => e.title === t), title);
  if (title) {
    await page.evaluate((t) => window.__varnelShell.shell().openSeries(window.__varnelShell.library.entries().find((e) => e.title === t)), title);
    await page.getByTestId("volumes").waitFor();
  }
  return page;
}

const entry = (page, title) => page.locator(".dl-entry").filter({ hasText: title });
const volume = (title, n) => join(lib, title, "volumes cbz", `${title} - Vol.0${n}.cbz`);

// Closes a case's page once nothing it queued can run on: the waiting
// entries go, and the running one is cancelled until its run has ended (a
// cancel sent as the page closes may never arrive).
async function closeSettled(page) {
  await page.evaluate(() => {
    const q = window.__varnelShell.downloads();
    for (const e of q.items) if (e.status !== "active") q.remove(e.id);
  });
  await waitFor(
    () =>
      page.evaluate(() => {
        const q = window.__varnelShell.downloads();
        if (!q.items.some((e) => e.status === "active")) return true;
        q.cancelActive();
        return false;
      }),
    30000,
  );
  await page.close();
}

test("missing volumes download with live progress, end Done, and show after the rescan", async () => {
  const page = await openSeries("Example");
  await page.getByTestId("missing-volumes").getByText("1 missing").waitFor();
  assert.equal(await page.getByTestId("volume-card").count(), 1);
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  await page.getByRole("heading", { name: "Downloads" }).waitFor();
  const row = entry(page, "Example · 1 vol");
  await row.locator(".dl-pill", { hasText: /Downloading|Done/ }).waitFor();
  await shot(page, "downloads-running");
  await row.locator(".dl-pill", { hasText: "Done" }).waitFor({ timeout: 60000 });
  assert.match(await row.locator(".dl-line").first().innerText(), /^Vol\. 02 · CBZ/);
  assert.ok(existsSync(volume("Example", 2)));
  // the rescan after the run brings the volume to the series screen
  await waitFor(async () => {
    await row.getByRole("button", { name: "Example · 1 vol", exact: true }).click();
    await page.getByTestId("volumes").waitFor();
    if ((await page.getByTestId("volume-card").count()) === 2) return true;
    await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
    return false;
  });
  assert.equal(await page.getByTestId("missing-volumes").count(), 0);
  await page.close();
});

test("pause, resume, cancel, a reload, retry, and the partial delete into the trash", async () => {
  const page = await openSeries("Slow Tide");
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  const row = entry(page, "Slow Tide · 1 vol");
  await row.locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await row.locator(".dl-progress").waitFor();
  await row.getByRole("button", { name: "Pause" }).click();
  await row.locator(".dl-pill", { hasText: "Paused" }).waitFor();
  await row.getByText("Paused · resume to continue").waitFor();
  await row.getByRole("button", { name: "Resume" }).click();
  await row.locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await row.locator(".dl-speed", { hasText: /[KM]?B\/s$/ }).waitFor();
  assert.match(await row.locator(".dl-pct").innerText(), /^\d+%$/);
  await row.getByRole("button", { name: "Cancel" }).click();
  await row.locator(".dl-pill", { hasText: "Cancelled" }).waitFor();
  await shot(page, "downloads-cancelled");

  await page.reload();
  await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
  const again = entry(page, "Slow Tide · 1 vol");
  await again.locator(".dl-pill", { hasText: "Cancelled" }).waitFor();
  const partial = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1).result.partial_paths);
  assert.ok(partial.length > 0, "the cancelled run left partial files");
  assert.ok(partial.every((p) => existsSync(p)));

  await again.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Move to Recycle Bin" }).click();
  await page.getByText("Moved Slow Tide · 1 vol to the Recycle Bin.").waitFor();
  assert.ok(partial.every((p) => !existsSync(p)));
  const trash = join(server.home, "data", "Trash", "files");
  assert.ok(existsSync(trash) && readdirSync(trash).length >= partial.length, "the partial files are in the trash");
  assert.ok(existsSync(join(lib, "Slow Tide", "volumes cbz", "Slow Tide - Vol.01.cbz")), "the owned volume stays");
  await again.waitFor({ state: "detached" });
  await page.close();
});

test("while a download runs, the presence on the Downloads screen says so", async () => {
  const page = await openSeries("Still Water", { "varnel.discord.announced": "1" });
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  const row = entry(page, "Still Water · 1 vol");
  await row.locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await waitFor(() => discord.activities().some((a) => a.details === "Managing downloads" && a.state === "1 download in progress"), 15000);
  await row.getByRole("button", { name: "Cancel" }).click();
  await row.locator(".dl-pill", { hasText: "Cancelled" }).waitFor();
  await waitFor(() => discord.activities().at(-1)?.details === "Managing downloads" && discord.activities().at(-1)?.state === undefined, 15000);
  await page.close();
});

test("retry queues a cancelled run again", async () => {
  const page = await openSeries("Low Ebb");
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  const row = entry(page, "Low Ebb · 1 vol");
  await row.locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await row.getByRole("button", { name: "Cancel" }).click();
  await row.locator(".dl-pill", { hasText: "Cancelled" }).waitFor();
  await row.getByRole("button", { name: "Retry" }).click();
  await row.locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await row.getByRole("button", { name: "Cancel" }).click();
  await row.locator(".dl-pill", { hasText: "Cancelled" }).waitFor();
  await page.close();
});

test("a volume that misses pages is Done with its pages named, and Retry completes it", async () => {
  const page = await openSeries("Torn Sail");
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  const row = entry(page, "Torn Sail · 1 vol");
  await row.locator(".dl-pill", { hasText: "Done" }).waitFor({ timeout: 90000 });
  const note = "Vol. 02 · 3 pages missing (Ch. 3 · page 2, Ch. 4 · page 1, Ch. 4 · page 2).";
  await row.getByText(note).waitFor();
  await shot(page, "downloads-incomplete");
  const file = join(lib, "Torn Sail", "volumes cbz", "Torn Sail - Vol.02.cbz");
  const result = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1).result);
  assert.deepEqual(result.incomplete_volumes, [{ n: "02", file, missing_pages: ["Ch. 3 · page 2", "Ch. 4 · page 1", "Ch. 4 · page 2"] }]);
  assert.equal(execFileSync("zipinfo", ["-1", file]).toString().trim().split("\n").length, 1);

  await row.getByRole("button", { name: "Retry" }).click();
  await row.locator(".dl-pill", { hasText: /Queued|Downloading/ }).waitFor();
  await row.locator(".dl-pill", { hasText: "Done" }).waitFor({ timeout: 90000 });
  assert.equal(await row.getByText(note).count(), 0);
  assert.equal(await row.getByRole("button", { name: "Retry" }).count(), 0);
  assert.equal(execFileSync("zipinfo", ["-1", file]).toString().trim().split("\n").length, 4);
  await page.close();
});

test("a finished chapter pull offers Remove but no delete", async () => {
  const pulled = {
    id: "dl_1_0",
    title: "Example · 2 chapters",
    matchTitle: "Example",
    cover: "",
    mangaId: 7,
    libraryRoot: lib,
    seriesName: "Example",
    format: "cbz",
    nameTemplate: null,
    plan: [{ n: 2, chapters: [3, 4], count: 2 }],
    deleteLoose: false,
    chaptersFolder: true,
    volumesInRoot: false,
    vols: 1,
    status: "done",
    progress: null,
    result: { series_path: join(lib, "Example"), chapters_downloaded: 2, volumes: [], cancelled: false, volume_covers: [], skipped_pages: [], bytes_downloaded: 10, partial_paths: [] },
    error: "",
    raw: true,
    chapterPull: true,
    force: false,
    addedAt: 1,
    finishedAt: Date.now(),
  };
  const page = await openSeries("Example", { "varnel.downloads.queue": JSON.stringify([pulled]) });
  await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
  const row = entry(page, "Example · 2 chapters");
  await row.getByText("Loose chapters downloaded (not packed). Use Organize to pack them into .cbz volumes.").waitFor();
  assert.equal(await row.getByRole("button", { name: "Delete" }).count(), 0);
  await row.getByRole("button", { name: "Remove" }).click();
  await row.waitFor({ state: "detached" });
  assert.ok(existsSync(join(lib, "Example", "volumes cbz", "Example - Vol.01.cbz")));
  await page.close();
});

test("the reader's end card offers the next volume, then reads queued", async () => {
  const page = await openSeries("Dead Calm");
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  await entry(page, "Dead Calm · 1 vol").locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Harbor End", { chapterIndex: 1 }));
  const card = page.getByRole("region", { name: "Next volume" });
  await card.getByRole("button", { name: "Download Vol. 2" }).click();
  await waitFor(() => page.evaluate(() => window.__varnelShell.downloads().items.at(-1).title === "Harbor End · Vol. 2"));
  await card.getByText("queued", { exact: true }).waitFor();
  await shot(page, "reader-end-card");
  const items = await page.evaluate(() => window.__varnelShell.downloads().items.map((e) => ({ title: e.title, status: e.status, plan: e.plan?.map((v) => v.n) })));
  assert.deepEqual(items.at(-1), { title: "Harbor End · Vol. 2", status: "queued", plan: [2] });
  await closeSettled(page);
  assert.ok(!existsSync(volume("Dead Calm", 2)), "the cancelled run wrote no volume");
});

test("a flow's Download series step queues the series and waits for it", async () => {
  const flow = {
    id: "flow_1_0",
    name: "Fetch",
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: {
      nodes: [
        { id: "start", type: "flowNode", position: { x: 60, y: 40 }, data: { blockType: "start", group: "trigger", params: {} } },
        { id: "d", type: "flowNode", position: { x: 60, y: 160 }, data: { blockType: "download", group: "action", params: {} } },
      ],
      edges: [{ id: "e", source: "start", target: "d", sourceHandle: null }],
    },
    targets: [{ title: "Harbor End", catalogId: "he", path: join(lib, "Harbor End") }],
    betweenSeriesWaitSec: 0,
  };
  const page = await openSeries("Neap Tide", { "varnel.flows": JSON.stringify([flow]) });
  await page.getByRole("button", { name: "Download missing volumes" }).click();
  await entry(page, "Neap Tide · 1 vol").locator(".dl-pill", { hasText: "Downloading" }).waitFor();
  await page.evaluate(() => window.__varnelShell.shell().navigate("flows"));
  await page.getByRole("button", { name: "Start automatic on all" }).click();
  await page.locator(".fl-progress", { hasText: "Queued for download…" }).waitFor();
  const last = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1));
  assert.equal(last.title, "Harbor End");
  assert.equal(last.status, "queued");
  assert.equal(last.mangaId, 9);
  await page.getByRole("button", { name: "Stop" }).click();
  await closeSettled(page);
  assert.ok(!existsSync(volume("Neap Tide", 2)), "the cancelled run wrote no volume");
});

test("volumes assigned to another source's manga make a second entry", async () => {
  const sources = { ex: { 2: { sourceId: "1", sourceName: "Src", mangaId: 8, matchTitle: "Slow Tide" } } };
  const page = await openSeries("Example", { "varnel.downloads.volumeSources": JSON.stringify(sources) });
  const ids = await page.evaluate((catalog) => {
    const q = window.__varnelShell.downloads();
    q.enqueue({ series: catalog, mangaId: 7, libraryRoot: "/nowhere", seriesTitle: "Example" });
    return q.items.map((e) => ({ title: e.title, mangaId: e.mangaId, plan: e.plan?.map((v) => v.n) }));
  }, CATALOG[0]);
  assert.deepEqual(ids.slice(-2), [
    { title: "Example", mangaId: 7, plan: [1] },
    { title: "Example · Vol. 02 from Src", mangaId: 8, plan: [2] },
  ]);
  await closeSettled(page);
});

test("Organize's Download missing & organize queues the volume with its missing chapter", async () => {
  const page = await openSeries("Gap Tide");
  await page.evaluate(() => window.__varnelShell.shell().goOrganize());
  await page.getByRole("heading", { name: "Organize", exact: true }).waitFor();
  await page.getByTestId("organize-row").filter({ hasText: "Gap Tide" }).locator("input[type=checkbox]").check();
  await page.getByTestId("missing-chip").first().waitFor();
  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Download missing & organize" }).click();
  await page.getByRole("heading", { name: "Downloads" }).waitFor();
  await entry(page, "Gap Tide · 1 missing ch + organize 1 vol").locator(".dl-pill", { hasText: /Queued|Downloading|Done/ }).waitFor();
  const last = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1));
  assert.deepEqual([last.libraryRoot, last.seriesName, last.plan.map((v) => v.n)], [lib, "Gap Tide", [2]]);
  assert.equal(await page.getByText("Connect Suwayomi (Plugins) to fetch the missing chapters.").count(), 0);
  await closeSettled(page);
});

test("a chapter series' missing chapters are listed from the source and pulled as loose chapters", async () => {
  const page = await openSeries("Loose Reef");
  await page.getByTestId("missing-chapters").getByRole("button", { name: "Download missing chapters" }).click();
  const chooser = page.getByRole("dialog", { name: "Missing chapters" });
  await chooser.getByText("1 missing on Src · kept as chapters").waitFor();
  assert.equal((await chooser.locator("li").innerText()).trim(), "Ch. 3 Vol. 02");
  await chooser.getByRole("button", { name: "Download 1 chapter" }).click();
  const row = entry(page, "Loose Reef · 1 chapter");
  await row.locator(".dl-pill").waitFor();
  await row.getByText(/loose chapters/i).first().waitFor();
  const last = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1));
  assert.deepEqual([last.chapterPull, last.seriesName, last.plan], [true, "Loose Reef", [{ n: 2, chapters: [3], count: 1 }]]);
  await row.locator(".dl-pill", { hasText: "Done" }).waitFor({ timeout: 60000 });
  assert.equal(await row.getByRole("button", { name: "Delete" }).count(), 0);
  await page.close();
});
