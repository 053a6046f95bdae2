// The Suwayomi card of the Plugins screen against `varnel --serve`: its
// phases, the one-click source install and the source icons on the fake
// Suwayomi, the managed server's turn-off after idle minutes on a faked
// clock and its wake (one for concurrent calls), the password in a real
// Secret Service, and the download settings.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startKeyring, startServer, waitFor } from "./harness.mjs";
import { fakeEvents, recordCommands, seedStorage } from "./fakes.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-suwa-"));
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(work, { recursive: true, force: true });
});

const STOPPED = { installed: false, running: false };

// A page of the program on the Plugins screen; `fakes` answer commands.
async function openPlugins(srv, { stored = {}, fakes = {}, clock = false, events = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page, fakes);
  const feed = events ? await fakeEvents(page) : null;
  if (clock) await page.clock.install();
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": "[]", ...stored });
  await page.goto(srv.url);
  await page.waitForFunction(() => !!window.__varnelShell);
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  const card = page.getByRole("region", { name: "Suwayomi" });
  await card.waitFor();
  return { page, card, calls, feed };
}

const pill = (card) => card.locator(".suwa-pill").first();

test("the card's phases follow the managed server, and Install asks first", async () => {
  let status = STOPPED;
  const { page, card } = await openPlugins(server, {
    fakes: { suwayomi_managed_status: () => status, suwayomi_ping: { connected: false, version: null, sources: 0, message: "Connection refused" } },
  });
  await waitFor(async () => (await pill(card).textContent()) === "Not connected");
  await card.getByText("Not installed — a one-time ~330 MB download.").waitFor();
  await card.getByRole("button", { name: "Install", exact: true }).click();
  const prompt = page.getByRole("dialog", { name: "Install Suwayomi?" });
  await prompt.getByText("not by Varnel").waitFor();
  await prompt.getByRole("button", { name: "Cancel" }).click();
  await prompt.waitFor({ state: "detached" });

  status = { installed: true, running: false };
  await waitFor(async () => (await pill(card).textContent()) === "Installed · stopped");
  await card.getByText("Installed, but the server isn't running.").waitFor();
  status = { installed: true, running: true };
  await waitFor(async () => (await pill(card).textContent()) === "Starting up…");
  await page.close();
});

test("a connected server without sources gets the two steps, and Weeb Central installs in one click", async () => {
  const fake = await startFakeSuwayomi({
    about: { version: "v2.1.1867" },
    sources: [],
    graphql: [{ errors: [], data: { updateExtension: { extension: { isInstalled: true, name: "Weeb Central" } } } }],
  });
  try {
    const { page, card } = await openPlugins(server, { stored: { "varnel.suwayomi.url": fake.origin }, fakes: { suwayomi_managed_status: STOPPED } });
    await waitFor(async () => (await pill(card).textContent()) === "Connected");
    await card.getByText("Almost there — add a source to start downloading.").waitFor();
    await card.getByRole("button", { name: "Add a source" }).click();
    const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
    await dialog.getByText("1. Add an extension store in Suwayomi").waitFor();
    await dialog.getByRole("button", { name: "Install Weeb Central" }).click();
    await dialog.getByText("Weeb Central installed — you can download now.").waitFor();
    // As the real server needs: the extension list is fetched before the install.
    const queries = (await fake.requests()).filter((r) => r.target === "/api/graphql").map((r) => JSON.parse(r.body).query);
    assert.match(queries[0], /fetchExtensions/);
    assert.match(queries[1], /updateExtension/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.close();
  } finally {
    await fake.stop();
  }
});

test("source icons come through the program: no credentials in any image address", async () => {
  const fake = await startFakeSuwayomi({
    auth: { username: "ann", password: "pw:1" },
    about: { version: "v2.1" },
    sources: [
      { id: "11", name: "Weeb Central", lang: "en", displayName: "Weeb Central (EN)", iconUrl: "/icon/wc.png" },
      { id: "12", name: "Comick", lang: "fr", displayName: "Comick (FR)", iconUrl: "/icon/ck.png" },
      { id: "13", name: "Comick", lang: "en", displayName: "Comick (EN)", iconUrl: "/icon/ck.png" },
    ],
    icons: { "/icon/wc.png": [16, 16], "/icon/ck.png": [16, 16] },
  });
  try {
    const { page, card } = await openPlugins(server, {
      stored: { "varnel.suwayomi.url": fake.origin, "varnel.suwayomi.user": "ann", "varnel.suwayomi.pass": "pw:1" },
      fakes: { suwayomi_managed_status: STOPPED },
    });
    const images = [];
    page.on("request", (r) => r.resourceType() === "image" && images.push(r.url()));
    await waitFor(async () => (await pill(card).textContent()) === "Connected");
    await card.getByText("Ready — 3 sources available.").waitFor();
    await card.getByRole("button", { name: "Manage" }).click();
    const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
    await dialog.getByText("Your sources · 2").waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll("img.suwa-icon")].filter((i) => i.complete && i.naturalWidth === 16).length === 2);
    const srcs = await dialog.locator("img.suwa-icon").evaluateAll((l) => l.map((i) => i.src));
    assert.ok(srcs.every((s) => s.startsWith("blob:")), srcs.join(" "));
    assert.ok(images.every((u) => !u.includes("ann") && !u.includes("pw")), images.join(" "));
    const icons = (await fake.requests()).filter((r) => r.target.startsWith("/icon/"));
    assert.ok(icons.length >= 2);
    assert.ok(icons.every((r) => r.authorization === `Basic ${Buffer.from("ann:pw:1").toString("base64")}`));
    await dialog.getByText("Comick").first().waitFor();
    assert.equal(await dialog.locator("li[title='Comick (fr, en)']").count(), 1);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "suwayomi-sources.png") });
    await page.close();
  } finally {
    await fake.stop();
  }
});

