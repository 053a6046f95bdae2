// The account against `varnel --serve` with the fake account service and
// sign-in script on 127.0.0.1: the link screen (one browser opening, polls,
// approval, a refused start, a late approval, a new account), settings sync
// between two profiles, the desktop record in a real Secret Service, and a
// body through the shell's HTTP client byte for byte.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startKeyring, startServer, waitFor } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";
import { startAccountService, startAuthScriptServer } from "./account.mjs";

let fake, auth, server, browser, port, work;

// A first port whose account (+0) and sign-in script (+2) ports are free;
// the program maps its other origins to the ports after them.
const origins = () => freeOriginsPort([0, 2]);

function serverEnv(extra = {}) {
  return { VARNEL_TEST_ORIGINS_PORT: String(port), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity, ...extra };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-account-"));
  port = await origins();
  fake = await startAccountService({ port });
  auth = await startAuthScriptServer({ port: port + 2, accountOrigin: fake.origin });
  server = await startServer(serverEnv());
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await auth?.stop();
  await fake?.stop();
  rmSync(work, { recursive: true, force: true });
});

// A page of the program whose opener only records what it was asked to open.
async function openApp(srv = server, stored = {}) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 850 } });
  page.setDefaultTimeout(15000);
  await page.addInitScript(() => {
    window.__opened = [];
    window.__varnelPlugins = { "opener.open_url": ({ url }) => void window.__opened.push(url) };
  });
  // the fake service and sign-in script answer themselves, not the test build
  await page.route((url) => url.port === String(port) || url.port === String(port + 2), (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1", ...stored });
  await page.goto(srv.url);
  return page;
}

const polls = () => fake.log.filter((e) => e.path === "/api/desktop/poll");
const opened = (page) => page.evaluate(() => window.__opened);
const approveOnSite = (code) =>
  fetch(`${fake.origin}/desktop-login/approve`, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: `code=${encodeURIComponent(code)}` });

async function openLink(page) {
  await page.getByTitle("Sign in", { exact: true }).click();
  const layer = page.getByRole("dialog", { name: "Link this desktop app" });
  await layer.getByText("Waiting for approval in browser…").waitFor();
  const code = (await layer.locator(".link-code").textContent()).trim();
  return { layer, code };
}

test("link screen: one browser opening, polls every 2.5 s, approval signs in with the toast and survives a reload", async () => {
  fake.log.length = 0;
  const page = await openApp();
  const { layer, code } = await openLink(page);
  assert.match(code, /^[0-9A-F]{6}-[0-9A-F]{4}$/);
  await waitFor(async () => (await opened(page)).length === 1);
  assert.deepEqual(await opened(page), [`${fake.origin}/desktop-login.html?code=${encodeURIComponent(code)}`]);
  await waitFor(() => polls().length >= 3, 10000);
  const at = polls().map((e) => e.at);
  for (let i = 2; i < at.length; i++) assert.ok(Math.abs(at[i] - at[i - 1] - 2500) < 600, `poll gap ${at[i] - at[i - 1]} ms`);
  // A new code replaces the old one without opening the browser again.
  await layer.getByRole("button", { name: "Generate new code" }).click();
  await waitFor(async () => (await layer.locator(".link-code").textContent()).trim() !== code);
  const fresh = (await layer.locator(".link-code").textContent()).trim();
  assert.equal((await opened(page)).length, 1);
  assert.equal((await approveOnSite(fresh)).status, 200);
  await page.getByText("Account linked — your reading progress and follows now sync across your devices. 🎉").waitFor();
  await layer.waitFor({ state: "detached" });
  await page.getByTitle("Account", { exact: true }).waitFor();
  assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes("desk-")), false);
  await page.reload();
  await page.getByTitle("Account", { exact: true }).waitFor();
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
  await page.close();
});

