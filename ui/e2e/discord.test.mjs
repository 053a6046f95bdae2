// Discord presence against `varnel --serve` and the fake Discord: what the
// interface publishes while reading, browsing and hidden, the first-connection
// notice and the Settings section.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";
import { startFakeDiscord } from "./discord.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, discord, lib, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-discord-lib-"));
  lib = join(work, "lib");
  const page = join(work, "p.jpg");
  execFileSync("vips", ["gaussnoise", page, "60", "90"]);
  const ch = join(lib, "Blue Harbor", "Chapter 01");
  mkdirSync(ch, { recursive: true });
  for (let i = 0; i < 20; i++) copyFileSync(page, join(ch, `${String(i + 1).padStart(3, "0")}.jpg`));
  const secret = join(lib, "Secret Garden", "Chapter 01");
  mkdirSync(secret, { recursive: true });
  for (let i = 0; i < 3; i++) copyFileSync(page, join(secret, `${String(i + 1).padStart(3, "0")}.jpg`));
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  discord = await startFakeDiscord();
  server = await startServer(discord.env);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await discord?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function open(stored = {}) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", ...stored });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Blue Harbor" && e.chapters > 0), null, { timeout: 20000 });
  const sets = () => calls.filter((c) => c.name === "discord_presence_set");
  return { page, calls, sets };
}

const openSeries = (page, title = "Blue Harbor") =>
  page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, title);

test("reading publishes the page once the turns stop, and the fake shows it", async () => {
  const { page, sets } = await open({ "varnel.discord.announced": "1" });
  await openSeries(page);
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await waitFor(() => sets().some((c) => c.args.activity?.state === "Chapter 01 · Page 1/20"));
  const before = sets().length;
  let last = 0;
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press("ArrowRight");
    last = Date.now();
    await new Promise((r) => setTimeout(r, 60));
  }
  await new Promise((r) => setTimeout(r, 2500));
  const after = sets().slice(before);
  assert.equal(after.length, 1, JSON.stringify(after.map((c) => c.args.activity?.state)));
  assert.equal(after[0].args.activity.state, "Chapter 01 · Page 11/20");
  assert.equal(after[0].args.activity.details, "Reading Blue Harbor");
  const wait = after[0].at - last;
  assert.ok(wait >= 1400 && wait < 2200, `sent ${wait} ms after the last turn`);
  // The backend spaces its own sends by 4 s; the page reaches Discord.
  await waitFor(() => discord.activities().some((a) => a.state === "Chapter 01 · Page 11/20"), 10000);
  await page.close();
});

test("turning browsing off in the library clears at once; hiding clears, showing republishes", async () => {
  const { page, sets } = await open({ "varnel.discord.announced": "1" });
  await waitFor(() => sets().some((c) => c.args.activity?.details === "Browsing the library"));
  const hide = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, "visibilityState", { value: h ? "hidden" : "visible", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }, hidden);
  let n = sets().length;
  await hide(true);
  await waitFor(() => sets().length > n, 1000);
  assert.equal(sets().at(-1).args.activity, null);
  n = sets().length;
  const shownAt = Date.now();
  await hide(false);
  await waitFor(() => sets().length > n, 3000);
  assert.equal(sets().at(-1).args.activity.details, "Browsing the library");
  assert.ok(sets().at(-1).at - shownAt >= 1400, "republished before the debounce");

  n = sets().length;
  const offAt = Date.now();
  await page.evaluate(() => {
    localStorage.setItem("varnel.discord", JSON.stringify({ browsing: false }));
    window.dispatchEvent(new CustomEvent("varnel:discord-changed"));
  });
  await waitFor(() => sets().length > n, 1000);
  assert.equal(sets().at(-1).args.activity, null);
  assert.ok(sets().at(-1).at - offAt < 500, "the clear waited");
  await waitFor(() => discord.activities().at(-1)?.details === undefined && discord.activities().length > 0, 10000);
  await page.close();
});

