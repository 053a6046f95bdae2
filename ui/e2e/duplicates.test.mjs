// The Duplicates screen through the real program: a series whose credits
// page repeats, scanned, previewed and cleaned; stopping a queued scan; the
// resizers' keys; and a large report drawn from a faked scan.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { duplicateReport, recordCommands, seedStorage, timeUntilDrawn } from "./fakes.mjs";
import { seriesWithRepeatedPage } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-dedup-"));
  lib = join(work, "lib");
  // Three chapters of two story pages and the same credits page.
  seriesWithRepeatedPage(work, lib, "Credits Club", 3, 2);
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

async function open(fakes = {}, viewport = { width: 1400, height: 900 }) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10000);
  const calls = await recordCommands(page, fakes);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Credits Club"), null, { timeout: 20000 });
  await page.evaluate(() => window.__varnelShell.shell().navigate("duplicates"));
  await page.getByRole("heading", { name: "Duplicate pages" }).waitFor();
  return { page, calls };
}

test("scan, preview, select copies, delete, and the series reads without the copies", async () => {
  const { page, calls } = await open();
  await page.getByText("Pick a series to scan for repeated pages").waitFor();
  await page.getByRole("region", { name: "Series to scan" }).getByRole("button", { name: /Credits Club/ }).click();
  await page.getByText("Exact. Each group keeps its first page, so you only pick the copies.").waitFor();
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await page.locator("[data-testid=dedup-group]").first().waitFor();
  const scan = calls.find((c) => c.name === "scan_series_duplicates");
  assert.deepEqual({ ...scan.args, path: undefined }, { path: undefined, exact: true, similar: false, threshold: 5, threads: scan.args.threads });
  assert.equal(await page.locator("[data-testid=dedup-group]").count(), 1);
  assert.match(await page.locator(".dedup-found").textContent(), /^1 group · 3 copies$/);
  assert.match(await page.locator(".dedup-summary").textContent(), /9 pages · 3 chapters scanned/);
  assert.equal(await page.getByRole("button", { name: "Re-scan" }).count(), 1);
  // The series' cover loads through this host, not the window's scheme.
  await page.waitForFunction(() => document.querySelector(".picker-row img")?.naturalWidth > 0);
  await shot(page, "dedup-report");

  // The preview pane loads the page itself.
  await page.getByRole("button", { name: "Preview Chapter 2 · 03.jpg" }).click();
  const pane = page.getByRole("complementary", { name: "Page preview" });
  await pane.locator("img").waitFor();
  assert.match(await pane.locator("img").getAttribute("src"), /^data:image\/jpeg;base64,/);
  await page.waitForFunction(() => document.querySelector(".dedup-preview img")?.naturalWidth === 120);
  await shot(page, "dedup-preview");
  const right = page.getByRole("separator", { name: "Resize page preview" });
  await right.focus();
  await page.keyboard.press("ArrowLeft");
  assert.equal(await right.getAttribute("aria-valuenow"), "376", "left widens the preview");
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await right.getAttribute("aria-valuenow"), "312");

  await page.locator(".dedup-summary").getByRole("button", { name: "Select copies" }).click();
  assert.equal(await page.getByRole("toolbar", { name: "Selected pages" }).locator("span").first().textContent(), "2 pages");
  assert.equal(await pane.getByRole("button", { name: "Selected for deletion" }).count(), 1);
  // Picking the kept page too leaves the group without a copy.
  await page.getByRole("button", { name: "Select for deletion" }).first().click();
  await page.getByRole("button", { name: "Delete permanently" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete 3 pages?" });
  assert.match(await confirm.textContent(), /Undo brings them back\. 1 group will have no copy left\./);
  await confirm.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Deselect" }).first().click();
  await page.getByRole("button", { name: "Delete permanently" }).click();
  const second = page.getByRole("dialog", { name: "Delete 2 pages?" });
  assert.doesNotMatch(await second.textContent(), /no copy left/);
  await second.getByRole("button", { name: "Delete permanently" }).click();
  await page.getByText("Deleted 2 pages.").waitFor();
  await page.getByText("Every page in this series is unique with these settings.").waitFor();
  assert.equal(await page.locator("[data-testid=dedup-group]").count(), 0);
  assert.equal(await pane.count(), 0, "the previewed page was deleted, so the pane closed");
  assert.ok(existsSync(join(lib, "Credits Club", "Chapter 1", "03.jpg")));
  assert.deepEqual(readdirSync(join(lib, "Credits Club", "Chapter 2")).sort(), ["01.jpg", "02.jpg"]);
  const del = calls.find((c) => c.name === "delete_duplicate_pages");
  assert.deepEqual(del.args.selections.map((s) => [s.entry.split("/").slice(-2).join("/"), s.inArchive]), [["Chapter 2/03.jpg", false], ["Chapter 3/03.jpg", false]]);
  await shot(page, "dedup-deleted");

  // Reading the series again: chapter 2 now has two pages.
  const chapters = await page.evaluate(async (path) => {
    const r = await window.__varnel.invoke("reader_chapters", { path });
    return r.map((c) => c.page_count);
  }, join(lib, "Credits Club"));
  assert.deepEqual(chapters, [3, 2, 2]);

  // The toast's Undo brings the deleted pages back.
  await page.locator(".toast", { hasText: "Deleted 2 pages." }).getByRole("button", { name: "Undo" }).click();
  await page.getByText("Deleted pages restored. Scan again to see them grouped.").waitFor();
  assert.deepEqual(readdirSync(join(lib, "Credits Club", "Chapter 2")).sort(), ["01.jpg", "02.jpg", "03.jpg"]);
  assert.deepEqual(readdirSync(join(lib, "Credits Club", "Chapter 3")).sort(), ["01.jpg", "02.jpg", "03.jpg"]);
  const kept = readFileSync(join(lib, "Credits Club", "Chapter 1", "03.jpg"));
  assert.ok(readFileSync(join(lib, "Credits Club", "Chapter 2", "03.jpg")).equals(kept), "restored byte for byte");
  await page.close();
});

test("Stop while the scan waits in the queue gives Scan cancelled.", async () => {
  const { page } = await open();
  await page.getByRole("region", { name: "Series to scan" }).getByRole("button", { name: /Credits Club/ }).click();
  await page.evaluate(() => {
    window.__varnelShell.jobs.enqueueJob("organize", "Blocker", () => new Promise((r) => (window.__release = r)));
  });
  await page.getByRole("button", { name: "Scan", exact: true }).click();
  await page.getByText("Waiting for Blocker to finish…").waitFor();
  await page.getByRole("button", { name: "Stop" }).click();
  await page.evaluate(() => window.__release());
  await page.getByText("Scan cancelled.").waitFor();
  assert.equal(await page.locator("[data-testid=dedup-group]").count(), 0);
  await page.close();
});

test("options popover and the resizers' keys", async () => {
  const { page } = await open({ cpu_count: 8 });
  await page.getByRole("button", { name: "Exact", exact: true }).click();
  const pop = page.getByRole("dialog", { name: "Scan options" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "switch");
  await pop.getByRole("switch").nth(1).check();
  await pop.getByRole("switch").nth(0).uncheck();
  assert.match(await pop.textContent(), /balanced · ≤5/);
  assert.match(await pop.textContent(), /4\/8 cores · rec\./);
  await page.keyboard.press("Escape");
  assert.equal(await pop.count(), 0);
  assert.equal(await page.getByRole("button", { name: "Similar · balanced" }).count(), 1);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.dedup.threads")), "4");

  const left = page.getByRole("separator", { name: "Resize series list" });
  await left.focus();
  const width = () => left.getAttribute("aria-valuenow").then(Number);
  assert.equal(await width(), 236);
  await page.keyboard.press("ArrowRight");
  assert.equal(await width(), 252);
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await width(), 316);
  await page.keyboard.press("Home");
  assert.equal(await width(), 190);
  await page.keyboard.press("End");
  assert.equal(await width(), 460);
  await page.keyboard.press("Home");
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.dedup.leftW")), "190");
  await page.close();
});

// The time is reported; bench/dedup_report.mjs measures it over several runs.
test("a report of 500 groups of 3 thumbnails draws every tile", async () => {
  const thumb = `data:image/webp;base64,${execFileSync("sh", ["-c", `vips black ${join(work, "t.webp")} 120 160 && base64 -w0 ${join(work, "t.webp")}`]).toString()}`;
  const { page } = await open({ scan_series_duplicates: duplicateReport(thumb) });
  await page.getByRole("region", { name: "Series to scan" }).getByRole("button", { name: /Credits Club/ }).click();
  const ms = await timeUntilDrawn(page, ".dedup-actions .btn.primary", "[data-testid=dedup-tile] img", 1500);
  console.log(`500 groups × 3 thumbnails drawn in ${Math.round(ms)} ms`);
  await shot(page, "dedup-500");
  assert.ok(ms < 3000, `${ms} ms`);
  await page.close();
});
