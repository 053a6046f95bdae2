// From a page in headless Chromium: the time from a keystroke in the
// chapters-per-volume editor holding 300 volumes to the next painted frame,
// in rows mode (typing into volume 150) and in text mode (typing at the end
// of the 300-line text), each beside a 60 Hz frame (16.7 ms) and beside a
// peer in the same page: a plain <textarea> holding the same 300 lines.
// Runs alternate the editor and the peer.
//   VARNEL_EXE=build/app/varnel node bench/chapter_editor.mjs [keys]
import { readFileSync } from "node:fs";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { seedStorage } from "../e2e/fakes.mjs";
import { startAccountService } from "../e2e/account.mjs";

const keys = Number(process.argv[2] ?? 60);
const FRAME = 1000 / 60;
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const show = (ms) => `${ms.toFixed(1)} ms (${(ms / FRAME).toFixed(2)} frames)`;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const lines = Array.from({ length: 300 }, (_, i) => `${i * 8 + 1}-${i * 8 + 8}`);

// Each keydown marks a start; the frame after it resolves the measure.
const ARM = `window.__keyTimes = [];
document.addEventListener("keydown", () => {
  const t = performance.now();
  requestAnimationFrame(() => setTimeout(() => window.__keyTimes.push(performance.now() - t), 0));
}, true);`;

const fake = await startAccountService();
const server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(fake.port) });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => {} };
  });
  await page.route((url) => url.port === String(fake.port), (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.getByTitle("Sign in", { exact: true }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  fake.approve((await page.locator(".link-code").textContent()).trim());
  await page.getByTitle("Account", { exact: true }).waitFor();
  await page.getByTitle("Requests", { exact: true }).click();
  await page.getByRole("tab", { name: /^Contribute/ }).click();
  await page.getByRole("button", { name: "No link? Fill it in by hand" }).click();
  await page.getByRole("button", { name: "Paste a list" }).click();
  await page.getByRole("textbox", { name: "Volumes as a list" }).fill(lines.join("\n"));
  await page.getByRole("button", { name: "Fill volumes" }).click();
  await page.getByText("300/300 filled").waitFor();
  await page.evaluate(ARM);
  await page.evaluate((text) => {
    const peer = document.createElement("textarea");
    peer.id = "peer";
    peer.rows = 16;
    peer.value = text;
    peer.style.cssText = "position:fixed;right:0;bottom:0;width:300px;z-index:9999";
    document.body.appendChild(peer);
  }, lines.map((l, i) => `Volume ${i + 1}: ${l}`).join("\n"));

  const run = async (focus) => {
    await focus();
    await page.evaluate(() => (window.__keyTimes.length = 0));
    for (let i = 0; i < keys; i++) {
      await page.keyboard.press(i % 2 ? "Backspace" : ",");
      await page.waitForFunction((n) => window.__keyTimes.length > n, i);
    }
    return page.evaluate(() => [...window.__keyTimes]);
  };
  const peerFocus = async () => {
    await page.locator("#peer").focus();
    await page.keyboard.press("Control+End");
  };
  const times = { rows: [], rowsPeer: [], text: [], textPeer: [] };
  const rowsFocus = async () => {
    await page.getByRole("textbox", { name: "Volume 150 chapters" }).focus();
    await page.keyboard.press("End");
  };
  for (let r = 0; r < 2; r++) {
    times.rows.push(...(await run(rowsFocus)));
    times.rowsPeer.push(...(await run(peerFocus)));
  }
  await page.getByRole("button", { name: "Text", exact: true }).click();
  const textFocus = async () => {
    await page.getByRole("textbox", { name: "Volumes as text" }).focus();
    await page.keyboard.press("Control+End");
  };
  for (let r = 0; r < 2; r++) {
    times.text.push(...(await run(textFocus)));
    times.textPeer.push(...(await run(peerFocus)));
  }
  console.log(`load average ${load()}; ${keys * 2} keystrokes per side`);
  for (const [name, peer] of [
    ["rows", "rowsPeer"],
    ["text", "textPeer"],
  ]) {
    const p95 = pct(times[name], 0.95);
    const peer95 = pct(times[peer], 0.95);
    console.log(
      `${name} mode, key to frame: median ${show(pct(times[name], 0.5))}, p95 ${show(p95)}; peer textarea median ${show(pct(times[peer], 0.5))}, p95 ${show(peer95)}; ratio at p95 ${(p95 / peer95).toFixed(2)}×`,
    );
  }
} finally {
  await browser.close();
  await server.stop();
  await fake.stop();
}
