import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { frames, launchBrowser, startServer } from "./harness.mjs";
import { fakeEvents, recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS;
let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const STATS = {
  app_memory: 1024 ** 3, app_cpu: 85, app_processes: 2, sys_memory_used: 7 * 1024 ** 3, sys_memory_total: 16 * 1024 ** 3,
  sys_cpu: 20, cpu_count: 8,
  processes: [
    { pid: 1, kind: "app", name: "varnel", memory: 800 * 1024 ** 2, cpu: 80, counted: true },
    { pid: 2, kind: "webview", name: "WebKitWebProces", memory: 224 * 1024 ** 2, cpu: 5, counted: true },
  ],
};

async function openPage(storage = {}, fakes = {}) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  const calls = await recordCommands(page, { sys_stats: STATS, ...fakes });
  await fakeEvents(page);
  await seedStorage(page, storage);
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  return { page, calls };
}

// Settings open on the Account group; these cases start from Appearance.
const openSettings = async (page) => {
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
};

test("title bar: meter from sys_stats, its popover, rail toggle event", async () => {
  const { page, calls } = await openPage();
  const meter = page.locator("button.meter");
  await meter.waitFor();
  assert.equal(await meter.getAttribute("title"), "Varnel: 85% CPU · 1.0 GB RAM (2 processes)\nSystem: 20% CPU (8 cores) · 7.0 GB of 16 GB RAM in use");
  assert.equal(await page.locator('.gauge[data-gauge="cpu"].hot').count(), 1);
  await meter.click();
  await page.getByRole("dialog", { name: "Resource use by process" }).waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/meter.png`, clip: { x: 600, y: 0, width: 600, height: 260 } });
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("dialog", { name: "Resource use by process" }).count(), 0);
  assert.ok(calls.filter((c) => c.name === "sys_stats").length >= 1);
  await page.evaluate(() => {
    window.__toggles = 0;
    window.addEventListener("varnel:rail-toggle", () => window.__toggles++);
  });
  await page.getByRole("button", { name: "Hide sidebar (Ctrl+B)" }).click();
  assert.equal(await page.evaluate(() => window.__toggles), 1);
  // Switching the meter off in Settings hides it at once.
  await openSettings(page);
  await page.getByRole("button", { name: "Sharing & system" }).click();
  await page.getByRole("switch", { name: "Show CPU and memory use in the title bar" }).click();
  await page.waitForFunction(() => !document.querySelector("button.meter"));
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.titlebar.sysMeter")), "0");
  await page.close();
});

test("settings: groups, sub-links, scroll tracking, cache size and local data", async () => {
  let limit = 2048;
  const { page, calls } = await openPage(
    // The welcome tour stays closed: its panel would cover the cards below the Organize card.
    { "varnel.thumbs.limitMb": "50", "varnel.catalog": "[]", "varnel.library": "{}", "varnel.onboarding.done": "1" },
    {
      set_thumb_cache_limit: (a) => {
        limit = a.mb;
        return null;
      },
      thumb_cache_stats: () => ({ limit_mb: limit, used_mb: 1536 }),
    },
  );
  await openSettings(page);
  await page.locator("#settings-appearance").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings-dark.png` });
  await page.getByRole("button", { name: "Sharing & system" }).click();
  await page.locator("#settings-data").waitFor();
  // The last card's sub-link scrolls to it and keeps it current. Scrolling
  // is not tracked for a moment after a click. The page's clock stands still
  // until the smooth scroll has ended, however long that takes on a busy
  // machine, and the test then moves it past that moment.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.locator(".settings").evaluate((el) => {
    el.addEventListener("scrollend", () => (el.dataset.scrollEnded = "1"), { once: true });
  });
  await page.getByRole("button", { name: "Local data" }).click();
  await page.locator(".settings[data-scroll-ended]").waitFor();
  await page.clock.runFor(1000);
  assert.equal(await page.locator(".settings-sublink.on").textContent(), "Local data");
  assert.ok(await page.locator("#settings-data.settings-flash").count() <= 1);
  // Scrolling to the top makes the first card current.
  await page.locator(".settings").evaluate((el) => el.scrollTo({ top: 0 }));
  await page.locator(".settings-sublink.on", { hasText: "Varnel Share" }).waitFor();
  await page.clock.resume();

  await page.getByRole("button", { name: "Clear cache" }).click();
  await page.getByText("Cleared 2 cached items. Refresh the catalog or rescan to rebuild.").waitFor();
  await page.getByRole("button", { name: "Clear cache" }).click();
  await page.getByText("Cleared 0 cached items. Refresh the catalog or rescan to rebuild.").waitFor();

  await page.getByRole("button", { name: "Library & downloads" }).click();
  await page.getByText("1.5 GB of 2 GB used.", { exact: false }).waitFor();
  assert.equal(await page.getByRole("radio", { name: "2 GB" }).getAttribute("aria-checked"), "true", "a stored limit under 100 reads as 2048");
  await page.getByRole("radio", { name: "5 GB" }).click();
  await page.getByText("1.5 GB of 5 GB used.", { exact: false }).waitFor();
  // (the library store may also send the stored limit at start)
  const set = calls.filter((c) => c.name === "set_thumb_cache_limit");
  assert.deepEqual(set.at(-1).args, { mb: 5120 });
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.thumbs.limitMb")), "5120");

  await page.getByRole("button", { name: "Sharing & system" }).click();
  await page.getByRole("switch", { name: "Keep running in the tray when the window is closed" }).click();
  await page.waitForFunction(() => localStorage.getItem("varnel.system.closeToTray") === "0");
  assert.deepEqual(calls.filter((c) => c.name === "set_close_to_tray").at(-1).args, { enabled: false });
  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.getByText("Updates are available in the installed desktop app.").waitFor();
  assert.equal(await page.getByRole("button", { name: "View changelog ↗" }).isDisabled(), true, "no release-notes page set");
  await page.close();
});

