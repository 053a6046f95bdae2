// The Organize screen through the real program: name presets, a catalog
// plan with a gap, the gate, a bulk run stopped after its first series,
// undo from the history and the series screen's Organize action.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

function series(name, chapters) {
  for (const c of chapters) {
    const dir = join(lib, name, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(work, "page.jpg"), join(dir, "001.jpg"));
    copyFileSync(join(work, "page.jpg"), join(dir, "002.jpg"));
  }
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-organize-"));
  lib = join(work, "lib");
  execFileSync("vips", ["gaussnoise", join(work, "page.jpg"), "60", "90"]);
  series("Gap Story", [1, 2, 4]);
  series("Counted", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  for (const s of ["Alpha", "Beta", "Gamma"]) series(s, [1, 2]);
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true }) : null);
const PLAN = [
  { id: "gap", title: "Gap Story", volumePlan: [{ n: 1, chapters: [1, 2] }, { n: 2, chapters: [3, 4] }] },
];

async function openOrganize(extra = {}, fakes = null) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(10000);
  if (fakes) await recordCommands(page, fakes);
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.catalog": JSON.stringify(PLAN),
    ...extra,
  });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).filter((e) => e.chapters > 0).length === 5, null, {
    timeout: 20000,
  });
  await page.evaluate(() => window.__varnelShell.shell().goOrganize());
  await page.getByRole("heading", { name: "Organize", exact: true }).waitFor();
  return page;
}

const row = (page, title) => page.getByTestId("organize-row").filter({ hasText: title }).locator("input[type=checkbox]");
const volumesOf = (name, format = "cbz") => {
  const dir = join(lib, name, `volumes ${format}`);
  return existsSync(dir) ? readdirSync(dir).sort() : [];
};

test("name presets show their example for the selected series", async () => {
  const page = await openOrganize();
  await row(page, "Counted").check();
  const example = page.getByTestId("organize-example");
  await page.waitForFunction(() => document.querySelector("[data-testid=organize-example]")?.textContent === "Counted - Vol.01.cbz");
  await page.getByRole("button", { name: "Series v01" }).click();
  assert.equal(await example.textContent(), "Counted v01.cbz");
  await page.getByRole("button", { name: "series-v01" }).click();
  assert.equal(await example.textContent(), "counted-v01.cbz");
  await page.getByRole("button", { name: ".pdf" }).click();
  await page.getByRole("button", { name: "Custom" }).click();
  await page.getByLabel("File name pattern").fill("{series}: {volume}?");
  assert.equal(await example.textContent(), "Counted 1.pdf");
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.organize.nameTemplate")), "{series}: {volume}?");
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.organize.format")), "pdf");
  // Without a catalog plan the preview groups by 8.
  assert.deepEqual(await page.getByTestId("preview-card").allTextContents(), ["VOL.01Ch. 1-88/8 chapters", "VOL.02Ch. 9-102/2 chapters"]);
  await page.close();
});

test("a plan with a gap shows missing chips and the gate; Organize anyway packs it; History undoes it", async () => {
  const page = await openOrganize();
  await row(page, "Gap Story").check();
  await page.getByTestId("missing-chip").first().waitFor();
  assert.deepEqual(await page.getByTestId("missing-chip").allTextContents(), ["03"]);
  assert.equal(await page.getByTestId("missing-chip").first().getAttribute("title"), "Missing — needed to complete Vol. 02");
  await page.getByText("1 missing chapter needed to complete its volume").waitFor();
  await shot(page, "organize-gap-preview");

  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  const gate = page.getByRole("dialog");
  await gate.getByRole("heading", { name: "Some chapters are still missing" }).waitFor();
  assert.match(await gate.textContent(), /Vol\. 02 — 1 of 2 chapters — missing 03/);
  await shot(page, "organize-gate");
  await gate.getByRole("button", { name: "Organize anyway" }).click();
  await page.getByTestId("organize-results").waitFor();
  assert.deepEqual(await page.getByTestId("result-card").allTextContents(), ["VOL.01Ch. 1–22 chapters", "VOL.02Ch. 3–41 chapters"]);
  assert.deepEqual(volumesOf("Gap Story"), ["Gap Story - Vol.01.cbz", "Gap Story - Vol.02.cbz"]);
  await shot(page, "organize-gap-done");

  await page.getByRole("button", { name: "History" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("History · 1").waitFor();
  assert.match(await dialog.getByTestId("history-entry").textContent(), /Gap Story2 CBZ volumes · /);
  await dialog.getByRole("button", { name: "Undo" }).click();
  await dialog.getByText("Delete the 2 CBZ volumes this run packed? Your chapters aren't touched.").waitFor();
  await dialog.getByRole("button", { name: "Yes, undo" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(volumesOf("Gap Story"), []);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.organize.history")), "[]");
  await page.close();
});

test("a bulk run of three stopped during the first organizes only the first", async () => {
  const page = await openOrganize();
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/ipc/organize_series", async (route) => {
    await held;
    await route.continue();
  });
  for (const s of ["Alpha", "Beta", "Gamma"]) await row(page, s).check();
  await page.getByRole("button", { name: "Organize selected (3)" }).click();
  await page.getByText("Queue 1/3: Alpha").waitFor();
  await page.getByRole("button", { name: "Stop after this series" }).click();
  await page.getByRole("button", { name: "Stopping…" }).waitFor();
  release();
  await page.getByTestId("organize-results").waitFor();
  assert.deepEqual(volumesOf("Alpha"), ["Alpha - Vol.01.cbz"]);
  assert.deepEqual(volumesOf("Beta"), []);
  assert.deepEqual(volumesOf("Gamma"), []);
  assert.equal(await page.getByRole("button", { name: "Organize selected (2)" }).count(), 1);
  await page.close();
});

test("the series screen's Organize action opens Organize on that series", async () => {
  const page = await openOrganize();
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Counted"));
  });
  await page.getByTitle("More").click();
  await page.getByRole("menuitem", { name: /Organize into volumes…/ }).click();
  await page.getByRole("heading", { name: "Organize", exact: true }).waitFor();
  assert.equal(await page.getByTestId("organize-source").textContent(), join(lib, "Counted"));
  await page.getByText("10 chapters selected").waitFor();
  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  await page.getByTestId("organize-results").waitFor();
  assert.deepEqual(volumesOf("Counted"), ["Counted - Vol.01.cbz", "Counted - Vol.02.cbz"]);
  await shot(page, "organize-by-count");
  await page.close();
});

test("rows show each series' cover; where no file manager opens, Open shows the path to copy and says why", async () => {
  const noOpener = () => {
    throw new Error("No application is registered as handling this file");
  };
  const page = await openOrganize({}, { open_folder: noOpener });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(server.url).origin });
  const counted = page.getByTestId("organize-row").filter({ hasText: "Counted" });
  await page.waitForFunction(
    () => [...document.querySelectorAll("[data-testid=organize-row] .organize-row-cover")].every((c) => c.querySelector("img")?.naturalWidth > 0),
    null,
    { timeout: 20000 },
  );
  await shot(page, "organize-covers");
  await counted.getByRole("button", { name: "Open" }).click();
  const dialog = page.getByRole("dialog", { name: "Open this folder yourself" });
  await dialog.getByText("Varnel is open in your browser, and a browser can't open folders on this computer.", { exact: false }).waitFor();
  assert.equal(await dialog.locator("code").textContent(), join(lib, "Counted"));
  await shot(page, "organize-open-folder");
  await dialog.getByRole("button", { name: "Copy path" }).click();
  await page.getByText("Path copied.").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), join(lib, "Counted"));
  await page.close();
});
