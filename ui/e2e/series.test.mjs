// The series screen through the real program: volume previews from reader
// thumbnail URLs, the tab tools, list view, selection and card menus.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-series-"));
  lib = join(work, "lib");
  const tall = join(work, "tall.jpg");
  const wide = join(work, "wide.jpg");
  execFileSync("vips", ["gaussnoise", tall, "60", "90"]);
  execFileSync("vips", ["gaussnoise", wide, "90", "60"]);
  const red = join(work, "red.jpg");
  const px = Buffer.alloc(60 * 90 * 3);
  for (let i = 0; i < px.length; i += 3) px.set([200, 40, 40], i);
  writeFileSync(join(work, "red.ppm"), Buffer.concat([Buffer.from("P6\n60 90\n255\n"), px]));
  execFileSync("vips", ["copy", join(work, "red.ppm"), red]);
  // Three volume folders of two chapters of two pages; the series starts
  // with a red page, chapter 3 (index 2) with a landscape one.
  for (let c = 1; c <= 6; c++) {
    const dir = join(lib, "Folders", `Vol. 0${Math.ceil(c / 2)}`, `Chapter 0${c}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(c === 1 ? red : c === 3 ? wide : tall, join(dir, "001.jpg"));
    copyFileSync(tall, join(dir, "002.jpg"));
  }
  // "Loose": a series of two chapters in no volume.
  for (let c = 1; c <= 2; c++) {
    const dir = join(lib, "Loose", `Chapter 0${c}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(tall, join(dir, "001.jpg"));
  }
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

// Opens "Folders": three volumes of two chapters (starts 0, 2, 4).
async function open(fakes = {}, viewport = { width: 1200, height: 800 }) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10000);
  const calls = await recordCommands(page, fakes);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.chapters === 6 && e.vols === 3 && !e.chaptersPending), null, {
    timeout: 20000,
  });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Folders"));
  });
  await page.waitForSelector("[data-testid=volume-card]");
  return { page, calls };
}

const previews = (page) =>
  page.$$eval("[data-testid=volume-preview]", (els) =>
    els.map((el) => {
      const img = el.querySelector("img");
      return img ? { src: img.getAttribute("src"), w: img.naturalWidth, h: img.naturalHeight } : { text: el.textContent };
    }),
  );

test("volume cards show their first chapter's thumbnail; a rescan asks again", async () => {
  const { page, calls } = await open();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("[data-testid=volume-preview] img")].filter((i) => i.complete && i.naturalWidth > 0).length === 3,
  );
  const got = await previews(page);
  assert.deepEqual(
    got.map((p) => new URL(p.src, server.origin).searchParams.get("c")),
    ["0", "2", "4"],
  );
  for (const p of got) assert.match(p.src, /^\/reader\/\?p=[A-Za-z0-9_-]+&c=\d&pg=0&t=2$/);
  assert.ok(got[1].w > got[1].h, "the second volume shows chapter 3's landscape page");
  assert.ok(got[0].w < got[0].h);
  const asked = calls.filter((c) => c.name === "chapter_thumb_urls");
  assert.deepEqual(asked.map((c) => c.args), [{ path: join(lib, "Folders"), indices: [0, 2, 4] }]);
  // The header cover is the series' local thumbnail.
  assert.match(await page.locator(".series-cover img").getAttribute("src"), /&c=0&pg=0&t=2$/);
  // ... and tints the page with its colour.
  await page.waitForFunction(() => document.querySelector("[data-testid=series]").style.getPropertyValue("--cover-glow") !== "");
  const glow = await page.getByTestId("series").evaluate((el) => el.style.getPropertyValue("--cover-glow"));
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(glow.slice(i, i + 2), 16));
  assert.ok(r > g + 60 && r > b + 60, `a red accent, got ${glow}`);
  await shot(page, "series-previews");

  await page.getByTitle("More").click();
  await page.getByRole("menuitem", { name: "Re-scan folder" }).click();
  await waitFor(() => calls.filter((c) => c.name === "chapter_thumb_urls").length === 2);
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=volume-preview] img").length === 3);
  await page.close();
});

