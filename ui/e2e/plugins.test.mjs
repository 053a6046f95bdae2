// The Plugins screen against `varnel --serve`: switches and what they hide,
// release notes, update notes and the sidebar's mark.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

let server, browser, work, lib;
before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-plugins-"));
  lib = join(work, "lib");
  mkdirSync(join(lib, "Blue Box", "Chapter 1"), { recursive: true });
  for (const n of ["001", "002"]) writeFileSync(join(lib, "Blue Box", "Chapter 1", `${n}.png`), png(40, 60, () => [200, 200, 200]));
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openPlugins(stored = {}, { init } = {}) {
  const page = await browser.newPage({ viewport: { width: 1500, height: 950 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page, { set_keep_awake: null });
  if (init) await page.addInitScript(init);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), ...stored });
  await page.goto(server.url);
  await showPlugins(page);
  return { page, calls };
}

// Through the shell, since a fresh install's welcome tour covers the sidebar.
async function showPlugins(page) {
  await page.waitForFunction(() => window.__varnelShell);
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  await page.locator(".plugin-card").first().waitFor();
}

const card = (page, name) => page.getByRole("region", { name, exact: true });
const pill = (page, name) => card(page, name).locator(".plugin-pill").textContent();
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

test("with the keys absent the switches are on but Manga Trelo; Translate off hides the reader's button, also after a reload", async () => {
  const { page } = await openPlugins({ "varnel.onboarding.done": "1" });
  // the Suwayomi card comes first, then the seven, then Suggest a plugin
  assert.equal(await page.locator(".plugins-grid > *").count(), 9);
  assert.match(await page.locator(".plugins-grid > *").first().textContent(), /Suwayomi/);
  assert.deepEqual(
    await page.locator(".plugin-card h3").allTextContents(),
    ["Manga Trelo", "Narrator", "Translate", "Learn", "Read Together", "Music", "Tracking"],
  );
  for (const name of ["Translate", "Learn", "Music", "Read Together"]) assert.equal(await pill(page, name), "On", name);
  assert.equal(await pill(page, "Manga Trelo"), "Off");
  // signed out, Read Together says joining needs no account; its switch hides the reader's button
  const together = card(page, "Read Together");
  assert.match(await together.textContent(), /no account needed\. Starting a room needs you to sign in\./);
  await together.getByRole("button", { name: "Turn off" }).click();
  assert.equal(await pill(page, "Read Together"), "Off");
  assert.equal(await stored(page, "varnel.plugins.readtogether"), "0");
  assert.match(await together.textContent(), /The reader's Together button is hidden\./);
  await together.getByRole("button", { name: "Turn on" }).click();
  assert.equal(await pill(page, "Read Together"), "On");
  // columns follow the page's own width: 1500 px window less the sidebar is three
  const columns = () => page.locator(".plugins-grid").evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(" ").length);
  assert.equal(await columns(), 3);
  await page.setViewportSize({ width: 1000, height: 950 });
  assert.equal(await columns(), 2);
  await page.setViewportSize({ width: 1500, height: 950 });

  await card(page, "Translate").getByRole("button", { name: "Turn off" }).click();
  assert.equal(await pill(page, "Translate"), "Off");
  assert.equal(await stored(page, "varnel.plugins.translate"), "0");
  assert.match(await card(page, "Translate").textContent(), /The reader's Translate button is hidden\./);
  await page.reload();
  await showPlugins(page);
  assert.equal(await pill(page, "Translate"), "Off");

  const reader = async () => {
    await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).some((e) => e.title === "Blue Box" && !e.chaptersPending));
    await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Blue Box", { chapterIndex: 0 }));
    await page.waitForSelector(".reader-pagebox img");
  };
  await reader();
  assert.equal(await page.locator(".reader-translate").count(), 0);
  await page.locator('.rail .rail-item[data-view="plugins"]').click();
  await card(page, "Translate").getByRole("button", { name: "Turn on" }).click();
  await reader();
  await page.locator(".reader-translate").waitFor();
  await page.close();
});

