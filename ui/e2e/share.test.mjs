// The Share screen against `varnel --serve`, with a fake sending device on
// 127.0.0.1 that posts offers to the program's share port: on, off and
// rename, offers accepted and declined, a trusted sender without its pinned
// certificate still asking, a send to a pull device, a seed of volumes 3
// and 4, History, and auto-off on a fake clock.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { makeZip, recordCommands, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-share-"));
  lib = join(work, "Manga");
  const vols = join(lib, "Night Train", "volumes cbz");
  mkdirSync(vols, { recursive: true });
  for (const n of [1, 2, 3, 4, 5])
    writeFileSync(join(vols, `Night Train Vol. ${n}.cbz`), makeZip({ "001.png": png(60, 84, () => [40 * n, 40, 40]) }));
  server = await startServer();
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The share port of the running instance: 4570, unless that was taken.
let port = 4570;
const ipc = (page, name) =>
  page.evaluate(
    async (n) => (await (await fetch(`/ipc/${n}`, { method: "POST", headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token") }, body: "{}" })).json()).ok,
    name,
  );
const sharePort = async (page) => {
  port = (await ipc(page, "share_status")).port;
};

const SENDER = { id: "f00dfeedf00dfeed", name: "Kitchen Laptop", platform: "linux", version: "1.0" };
async function offer(items, from = SENDER) {
  const r = await fetch(`http://127.0.0.1:${port}/share/offer`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ from, items }),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return (await r.json()).id;
}
const item = (series, name, size = 2048) => ({ series, kind: "volume", name, size });

async function openShare(storage = {}, fakes = {}, go = true) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page, fakes);
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]), ...storage });
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  if (!go) return { page, calls };
  await page.evaluate(() => window.__varnelShell.shell().navigate("share"));
  await page.locator(".share-screen").waitFor();
  return { page, calls };
}
const shareStop = (page) => ipc(page, "share_stop");

test("Receive: on, rename with a restart, offers accepted and declined, and a trusted sender without its certificate still asks", async () => {
  const { page, calls } = await openShare({ "varnel.share.name": "Studio" });
  await page.getByText("Get volumes from your other devices").waitFor();
  await page.getByText("Will appear as").waitFor();
  await page.getByRole("button", { name: "Turn on Share" }).first().click();
  await page.getByText("Visible as").waitFor();
  await sharePort(page);
  assert.deepEqual(calls.find((c) => c.name === "share_start").args, { name: "Studio", roots: [lib] });
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.enabled")), "1");

  await page.getByRole("button", { name: "Rename" }).click();
  const field = page.getByLabel("Device name");
  await field.fill("Studio Two");
  await field.press("Enter");
  await page.locator(".share-name-line strong", { hasText: "Studio Two" }).waitFor();
  assert.deepEqual(calls.filter((c) => c.name === "share_start").at(-1).args.name, "Studio Two");
  const starts = calls.filter((c) => c.name === "share_start").length;
  await page.getByRole("button", { name: "Rename" }).click();
  await page.getByLabel("Device name").press("Enter");
  assert.equal(calls.filter((c) => c.name === "share_start").length, starts, "the same name does nothing");
  await sharePort(page);

  const first = await offer([item("Blue Harbor", "Blue Harbor Vol. 1.cbz"), item("Blue Harbor", "Blue Harbor Vol. 2.cbz")]);
  const card = page.locator(`[data-offer="${first}"]`);
  await card.getByText("Kitchen Laptop wants to send you 2 volumes").waitFor();
  await card.getByText("Blue Harbor · 4 KB").waitFor();
  await card.getByText("See what's included").click();
  await card.getByText("Blue Harbor Vol. 2.cbz").waitFor();
  await page.getByRole("button", { name: /^Receive/ }).getByLabel("1 waiting").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/share-offer.png` });
  await card.getByLabel(/Always accept from Kitchen Laptop/).check();
  await card.getByRole("button", { name: "Accept" }).click();
  await page.getByText("From Kitchen Laptop").waitFor();
  await page.getByText("Always accepted from").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.trusted")), JSON.stringify({ [SENDER.id]: "Kitchen Laptop" }));
  // the fake device was never discovered, so no certificate was pinned
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.trustedPins")), "{}");

  // the same id again: without a matching certificate it still asks
  const second = await offer([item("Blue Harbor", "Blue Harbor Vol. 3.cbz")]);
  const again = page.locator(`[data-offer="${second}"]`);
  await again.getByText("Kitchen Laptop wants to send you 1 volume").waitFor();
  assert.ok(!calls.some((c) => c.name === "share_respond" && c.args.id === second));
  await again.getByRole("button", { name: "Decline" }).click();
  await again.waitFor({ state: "detached" });
  assert.deepEqual(calls.filter((c) => c.name === "share_respond").map((c) => c.args), [
    { id: first, accept: true },
    { id: second, accept: false },
  ]);

  // the sender gives up on the accepted one
  await fetch(`http://127.0.0.1:${port}/share/offer/${first}/cancel`, { method: "POST" });
  await page.getByText("From Kitchen Laptop").waitFor({ state: "detached" });
  const history = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.share.history")));
  assert.deepEqual(
    history.map((e) => [e.id, e.status]).sort(),
    [
      [`in:${first}`, "cancelled"],
      [`in:${second}`, "declined"],
    ].sort(),
  );

  await page.getByRole("button", { name: "Stop auto-accepting from Kitchen Laptop" }).click();
  await page.getByText("Always accepted from").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Turn off Share" }).click();
  await page.getByText("Will appear as").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.enabled")), "0");
  await page.close();
});

