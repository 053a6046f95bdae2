// The page editor and volume covers through the real program and the fake
// MangaDex host: the Pages screen, the editor's tools, Save and its Undo,
// the history, the cover dialog and bulk covers on the series screen.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { centreColour, launchBrowser, openLibrary, settledBox, startServer, waitFor } from "./harness.mjs";
import { holdReply, recordReplies } from "./fakes.mjs";
import { png } from "./images.mjs";
import { startFakeMangadex } from "./mangadex.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
const SERIES = "Paper Lanterns";
const BULK = "Quiet Tide";
let server, browser, fake, lib, work, coverFile;

// Page p of a volume: its own red level, so a thumbnail tells which page it shows.
const tall = (p) => png(60, 90, (x, y) => [p * 40, (x * 4) % 255, (y * 3) % 255]);
const zipOf = (file, pages) => {
  const dir = mkdtempSync(join(work, "zip-"));
  for (const [name, bytes] of Object.entries(pages)) writeFileSync(join(dir, name), bytes);
  execFileSync("zip", ["-q", "-0", file, ...Object.keys(pages)], { cwd: dir });
};
const vol = (series, n) => join(lib, series, `Vol 0${n}.cbz`);
const entries = (file) => execFileSync("unzip", ["-Z1", file], { encoding: "utf8" }).trim().split("\n");
// [width, height] of each image entry of an archive, in entry order.
const entrySizes = (file) => {
  const dir = mkdtempSync(join(work, "unz-"));
  execFileSync("unzip", ["-q", file, "-d", dir]);
  const field = (e, f) => Number(execFileSync("vipsheader", ["-f", f, join(dir, e)], { encoding: "utf8" }).trim());
  return entries(file).map((e) => [field(e, "width"), field(e, "height")]);
};
const near = (got, want, slack, what) =>
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= slack), `${what}: ${got.join("x")}, not about ${want.join("x")}`);

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-pages-"));
  lib = join(work, "lib");
  mkdirSync(join(lib, SERIES), { recursive: true });
  mkdirSync(join(lib, BULK), { recursive: true });
  const six = Object.fromEntries([1, 2, 3, 4, 5, 6].map((p) => [`00${p}.png`, tall(p)]));
  zipOf(vol(SERIES, 1), six);
  // A two-page spread, and a page in a wide white frame.
  zipOf(vol(SERIES, 2), {
    "001.png": tall(1),
    "002.png": png(140, 90, (x) => [x < 70 ? 200 : 20, 90, 90]),
    "003.png": png(60, 90, (x, y) => (x < 12 || x >= 48 || y < 18 || y >= 72 ? [255, 255, 255] : [30, 60, 200])),
    "004.png": tall(4),
  });
  zipOf(vol(SERIES, 3), { "001.png": tall(1), "002.png": tall(2), "003.png": tall(3) });
  // Volumes 2 and 3 have covers; MangaDex knows no cover for volume 4.
  for (const n of [1, 2, 3, 4, 5]) {
    const pages = { "001.png": tall(n), "002.png": tall(n + 1) };
    if (n === 2) pages["Cover.png"] = tall(6);
    if (n === 3) pages["!0000_cover.png"] = tall(6);
    zipOf(vol(BULK, n), pages);
  }
  // The user's own image: a PNG whose name says JPEG.
  coverFile = join(work, "mine.jpg");
  writeFileSync(coverFile, png(80, 120, () => [20, 200, 40]));
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  const cover = (volume, fileName) => ({ volume, fileName, locale: "ja" });
  fake = await startFakeMangadex({
    manga: [
      { id: "pl-1", attributes: { title: { en: SERIES } }, covers: [cover("1", "one.jpg")] },
      { id: "qt-1", attributes: { title: { en: BULK } }, covers: ["1", "2", "3", "5"].map((v) => cover(v, `qt${v}.jpg`)) },
    ],
  });
  server = await startServer(fake.env);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);
