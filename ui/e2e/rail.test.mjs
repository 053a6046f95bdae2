import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { launchBrowser, startServer } from "./harness.mjs";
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

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("varnel.rail.layout")));
const railViews = (page) => page.locator(".rail .rail-item[data-view]").evaluateAll((els) => els.map((e) => e.dataset.view));

test("rail: context menu, then the customize dialog moves, hides, groups and resets", async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } });
  await recordCommands(page, {});
  await fakeEvents(page);
  await seedStorage(page, { "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForSelector(".rail");

  // Context menu: opens at the pointer, closes on a press outside.
  const discover = page.locator('.rail .rail-item[data-view="discover"]');
  await discover.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Sidebar" });
  await menu.waitFor();
  assert.match(await menu.textContent(), /Open on the rightAlt\+click/);
  await page.mouse.click(700, 400);
  await menu.waitFor({ state: "detached" });

  await discover.click({ button: "right" });
  await page.getByRole("menuitem", { name: /Open on the right/ }).click();
  await page.waitForFunction(() => window.__varnelShell.layout().b === "discover");
  await page.locator('.rail .rail-item[data-view="collections"]').click({ button: "right" });
  assert.equal(await page.getByRole("menuitem", { name: /Open in the right half/ }).count(), 1);
  await page.getByRole("menuitem", { name: "Customize sidebar…" }).click();
  const dialog = page.getByRole("dialog", { name: "Customize sidebar" });
  await dialog.waitFor();
  assert.equal(await menu.count(), 0);
  await dialog.getByText("Nothing hidden. Drop a section here to hide it.").waitFor();
  assert.equal(await dialog.getByText("Always shown").count(), 2);

  // Keyboard move: ↑ on Discover's grip, saved at once, focus stays on the grip.
  await dialog.getByRole("button", { name: "Move Discover" }).focus();
  await page.keyboard.press("ArrowUp");
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("varnel.rail.layout") ?? "null")?.top[0] === "discover");
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.grip), "discover");
  assert.deepEqual((await railViews(page)).slice(0, 2), ["discover", "library"]);

  // Settings cannot be dropped into the hidden zone (both in view, so the drag scrolls nothing).
  await dialog.locator('[data-zone="hidden"]').scrollIntoViewIfNeeded();
  await dialog.getByRole("button", { name: "Move Settings" }).dragTo(dialog.locator('[data-zone="hidden"]'));
  await dialog.getByText("Settings can't go there").waitFor();
  assert.deepEqual((await stored(page)).hidden, []);

  // Hide a section by dropping it into the hidden zone: it leaves the rail.
  await dialog.getByRole("button", { name: "Move Requests" }).dragTo(dialog.locator('[data-zone="hidden"]'));
  await page.waitForFunction(() => !document.querySelector('.rail .rail-item[data-view="requests"]'));
  assert.deepEqual((await stored(page)).hidden, ["requests"]);
  assert.equal(await dialog.getByText("Nothing hidden.", { exact: false }).count(), 0);
  await dialog.getByRole("button", { name: "Show Requests" }).waitFor();

  // New drawer: its name field takes focus; the name is saved as typed.
  await dialog.getByRole("button", { name: "Start a drawer with Collections" }).click();
  await dialog.getByText("New drawer with Collections. Name it.").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Drawer name");
  await page.keyboard.type("Reading");
  await page.waitForFunction(() =>
    JSON.parse(localStorage.getItem("varnel.rail.layout")).top.some((e) => e.name === "Reading" && /^d-[0-9a-z]+$/.test(e.id) && e.items.join() === "collections"),
  );
  await page.locator(".rail .rail-item", { hasText: "Reading" }).waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/rail-customize.png` });

  await dialog.getByRole("button", { name: "Ungroup Reading" }).click();
  await dialog.getByText("Reading ungrouped. Its sections are back on the rail.").waitFor();

  await dialog.getByRole("button", { name: "Reset to default" }).click();
  await dialog.getByText("Sidebar reset to the default layout").waitFor();
  const reset = await stored(page);
  assert.deepEqual(reset.hidden, []);
  assert.deepEqual(reset.top.slice(0, 5), ["library", "discover", "collections", "social", "organize"]);
  assert.equal(reset.top[5].id, "pro");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // The settings card opens the same dialog.
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
  await page.locator("#settings-sidebar").waitFor();
  await page.getByRole("button", { name: "Customize sidebar…" }).click();
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.close();
});
