// Two programs on the namespace pair (tests/share/ns_pair_hold.sh), each
// driven through its own page: A sends a volume from its Share screen
// and B accepts it on its own, with both progress rows while the bytes flow
// and the entry in History on both; "Always accept" makes the next offer
// arrive without a card; and when B's certificate changes, A's failed send
// offers "Forget this device", after which a send goes through again.
// Needs root for the namespaces; skips with the reason otherwise (fails
// under CI).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launchBrowser, varnelExe } from "./harness.mjs";
import { PNG_1X1, makeZip, recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
const exe = varnelExe();
const holder = new URL("../../tests/share/ns_pair_hold.sh", import.meta.url).pathname;

// The pair, or the reason it can't be made here.
const pair = await new Promise((resolve, reject) => {
  const child = spawn("bash", [holder, exe], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const timer = setTimeout(() => reject(new Error("the namespace pair did not come up")), 60000);
  lines.once("line", (line) => {
    clearTimeout(timer);
    if (line.startsWith("SKIP: ")) resolve({ skip: line.slice(6), child });
    else resolve({ ...JSON.parse(line), child });
  });
  child.once("exit", (code) => {
    clearTimeout(timer);
    resolve({ skip: `the namespace pair exited with ${code}`, child });
  });
});
// CI runs as root with every package of the install script: a pair that
// can't be made there is a fault, not a reason to skip.
if (pair.skip && process.env.CI === "true") throw new Error(`the namespace pair can't be made in CI: ${pair.skip}`);
const skip = pair.skip ?? false;

let browser, libA, libB;
const volume = (n) =>
  makeZip({ "001.png": PNG_1X1, "002.jpg": randomBytes(6 * 1024 * 1024), "003.txt": Buffer.from(`volume ${n}`) });

before(async () => {
  if (skip) return;
  libA = join(pair.work, "a", "lib");
  libB = join(pair.work, "b", "lib");
  const vols = join(libA, "Blue Harbor", "volumes cbz");
  mkdirSync(vols, { recursive: true });
  mkdirSync(libB, { recursive: true });
  for (const n of [1, 2, 3]) writeFileSync(join(vols, `Blue Harbor Vol. ${n}.cbz`), volume(n));
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  pair.child.stdin.end();
  await new Promise((r) => (pair.child.exitCode !== null ? r() : pair.child.once("exit", r)));
});

// B's trusted senders, kept from the first test for the second.
let bTrust = {};
async function open(n, name, lib, tab, stored = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(20000);
  const calls = await recordCommands(page);
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.roots": JSON.stringify([lib]),
    "varnel.share.enabled": "1",
    "varnel.share.name": name,
    "varnel.share.tab": tab,
    ...stored,
  });
  await page.goto(pair[n].url);
  await page.waitForSelector(".titlebar");
  await page.waitForFunction(() => document.querySelector('[title^="Varnel Share — on"]'));
  await page.evaluate(() => window.__varnelShell.shell().navigate("share"));
  await page.locator(".share-screen").waitFor();
  return { page, calls };
}
const ipc = (page, name) =>
  page.evaluate(
    async (n) => (await (await fetch(`/ipc/${n}`, { method: "POST", headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token") }, body: "{}" })).json()).ok,
    name,
  );
// Whether a progress bar of the page ever stood between 1 and 99 percent.
const watchBars = (page) =>
  page.evaluate(() => {
    window.__midway = [];
    const seen = () =>
      document.querySelectorAll(".share-progress [role=progressbar]").forEach((b) => {
        const v = Number(b.getAttribute("aria-valuenow"));
        if (v > 0 && v < 100) window.__midway.push(v);
      });
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-valuenow"] });
  });
const midway = (page) => page.evaluate(() => window.__midway);
// Whether an offer card ever showed.
const watchCards = (page) =>
  page.evaluate(() => {
    window.__cards = 0;
    new MutationObserver(() => (window.__cards += document.querySelectorAll(".share-offer").length)).observe(document.body, { subtree: true, childList: true });
  });

// Ticks one volume of the open Blue Harbor row and sends it to Desk B.
async function sendVolume(page, n) {
  const row = page.locator(".share-series li", { hasText: "Blue Harbor" });
  if (!(await row.locator(".share-items").count())) await row.locator(".share-series-row").click();
  await row.locator(".share-items").getByRole("checkbox", { name: new RegExp(`Vol\\. ${n}\\b`) }).check();
  await page.getByRole("region", { name: "Selected to send" }).getByText("1 volume").waitFor();
  await page.getByRole("button", { name: /^Send to Desk B/ }).click();
}

test("a push from A's screen, accepted on B's, with progress rows and History on both", { skip }, async () => {
  const a = await open("a", "Studio A", libA, "send");
  const b = await open("b", "Desk B", libB, "receive");
  await watchBars(a.page);
  await watchBars(b.page);
  await a.page.getByRole("button", { name: "Send to Desk B" }).waitFor();
  await sendVolume(a.page, 1);
  await a.page.getByText("Asked Desk B to accept 1 volume.").waitFor();
  await a.page.getByText("Waiting for them to accept…").waitFor();

  const card = b.page.locator(".share-offer");
  await card.getByText("Studio A wants to send you 1 volume").waitFor();
  if (SHOTS) await b.page.screenshot({ path: `${SHOTS}/pair-b-offer.png` });
  await card.getByLabel(/Always accept from Studio A/).check();
  await card.getByRole("button", { name: "Accept" }).click();
  await b.page.getByText("From Studio A").waitFor();
  await a.page.getByText("To Desk B").waitFor();
  await a.page.waitForFunction(() => window.__midway.length > 0);
  if (SHOTS) await Promise.all([a.page.screenshot({ path: `${SHOTS}/pair-a-sending.png` }), b.page.screenshot({ path: `${SHOTS}/pair-b-receiving.png` })]);
  await b.page.getByText("Received 1 item from Studio A.").waitFor();
  await a.page.getByText("To Desk B").waitFor({ state: "detached" });
  assert.ok((await midway(a.page)).length > 0, "A's row showed the bytes on their way");
  assert.ok((await midway(b.page)).length > 0, "B's row showed the bytes on their way");
  const landed = join(libB, "Blue Harbor", "volumes cbz", "Blue Harbor Vol. 1.cbz");
  assert.ok(readFileSync(landed).equals(readFileSync(join(libA, "Blue Harbor", "volumes cbz", "Blue Harbor Vol. 1.cbz"))));

  // B keeps A's certificate with the trust
  const fp = (await ipc(a.page, "share_status")).fingerprint;
  const pins = await b.page.evaluate(() => JSON.parse(localStorage.getItem("varnel.share.trustedPins")));
  assert.deepEqual(Object.values(pins), [fp]);
  bTrust = await b.page.evaluate(() =>
    Object.fromEntries(["varnel.share.trusted", "varnel.share.trustedPins"].map((k) => [k, localStorage.getItem(k)])),
  );

  await a.page.getByRole("button", { name: /^History/ }).click();
  await a.page.getByText("1 volume to Desk B").waitFor();
  await a.page.locator(".share-status.ok", { hasText: "Sent" }).waitFor();
  await b.page.getByRole("button", { name: /^History/ }).click();
  await b.page.getByText("1 volume from Studio A").waitFor();
  await b.page.locator(".share-status.ok", { hasText: "Received" }).waitFor();
  if (SHOTS) await Promise.all([a.page.screenshot({ path: `${SHOTS}/pair-a-history.png` }), b.page.screenshot({ path: `${SHOTS}/pair-b-history.png` })]);
  await b.page.getByText("1 volume from Studio A").click();
  await b.page.getByRole("button", { name: "Show in folder" }).waitFor();
  await a.page.close();
  await b.page.close();
});

test("a trusted sender's offer arrives without a card; a changed certificate offers Forget this device", { skip }, async () => {
  const a = await open("a", "Studio A", libA, "send");
  const b = await open("b", "Desk B", libB, "receive", bTrust);
  await watchCards(b.page);
  await a.page.getByRole("button", { name: "Send to Desk B" }).waitFor();
  await sendVolume(a.page, 2);
  await b.page.getByText("Receiving 1 item from Studio A.").waitFor();
  await b.page.getByText("Received 1 item from Studio A.").waitFor();
  assert.equal(await b.page.evaluate(() => window.__cards), 0, "no card showed");
  assert.equal(b.calls.filter((c) => c.name === "share_respond").length, 1);

  // B makes a new identity: off (A sees it go), its identity file gone, on again
  await b.page.getByRole("button", { name: "Turn off Share" }).click();
  await b.page.getByRole("button", { name: "Turn on Share" }).waitFor();
  await a.page.getByRole("button", { name: /^Send to Desk B/ }).waitFor({ state: "detached" });
  rmSync(join(pair.work, "b", "data", "com.varnel.desktop", "share-identity.json"));
  await b.page.getByRole("button", { name: "Turn on Share" }).click();
  await b.page.getByText("Visible as").waitFor();
  // under the name it was given, not the computer's own
  assert.equal(b.calls.filter((c) => c.name === "share_start").at(-1).args.name, "Desk B");
  await a.page.getByRole("button", { name: /^Send to Desk B/ }).waitFor();
  await sendVolume(a.page, 3);
  const toast = a.page.getByText("Desk B isn't the device it says it is (its security certificate changed). Turn Share off and on there, then try again.");
  await toast.waitFor();
  if (SHOTS) await a.page.screenshot({ path: `${SHOTS}/pair-a-forget.png` });
  await a.page.getByRole("button", { name: "Forget this device" }).click();
  await a.page.getByText("Forgot Desk B. Send to it again to keep its new certificate.").waitFor();
  assert.ok(a.calls.some((c) => c.name === "share_forget_device"));

  // the next send keeps B's new certificate and goes through
  await a.page.getByRole("button", { name: /^History/ }).click();
  await a.page.getByText("Failed").waitFor();
  await a.page.getByRole("button", { name: "‹ Back to Share" }).click();
  await sendVolume(a.page, 3);
  await b.page.getByText("Received 1 item from Studio A.").waitFor();
  await a.page.close();
  await b.page.close();
});