const order = (editor) => editor.locator("[data-tile]").evaluateAll((els) => els.map((e) => Number(e.dataset.tile)));
const progressOf = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("varnel.progress") ?? "{}")["t:paper-lanterns"] ?? null);

async function openPages(page) {
  await page.evaluate(() => window.__varnelShell.shell().navigate("pages"));
  await page.getByText("Pick a series to edit its pages").waitFor();
  await page.getByRole("region", { name: "Series to edit" }).getByRole("button", { name: new RegExp(SERIES) }).click();
  await page.getByText("3 files").waitFor();
}

async function openUnit(page, label) {
  await page.getByTitle(`Edit pages of ${label}`).click();
  const editor = page.getByRole("dialog", { name: "Page editor" });
  await editor.locator("[data-tile='0'] img").waitFor();
  return editor;
}

const centre = async (loc) => {
  const b = await loc.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2, b };
};

// Presses at `from`, moves past the drag threshold in steps, releases at `to`.
async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 10, from.y + 4, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
}

async function menu(editor, label, item) {
  await editor.getByRole("button", { name: `${label} ▾` }).click();
  await editor.getByRole("menuitem", { name: item }).click();
}

// The series cover in the Pages screen's picker: its red level names the page.
async function coverRed(page) {
  const img = page.getByRole("region", { name: "Series to edit" }).getByRole("button", { name: new RegExp(SERIES) }).locator("img");
  return (await centreColour(img))?.[0] ?? -1;
}

