// What a new user meets first: adding a folder (and the typed paths that
// are not one), the tour's and the settings' folder buttons, chapters that
// cannot be read, a damaged archive, the series cards, an empty filter and
// the rail's icons.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, settledBox, startServer } from "./harness.mjs";
import { makeZip, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib;

const page3 = (i) => png(60, 84, (x, y) => [40 + 50 * i, 90 + (y % 40), 150]);
const pages = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${String(i + 1).padStart(3, "0")}.png`, page3(i)]));

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-first-"));
  lib = join(work, "Manga");
  // "Damaged": a readable chapter, one that is no archive at all, another
  // readable one, and one cut off in the middle of its last page.
  const damaged = join(lib, "Damaged");
  mkdirSync(damaged, { recursive: true });
  writeFileSync(join(damaged, "Chapter 1.cbz"), makeZip(pages(3)));
  writeFileSync(join(damaged, "Chapter 2.cbz"), "not an archive");
  writeFileSync(join(damaged, "Chapter 3.cbz"), makeZip(pages(3)));
  const four = pages(4);
  const whole = makeZip(four);
  const last = Object.keys(four)[3];
  const lastStart = Object.entries(four).slice(0, 3).reduce((n, [k, v]) => n + 30 + k.length + v.length, 0);
  writeFileSync(join(damaged, "Chapter 4.cbz"), whole.subarray(0, lastStart + 30 + last.length + (four[last].length >> 1)));
  // "Chapter 5": whole, but its third page's bytes are damaged.
  const five = makeZip(four);
  const third = Object.entries(four).slice(0, 2).reduce((n, [k, v]) => n + 30 + k.length + v.length, 0) + 30 + 7 + 40;
  five[third] ^= 0xff;
  writeFileSync(join(damaged, "Chapter 5.cbz"), five);
  const folders = join(lib, "Folders");
  for (const ch of ["Chapter 1", "Chapter 2", "Chapter 3"]) {
    mkdirSync(join(folders, ch), { recursive: true });
    for (const [k, v] of Object.entries(pages(4))) writeFileSync(join(folders, ch, k), v);
  }
  writeFileSync(join(work, "a file.txt"), "not a folder");
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage(storage = {}, viewport = { width: 1200, height: 800 }) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10000);
  await seedStorage(page, storage);
  await page.goto(server.url);
  await page.waitForSelector(".rail");
  return page;
}
const withLibrary = async (more = {}) => {
  const page = await openPage({ "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]), ...more });
  await page.waitForFunction(() => window.__varnelShell?.library.entries().filter((e) => e.chapters > 0).length === 2, null, { timeout: 20000 });
  return page;
};
const openSeries = (page, title) =>
  page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, title);
const roots = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("varnel.roots") ?? "[]"));
const reader = (page) => page.evaluate(() => window.__varnelReader?.get());
const settle = (page) => page.waitForFunction(() => !window.__varnelReader?.get().readerLoading);

test("a typed path that is not a folder is refused with the dialog open", async () => {
  const page = await openPage({ "varnel.onboarding.done": "1" });
  await page.getByRole("button", { name: "Choose folder…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add library" });
  for (const [path, why] of [
    [join(work, "nowhere"), /No such file or directory/],
    ["Manga", /full path/],
    [join(work, "a file.txt"), /Not a directory/],
  ]) {
    await page.getByLabel("Folder path").fill(path);
    await page.getByRole("button", { name: "Add folder" }).click();
    await dialog.getByRole("alert").waitFor();
    assert.match(await dialog.getByRole("alert").textContent(), why, path);
    assert.equal(await dialog.count(), 1, "the dialog stays open");
    assert.deepEqual(await roots(page), []);
  }
  // Typing again clears the message; a real folder goes in.
  await page.getByLabel("Folder path").fill(lib);
  assert.equal(await dialog.getByRole("alert").count(), 0);
  await page.getByRole("button", { name: "Add folder" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await roots(page), [lib]);
  await page.close();
});

test("the tour's Choose folder and the settings' Change… open the folder dialog", async () => {
  const page = await openPage({ "varnel.theme": "dark" });
  const tour = page.getByRole("dialog", { name: "Welcome tour" });
  await tour.getByRole("button", { name: "Choose folder" }).click();
  const dialog = page.getByRole("dialog", { name: "Add library" });
  await dialog.waitFor();
  await page.getByLabel("Folder path").fill("relative/path");
  await page.getByRole("button", { name: "Add folder" }).click();
  await dialog.getByRole("alert").waitFor();
  await page.getByLabel("Folder path").fill(lib);
  await page.getByRole("button", { name: "Add folder" }).click();
  await page.waitForFunction(() => document.querySelector(".tour-head")?.textContent?.includes("2/6"));
  await tour.getByRole("button", { name: "Skip tour" }).click();

  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.getByText("Library & downloads", { exact: true }).click();
  await page.getByRole("button", { name: "Change…" }).click();
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await page.close();
});

test("a chapter without readable pages keeps the chapter and its buttons; the next chapter opens", async () => {
  const page = await withLibrary();
  await openSeries(page, "Damaged");
  await page.getByRole("button", { name: "Read", exact: true }).first().click();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  await page.evaluate(() => window.__varnelReader.chooseReaderChapter(1));
  await settle(page);
  await page.getByRole("alert").filter({ hasText: "No readable pages found" }).waitFor();
  const chapter = page.getByLabel("Chapter", { exact: true });
  assert.equal(await chapter.inputValue(), "1");
  assert.equal(await page.getByTestId("page-label").textContent(), "No pages");
  const prev = page.getByRole("button", { name: "‹ Ch" });
  const next = page.getByRole("button", { name: "Ch ›" });
  assert.equal(await prev.isEnabled(), true);
  assert.equal(await next.isEnabled(), true);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "reader-unreadable-chapter.png") });
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
  await next.click();
  await settle(page);
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  assert.equal((await reader(page)).reader.chapter_index, 2);
  assert.equal(await chapter.inputValue(), "2");
  await page.close();
});

test("a damaged archive's missing page says so in the reader and is not counted as read", async () => {
  const page = await withLibrary({
    "varnel.progress": JSON.stringify({ "t:damaged": { read: 4, chapterIndex: 3, pageIndex: 0, chapterPages: {}, title: "Damaged", updatedAt: 1 } }),
  });
  await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Damaged", { chapterIndex: 3 }));
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  // The last chapter's last page is the one cut off.
  await page.evaluate(() => window.__varnelReader.openReaderPage(3, 3));
  await settle(page);
  const failed = page.locator(".reader-page-failed");
  await failed.waitFor();
  assert.match(await failed.textContent(), /Page 4 couldn't be loaded\./);
  assert.equal(await page.locator("[data-testid=page-area] img").count(), 0, "no broken image");
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "reader-damaged-page.png") });
  // Four chapters read; the fifth's third page of four would finish it, but never shows.
  await page.evaluate(() => window.__varnelReader.openReaderPage(4, 1));
  await page.waitForFunction(() => Object.values(JSON.parse(localStorage.getItem("varnel.progress") ?? "{}"))[0]?.chapterIndex === 4);
  await page.evaluate(() => window.__varnelReader.openReaderPage(4, 2));
  await failed.waitFor();
  // whatever progress was pending is written now
  await page.evaluate(() => window.__varnelReader.flushProgress());
  const progress = await page.evaluate(() => Object.values(JSON.parse(localStorage.getItem("varnel.progress") ?? "{}"))[0]);
  assert.deepEqual([progress.read, progress.chapterIndex, progress.pageIndex], [4, 4, 1]);
  await page.close();
});

test("a chapter card's progress line stays inside the card", async () => {
  const page = await withLibrary();
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).first().click();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  await page.evaluate(() => window.__varnelReader.openReaderPage(1, 1));
  // The page counts once it has shown.
  await page.waitForFunction(() => Object.values(JSON.parse(localStorage.getItem("varnel.progress") ?? "{}"))[0]?.chapterIndex === 1);
  await openSeries(page, "Folders");
  const card = page.locator("[data-testid=volume-card]").nth(1);
  const bar = card.locator(".series-card-bar");
  await bar.waitFor();
  const [b, c] = [await settledBox(bar), await settledBox(card)];
  assert.ok(b.x >= c.x && b.x + b.width <= c.x + c.width && b.y + b.height <= c.y + c.height, `bar ${JSON.stringify(b)} within card ${JSON.stringify(c)}`);
  const heights = await page.$$eval("[data-testid=volume-card] .series-card-main", (els) => els.map((e) => Math.round(e.getBoundingClientRect().height)));
  assert.equal(new Set(heights).size, 1, `cards alike: ${heights}`);
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "series-card-progress.png") });
  await page.close();
});

test("a filter that leaves no series says so and clears", async () => {
  const page = await withLibrary();
  await page.getByRole("button", { name: /^Finished/ }).click();
  await page.getByText("No series match “Finished”").waitFor();
  await page.getByRole("button", { name: "Clear filter" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".lib-card, .lib-row").length === 2);
  await page.close();
});

test("the rail shows a distinct icon per section in the light and dark themes", async () => {
  for (const theme of ["light", "dark"]) {
    const page = await withLibrary({ "varnel.theme": theme });
    const icons = await page.$$eval(".rail .rail-item[data-view] .rail-icon", (els) => els.map((e) => e.querySelector("svg")?.getAttribute("class") ?? ""));
    assert.ok(icons.length >= 10);
    assert.ok(icons.every((c) => c.includes("lucide")), icons.join());
    assert.equal(new Set(icons).size, icons.length, "no two sections share an icon");
    assert.equal(await page.getByRole("button", { name: "Library" }).count() > 0, true, "buttons keep their names");
    if (SHOTS) {
      const box = await page.locator(".rail").boundingBox();
      await page.screenshot({ path: join(SHOTS, `rail-${theme}.png`), clip: { x: 0, y: 0, width: box.x + box.width + 260, height: 800 } });
      await page.keyboard.press("Control+b");
      await settledBox(page.locator(".rail"));
      await page.screenshot({ path: join(SHOTS, `rail-${theme}-collapsed.png`), clip: { x: 0, y: 0, width: 320, height: 800 } });
    }
    await page.close();
  }
});
