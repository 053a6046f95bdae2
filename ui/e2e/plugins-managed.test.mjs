// Installing the managed Suwayomi server from the Plugins card: a release
// made here (a jar holding WebUI.zip and the stand-in "java"), served by an
// HTTPS host with its own CA, installed by `varnel --serve` with the setup
// steps on the card, started, stopped and removed. The stand-in listens on
// 127.0.0.1:4567, so the file runs itself again in a private network
// namespace with only the loopback up.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, startServer, supportProgram, waitFor } from "./harness.mjs";
import { makeZip, recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
const ISOLATED = process.env.VARNEL_E2E_NETNS === "1";
const FEED = "/repos/Suwayomi/Suwayomi-Server/releases/latest";

const fakeJava = () => supportProgram("fake_java", "VARNEL_FAKE_JAVA");

if (!ISOLATED) {
  test("the managed install, in a private network namespace", (t) => {
    const probe = spawnSync("unshare", ["-n", "true"]);
    if (probe.status !== 0) {
      t.skip("no private network namespace here (unshare -n)");
      return;
    }
    const self = fileURLToPath(import.meta.url);
    // a runner of its own, not a child of this one
    const env = { ...process.env, VARNEL_E2E_NETNS: "1" };
    delete env.NODE_TEST_CONTEXT;
    const run = spawnSync("unshare", ["-n", "sh", "-c", 'ip link set lo up && exec "$0" --test "$1"', process.execPath, self], {
      env,
      encoding: "utf8",
      timeout: 240000,
    });
    const passed = run.status === 0 && /^# pass [1-9]/m.test(run.stdout) && /^# fail 0/m.test(run.stdout);
    if (!passed) process.stdout.write(run.stdout + run.stderr);
    assert.ok(passed, "the isolated run failed");
  });
} else {
  let work, host, server, browser;

  // The release archive and its SHA-256.
  function makeRelease(dir, version) {
    const top = join(dir, "stage", `Suwayomi-Server-${version}-linux-x64`);
    mkdirSync(join(top, "bin"), { recursive: true });
    mkdirSync(join(top, "jre", "bin"), { recursive: true });
    const webui = makeZip({ "index.html": Buffer.from(`<html>${version}`) });
    writeFileSync(join(top, "bin", "Suwayomi-Server.jar"), makeZip({ "META-INF/MANIFEST.MF": Buffer.from("Main-Class: x\n"), "WebUI.zip": webui }));
    copyFileSync(fakeJava(), join(top, "jre", "bin", "java"));
    execFileSync("chmod", ["+x", join(top, "jre", "bin", "java")]);
    writeFileSync(join(top, "jre", "bin", "version"), `${version}\n`);
    const archive = join(dir, `Suwayomi-Server-${version}-linux-x64.tar.gz`);
    execFileSync("tar", ["-czf", archive, "-C", join(dir, "stage"), "."]);
    const sha = execFileSync("sha256sum", [archive], { encoding: "utf8" }).split(" ")[0];
    return { archive, sha, name: `Suwayomi-Server-${version}-linux-x64.tar.gz` };
  }

  // A CA and a certificate for 127.0.0.1 signed by it.
  function makeCa(dir) {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
    const run = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
    run(["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Varnel Test CA",
      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
    run(["req", ...ec, "-keyout", "host.key", "-out", "host.csr", "-subj", "/CN=releases"]);
    run(["x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "host.pem", "-days", "2", "-extfile", "ext.cnf"]);
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "varnel-e2e-managed-"));
    const rel = makeRelease(work, "v1.2.0");
    makeCa(join(work, "tls"));
    host = createServer({ key: readFileSync(join(work, "tls", "host.key")), cert: readFileSync(join(work, "tls", "host.pem")) }, (req, res) => {
      const { port } = host.address();
      if (req.url === FEED) {
        const asset = { name: rel.name, browser_download_url: `https://127.0.0.1:${port}/dl/${rel.name}`, digest: `sha256:${rel.sha}` };
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ tag_name: "v1.2.0", assets: [asset] }));
      } else if (req.url === `/dl/${rel.name}`) {
        const body = readFileSync(rel.archive);
        res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": body.length });
        res.end(body);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((r) => host.listen(0, "127.0.0.1", r));
    server = await startServer({
      VARNEL_SUWAYOMI_RELEASES: `https://127.0.0.1:${host.address().port}`,
      VARNEL_SUWAYOMI_CA_FILE: join(work, "tls", "ca.pem"),
      VARNEL_SUWAYOMI_CHECK_PAUSE_MS: "100",
      VARNEL_FAKE_JAVA_DELAY_MS: "800",
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await new Promise((r) => (host ? host.close(r) : r()));
    rmSync(work, { recursive: true, force: true });
  });

  test("Install from the card, turned off when idle, woken once by concurrent calls, then uninstalled", async () => {
    const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
    page.setDefaultTimeout(20000);
    const calls = await recordCommands(page);
    const count = (name) => calls.filter((c) => c.name === name).length;
    await page.clock.install();
    // No server of the user's own: the managed install is offered.
    await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": "[]" });
    await page.goto(server.url);
    await page.waitForFunction(() => !!window.__varnelShell);
    await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
    const card = page.getByRole("region", { name: "Suwayomi" });
    const pill = card.locator(".suwa-pill").first();
    await waitFor(async () => (await pill.textContent()) === "Not connected");
    await card.getByRole("button", { name: "Install", exact: true }).click();
    await page.getByRole("dialog", { name: "Install Suwayomi?" }).getByRole("button", { name: "Download & install" }).click();
    await card.getByText("Starting Suwayomi…").waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "managed-starting.png") });
    // The stand-in answers the health check but has no source list: running, not connected.
    await waitFor(async () => (await pill.textContent()) === "Starting up…", 20000);
    assert.equal(await page.evaluate(() => localStorage.getItem("varnel.suwayomi.url")), "http://127.0.0.1:4567");
    assert.equal(count("suwayomi_install_and_start"), 1);

    // 15 idle minutes away from the Plugins screen turn the stand-in off.
    await page.evaluate(() => {
      localStorage.setItem("varnel.suwayomi.autoOffMinutes", "15");
      window.__varnelShell.shell().navigate("library");
    });
    await page.clock.runFor(14 * 60_000);
    assert.equal(count("suwayomi_idle_stop"), 0);
    for (let i = 0; i < 40 && count("suwayomi_idle_stop") === 0; i++) await page.clock.runFor(5000);
    await page.getByText("Suwayomi turned off after 15 minutes without use. It starts again when needed.").waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "managed-idle-toast.png") });
    await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
    await waitFor(async () => (await pill.textContent()) === "Paused · starts when needed");
    await card.getByText("Turned off after 15 minutes without use.", { exact: false }).waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "managed-paused.png") });

    // Three calls at once start it once.
    await page.clock.resume();
    await page.evaluate(() => {
      const s = window.__varnelSources;
      return Promise.all([s.ping(), s.listSources().catch(() => []), s.search("1", "x").catch(() => [])]);
    });
    assert.equal(count("suwayomi_install_and_start"), 2);
    await waitFor(async () => (await pill.textContent()) === "Starting up…", 20000);

    await card.getByRole("button", { name: "Manage" }).click();
    const dialog = page.getByRole("dialog", { name: "Manage Suwayomi" });
    await dialog.getByText("Varnel runs and updates it for you.", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Uninstall" }).click();
    await dialog.getByRole("button", { name: "Delete the server" }).click();
    await dialog.getByText("Managed Suwayomi uninstalled.").waitFor({ timeout: 30000 });
    await waitFor(async () => (await pill.textContent()) === "Not connected");
    await page.close();
  });
}