test("reorder by dragging, choose by a rubber band, delete, save with progress; the reading place and the cover follow, and Undo puts all back", async () => {
  const original = readFileSync(vol(SERIES, 1));
  const reading = { read: 0, chapterIndex: 0, pageIndex: 0, chapterPages: { 0: 0 }, title: SERIES, updatedAt: 1 };
  const page = await openLibrary(browser, server, lib, SERIES, { stored: { "varnel.progress": JSON.stringify({ "t:paper-lanterns": reading }) } });
  await openPages(page);
  assert.equal(await page.locator(".pages-card").count(), 3);
  await waitFor(async () => Math.abs((await coverRed(page)) - 40) < 25);
  await shot(page, "issue-27-pages-cards");

  const editor = await openUnit(page, "Vol 01.cbz");
  const tile = (id) => editor.locator(`[data-tile='${id}']`);
  // The first page dropped just after the third.
  const first = await centre(tile(0));
  const third = await centre(tile(2));
  await drag(page, first, { x: third.x + third.b.width / 4, y: third.y });
  assert.deepEqual(await order(editor), [1, 2, 0, 3, 4, 5]);
  assert.match(await tile(0).textContent(), /was 1/);

  // A band from the empty grid below the row up over the last two tiles.
  const fifth = await centre(tile(4));
  const last = await centre(tile(5));
  await drag(page, { x: last.b.x + last.b.width + 30, y: last.b.y + last.b.height + 30 }, { x: fifth.x, y: fifth.y });
  await editor.getByRole("toolbar", { name: "Selected pages" }).getByText("2 selected").waitFor();
  await page.keyboard.press("Delete");
  await editor.getByText("· 2 to delete").waitFor();
  await page.keyboard.press("Escape");

  // A new volume from the fourth page is proposed as "Vol 01a"; not taken here.
  await tile(3).click();
  await menu(editor, "Order", /New volume from here/);
  const ask = page.getByRole("dialog", { name: "Split into a new volume" });
  assert.equal(await ask.getByRole("textbox").inputValue(), "Vol 01a");
  await ask.getByRole("button", { name: "Cancel" }).click();
  await page.keyboard.press("Escape");
  await shot(page, "issue-27-editor");

  const held = await holdReply(page, "apply_page_edits");
  await editor.getByRole("button", { name: "Save" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete 2 pages?" });
  await confirm.getByText("The pages are removed from the file. You can undo right after saving.").waitFor();
  await confirm.getByRole("button", { name: "Delete & save" }).click();
  await held.reached();
  await editor.getByRole("button", { name: /^Saving \d+\/\d+…$/ }).waitFor();
  assert.equal(await editor.locator(".pe-bar").count(), 1);
  await shot(page, "issue-27-saving");
  held.release();
  await page.getByText("4 pages saved · 2 deleted.").waitFor();
  await shot(page, "issue-27-saved");
  assert.equal(entries(vol(SERIES, 1)).length, 4);
  // The page being read went from the first place to the third.
  await waitFor(async () => (await progressOf(page))?.pageIndex === 2);
  assert.deepEqual((await progressOf(page)).chapterPages, { 0: 2 });
  await waitFor(async () => Math.abs((await coverRed(page)) - 80) < 25);

  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Page edits undone.").waitFor();
  assert.deepEqual(readFileSync(vol(SERIES, 1)), original);
  await waitFor(async () => (await progressOf(page))?.pageIndex === 0);
  // Edited and undone within moments: the cover is the first page again.
  await waitFor(async () => Math.abs((await coverRed(page)) - 40) < 25);
  await shot(page, "issue-27-undone");
  await page.close();
});

test("with one of four pages deleted, the preview counts the kept ones", async () => {
  const page = await openLibrary(browser, server, lib, SERIES);
  await openPages(page);
  const editor = await openUnit(page, "Vol 02.cbz");
  await editor.locator("[data-tile='0']").click();
  await page.keyboard.press("Delete");
  await editor.getByText("· 1 to delete").waitFor();
  await editor.locator("[data-tile='2']").dblclick();
  await editor.getByText("page 2 of 3", { exact: true }).waitFor();
  await shot(page, "pages-preview-kept");
  await page.close();
});

test("split and join, crop a turned page, auto-trim, split off a new volume; the history restores one edit and discards another", async () => {
  const originals = [2, 3].map((n) => readFileSync(vol(SERIES, n)));
  const page = await openLibrary(browser, server, lib, SERIES);
  await openPages(page);
  const editor = await openUnit(page, "Vol 02.cbz");
  const tile = (id) => editor.locator(`[data-tile='${id}']`);

  await editor.getByRole("button", { name: "Split double pages (1)" }).click();
  // Halves of page 1 of 4: 4 + 2 + 1 (right, first) and 4 + 2 (left).
  assert.deepEqual(await order(editor), [0, 7, 6, 2, 3]);
  await tile(7).getByText("R ½").waitFor();
  await tile(6).click();
  await menu(editor, "Spread", "Join the halves");
  assert.deepEqual(await order(editor), [0, 1, 2, 3]);
  await page.keyboard.press("Escape");

  // Turned a quarter right, the page's left side is the top of the preview:
  // keeping the top 60 % keeps the page's left 60 %.
  await tile(3).dblclick();
  const preview = page.getByRole("dialog", { name: "Page preview" });
  await preview.getByRole("button", { name: "Rotate right (R)" }).click();
  await preview.getByRole("button", { name: "Crop (C)" }).click();
  await preview.getByText("Drag over the page to keep that area (at most 45% of a side is cut) · click to clear").waitFor();
  const box = await settledBox(preview.locator(".pe-preview-box"));
  await drag(page, { x: box.x + 1, y: box.y + 1 }, { x: box.x + box.width - 1, y: box.y + box.height * 0.6 });
  await shot(page, "issue-27-crop");
  await preview.getByRole("button", { name: "Close" }).click();
  assert.match(await tile(3).textContent(), /crop.*90°/);

  await tile(2).click();
  await menu(editor, "Crop", /Auto-trim borders/);
  await page.getByText("Trimmed the borders of 1 page.").waitFor();
  assert.match(await tile(2).textContent(), /crop/);

  await menu(editor, "Order", /New volume from here/);
  const ask = page.getByRole("dialog", { name: "Split into a new volume" });
  assert.equal(await ask.getByRole("textbox").inputValue(), "Vol 02a");
  await ask.getByRole("button", { name: "Split" }).click();
  await editor.getByText("NEW VOLUME").waitFor();
  await editor.getByRole("button", { name: "Save" }).click();
  await page.getByText("4 pages saved.").waitFor();
  assert.equal(entries(vol(SERIES, 2)).length, 2);
  // Trimmed to the blue middle; cropped to the left 60 % and then turned.
  const [trimmed, turned] = entrySizes(join(lib, SERIES, "Vol 02a.cbz"));
  near(trimmed, [36, 54], 2, "trimmed");
  near(turned, [90, 36], 2, "cropped and turned");

  // A second edit, so the history has one row to discard and one to restore.
  await openUnit(page, "Vol 03.cbz").then(async (e) => {
    await e.locator("[data-tile='1']").click();
    await page.keyboard.press("r");
    await e.getByRole("button", { name: "Save" }).click();
  });
  await page.getByText("3 pages saved.").waitFor();
  await page.getByRole("button", { name: /History \(2\)/ }).click();
  const drawer = page.getByRole("dialog", { name: "Edit history" });
  const row = (label) => drawer.getByRole("listitem").filter({ hasText: `${SERIES} · ${label}` });
  await row("Vol 03.cbz").waitFor();
  await shot(page, "issue-27-history");
  await row("Vol 03.cbz").getByRole("button", { name: "Discard backup" }).click();
  await page.getByRole("dialog", { name: "Discard this backup?" }).getByRole("button", { name: "Discard" }).click();
  await row("Vol 03.cbz").waitFor({ state: "detached" });
  assert.notDeepEqual(readFileSync(vol(SERIES, 3)), originals[1], "discarding keeps the edit");
  await row("Vol 02.cbz").getByRole("button", { name: "Restore" }).click();
  await page.getByRole("dialog", { name: /Restore/ }).getByRole("button", { name: "Restore" }).click();
  await page.getByText("Pages restored.").waitFor();
  assert.deepEqual(readFileSync(vol(SERIES, 2)), originals[0]);
  assert.equal(existsSync(join(lib, SERIES, "Vol 02a.cbz")), false);
  await drawer.getByText("No edits with a backup.").waitFor();
  await shot(page, "issue-27-restored");
  await page.close();
});

test("a Restore from the history brings the library card's cover back to the page it showed", async () => {
  const title = "Folded Cranes";
  for (const c of [1, 2]) {
    mkdirSync(join(lib, title, `Chapter ${c}`), { recursive: true });
    for (const p of [1, 2]) writeFileSync(join(lib, title, `Chapter ${c}`, `00${p}.png`), tall(c === 1 ? p : 5));
  }
  const page = await openLibrary(browser, server, lib, title, { stored: { "varnel.library.view": "grid" } });
  const card = page.locator(".lib-card", { hasText: title }).locator("img.lib-cover");
  const cardRed = async () => (await centreColour(card))?.[0] ?? -1;
  await waitFor(async () => Math.abs((await cardRed()) - 40) < 25);

  await page.evaluate(() => window.__varnelShell.shell().navigate("pages"));
  await page.getByRole("region", { name: "Series to edit" }).getByRole("button", { name: new RegExp(title) }).click();
  const editor = await openUnit(page, "Chapter 1");
  await editor.locator("[data-tile='0']").click();
  await page.keyboard.press("Delete");
  await editor.getByRole("button", { name: "Save" }).click();
  await page.getByRole("dialog", { name: "Delete 1 page?" }).getByRole("button", { name: "Delete & save" }).click();
  await page.getByText("1 page saved · 1 deleted.").waitFor();

  await page.getByRole("button", { name: /History \(1\)/ }).click();
  const drawer = page.getByRole("dialog", { name: "Edit history" });
  await drawer.getByRole("listitem").filter({ hasText: title }).getByRole("button", { name: "Restore" }).click();
  await page.getByRole("dialog", { name: /Restore/ }).getByRole("button", { name: "Restore" }).click();
  await page.getByText("Pages restored.").waitFor();
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await waitFor(async () => Math.abs((await cardRed()) - 40) < 25);
  await page.close();
});

test("the cover dialog adds MangaDex's cover with one download, then the user's own image, each undone", async () => {
  const original = readFileSync(vol(SERIES, 1));
  const page = await openLibrary(browser, server, lib, SERIES, {
    init: { fn: (file) => (window.__varnelPlugins = { "dialog.open": () => file }), arg: coverFile },
  });
  const openDialog = async () => {
    await page.evaluate((t) => {
      const s = window.__varnelShell;
      s.shell().openSeries(s.library.entries().find((e) => e.title === t));
    }, SERIES);
    await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
    await page.getByRole("menuitem", { name: "Add cover…" }).click();
    const dialog = page.getByRole("dialog", { name: "Add cover" });
    await dialog.getByRole("img", { name: "The new cover" }).waitFor();
    return dialog;
  };
  let dialog = await openDialog();
  assert.match(await dialog.textContent(), /From MangaDex/);
  await shot(page, "issue-27-cover-dialog");
  await dialog.getByRole("button", { name: "Add cover" }).click();
  await page.getByText("Cover added.").waitFor();
  assert.equal(entries(vol(SERIES, 1))[0], "!0000_cover_mangadex.jpg");
  const asked = await fake.requests();
  assert.equal(asked.filter((r) => r === "/covers/pl-1/one.jpg").length, 1, "one download for preview and set");
  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Cover change undone.").waitFor();
  assert.deepEqual(readFileSync(vol(SERIES, 1)), original);

  dialog = await openDialog();
  await dialog.getByRole("button", { name: "Choose an image from your files…" }).click();
  await dialog.getByText("Your image").waitFor();
  await dialog.getByText("mine.jpg").waitFor();
  assert.equal((await centreColour(dialog.getByRole("img", { name: "The new cover" })))[1] > 150, true, "the green file is previewed");
  await dialog.getByRole("button", { name: "Use MangaDex's" }).click();
  await dialog.getByText("From MangaDex").waitFor();
  await dialog.getByRole("button", { name: "Choose an image from your files…" }).click();
  await dialog.getByRole("button", { name: "Choose another image…" }).waitFor();
  await shot(page, "issue-27-cover-file");
  await dialog.getByRole("button", { name: "Add cover" }).click();
  await page.getByText("Cover added.").last().waitFor();
  assert.equal(entries(vol(SERIES, 1))[0], "!0000_cover_custom.png");
  await page.getByRole("button", { name: "Undo" }).click();
  await waitFor(() => readFileSync(vol(SERIES, 1)).equals(original));
  await page.getByText("Cover change undone.").last().waitFor();
  await page.close();
});

test("in the browser host the page's own file input picks the cover, whose bytes the host keeps and bakes in", async () => {
  const original = readFileSync(vol(SERIES, 1));
  const page = await openLibrary(browser, server, lib, SERIES);
  await page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, SERIES);
  await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
  await page.getByRole("menuitem", { name: "Add cover…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add cover" });
  const chooser = page.waitForEvent("filechooser");
  await dialog.getByRole("button", { name: "Choose an image from your files…" }).click();
  await (await chooser).setFiles(coverFile);
  await dialog.getByText("Your image").waitFor();
  await dialog.getByText("mine.jpg").waitFor();
  assert.equal((await centreColour(dialog.getByRole("img", { name: "The new cover" })))[1] > 150, true, "the green file is previewed");
  await shot(page, "browser-cover-file");
  await dialog.getByRole("button", { name: "Add cover" }).click();
  await page.getByText("Cover added.").waitFor();
  assert.equal(entries(vol(SERIES, 1))[0], "!0000_cover_custom.png");
  await page.getByRole("button", { name: "Undo" }).click();
  await waitFor(() => readFileSync(vol(SERIES, 1)).equals(original));
  await page.close();
});

test("with MangaDex out of reach, Add cover and bulk covers say so and change nothing", async () => {
  const gone = await startFakeMangadex({ manga: [] });
  await gone.stop();
  const offline = await startServer({ ...fake.env, VARNEL_MANGADEX_API: gone.origin, VARNEL_MANGADEX_COVERS: `${gone.origin}/covers` });
  const words = "Couldn't reach MangaDex. Check the internet connection, then try again.";
  const originals = [1, 2, 3, 4, 5].map((n) => readFileSync(vol(BULK, n)));
  try {
    const page = await openLibrary(browser, offline, lib, SERIES);
    const openSeries = (t) =>
      page.evaluate((title) => {
        const s = window.__varnelShell;
        s.shell().openSeries(s.library.entries().find((e) => e.title === title));
      }, t);
    await openSeries(SERIES);
    await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
    await page.getByRole("menuitem", { name: "Add cover…" }).click();
    const dialog = page.getByRole("dialog", { name: "Add cover" });
    await dialog.getByText(words).waitFor({ timeout: 20000 });
    assert.equal(await dialog.getByText("No cover found on MangaDex for this volume.").count(), 0);
    await shot(page, "cover-offline");
    await page.keyboard.press("Escape");

    await openSeries(BULK);
    await page.getByRole("checkbox", { name: "Select volume" }).first().check({ force: true });
    await page.getByRole("button", { name: "Select all (5)" }).click();
    await page.getByRole("toolbar", { name: "Selected volumes" }).getByRole("button", { name: "Add covers" }).click();
    await page.getByRole("dialog", { name: "Add covers to 5 volumes?" }).getByRole("button", { name: "Add covers" }).click();
    await page.getByText(words).waitFor({ timeout: 20000 });
    assert.deepEqual([1, 2, 3, 4, 5].map((n) => readFileSync(vol(BULK, n))), originals);
    await page.close();
  } finally {
    await offline.stop();
  }
});

test("bulk covers add two, count two covered and one not found, and Undo takes them out newest first", async () => {
  const originals = [1, 2, 3, 4, 5].map((n) => readFileSync(vol(BULK, n)));
  const page = await openLibrary(browser, server, lib, BULK);
  const calls = await recordReplies(page);
  await page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, BULK);
  await page.getByRole("checkbox", { name: "Select volume" }).first().check({ force: true });
  await page.getByRole("button", { name: "Select all (5)" }).click();
  await page.getByRole("toolbar", { name: "Selected volumes" }).getByRole("button", { name: "Add covers" }).click();
  const confirm = page.getByRole("dialog", { name: "Add covers to 5 volumes?" });
  await confirm.getByRole("button", { name: "Add covers" }).click();
  await page.getByText("Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex.").waitFor();
  await shot(page, "issue-27-bulk-covers");
  assert.deepEqual([1, 2, 3, 4, 5].map((n) => entries(vol(BULK, n))[0]), [
    "!0000_cover_mangadex.jpg",
    "001.png",
    "001.png",
    "001.png",
    "!0000_cover_mangadex.jpg",
  ]);
  const added = calls.filter((c) => c.name === "set_volume_cover").map((c) => c.reply.ok.undoId);
  assert.equal(added.length, 2);

  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Covers removed again.").waitFor();
  const undone = calls.filter((c) => c.name === "undo_page_edit").map((c) => c.args.undoId);
  assert.deepEqual(undone, [...added].reverse());
  assert.deepEqual([1, 2, 3, 4, 5].map((n) => readFileSync(vol(BULK, n))), originals);
  await page.close();
});