test("settings: the changelog opens its page; a two-column library view reads as List", async () => {
  const { page } = await openPage({ "varnel.updates.changelog": "http://127.0.0.1:9/releases", "varnel.library.view": "list2" });
  await page.evaluate(() => {
    window.__opened = [];
    window.open = (url) => void window.__opened.push(url);
  });
  await openSettings(page);
  await page.getByRole("button", { name: "Sharing & system" }).click();
  await page.getByRole("button", { name: "View changelog ↗" }).click();
  assert.deepEqual(await page.evaluate(() => window.__opened), ["http://127.0.0.1:9/releases"]);
  await page.getByRole("button", { name: "Library & downloads" }).click();
  assert.equal(await page.getByRole("radio", { name: "List" }).getAttribute("aria-checked"), "true");
  if (SHOTS) {
    await page.getByRole("button", { name: "Sharing & system" }).click();
    await page.getByRole("button", { name: "App updates" }).click();
    await page.locator("#settings-updates").waitFor();
    await page.waitForFunction(() => Math.abs(document.getElementById("settings-updates").getBoundingClientRect().top - 60) < 200);
    await page.screenshot({ path: `${SHOTS}/settings-updates.png` });
  }
  await page.close();
});

test("themes: built-in choice, custom builder, code load, higher contrast", async () => {
  const { page } = await openPage({ "varnel.theme": "dark" });
  await openSettings(page);
  await page.getByRole("radio", { name: "Light" }).first().click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings-light.png` });
  await page.getByRole("radio", { name: "Custom" }).click();
  await page.getByRole("textbox", { name: "Theme code" }).fill("VRN-l-2fb3c4-45");
  await page.getByRole("button", { name: "Load", exact: true }).click();
  await page.getByText("Theme loaded").waitFor();
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.theme.custom")));
  assert.deepEqual(stored, { base: "light", accent: "#2fb3c4", tint: 45, warmth: 0, depth: 50, success: null, danger: null });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "custom");
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
  assert.match(bg, /^#[0-9a-f]{6}$/);
  assert.equal(await page.locator(".readability li.fail").count(), 0);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings-custom.png`, fullPage: false });
  await page.getByRole("button", { name: "Save theme" }).click();
  await page.getByText("Saved “My theme 1”").waitFor();
  const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.theme.saved")));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].accent, "#2fb3c4");
  assert.match(saved[0].id, /^[0-9a-z]{8}$/);
  await page.getByRole("textbox", { name: "Theme code" }).fill("nonsense");
  await page.getByRole("button", { name: "Load", exact: true }).click();
  await page.getByText("That isn't a Varnel theme code").waitFor();
  // Higher contrast overrides the custom theme's dim text.
  await page.getByRole("switch", { name: "Higher contrast" }).click();
  const [dim, text] = await page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return [s.getPropertyValue("--dim").trim(), s.getPropertyValue("--text").trim()];
  });
  assert.equal(dim, text);
  await page.getByRole("button", { name: "Larger" }).click();
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("root")).zoom), "1.1");
  await page.close();
});

test("welcome tour: waits for a folder on the first step, then moves on; skipping is remembered", async () => {
  const { page } = await openPage({ "varnel.theme": "dark" });
  const tour = page.getByRole("dialog", { name: "Welcome tour" });
  await tour.waitFor();
  assert.match(await tour.textContent(), /WELCOME TO VARNEL DESKTOP · 1\/6/);
  assert.equal(await tour.getByRole("button", { name: "Next" }).count(), 0);
  assert.match(await tour.textContent(), /Choose a folder to continue the tour/);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/tour-dark.png` });
  await page.evaluate(() => {
    window.__varnelShell.shell().goSettings();
    window.__varnelShell.library.setRoots(["/srv/manga"]);
    window.__varnelShell.library.setEntries([]);
  });
  await page.waitForFunction(() => document.querySelector(".tour-head")?.textContent?.includes("2/6"));
  assert.match(await tour.textContent(), /Your library & reader/);
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "library");
  await tour.getByRole("button", { name: "Next" }).click();
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "discover");
  await tour.getByRole("button", { name: "Skip tour" }).click();
  assert.equal(await tour.count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.onboarding.done")), "1");
  await page.reload();
  await page.waitForSelector(".titlebar");
  await page.locator(".pane").first().waitFor();
  await frames(page);
  assert.equal(await page.getByRole("dialog", { name: "Welcome tour" }).count(), 0);
  await page.close();
});
