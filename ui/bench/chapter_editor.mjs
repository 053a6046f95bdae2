// From a page in headless Chromium: the time from a keystroke in the
// chapters-per-volume editor holding 300 volumes to the next painted frame,
// in rows mode (typing into volume 150) and in text mode (typing at the end
// of the 300-line text), each beside a 60 Hz frame (16.7 ms) and beside a
// peer in the same page: a plain <textarea> holding the same 300 lines.
// Runs alternate the editor and the peer.
// A keystroke starts at its event's time stamp (so a wait for the main
// thread counts) and ends in the first task after the frame's rendering
// work, posted at user-blocking priority from the frame's callback: a
// timer would also wait for every task queued before it (form autofill,
// deferred renders) that runs after the frame is already out. The figure
// of the earlier mark (a timer, from the keydown handler) is shown too.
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
window.__timerTimes = [];
document.addEventListener("keydown", (e) => {
  const t = performance.now();
  const at = e.timeStamp || t;
  requestAnimationFrame(() => {
    let frame = 0;
    let after = 0;
    const both = () => {
      if (!frame || !after) return;
      window.__timerTimes.push(after);
      window.__keyTimes.push(frame);
    };
    scheduler.postTask(
      () => {
        frame = performance.now() - at;
        both();
      },
      { priority: "user-blocking" },
    );
    setTimeout(() => {
      after = performance.now() - t;
      both();
    }, 0);
  });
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
    await page.evaluate(() => (window.__keyTimes.length = window.__timerTimes.length = 0));
    for (let i = 0; i < keys; i++) {
      await page.keyboard.press(i % 2 ? "Backspace" : ",");
      await page.waitForFunction((n) => window.__keyTimes.length > n, i);
    }
    return page.evaluate(() => [window.__keyTimes, window.__timerTimes]);
  };
  const peerFocus = async () => {
    await page.locator("#peer").focus();
    await page.keyboard.press("Control+End");
  };
  const times = { rows: [], rowsPeer: [], text: [], textPeer: [] };
  const timer = { rows: [], rowsPeer: [], text: [], textPeer: [] };
  const add = (name, [frame, after]) => {
    times[name].push(...frame);
    timer[name].push(...after);
  };
  const rowsFocus = async () => {
    // Only the rows near the view are in the page: scroll to the middle first.
    await page.locator(".vol-grid").evaluate((g) => g.scrollIntoView({ block: "center" }));
    await page.getByRole("textbox", { name: "Volume 150 chapters" }).focus();
    await page.keyboard.press("End");
  };
  for (let r = 0; r < 2; r++) {
    add("rows", await run(rowsFocus));
    add("rowsPeer", await run(peerFocus));
  }
  await page.getByRole("button", { name: "Text", exact: true }).click();
  const textFocus = async () => {
    await page.getByRole("textbox", { name: "Volumes as text" }).focus();
    await page.keyboard.press("Control+End");
  };
  for (let r = 0; r < 2; r++) {
    add("text", await run(textFocus));
    add("textPeer", await run(peerFocus));
  }
  console.log(`load average ${load()}; ${keys * 2} keystrokes per side`);
  for (const [name, peer] of [
    ["rows", "rowsPeer"],
    ["text", "textPeer"],
  ]) {
    for (const [label, t] of [
      ["key to frame", times],
      ["keydown to the first timer after the frame (earlier mark)", timer],
    ]) {
      const p95 = pct(t[name], 0.95);
      const peer95 = pct(t[peer], 0.95);
      console.log(
        `${name} mode, ${label}: median ${show(pct(t[name], 0.5))}, p95 ${show(p95)}; peer textarea median ${show(pct(t[peer], 0.5))}, p95 ${show(peer95)}; ratio at p95 ${(p95 / peer95).toFixed(2)}×`,
      );
    }
  }
} finally {
  await browser.close();
  await server.stop();
  await fake.stop();
}