test("Send: a seed of volumes 3 and 4, and a send to a pull device with its toast", async () => {
  const { page, calls } = await openShare({ "varnel.share.name": "Studio" }, {}, false);
  await page.getByText("Night Train").first().waitFor();
  const path = join(lib, "Night Train");
  await page.evaluate((p) => {
    window.__varnelShell.openShareWith(p);
  }, { path, title: "Night Train", nums: [3, 4], kind: "volume" });
  await page.locator(".share-screen").waitFor();
  const open = page.locator(".share-series li.open");
  await open.locator(".share-items").waitFor();
  const ticked = await open.locator(".share-items input:checked").evaluateAll((els) => els.map((e) => e.parentElement.textContent));
  assert.deepEqual(ticked.filter((t) => !t.startsWith("Volumes")).map((t) => t.match(/Vol\. (\d)/)[1]), ["3", "4"]);
  const bar = page.getByRole("region", { name: "Selected to send" });
  await bar.getByText("2 volumes").waitFor();

  // a pull device: present itself, then it lists as a peer
  await page.waitForFunction(() => document.querySelector('[title^="Varnel Share — on"]'));
  await sharePort(page);
  await fetch(`http://127.0.0.1:${port}/share/presence`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ id: "abcdabcdabcdabcd", name: "Pocket", platform: "ios", version: "1" }),
  });
  const peer = page.getByRole("button", { name: "Send to Pocket" });
  await peer.waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/share-send.png` });
  await peer.click();
  await page.getByText("Ready for Pocket. Open Varnel on it to accept.").waitFor();
  const sent = calls.find((c) => c.name === "share_send").args;
  assert.equal(sent.peerId, "abcdabcdabcdabcd");
  assert.deepEqual(sent.items.map((i) => i.name), ["Night Train Vol. 3.cbz", "Night Train Vol. 4.cbz"]);
  await bar.waitFor({ state: "detached" });
  // the series' size on disk, measured while the screen shows
  await page.locator(".share-series li", { hasText: "Night Train" }).getByText(/^5 vols · \d+ KB$/).waitFor();
  await shareStop(page);
  await page.close();
});

test("History: filters, unfold, Show in folder, remove and clear", async () => {
  const day = Date.now();
  const entry = (id, dir, status, over = {}) => ({
    id,
    dir,
    status,
    device: { id: "d", name: "Desk", platform: "linux" },
    items: [item("Night Train", "Night Train Vol. 1.cbz", 5 * 1024 * 1024), item("Night Train", "Night Train Vol. 2.cbz", 5 * 1024 * 1024)],
    total: 10 * 1024 * 1024,
    count: 2,
    delivered: 2,
    skipped: 0,
    error: "",
    at: day,
    folders: [],
    ...over,
  });
  const stored = [
    entry("in:a", "received", "done", { skipped: 2, folders: [join(lib, "Night Train")] }),
    entry("out:b", "sent", "failed", { error: "Couldn't reach Desk.", at: day - 86_400_000 }),
  ];
  const { page, calls } = await openShare({ "varnel.share.history": JSON.stringify(stored) }, { open_folder: null });
  await page.getByRole("button", { name: "History 2" }).click();
  await page.getByRole("heading", { name: "History" }).waitFor();
  await page.getByText("2 volumes from Desk").waitFor();
  await page.getByText("Night Train · 10.0 MB · 2 already in your library").waitFor();
  await page.getByText("Yesterday").waitFor();
  await page.getByRole("button", { name: "Sent 1" }).click();
  await page.getByText("2 volumes from Desk").waitFor({ state: "detached" });
  await page.getByText("2 volumes to Desk").click();
  await page.getByText("Couldn't reach Desk.").waitFor();
  await page.getByRole("button", { name: "Received 1" }).click();
  await page.getByText("2 volumes from Desk").click();
  await page.getByRole("button", { name: "Show in folder" }).click();
  await page.waitForFunction(() => true);
  assert.deepEqual(calls.find((c) => c.name === "open_folder")?.args, { path: join(lib, "Night Train") });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/share-history.png` });
  await page.getByRole("button", { name: "Remove from history" }).click();
  await page.getByText("Nothing received yet.").waitFor();
  await page.getByRole("button", { name: "All 1" }).click();
  await page.getByRole("button", { name: "Clear history" }).click();
  await page.getByRole("button", { name: "Keep" }).waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "Clear history" }).click();
  await page.getByText("What you send and receive with Varnel Share will be listed here.").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.history")), "[]");
  await page.close();
});

test("auto-off: after 15 minutes without use elsewhere, sharing turns itself off", async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.setDefaultTimeout(15000);
  await page.clock.install();
  const calls = await recordCommands(page);
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.roots": JSON.stringify([lib]),
    "varnel.share.enabled": "1",
    "varnel.share.name": "Studio",
    "varnel.share.autoOffMinutes": "15",
  });
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  await page.waitForFunction(() => document.querySelector('[title^="Varnel Share — on"]'));
  await page.clock.runFor(14 * 60_000);
  assert.ok(await page.locator('[title^="Varnel Share — on"]').count());
  // half a minute at a time, so the notice is not timed out by the clock
  let steps = 0;
  const stopped = () => calls.some((c) => c.name === "share_stop");
  while (!stopped() && steps++ < 6) {
    await page.clock.runFor(30_000);
    // the check's own calls take real time, longer on a busy machine
    for (let i = 0; i < 30 && !stopped(); i++) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(steps <= 4, `stopped within two minutes past 14 (${steps} steps)`);
  await page.getByText("Share turned off after 15 minutes without use.").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.share.enabled")), "0");
  await page.getByRole("button", { name: "Turn on" }).waitFor();
  await page.close();
});