test("a series on a WebDAV root shows placeholders and asks for no thumbnails", async () => {
  const { page, calls } = await open({
    library_root_info: ({ roots }) => roots.map((path) => ({ path, network: true, online: true, fs: "webdav" })),
  });
  await page.getByRole("tab", { name: /Chapters/ }).waitFor();
  assert.deepEqual(await previews(page), [{ text: "01" }, { text: "02" }, { text: "03" }]);
  assert.equal(await page.locator(".series-cover img").count(), 0);
  assert.deepEqual(calls.filter((c) => c.name === "chapter_thumb_urls" || c.name === "series_thumb_urls"), []);
  await page.close();
});

test("tab tools: size on disk, list view with details and pills, chapters' Expand all", async () => {
  const { page } = await open();
  const bytes = await page.evaluate((root) => window.__varnel.invoke("library_bytes", { root }), join(lib, "Folders"));
  assert.ok(bytes > 0);
  const want = bytes >= 1024 ** 2 ? `${Math.round(bytes / 1024 ** 2)} MB` : `${Math.max(1, Math.round(bytes / 1024))} KB`;
  assert.equal(await page.getByTestId("series-size").textContent(), `${want} on disk`);

  // Selecting in the grid, then leaving it, clears the selection.
  await page.getByRole("checkbox", { name: "Select volume" }).nth(1).check();
  await page.getByRole("toolbar", { name: "Selected volumes" }).waitFor();
  await page.getByRole("button", { name: "List view" }).click();
  assert.equal(await page.getByRole("toolbar", { name: "Selected volumes" }).count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.series.volView")), "list");
  const vols = await page.evaluate((path) => window.__varnel.invoke("series_volumes", { path }), join(lib, "Folders"));
  const kb = (b) => `${Math.max(1, Math.round(b / 1024))} KB`;
  const details = await page.$$eval("[data-testid=volume-details]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(details, [`Ch. 1–2 · 2 chapters · ${kb(vols[0].bytes)}`, `Ch. 3–4 · 2 chapters · ${kb(vols[1].bytes)}`, `Ch. 5–6 · 2 chapters · ${kb(vols[2].bytes)}`]);
  const pills = () => page.$$eval("[data-testid=volume-pill]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(await pills(), ["2 ch", "2 ch", "2 ch"]);
  // Marked read by its menu, a volume's pill says so though no chapter was read.
  await page.getByRole("button", { name: "VOL.01 options" }).click();
  await page.getByRole("menuitem", { name: "Mark read" }).click();
  assert.deepEqual(await pills(), ["✓ Read", "2 ch", "2 ch"]);
  // The expander lists the volume's chapters, which open in the reader.
  await page.getByRole("button", { name: "VOL.02 chapters" }).click();
  await page.getByRole("button", { name: "Chapter 4" }).waitFor();
  await shot(page, "series-list");

  // The view is kept for the next visit.
  await page.reload();
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.chapters === 6 && e.vols === 3));
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Folders"));
  });
  await page.waitForSelector("[data-testid=volume-details]");
  assert.equal(await page.getByRole("button", { name: "List view" }).getAttribute("aria-pressed"), "true");

  await page.getByRole("tab", { name: "Chapters · 6" }).click();
  assert.equal(await page.getByRole("button", { name: "Grid view" }).count(), 0);
  assert.equal(await page.getByTestId("chapter-group").count(), 3);
  assert.deepEqual(await page.$$eval(".series-group-count", (els) => els.map((e) => e.textContent)), ["0/2", "0/2", "0/2"]);
  await page.getByRole("button", { name: "Collapse all" }).click();
  assert.equal(await page.locator(".series-chapter").count(), 0);
  await page.getByRole("button", { name: "Expand all" }).click();
  assert.equal(await page.locator(".series-chapter").count(), 6);
  await page.getByTitle("Chapter 4 · unread").click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader?.chapter_index === 3);
  await page.close();
});

