// Source choice and the plan editor through the real program and the fake
// Suwayomi server: the whole-series confirmation checks each source against
// a seeded catalog plan, the plan editor saves the user's change, the lines
// and the summary of changes follow it, and the chosen source stays pinned.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake;
const chapters = Array.from({ length: 12 }, (_, i) => ({ chapterNumber: i + 1, index: i + 1, pageCount: 3, name: `Chapter ${i + 1}` }));
const SERIES = {
  id: "bh",
  title: "Blue Harbor",
  author: "Yuki Satou",
  volumePlan: [
    { n: 1, chapters: [1, 2, 3, 4, 5] },
    { n: 2, chapters: [6, 7, 8, 9, 10] },
  ],
};

before(async () => {
  fake = await startFakeSuwayomi({
    sources: [
      { id: "1", name: "Harbor Scans", lang: "en", displayName: "Harbor Scans" },
      { id: "2", name: "Tide Reader", lang: "en", displayName: "Tide Reader" },
    ],
    search: { 1: [{ id: 7, title: "Blue Harbor" }], 2: [] },
    manga: { 7: { title: "Blue Harbor", author: "Yuki Satou", chapters } },
  });
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

test("the source picker and the plan editor on a seeded series", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(20000);
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.os": "linux",
    "varnel.suwayomi.url": fake.origin,
    "varnel.catalog": JSON.stringify([SERIES]),
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.shell() && window.__varnelSources);
  const ask = () =>
    page.evaluate((series) => {
      window.__answer = window.__varnelShell.shell().askConfirm({ title: "Download Blue Harbor?", okLabel: "Download", extra: window.__varnelSources.pickerExtra(series) });
    }, SERIES);

  await ask();
  const dialog = page.getByRole("dialog");
  const line = (name) => dialog.locator(".picker-line", { hasText: name });
  await line("Harbor Scans").getByText("12 ch · +2 extra").waitFor();
  await line("Tide Reader").getByText("not found").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Download" }).isEnabled(), true);

  await dialog.getByRole("button", { name: "Edit volume plan" }).click();
  const editor = page.getByRole("dialog", { name: "Edit volume plan" });
  await editor.getByText("2 volumes · 10 chapters").waitFor();
  const rows = editor.locator(".plan-row input");
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.value)), ["1-5", "6-10"]);
  await rows.nth(1).fill("6-9, 5");
  await editor.getByText("Chapter 5 is in both Vol. 01 and Vol. 02.").waitFor();
  assert.equal(await editor.getByRole("button", { name: "Save for me" }).isEnabled(), false);
  await rows.nth(1).fill("6-9");
  await editor.getByText("was 6-10").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/plan-editor.png` });
  await editor.getByRole("button", { name: "Save for me" }).click();
  await editor.waitFor({ state: "detached" });

  // the line and the summary follow the saved change
  await line("Harbor Scans").getByText("12 ch · +3 extra").waitFor();
  await dialog.getByText("Ignoring ch. 10").waitFor();
  await dialog.getByText("Plan changes sync with your settings. They apply to the next downloads; volumes you already have keep their contents.").waitFor();

  await line("Harbor Scans").getByRole("radio").check();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/source-picker.png` });
  await dialog.getByRole("button", { name: "Download" }).click();
  assert.equal(await page.evaluate(() => window.__answer), true);
  const stored = await page.evaluate(() => ({
    pin: JSON.parse(localStorage.getItem("varnel.downloads.seriesSource") ?? "{}").bh,
    plan: JSON.parse(localStorage.getItem("varnel.downloads.planOverrides") ?? "{}").bh,
  }));
  assert.deepEqual({ sourceId: stored.pin.sourceId, mangaId: stored.pin.mangaId }, { sourceId: "1", mangaId: 7 });
  assert.deepEqual(stored.plan, { add: {}, drop: [10] });

  // after a reload the pin and the plan change stand
  await page.reload();
  await page.waitForFunction(() => window.__varnelShell?.shell() && window.__varnelSources);
  await ask();
  await line("Harbor Scans").getByText("12 ch · +3 extra").waitFor();
  assert.equal(await line("Harbor Scans").getByRole("radio").isChecked(), true);
  await page.close();
});

test("the Sources panel of a catalog series", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(20000);
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.os": "linux",
    "varnel.suwayomi.url": fake.origin,
    "varnel.catalog": JSON.stringify([SERIES]),
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.shell() && window.__varnelSources);
  await page.evaluate((series) => window.__varnelSources.openSourcesPanel(series), SERIES);
  const panel = page.locator(".sources-panel");
  const row = (name) => panel.locator(".sources-row", { hasText: name });
  await row("Harbor Scans").getByText("+2 extra").waitFor();
  await row("Harbor Scans").getByText("12 chapters · ch. 1–12 · “Blue Harbor”").waitFor();
  await row("Tide Reader").getByText("Not found").waitFor();
  await row("Tide Reader").getByRole("button", { name: "Search by name" }).waitFor();
  assert.match(await panel.locator(".sources-head").textContent(), /^2 sources/);

  await row("Harbor Scans").getByRole("button", { name: "Use this source" }).click();
  await panel.locator(".sources-head").getByText("2 sources · pinned to Harbor Scans").waitFor();
  await row("Harbor Scans").getByText("Pinned").waitFor();

  await row("Harbor Scans").getByRole("button", { name: "Details" }).click();
  const details = page.getByRole("dialog", { name: "Harbor Scans" });
  await details.getByText("Every volume in the plan is complete here.").waitFor();
  await details.getByText("Newer than the plan · 2").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/compare.png` });
  await details.getByRole("button", { name: "Close" }).click();

  await panel.locator(".sources-head").getByRole("button", { name: "Unpin" }).click();
  await panel.locator(".sources-head").getByText("pinned to").waitFor({ state: "detached" });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/sources-panel.png` });
  await page.close();
});
