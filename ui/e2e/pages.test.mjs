// The page editor through the real program: pick a series, open a volume,
// make its last page the cover and save, then restore from the history.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";
import { startFakeMangadex } from "./mangadex.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake, lib, work, volume;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-pages-"));
  lib = join(work, "lib");
  const series = join(lib, "Paper Lanterns");
  const pages = join(work, "pages");
  mkdirSync(series, { recursive: true });
  mkdirSync(pages, { recursive: true });
  const names = [];
  for (let p = 1; p <= 6; p++) {
    const name = `00${p}.png`;
    writeFileSync(join(pages, name), png(60, 90, (x, y) => [p * 40, (x * 4) % 255, (y * 3) % 255]));
    names.push(name);
  }
  volume = join(series, "Vol 01.cbz");
  execFileSync("zip", ["-q", "-0", volume, ...names], { cwd: pages });
  for (const v of ["Vol 02.cbz", "Vol 03.cbz"]) execFileSync("zip", ["-q", "-0", join(series, v), ...names.slice(0, 3)], { cwd: pages });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  fake = await startFakeMangadex({
    manga: [{ id: "pl-1", attributes: { title: { en: "Paper Lanterns" } }, covers: [{ volume: "1", fileName: "one.jpg", locale: "ja" }] }],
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

test("edit a volume, save, and restore it from the history", async () => {
  const original = readFileSync(volume);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Paper Lanterns"), null, { timeout: 20000 });
  await page.evaluate(() => window.__varnelShell.shell().navigate("pages"));
  await page.getByText("Pick a series to edit its pages").waitFor();
  await page.getByRole("region", { name: "Series to edit" }).getByRole("button", { name: /Paper Lanterns/ }).click();
  await page.getByText("3 files").waitFor();
  assert.equal(await page.locator(".pages-card").count(), 3);
  await shot(page, "pages-cards");

  await page.getByTitle("Edit pages of Vol 01.cbz").click();
  const editor = page.getByRole("dialog", { name: "Page editor" });
  await editor.locator("[data-tile='5']").waitFor();
  await editor.locator("[data-tile='5']").click();
  await editor.getByRole("button", { name: "Order ▾" }).click();
  await editor.getByRole("menuitem", { name: /Make cover/ }).click();
  assert.match(await editor.locator("[data-tile='5']").textContent(), /1 · cover/);
  await editor.locator("[data-tile='2']").click();
  await page.keyboard.press("r");
  await shot(page, "pages-editor");
  await editor.getByRole("button", { name: "Save" }).click();
  await page.getByText("6 pages saved.").waitFor();
  await shot(page, "pages-saved");
  assert.notDeepEqual(readFileSync(volume), original);

  await page.getByRole("button", { name: /History \(1\)/ }).click();
  const drawer = page.getByRole("dialog", { name: "Edit history" });
  await drawer.getByText("Paper Lanterns · Vol 01.cbz").waitFor();
  await shot(page, "pages-history");
  await drawer.getByRole("button", { name: "Restore" }).click();
  await page.getByRole("dialog", { name: /Restore/ }).getByRole("button", { name: "Restore" }).click();
  await page.getByText("Pages restored.").waitFor();
  assert.deepEqual(readFileSync(volume), original);
  await page.close();
});

test("the cover dialog adds MangaDex's cover as the first page, and Undo takes it out", async () => {
  const original = readFileSync(volume);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Paper Lanterns"), null, { timeout: 20000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Paper Lanterns"));
  });
  await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
  await page.getByRole("menuitem", { name: "Add cover…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add cover" });
  await dialog.getByRole("img", { name: "The new cover" }).waitFor();
  assert.match(await dialog.textContent(), /From MangaDex/);
  await shot(page, "cover-dialog");
  await dialog.getByRole("button", { name: "Add cover" }).click();
  await page.getByText("Cover added.").waitFor();
  const first = execFileSync("unzip", ["-Z1", volume], { encoding: "utf8" }).split("\n")[0];
  assert.equal(first, "!0000_cover_mangadex.jpg");
  const asked = await fake.requests();
  assert.equal(asked.filter((r) => r === "/covers/pl-1/one.jpg").length, 1, "one download for preview and set");
  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Cover change undone.").waitFor();
  assert.deepEqual(readFileSync(volume), original);
  await page.close();
});