test("update notes: a manifest at the current version shows no banner; a newer one offers Update, which starts the download", async () => {
  const pending = (version) => ({ version: "0.12.0", body: "", rawJson: { plugins: { translate: [{ version, new: ["Japanese raws"] }] } } });
  const { page } = await openPlugins(
    { "varnel.onboarding.done": "1", "varnel.plugins.seen": JSON.stringify({ translate: "1.2.0" }) },
    {
      init: () => {
        window.__downloads = 0;
        window.__varnelPlugins = {
          "updater.download_and_install": () => {
            window.__downloads += 1;
            return new Promise(() => {});
          },
        };
      },
    },
  );
  await page.evaluate((u) => window.__varnelUpdates.setPending(u), pending("1.2.0"));
  assert.equal(await card(page, "Translate").locator(".plugin-notes").count(), 0);
  assert.equal(await page.locator('.rail-item[data-view="plugins"] .rail-dot.new').count(), 0);

  await page.evaluate((u) => window.__varnelUpdates.setPending(u), pending("1.3.0"));
  const banner = card(page, "Translate").locator(".plugin-notes");
  await banner.waitFor();
  assert.match(await banner.textContent(), /^.?Update available v1\.3\.0Japanese rawsWhat's new →Update$/);
  await page.locator('.rail-item[data-view="plugins"] .rail-dot.new').waitFor();
  await banner.getByRole("button", { name: "Update", exact: true }).click();
  await page.waitForFunction(() => window.__downloads === 1);
  await page.getByText("Installing Varnel 0.12.0").waitFor();
  await page.close();
});

test("release notes: a fresh install shows none; an older one shows Translate's 1.2.0 until Got it, which clears the sidebar mark", async () => {
  // a fresh install: the first start writes the record, then the tour is done
  const fresh = await browser.newPage({ viewport: { width: 1500, height: 950 } });
  await recordCommands(fresh, { set_keep_awake: null });
  await fresh.goto(server.url);
  await fresh.waitForFunction(() => localStorage.getItem("varnel.plugins.seen"));
  await fresh.evaluate(() => localStorage.setItem("varnel.onboarding.done", "1"));
  await fresh.reload();
  await showPlugins(fresh);
  assert.equal(await fresh.locator(".plugin-notes").count(), 0);
  await fresh.close();

  const { page } = await openPlugins({ "varnel.onboarding.done": "1" });
  assert.equal(await card(page, "Narrator").locator(".plugin-notes").count(), 0);
  const banner = card(page, "Translate").locator(".plugin-notes");
  assert.match(await banner.textContent(), /Updated v1\.2\.0/);
  // the view's own new marks go when it is shown; the notes keep the sidebar's
  await page.locator('.rail-item[data-view="plugins"] .rail-dot.new').waitFor();
  await banner.locator(".plugin-notes-text").click();
  const dialog = page.getByRole("dialog", { name: "Translate v1.2.0: what's new" });
  await dialog.getByText("A built-in offline translator, one download per language").waitFor();
  await dialog.getByRole("button", { name: "Got it" }).click();
  await banner.waitFor({ state: "detached" });
  await page.locator('.rail-item[data-view="plugins"] .rail-dot.new').waitFor({ state: "detached" });
  assert.equal(JSON.parse(await stored(page, "varnel.plugins.seen")).translate, "1.2.0");
  await page.reload();
  await showPlugins(page);
  assert.equal(await card(page, "Translate").locator(".plugin-notes").count(), 0);
  await page.close();
});

test("feature lists: four lines show whole; six show three and a toggle naming all six", async () => {
  // elsewhere than on Linux the Narrator card lists four lines
  const { page } = await openPlugins({ "varnel.onboarding.done": "1", "varnel.os": "mac" });
  const narrator = card(page, "Narrator");
  assert.equal(await narrator.locator(".plugin-features li").count(), 4);
  assert.equal(await narrator.locator(".plugin-more").count(), 0);
  const tracking = card(page, "Tracking");
  assert.equal(await tracking.locator(".plugin-features li").count(), 3);
  const more = tracking.getByRole("button", { name: "All 6 features" });
  assert.equal(await more.getAttribute("aria-expanded"), "false");
  await more.click();
  assert.equal(await tracking.locator(".plugin-features li").count(), 6);
  assert.equal(await tracking.getByRole("button", { name: "Show fewer" }).getAttribute("aria-expanded"), "true");
  await page.close();
});

test("on Linux the Narrator card promises nothing for Linux", async () => {
  const { page } = await openPlugins({ "varnel.onboarding.done": "1", "varnel.os": "linux" });
  const narrator = card(page, "Narrator");
  assert.equal(await narrator.locator(".plugin-features li").count(), 3);
  assert.equal(await narrator.locator(".plugin-features li.soon").count(), 0);
  assert.equal(await narrator.getByText("Linux support").count(), 0);
  await page.close();
});