test("link screen: a refused start shows in the error colour and a new code retries", async () => {
  fake.fault("/api/desktop/start", { status: 503, times: 1 });
  const page = await openApp();
  await page.getByTitle("Sign in", { exact: true }).click();
  const status = page.getByRole("status").filter({ hasText: "Could not create desktop link code (503)" });
  await status.waitFor();
  const colours = await page.evaluate(() => {
    const s = document.querySelector(".link-status");
    const foot = document.querySelector(".link-foot");
    return [getComputedStyle(s).color, getComputedStyle(foot).color];
  });
  assert.notEqual(colours[0], colours[1]);
  assert.equal((await opened(page)).length, 0);
  await page.getByRole("button", { name: "Generate new code" }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  assert.equal((await opened(page)).length, 1);
  fake.clearFaults();
  // A code the site let expire says so, in the same colour; polling goes on.
  const code = (await page.locator(".link-code").textContent()).trim();
  await fetch(`${fake.origin}/desktop-login/expire`, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: `code=${code}` });
  await page.locator(".link-status.error").filter({ hasText: "expired" }).waitFor();
  await page.close();
});

test("link screen: an approval that arrives after the screen closed signs in without a toast", async () => {
  const page = await openApp();
  const { layer, code } = await openLink(page);
  fake.fault("/api/desktop/poll", { delay: 1500 });
  const since = Date.now();
  // a poll now held by the service
  await waitFor(() => polls().some((e) => e.at >= since), 5000);
  await approveOnSite(code);
  await layer.getByRole("button", { name: "Close ✕" }).click();
  await layer.waitFor({ state: "detached" });
  await page.getByTitle("Account", { exact: true }).waitFor({ timeout: 10000 });
  assert.equal(await page.getByText("Account linked", { exact: false }).count(), 0);
  fake.clearFaults();
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.close();
});

test("link screen: Create a free account opens the sign-up page and its toast follows", async () => {
  const page = await openApp();
  const { layer, code } = await openLink(page);
  await layer.getByRole("button", { name: "Create a free account" }).click();
  await waitFor(async () => (await opened(page)).length === 2);
  assert.equal((await opened(page))[1], `${fake.origin}/desktop-login.html?signup=1`);
  await approveOnSite(code);
  await page.getByText("Thanks for creating your account! Your reading progress and follows now sync across your devices. 🎉").waitFor();
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.close();
});

test("a reader setting changed in one profile arrives in another", async () => {
  const link = async (page) => {
    const { code } = await openLink(page);
    await approveOnSite(code);
    await page.getByTitle("Account", { exact: true }).waitFor();
  };
  const a = await openApp();
  await link(a);
  const second = await startServer(serverEnv());
  const b = await openApp(second);
  try {
    await link(b);
    await a.evaluate(() => localStorage.setItem("varnel.reader.direction", "rtl"));
    // noticed within 4 s, pushed 3 s later
    await waitFor(() => fake.state.settings["varnel.reader.direction"] === "rtl", 12000);
    // A key outside the synced set that reached the account is never applied.
    fake.state.settings["varnel.root"] = "/from-elsewhere";
    await b.reload();
    await waitFor(async () => (await b.evaluate(() => localStorage.getItem("varnel.reader.direction"))) === "rtl", 10000);
    assert.equal(await b.evaluate(() => localStorage.getItem("varnel.root")), null);
    await a.getByTitle("Account", { exact: true }).click();
    await a.getByRole("menuitem", { name: "Sign out" }).click();
    await a.getByTitle("Sign in", { exact: true }).waitFor();
  } finally {
    await a.close();
    await b.close();
    await second.stop();
  }
});