test("selection and card menus mark volumes; the compact bar shows once the header scrolls away", async () => {
  const { page } = await open({}, { width: 1200, height: 420 });
  const states = () => page.$$eval("[data-testid=volume-state]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(await states(), ["", "", ""]);

  // One unread volume chosen: only "Mark read" applies.
  await page.getByRole("checkbox", { name: "Select volume" }).nth(1).check();
  const bar = page.getByRole("toolbar", { name: "Selected volumes" });
  assert.equal(await bar.getByText("1 selected").count(), 1);
  assert.equal(await bar.getByRole("button", { name: "Mark unread" }).count(), 0);
  // With a selection, pressing a card toggles it instead of opening it.
  await page.locator("[data-testid=volume-card] .series-card-main").nth(2).click();
  assert.equal(await bar.getByText("2 selected").count(), 1);
  assert.equal(await bar.getByRole("button", { name: "Mark unread" }).count(), 1);
  await bar.getByRole("button", { name: "Select all (3)" }).click();
  assert.equal(await bar.getByText("3 selected").count(), 1);
  await bar.getByRole("button", { name: "Mark read" }).click();
  assert.equal(await bar.count(), 0);
  assert.deepEqual(await states(), ["Read", "Read", "Read"]);

  // A card's menu offers only the read state it is not in, then the page editor's items.
  await page.locator("[data-testid=volume-card]").nth(0).hover();
  await page.getByRole("button", { name: "VOL.01 options" }).click();
  const menu = page.getByRole("menu", { name: "VOL.01 options" });
  assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["Mark unread", "Edit pages", "Add cover…"]);
  await menu.getByRole("menuitem", { name: "Mark unread" }).click();
  assert.deepEqual(await states(), ["", "Read", "Read"]);

  await page.getByTestId("series").evaluate((el) => el.scrollTo(0, 0));
  await page.getByTestId("series-compact").waitFor({ state: "detached" });
  await page.getByTestId("series").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.getByTestId("series-compact").waitFor();
  await page.getByTestId("series-compact").getByRole("button", { name: "Back to Library" }).waitFor();
  await shot(page, "series-compact");
  await page.getByTestId("series").evaluate((el) => el.scrollTo(0, 0));
  await page.getByTestId("series-compact").waitFor({ state: "detached" });
  await page.close();
});

async function waitFor(fn, ms = 10000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error("condition not met");
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("a series of chapters has check boxes; its selection bar queues the chosen chapters for translation", async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.setDefaultTimeout(10000);
  await recordCommands(page, { set_keep_awake: null });
  // an engine no one answers: the jobs only need to be queued
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.translate.engine": JSON.stringify({ kind: "llm", url: "http://127.0.0.1:9", model: "m" }),
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Loose" && e.chapters === 2 && !e.chaptersPending), null, { timeout: 20000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Loose"));
  });
  const cards = page.getByTestId("volume-card");
  await cards.nth(1).getByRole("checkbox", { name: "Select volume" }).check();
  const bar = page.getByRole("toolbar", { name: "Selected volumes" });
  assert.equal(await bar.locator("span").first().textContent(), "1 selected");
  await bar.getByRole("button", { name: "Translate", exact: true }).click();
  await page.waitForFunction(() => window.__varnelTranslate?.queue.snapshot().jobs.length === 1);
  const jobs = await page.evaluate(() => window.__varnelTranslate.queue.snapshot().jobs.map((j) => `${j.title} · ${j.label}`));
  assert.deepEqual(jobs, ["Loose · Ch. 2"]);
  assert.equal(await bar.count(), 0, "the action clears the selection");
  await page.close();
});