test("after the idle minutes the managed server turns off, the card says so, and concurrent calls wake it once", async () => {
  let awake = true;
  let wakes = 0;
  const { page, card, calls } = await openPlugins(server, {
    clock: true,
    stored: { "varnel.suwayomi.autoOffMinutes": "15" },
    fakes: {
      suwayomi_managed_status: () => ({ installed: true, running: awake }),
      suwayomi_ping: () => (awake ? { connected: true, version: "v2.1", sources: 1, message: null } : { connected: false, version: null, sources: 0, message: "Connection refused" }),
      suwayomi_idle_stop: () => ((awake = false), true),
      suwayomi_install_and_start: async () => {
        wakes += 1;
        await new Promise((r) => setTimeout(r, 400));
        awake = true;
        return { installed: true, running: true };
      },
      suwayomi_sources: [{ id: "1", name: "Weeb Central", lang: "en", display_name: "Weeb Central", icon_url: "", base_url: "" }],
      suwayomi_search: [],
    },
  });
  await waitFor(async () => (await pill(card).textContent()) === "Connected");
  // While the Plugins screen shows, time passes without a stop.
  await page.clock.runFor(20 * 60_000);
  assert.equal(calls.filter((c) => c.name === "suwayomi_idle_stop").length, 0);
  await page.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await page.clock.runFor(14 * 60_000);
  assert.equal(calls.filter((c) => c.name === "suwayomi_idle_stop").length, 0);
  // Small steps from here, so the notice's own 7 s are not run through.
  const stops = () => calls.filter((c) => c.name === "suwayomi_idle_stop").length;
  for (let i = 0; i < 40 && stops() === 0; i++) await page.clock.runFor(5000);
  await page.getByText("Suwayomi turned off after 15 minutes without use. It starts again when needed.").waitFor();
  assert.equal(calls.filter((c) => c.name === "suwayomi_idle_stop").length, 1);

  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  await waitFor(async () => (await pill(card).textContent()) === "Paused · starts when needed");
  await card.getByText("Turned off after 15 minutes without use. It starts on its own when you search or download.").waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "suwayomi-paused.png") });

  await page.clock.resume();
  const answers = await page.evaluate(() => {
    const s = window.__varnelSources;
    return Promise.all([s.ping(), s.listSources(), s.search("1", "Blue Harbor")]);
  });
  assert.equal(answers[0].connected, true);
  assert.equal(wakes, 1);
  await waitFor(async () => (await page.getByText("Starting Suwayomi…").count()) === 0);
  await waitFor(async () => (await pill(card).textContent()) === "Connected", 10000);
  await page.close();
});

test("install shows each setup step and ends on the managed address", async () => {
  let installed = false;
  let feed;
  // No server of the user's own: the managed install is offered.
  const opened = await openPlugins(server, {
    events: true,
    stored: {},
    fakes: {
      suwayomi_managed_status: () => ({ installed, running: installed }),
      suwayomi_ping: () => (installed ? { connected: true, version: "v2.1", sources: 1, message: null } : { connected: false, version: null, sources: 0, message: "Connection refused" }),
      suwayomi_check_update: { current: "v2.1", latest: "v2.1", update_available: false },
      suwayomi_install_and_start: async () => {
        feed.emit("suwayomi:setup", { phase: "download", done: 0, total: 0, label: "Finding latest Suwayomi…" });
        await new Promise((r) => setTimeout(r, 400));
        feed.emit("suwayomi:setup", { phase: "download", done: 40, total: 100, label: "Downloading Suwayomi…" });
        await new Promise((r) => setTimeout(r, 1500));
        feed.emit("suwayomi:setup", { phase: "done", done: 1, total: 1, label: "Ready" });
        await new Promise((r) => setTimeout(r, 400));
        installed = true;
        return { installed: true, running: true };
      },
    },
  });
  feed = opened.feed;
  const { page, card } = opened;
  await card.getByRole("button", { name: "Install", exact: true }).click();
  await page.getByRole("dialog", { name: "Install Suwayomi?" }).getByRole("button", { name: "Download & install" }).click();
  await card.getByText("Downloading Suwayomi… 40%").waitFor();
  if (SHOTS) await page.screenshot({ path: join(SHOTS, "suwayomi-installing.png") });
  await waitFor(async () => (await pill(card).textContent()) === "Connected", 10000);
  await card.getByText("Ready — 1 source available.").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.suwayomi.url")), "http://127.0.0.1:4567");
  await page.close();
});