test("the desktop record lives in the Secret Service; an old local one moves there and the OPDS remote access gets its token", async (t) => {
  const keyring = startKeyring(t, join(work, "keyring"));
  if (!keyring) return;
  const lookup = () => keyring.lookup("varnel.desktop.auth");
  const busEnv = serverEnv(keyring.env);
  let srv = await startServer(busEnv);
  try {
    // Linking keeps the record in the keyring only; a restart still knows it.
    const page = await openApp(srv);
    const { code } = await openLink(page);
    await approveOnSite(code);
    await page.getByTitle("Account", { exact: true }).waitFor();
    await waitFor(() => lookup().includes('"token":"desk-'), 5000);
    assert.equal(await page.evaluate(() => Object.keys(localStorage).some((k) => localStorage.getItem(k).includes("desk-"))), false);
    await page.close();
    await srv.stop();
    srv = await startServer(busEnv);
    const again = await openApp(srv);
    await again.getByTitle("Account", { exact: true }).waitFor();
    await again.close();

    // An older build's local record moves once; the catalog's remote access
    // still gets the token.
    const token = fake.grant();
    const legacy = JSON.stringify({ token, user: { id: fake.user.id, email: fake.user.email, name: "Old" } });
    const moved = await browser.newPage();
    const calls = await recordCommands(moved, { opds_start: { running: true, port: 4568 }, opds_tunnel_start: { running: true } });
    await seedStorage(moved, {
      "varnel.onboarding.done": "1",
      "varnel.roots": JSON.stringify([work]),
      "varnel.desktop.auth": legacy,
      "varnel.opds.enabled": "1",
      "varnel.opds.remote": "1",
      "varnel.opds.pass": "pw-1",
      "varnel.opds.relayUrl": "wss://127.0.0.1:9/agent",
    });
    await moved.goto(srv.url);
    await moved.getByTitle("Account", { exact: true }).waitFor();
    await moved.waitForFunction(() => localStorage.getItem("varnel.desktop.auth") === null);
    await waitFor(() => lookup() === legacy, 5000);
    await waitFor(() => calls.some((c) => c.name === "opds_tunnel_start"), 10000);
    assert.equal(calls.find((c) => c.name === "opds_tunnel_start").args.token, token);
    await moved.close();
  } finally {
    await srv.stop();
    keyring.stop();
  }
});

// The loopback host carries the HTTP client's bodies as bytes after a line
// of JSON; text beyond ASCII and line feeds arrive as they were sent.
test("the shell's HTTP client sends a body and hands its answer back byte for byte", async () => {
  const page = await openApp();
  const title = "Zoë\n東京 — “1”";
  const got = await page.evaluate(
    async ({ url, token, title }) => {
      const body = JSON.stringify({ entries: { "t:zoe": { title, updatedAt: 5 } } });
      const head = { url, method: "PUT", headers: [["authorization", `Bearer ${token}`], ["content-type", "application/json"]], send: true };
      const res = await fetch("/plugin/http/fetch", {
        method: "POST",
        headers: { "content-type": "application/octet-stream", accept: "application/octet-stream", "x-varnel-token": sessionStorage.getItem("varnel.loopback.token") },
        body: `${JSON.stringify(head)}\n${body}`,
      });
      const all = new Uint8Array(await res.arrayBuffer());
      const nl = all.indexOf(10);
      const reply = JSON.parse(new TextDecoder().decode(all.subarray(0, nl)));
      return { type: res.headers.get("content-type"), status: reply.ok.status, done: reply.ok.done, answer: JSON.parse(new TextDecoder().decode(all.subarray(nl + 1))) };
    },
    { url: `${fake.origin}/api/progress`, token: fake.grant(), title },
  );
  assert.equal(got.type, "application/octet-stream");
  assert.equal(got.status, 200);
  assert.equal(got.done, true);
  assert.equal(got.answer.entries["t:zoe"].title, title);
  await page.close();
});

test("the sign-in script loads only with its hash; its session signs in and its token is sent", async () => {
  const page = await openApp();
  await page.waitForFunction(() => !!window.Kestova);
  await page.evaluate(() => window.__varnelShell.shell().goSettings("account"));
  const card = page.locator("#settings-account");
  await card.getByText("You're not signed in.", { exact: false }).waitFor();
  await card.getByRole("button", { name: "Sign in" }).click();
  await page.getByRole("dialog", { name: "Kestova Sign in" }).getByRole("button").click();
  await card.getByText(fake.user.email).waitFor();
  await waitFor(() => fake.log.some((e) => e.path === "/api/settings" && /^Bearer sess-/.test(e.headers.authorization ?? "")), 10000);
  await card.getByRole("button", { name: "Sign out" }).click();
  await card.getByText("You're not signed in.", { exact: false }).waitFor();
  await page.close();

  // A script that does not match the table's hash never runs; linking still works.
  const tampered = await startServer(serverEnv({ VARNEL_TEST_AUTH_INTEGRITY: "sha384-" + "A".repeat(64) }));
  const other = await openApp(tampered);
  try {
    await other.getByTitle("Sign in", { exact: true }).waitFor();
    await other.waitForTimeout(500);
    assert.equal(await other.evaluate(() => typeof window.Kestova), "undefined");
    const { code } = await openLink(other);
    await approveOnSite(code);
    await other.getByTitle("Account", { exact: true }).waitFor();
  } finally {
    await other.close();
    await tampered.stop();
  }
});
