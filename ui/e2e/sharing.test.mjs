// The OPDS card against `varnel --serve`: the password rule, starting and
// restarting the server and the relay agent (a fake relay on 127.0.0.1 with
// a test CA), connected devices, the pairing code drawn only on request and
// read back by zbarimg, start-up after a reload, and the password in a real
// Secret Service (a private D-Bus session with gnome-keyring unlocked here).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launchBrowser, startServer } from "./harness.mjs";
import { makeZip, recordCommands, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
const SOURCE = new URL("../..", import.meta.url).pathname;
let server, browser, work, lib, relay;

function makeCa(dir) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const run = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  run(["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Varnel Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  run(["req", ...ec, "-keyout", "relay.key", "-out", "relay.csr", "-subj", "/CN=relay"]);
  run(["x509", "-req", "-in", "relay.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "relay.pem",
    "-days", "2", "-extfile", "ext.cnf"]);
}

async function startRelay(dir) {
  const child = spawn("/usr/bin/python3", [join(SOURCE, "tests/opds/fake_relay.py"), "--cert", join(dir, "relay.pem"), "--key", join(dir, "relay.key")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", resolve));
  const [, ws, ctl] = line.split(" ").map(Number);
  const { Socket } = await import("node:net");
  const sock = new Socket();
  await new Promise((r) => sock.connect(ctl, "127.0.0.1", r));
  const lines = createInterface({ input: sock });
  const waiting = [];
  lines.on("line", (l) => waiting.shift()?.(JSON.parse(l)));
  const call = (cmd) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      sock.write(JSON.stringify(cmd) + "\n");
    });
  return { url: `wss://127.0.0.1:${ws}/opds-agent`, call, stop: () => (sock.destroy(), child.kill("SIGTERM")) };
}

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-sharing-"));
  lib = join(work, "Manga");
  mkdirSync(join(lib, "Night Train", "volumes cbz"), { recursive: true });
  writeFileSync(join(lib, "Night Train", "volumes cbz", "Night Train Vol. 1.cbz"), makeZip({ "001.png": png(60, 84, () => [200, 40, 40]) }));
  makeCa(join(work, "ca"));
  relay = await startRelay(join(work, "ca"));
  // No Secret Service in this server's session: the password lasts the run.
  server = await startServer({ SSL_CERT_FILE: join(work, "ca", "ca.pem"), DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/varnel-e2e" });
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  relay?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openCard(srv, storage = {}, page = null) {
  page ??= await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page);
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]), "varnel.opds.relayUrl": relay.url, ...storage });
  await page.goto(srv.url);
  await page.waitForSelector(".titlebar");
  await page.evaluate(() => window.__varnelShell.shell().goSettings("sharing"));
  const card = page.locator("#settings-sharing");
  await card.waitFor();
  return { page, card, calls };
}
const names = (calls) => calls.map((c) => c.name);
const sw = (card, name) => card.getByRole("switch", { name });
async function fill(card, label, value) {
  const input = card.getByLabel(label, { exact: true });
  await input.fill(String(value));
  await input.blur();
}
// The code as a phone reads it: the box's screenshot through zbarimg.
async function scan(card, dir) {
  const file = join(dir, `qr-${Date.now()}.png`);
  await card.getByTestId("opds-qr").locator("svg").waitFor();
  await card.getByTestId("opds-qr").screenshot({ path: file });
  return execFileSync("zbarimg", ["--raw", "-q", "-Sbinary", file], { encoding: "utf8" });
}
const stopAll = (page) => page.evaluate(async () => {
  const ipc = (n) => fetch(`/ipc/${n}`, { method: "POST", headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token") }, body: "{}" });
  await ipc("opds_tunnel_stop");
  await ipc("opds_stop");
});

test("sharing never starts without a password, and says why", async () => {
  const { page, card, calls } = await openCard(server);
  await card.getByText("Set a password to turn it on.", { exact: false }).waitFor();
  await card.getByText("No system keyring answered, so the password is kept for this run only.").waitFor();
  await sw(card, "Enable sharing").click();
  await card.getByText("Set a password to share on your network.").waitFor();
  assert.equal(await sw(card, "Enable sharing").getAttribute("aria-checked"), "false");
  assert.ok(!names(calls).includes("opds_start"));
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.opds.enabled")), "0");
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/opds-no-password.png` });
  await page.close();
});

test("the server and the relay agent start, restart on a new port, list a device, pair by code and come back after a reload", async () => {
  const port = await freePort();
  const { page, card, calls } = await openCard(server, { "varnel.desktop.auth": JSON.stringify({ token: "tok 123/é" }) });
  await fill(card, "User name", "me");
  await fill(card, "Password", "pw");
  await fill(card, "Port", port);
  await sw(card, "Enable sharing").click();
  await card.getByText(`Sharing on — port ${port}.`).waitFor();
  assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes('"pw"')), false, "no password in local storage");
  await card.getByText("Point your reader app at:").waitFor();

  // Remote access while sharing runs: the agent reaches the fake relay.
  const before = (await relay.call({ op: "info" })).connections;
  await sw(card, "Remote access").click();
  await card.getByText("Remote access on.").waitFor();
  await card.getByText("Connected ✓").waitFor();
  const info = await relay.call({ op: "info" });
  assert.ok(info.connections > before);
  assert.equal(info.paths.at(-1), "/opds-agent?token=tok%20123%2F%C3%A9");

  // A new port restarts both, with the new port.
  const port2 = await freePort();
  const n = calls.length;
  await fill(card, "Port", port2);
  await card.getByText(`Sharing on — port ${port2}.`).waitFor();
  const later = calls.slice(n);
  assert.deepEqual(later.find((c) => c.name === "opds_start").args.port, port2);
  assert.equal(later.find((c) => c.name === "opds_tunnel_start").args.localPort, port2);
  await card.getByText("Connected ✓").waitFor();

  // A reading app on the network shows up among the devices.
  const lan = await card.locator(".opds-address code").first().textContent();
  execFileSync("curl", ["-sf", "-u", "me:pw", "-H", "X-Varnel-Device: Curl Reader", "-o", "/dev/null", lan]);
  const host = new URL(lan).hostname;
  const where = host === "127.0.0.1" ? "Remote" : host;
  await card.getByText(`Curl Reader · ${where}`).waitFor({ timeout: 10000 });
  await card.getByText("Connected devices · 1").waitFor();

  // A request through the relay reaches the server as the agent.
  await relay.call({ op: "frames" });
  await relay.call({ op: "send", frame: { t: "req", id: "p1", path: "/opds", headers: { "X-Varnel-Device": "Fake Phone" } } });
  await card.getByText("Fake Phone · Remote").waitFor({ timeout: 10000 });

  // The pairing code: nothing until asked, then exactly the payload.
  assert.equal(await card.locator(".opds-qr").count(), 0);
  assert.equal(await card.getByText("scan in the varnel app").count(), 0);
  await card.getByRole("button", { name: "Show pairing code" }).click();
  await card.getByText("scan in the varnel app").waitFor();
  const urls = await card.locator(".opds-address code").allTextContents();
  const address = urls.find((u) => !u.includes("127.0.0.1")) ?? urls[0];
  assert.equal(await scan(card, work), JSON.stringify({ v: 1, m: "lan", url: address, u: "me", p: "pw" }));
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/opds-pairing-lan.png` });
  // Remote mode is offered while the tunnel is up and a token is known; a
  // change of payload hides the code again.
  await card.getByRole("button", { name: "Remote" }).click();
  await card.getByRole("button", { name: "Show pairing code" }).waitFor();
  await card.getByRole("button", { name: "Show pairing code" }).click();
  await card.getByText("scan to pair over the internet").waitFor();
  assert.equal(await scan(card, work), JSON.stringify({ v: 1, m: "remote", url: "https://varnel.app/opds-remote", t: "tok 123/é" }));
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/opds-pairing-remote.png` });

  // Leaving the section hides the code.
  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await page.evaluate(() => window.__varnelShell.shell().goSettings("sharing"));
  await card.getByRole("button", { name: "Show pairing code" }).waitFor();
  assert.equal(await card.locator(".opds-qr").count(), 0);

  // Stopped behind the interface's back, a reload brings both back.
  await stopAll(page);
  const m = calls.length;
  await page.reload();
  await page.waitForSelector(".titlebar");
  await page.waitForFunction(() => true);
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline && !(names(calls.slice(m)).includes("opds_tunnel_start"))) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(names(calls.slice(m)).filter((x) => x === "opds_start" || x === "opds_tunnel_start"), ["opds_start", "opds_tunnel_start"]);
  await page.evaluate(() => window.__varnelShell.shell().goSettings("sharing"));
  await card.getByText("Connected ✓").waitFor();

  // Clearing the password while on stops both and turns sharing off.
  await fill(card, "Password", "");
  await card.getByText("Set a password to share on your network.").waitFor();
  assert.equal(await sw(card, "Enable sharing").getAttribute("aria-checked"), "false");
  const status = await page.evaluate(async () => {
    const ipc = (n) => fetch(`/ipc/${n}`, { method: "POST", headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token") }, body: "{}" }).then((r) => r.json());
    return [(await ipc("opds_status")).ok.running, (await ipc("opds_tunnel_status")).ok.running];
  });
  assert.deepEqual(status, [false, false]);
  // The sign-in moved into the program's credential store; later cases start signed out.
  await page.evaluate(() =>
    fetch("/ipc/credential_delete", { method: "POST", headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token") }, body: JSON.stringify({ name: "varnel.desktop.auth" }) }),
  );
  await page.close();
});

test("without a signed-in account remote access says so and offers no remote code", async () => {
  const port = await freePort();
  const { page, card } = await openCard(server, { "varnel.opds.port": String(port), "varnel.opds.user": "me" });
  await fill(card, "Password", "pw");
  await sw(card, "Enable sharing").click();
  await card.getByText(`Sharing on — port ${port}.`).waitFor();
  await sw(card, "Remote access").click();
  await card.getByText("Sign in to enable remote access.").waitFor();
  assert.equal(await sw(card, "Remote access").getAttribute("aria-checked"), "false");
  await card.getByRole("button", { name: "Show pairing code" }).click();
  await card.getByText("scan in the varnel app").waitFor();
  assert.equal(await card.getByRole("button", { name: "Remote" }).count(), 0);
  await stopAll(page);
  await page.close();
});

test("the password lives in the Secret Service, and the old local copy moves there", async (t) => {
  for (const tool of ["dbus-launch", "gnome-keyring-daemon", "secret-tool"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      t.skip(`${tool} is not installed`);
      return;
    }
  }
  // A private session bus with an unlocked keyring, then the server in it.
  const dir = join(work, "keyring");
  mkdirSync(join(dir, "run"), { recursive: true, mode: 0o700 });
  const env = { HOME: dir, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: join(dir, "run"), DISPLAY: "" };
  const bus = execFileSync("dbus-launch", ["--sh-syntax"], { env: { ...process.env, ...env }, encoding: "utf8" });
  const address = /DBUS_SESSION_BUS_ADDRESS='([^']+)'/.exec(bus)[1];
  const busPid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(bus)[1]);
  const sessionEnv = { ...process.env, ...env, DBUS_SESSION_BUS_ADDRESS: address };
  execFileSync("sh", ["-c", "printf unlock-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null"], { env: sessionEnv });
  const lookup = () => {
    try {
      return execFileSync("secret-tool", ["lookup", "service", "com.varnel.desktop", "account", "opds"], { env: sessionEnv, encoding: "utf8" });
    } catch {
      return "";
    }
  };
  const srv = await startServer({ DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: join(dir, "run") });
  try {
    const { page, card } = await openCard(srv, { "varnel.opds.pass": "legacy-pw" });
    await page.waitForFunction(() => document.querySelector('#settings-sharing input[type="password"]')?.value === "legacy-pw");
    await page.waitForFunction(() => localStorage.getItem("varnel.opds.pass") === null);
    assert.equal(lookup(), "legacy-pw");
    assert.equal(await card.getByLabel("Password", { exact: true }).inputValue(), "legacy-pw");
    assert.equal(await card.getByText("kept for this run only", { exact: false }).count(), 0);
    await fill(card, "Password", "n3w secret");
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 5000;
    while (Date.now() < deadline && lookup() !== "n3w secret") await new Promise((r) => setTimeout(r, 100));
    assert.equal(lookup(), "n3w secret");
    assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes("secret")), false);
    // A fresh page reads it back from the keyring.
    const again = await openCard(srv);
    await again.page.waitForFunction(() => document.querySelector('#settings-sharing input[type="password"]')?.value === "n3w secret");
    await again.page.close();
    await page.close();
  } finally {
    await srv.stop();
    try {
      process.kill(busPid, "SIGTERM");
    } catch {
      // already gone
    }
  }
});