test("the first connection is announced once; the section writes the record and says it is connected", async () => {
  const { page } = await open();
  const notice = page.getByText("Discord Rich Presence is on: your Discord profile now shows what you're reading in Varnel.");
  await notice.waitFor({ timeout: 15000 });
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.discord.announced")), "1");
  await page.getByRole("button", { name: "Settings", exact: true }).last().click();
  const card = page.locator("#settings-discord");
  await card.waitFor();
  await card.getByText("Connected to Discord.").waitFor({ timeout: 10000 });
  await card.getByRole("switch", { name: "Show the series title" }).click();
  await card.getByRole("radio", { name: "65%" }).click();
  await card.getByRole("radio", { name: "Watching" }).click();
  await card.getByRole("radio", { name: "10 min" }).click();
  const text = card.getByLabel("Custom text");
  await text.fill("  Sorting my shelf  ");
  await text.press("Enter");
  const rec = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.discord")));
  assert.deepEqual(
    { title: rec.title, progressFormat: rec.progressFormat, activityType: rec.activityType, idleMinutes: rec.idleMinutes, browsingText: rec.browsingText },
    { title: false, progressFormat: "percent", activityType: "watching", idleMinutes: 10, browsingText: "Sorting my shelf" },
  );
  assert.match(await card.getByLabel("Preview of your Discord status").innerText(), /Watching Varnel[\s\S]*Reading manga[\s\S]*65%/i);
  await card.getByRole("switch", { name: "Show what I'm doing on Discord" }).click();
  assert.equal(await card.getByRole("switch", { name: "Show the series title" }).count(), 0);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.discord")).on), false);
  await card.getByRole("switch", { name: "Show what I'm doing on Discord" }).click();
  if (SHOTS) await card.screenshot({ path: join(SHOTS, "discord-settings.png") });
  await page.reload();
  await page.waitForFunction(() => window.__varnelShell?.library.entries().length > 0);
  await new Promise((r) => setTimeout(r, 6000));
  assert.equal(await notice.count(), 0, "the notice came back");
  await page.close();
});

test("a collection made on the Collections screen can be kept private: its series is published without title or cover", async () => {
  const catalog = [{ id: "sg", title: "Secret Garden", coverImage: "https://127.0.0.1:9/covers/sg.jpg" }];
  const { page, sets } = await open({ "varnel.discord.announced": "1", "varnel.catalog": JSON.stringify(catalog) });
  const reading = () => sets().filter((c) => c.args.activity?.details?.startsWith("Reading")).at(-1)?.args.activity;
  const read = async () => {
    await openSeries(page, "Secret Garden");
    await page.getByRole("button", { name: "Read", exact: true }).click();
    await page.getByTestId("reader").waitFor();
  };
  await read();
  await waitFor(() => reading()?.details === "Reading Secret Garden");
  assert.notEqual(reading().assets.large_image, "varnel", "the cover is shown while the series is public");

  await page.getByTitle("Collections", { exact: true }).first().click();
  for (const name of ["Secret shelf", "Attic"]) {
    await page.getByRole("button", { name: "New collection" }).click();
    await page.getByRole("textbox", { name: "New collection name" }).fill(name);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name, exact: true }).waitFor();
  }
  await openSeries(page, "Secret Garden");
  await page.locator(".coll-controls").getByRole("button", { name: /^Collections/ }).click();
  await page.getByRole("menuitemcheckbox", { name: /Secret shelf/ }).click();
  await page.locator(".coll-controls").getByRole("button", { name: /^Collections\s*1$/ }).waitFor();
  await page.keyboard.press("Escape");

  await page.evaluate(() => window.__varnelShell.shell().goSettings("discord"));
  const choice = page.locator("#settings-discord").getByRole("combobox", { name: "Keep a collection private" });
  await choice.waitFor();
  assert.deepEqual(await choice.locator("option").allTextContents(), ["None", "Attic", "Secret shelf"]);
  await choice.selectOption({ label: "Secret shelf" });
  if (SHOTS) await page.locator("#settings-discord").screenshot({ path: join(SHOTS, "discord-private.png") });

  await read();
  await waitFor(() => reading()?.details === "Reading manga");
  assert.equal(reading().assets.large_image, "varnel");
  assert.doesNotMatch(JSON.stringify(reading()), /Secret Garden|sg\.jpg/);
  await waitFor(() => discord.activities().at(-1)?.details === "Reading manga", 10000);
  await page.close();
});
