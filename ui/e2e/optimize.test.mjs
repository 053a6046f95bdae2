// The Optimize screen through the real program: a single run with its
// result, toast, history and savings; Stop and resume; a batch over three
// library series where one fails; undo from History of runs that share a
// folder.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fixture, launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

// `n` noise pages of w × h in `dir`.
function pages(dir, n, w, h) {
  mkdirSync(dir, { recursive: true });
  for (let p = 1; p <= n; p++) execFileSync("vips", ["gaussnoise", join(dir, `${String(p).padStart(3, "0")}.jpg[Q=95]`), String(w), String(h)]);
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-optimize-"));
  lib = join(work, "lib");
  pages(join(lib, "Alpha", "Chapter 1"), 4, 400, 600);
  pages(join(lib, "Alpha", "Chapter 2"), 3, 400, 600);
  pages(join(lib, "Long Road", "Chapter 1"), 40, 1000, 1500);
  pages(join(lib, "Beta", "Chapter 1"), 2, 300, 400);
  // A series kept as a CBZ: its pages are counted from the archive.
  pages(join(work, "zipped"), 3, 500, 700);
  mkdirSync(join(lib, "Zipped"), { recursive: true });
  execFileSync("zip", ["-q", "-0", join(lib, "Zipped", "Zipped Ch 1.cbz"), "001.jpg", "002.jpg", "003.jpg"], { cwd: join(work, "zipped") });
  // A series the optimizer cannot re-encode: only a RAR volume.
  mkdirSync(join(lib, "Gamma"), { recursive: true });
  copyFileSync(fixture("archives/rar.rar"), join(lib, "Gamma", "Gamma Vol 1.cbr"));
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

async function open(title, stored = {}) {
  const page = await browser.newPage({ viewport: { width: 1500, height: 1000 } });
  page.setDefaultTimeout(20000);
  const calls = await recordCommands(page);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", ...stored });
  await page.goto(server.url);
  await page.waitForFunction((t) => (window.__varnelShell?.library.entries().length ?? 0) >= 4 && (!t || window.__varnelShell.library.entries().some((e) => e.title === t)), title, { timeout: 30000 });
  if (title) await page.evaluate((t) => window.__varnelShell.shell().openSeries(window.__varnelShell.library.entries().find((e) => e.title === t)), title);
  await page.evaluate(() => window.__varnelShell.shell().goOptimize());
  await page.getByRole("heading", { name: "Optimize", exact: true }).waitFor();
  return { page, calls };
}

const runButton = (page) => page.getByTestId("optimize-run");

test("a single run shows its result, toast, history and savings", async () => {
  const { page, calls } = await open("Alpha");
  const folder = join(lib, "Alpha");
  await page.getByTestId("optimize-source").filter({ hasText: folder }).waitFor();
  await page.getByText("Mostly 400×600").waitFor();
  await page.getByTestId("optimize-preview").locator("img").first().waitFor();
  assert.equal(await page.getByTestId("optimize-preview").locator("img").count(), 5);
  assert.match(await page.getByTestId("optimize-estimate").textContent(), /about -?\d+% (smaller|larger)|about the same size/);
  // Picking a size starts a new preview after the pause.
  await page.getByRole("button", { name: "Mobile · 720px" }).click();
  await shot(page, "optimize-preview");
  assert.equal(await runButton(page).textContent(), "Optimize images");
  await runButton(page).click();
  await page.getByTestId("optimize-result").waitFor();
  assert.match(await page.getByTestId("optimize-result").textContent(), /^7 images optimized/);
  await page.getByText(/^Optimized 7 files · saved \d+%/).waitFor();
  const run = calls.find((c) => c.name === "optimize_images");
  assert.deepEqual({ ...run.args, threads: 0 }, { path: folder, format: "webp", maxWidth: 720, maxHeight: 0, quality: 82, grayscale: false, threads: 0, only: null });
  assert.ok(run.args.threads >= 1);
  assert.ok(existsSync(join(folder, "optimized images (webp)", "Chapter 1", "001.webp")));
  // Savings on the series row, and the run in History.
  await page.getByTestId("optimize-row").filter({ hasText: "Alpha" }).filter({ hasText: /optimized −/ }).waitFor();
  await page.getByRole("button", { name: "History" }).click();
  const dialog = page.getByRole("dialog", { name: "Recent optimize operations" });
  await dialog.getByText("History · 1").waitFor();
  assert.match(await dialog.getByTestId("optimize-history-row").textContent(), /^Alpha7 files · WEBP q82/);
  await shot(page, "optimize-history");
  await dialog.getByRole("button", { name: "Close" }).click();
  await page.close();
});

test("a CBZ series shows its pages' sizes and the estimate", async () => {
  const { page } = await open("Zipped");
  await page.getByTestId("optimize-source").filter({ hasText: join(lib, "Zipped") }).waitFor();
  await page.getByText("Mostly 500×700").waitFor();
  assert.match(await page.getByTestId("optimize-estimate").textContent(), /about -?\d+% (smaller|larger)|about the same size/);
  await page.close();
});

test("Stop turns the button into Resume optimize and the next run finishes the rest", async () => {
  // One worker, so the run lasts long enough to stop.
  const { page } = await open("Long Road", { "varnel.optimize.threads": "1" });
  await page.getByText("Mostly 1000×1500").waitFor();
  await runButton(page).click();
  await page.getByTestId("optimize-runbar").filter({ hasText: /\d+ \/ 40/ }).waitFor();
  await page.waitForFunction(() => /([3-9]|\d\d) \/ 40/.test(document.querySelector("[data-testid=optimize-runbar]")?.textContent ?? ""));
  await shot(page, "optimize-running");
  assert.equal(await runButton(page).textContent(), "Stop");
  await runButton(page).click();
  const stopped = page.getByText(/^Optimize stopped · \d+ done\. Press Optimize to resume\.$/);
  await stopped.waitFor();
  // Where the toast lies over the button, pointing at the button holds the
  // toast (hovered toasts stay); a click on the toast dismisses it.
  await stopped.click();
  await stopped.waitFor({ state: "detached" });
  await page.getByTestId("optimize-result").filter({ hasText: "Stopped · " }).waitFor();
  assert.equal(await runButton(page).textContent(), "Resume optimize");
  const out = join(lib, "Long Road", "optimized images (webp)", "Chapter 1");
  const first = readdirSync(out).filter((f) => f.endsWith(".webp")).length;
  assert.ok(first > 0 && first < 40, `${first} pages before the stop`);
  assert.deepEqual(readdirSync(out).filter((f) => f.endsWith(".part")), []);
  await runButton(page).click();
  await page.getByTestId("optimize-result").filter({ hasText: `${first} already done` }).waitFor({ timeout: 180000 });
  assert.equal(readdirSync(out).filter((f) => f.endsWith(".webp")).length, 40);
  assert.equal(await runButton(page).textContent(), "Optimize images");
  await page.close();
});

test("Optimize selected over three series with one failing shows the batch error and summary", async () => {
  const { page } = await open(null);
  for (const t of ["Alpha", "Beta", "Gamma"]) await page.getByTestId("optimize-row").filter({ hasText: t }).getByRole("checkbox").check();
  assert.equal(await runButton(page).textContent(), "Optimize selected (3)");
  await runButton(page).click();
  const error = page.getByTestId("optimize-error");
  await error.waitFor({ timeout: 30000 });
  const text = await error.textContent();
  assert.match(text, /^1 series stopped with an error — press Optimize again to resume where it left off\./);
  assert.match(text, /Gamma: Nothing to optimize: this series is in CBR format/);
  await page.getByTestId("optimize-batch").waitFor();
  assert.match(await page.getByTestId("optimize-batch").textContent(), /^Batch summary2 series · /);
  await page.getByText("Optimized 2 series.").waitFor();
  await shot(page, "optimize-batch");
  await page.close();
});

test("undo from History removes every entry that shares the folder", async () => {
  const { page } = await open("Beta");
  const folder = join(lib, "Beta");
  await page.getByTestId("optimize-source").filter({ hasText: folder }).waitFor();
  await page.getByText("Mostly 300×400").waitFor();
  // Beta was optimized by the batch; reruns skip everything and still join the history.
  for (let i = 0; i < 2; i++) {
    await runButton(page).click();
    await page.getByTestId("optimize-result").filter({ hasText: "2 already done" }).waitFor();
  }
  await page.getByRole("button", { name: "History" }).click();
  const dialog = page.getByRole("dialog", { name: "Recent optimize operations" });
  const rows = dialog.getByTestId("optimize-history-row").filter({ hasText: "Beta" });
  assert.equal(await rows.count(), 2);
  await rows.first().getByRole("button", { name: "Undo" }).click();
  await dialog.getByText("Delete the “optimized images (webp)” folder? Originals stay untouched. This also undoes 1 other run saved there.").waitFor();
  await dialog.getByRole("button", { name: "Yes, undo" }).click();
  await page.getByText("Optimized output removed.").waitFor();
  assert.equal(await dialog.getByTestId("optimize-history-row").filter({ hasText: "Beta" }).count(), 0);
  assert.ok(!existsSync(join(folder, "optimized images (webp)")));
  assert.ok(existsSync(join(folder, "Chapter 1", "001.jpg")), "the originals stay");
  await page.close();
});