test("a server of the user's own that stops answering is said as such, with no managed install offered", async () => {
  const { page, card } = await openPlugins(server, {
    stored: { "varnel.suwayomi.url": "http://127.0.0.1:9" },
    fakes: {
      suwayomi_managed_status: { installed: false, running: false },
      suwayomi_ping: { connected: false, version: null, sources: 0, message: "Could not connect to server" },
    },
  });
  const unreachable = "Suwayomi can't be reached at http://127.0.0.1:9. Check that it is running and that the address is right.";
  await card.getByText(unreachable).waitFor();
  assert.equal(await card.getByRole("button", { name: "Install", exact: true }).count(), 0);
  await card.getByRole("button", { name: "Manage" }).click();
  const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
  await dialog.getByText(unreachable).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Install automatically" }).count(), 0);
  assert.equal(await dialog.getByRole("button", { name: "Get Suwayomi" }).count(), 0);
  await dialog.getByRole("button", { name: "Change address" }).click();
  await waitFor(() => dialog.locator("input[type=url]").evaluate((el) => el === document.activeElement));
  assert.equal(await dialog.getByText("Could not connect to server").count(), 0);
  await page.close();
});

test("Settings › Downloads stores its choices", async () => {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  await recordCommands(page, { suwayomi_ping: { connected: false, version: null, sources: 0, message: "off" } });
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": "[]" });
  await page.goto(server.url);
  await page.waitForFunction(() => !!window.__varnelShell);
  await page.evaluate(() => window.__varnelShell.shell().goSettings("downloads"));
  const card = page.locator("#settings-downloads");
  await card.waitFor();
  await card.getByText("Connect Suwayomi and install a source to choose preferred sources.").waitFor();
  await card.getByRole("switch", { name: "Delete loose chapter files after packing" }).click();
  await card.getByRole("switch", { name: "Download failed" }).click();
  await card.getByLabel("Space out downloads").selectOption("custom");
  assert.equal(await card.getByLabel("minutes between downloads").inputValue(), "10");
  await card.getByLabel("Turn Suwayomi off when unused").selectOption("60");
  assert.equal(await card.getByRole("combobox", { name: "Check sources for new chapters" }).isDisabled(), true);
  if (SHOTS) await card.screenshot({ path: join(SHOTS, "settings-downloads.png") });
  const stored = await page.evaluate(() => ({ ...localStorage }));
  assert.equal(stored["varnel.downloads.deleteLoose"], "1");
  assert.equal(stored["varnel.notify.downloadFailed"], "0");
  assert.equal(stored["varnel.downloads.spacingSec"], "600");
  assert.equal(stored["varnel.suwayomi.autoOffMinutes"], "60");
  await page.close();
});

test("the password lives in the Secret Service, the old local copy moves there, and local storage never holds it", async (t) => {
  const keyring = startKeyring(t, join(work, "keyring"));
  if (!keyring) return;
  const lookup = (account) => keyring.lookup(account);
  const srv = await startServer(keyring.env);
  try {
    const { page, card } = await openPlugins(srv, {
      stored: { "varnel.suwayomi.user": "ann", "varnel.suwayomi.pass": "legacy-pw" },
      fakes: { suwayomi_managed_status: STOPPED, suwayomi_ping: { connected: false, version: null, sources: 0, message: "off" } },
    });
    await waitFor(() => lookup("varnel.suwayomi.pass:http://127.0.0.1:4567 ann") === "legacy-pw");
    assert.equal(await page.evaluate(() => localStorage.getItem("varnel.suwayomi.pass")), null);
    await card.getByRole("button", { name: "Manage" }).click();
    const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
    await dialog.getByText("Connection details").click();
    const password = dialog.getByLabel("Password (optional)");
    await waitFor(async () => (await password.inputValue()) === "legacy-pw");
    assert.equal(await dialog.getByText("kept for this run only", { exact: false }).count(), 0);
    await password.fill("n3w secret");
    await dialog.getByLabel("Username (optional)").focus();
    await waitFor(() => lookup("varnel.suwayomi.pass:http://127.0.0.1:4567 ann") === "n3w secret");
    assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes("secret")), false);
    await page.close();
  } finally {
    await srv.stop();
    keyring.stop();
  }
});
