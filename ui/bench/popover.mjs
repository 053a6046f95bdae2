// From a page in headless Chromium: the time from a click on the rail's bell
// to the first painted frame that shows the notifications popover (120 log
// entries, 300 read ids, 50 news items) and to the frame that has all 120
// rows, and from a click on the rail's Plugins button to the first frame that
// paints its cards (again, and in a session's first visit); each beside a 60 Hz frame (16.7 ms) and beside a peer in
// the same page that inserts the same markup as plain elements on a click
// (the Plugins peer in the screen's own box). Runs alternate the two.
//   VARNEL_EXE=build/app/varnel node bench/popover.mjs [runs]
import { readFileSync } from "node:fs";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 9);
const FRAME = 1000 / 60;
const now = Date.now();
const TYPES = ["queued", "started", "finished", "failed", "cancelled", "translated", "translateFailed", "contribApproved", "followed", "friended"];
const log = Array.from({ length: 120 }, (_, i) => ({
  id: `ev_${now - i * 60_000}_ab${i % 10}c`, at: now - i * 60_000, type: TYPES[i % TYPES.length],
  title: `Series ${i}`, chapters: i, volumes: i % 7, label: `Vol. ${i % 9}`, pages: 20, target: "Spanish", error: "Timeout — retrying (1/3)",
}));
const news = Array.from({ length: 50 }, (_, i) => ({
  id: `news${i}`, title: `Announcement ${i}`, body: "A short line about what changed.", url: i % 2 ? "https://varnel.app/blog" : "", cta: "",
  date: new Date(now - i * 86_400_000).toISOString(), starts: "", ends: "", banner: false, news: true, tone: "info", audience: "all", minVersion: "", maxVersion: "",
}));
const read = [...Array.from({ length: 250 }, (_, i) => `old${i}`), ...news.map((n) => n.id)];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const show = (ms) => `${ms.toFixed(1)} ms (${(ms / FRAME).toFixed(2)} frames)`;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// Resolves with the time from `start` (a performance mark made by the
// caller) to the frame painted once `selector` is in the page.
const ARM = `window.__paintOf = (selector) => new Promise((done) => {
  const check = () => (document.querySelector(selector) ? setTimeout(() => done(performance.measure("m", "start").duration), 0) : requestAnimationFrame(check));
  requestAnimationFrame(check);
});`;

const server = await startServer();
const browser = await launchBrowser();
const times = { popover: [], popoverAll: [], popoverPeer: [], plugins: [], pluginsPeer: [], pluginsFirst: [] };
const openPage = async () => {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await recordCommands(page, { set_keep_awake: null });
  await page.addInitScript(
    (stored) => {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    },
    {
      "varnel.onboarding.done": "1",
      "varnel.notifications.log": JSON.stringify(log),
      "varnel.notifications.seen": String(now - 30 * 60_000),
      "varnel.news.cache": JSON.stringify(news),
      "varnel.news.read": JSON.stringify(read),
    },
  );
  await page.goto(server.url);
  await page.waitForSelector(".rail");
  await page.evaluate(ARM);
  return page;
};
const settleIn = (page) => page.evaluate(() => new Promise((r) => requestIdleCallback(() => r(), { timeout: 2000 })));
try {
  // the first visit of a session: the pointer comes to rest on the button, then clicks
  for (let run = 0; run < Math.max(3, Math.ceil(runs / 3)); run++) {
    const page = await openPage();
    for (let i = 0; i < 3; i++) await settleIn(page);
    const button = page.locator('.rail-item[data-view="plugins"]');
    await button.hover();
    await page.waitForTimeout(150);
    await page.evaluate(() => document.addEventListener("click", () => performance.mark("start"), { capture: true, once: true }));
    const painted = page.evaluate(() => window.__paintOf(".plugins-screen .plugin-card"));
    await button.click();
    times.pluginsFirst.push(await painted);
    await page.close();
  }

  const page = await openPage();
  const bell = page.getByTitle("Notifications and queue");
  const pluginsButton = page.locator('.rail-item[data-view="plugins"]');
  // the markup the peers insert, as the interface drew it
  await bell.click();
  await page.waitForSelector(".notifications-popover .notif-activity");
  const popoverHtml = await page.locator(".notifications-popover").evaluate((el) => el.outerHTML);
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  await page.waitForSelector(".plugin-card");
  const pluginsHtml = await page.locator(".plugins-screen").evaluate((el) => el.outerHTML);
  // the peer's screen sits in the same box as ours, so it is laid out and painted alike
  const pluginsBox = await page.locator(".plugins-screen").evaluate((el) => {
    const r = el.getBoundingClientRect();
    return `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;background:var(--bg)`;
  });
  await page.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await page.evaluate(
    ([pop, plug, plugBox]) => {
      const peer = document.createElement("button");
      peer.id = "peer";
      peer.textContent = "peer";
      peer.style.cssText = "position:fixed;right:4px;bottom:4px;z-index:99";
      document.body.append(peer);
      peer.addEventListener("click", () => {
        const box = document.createElement("div");
        box.className = "peer-box";
        box.style.cssText = window.__peerStyle;
        box.innerHTML = window.__peerHtml;
        document.body.append(box);
      });
      window.__peerSources = { pop, plug, plugBox };
    },
    [popoverHtml, pluginsHtml, pluginsBox],
  );
  const settle = () => settleIn(page);

  for (let run = 0; run < runs; run++) {
    await settle();
    await page.evaluate(() => document.addEventListener("click", () => performance.mark("start"), { capture: true, once: true }));
    let painted = page.evaluate(() => window.__paintOf(".notifications-popover .notif-activity"));
    const whole = page.evaluate(() => window.__paintOf(".notifications-popover .notif-activity:nth-child(120)"));
    await bell.click();
    times.popover.push(await painted);
    times.popoverAll.push(await whole);
    await page.keyboard.press("Escape");

    await settle();
    await page.evaluate(() => {
      window.__peerHtml = window.__peerSources.pop;
      window.__peerStyle = "";
      document.addEventListener("click", () => performance.mark("start"), { capture: true, once: true });
    });
    painted = page.evaluate(() => window.__paintOf(".peer-box .notif-activity"));
    await page.locator("#peer").click();
    times.popoverPeer.push(await painted);
    await page.evaluate(() => document.querySelector(".peer-box")?.remove());

    await settle();
    await page.evaluate(() => document.addEventListener("click", () => performance.mark("start"), { capture: true, once: true }));
    painted = page.evaluate(() => window.__paintOf(".plugins-screen .plugin-card"));
    await pluginsButton.click();
    times.plugins.push(await painted);
    await page.evaluate(() => window.__varnelShell.shell().navigate("library"));

    await settle();
    await page.evaluate(() => {
      window.__peerHtml = window.__peerSources.plug;
      window.__peerStyle = window.__peerSources.plugBox;
      document.addEventListener("click", () => performance.mark("start"), { capture: true, once: true });
    });
    painted = page.evaluate(() => window.__paintOf(".peer-box .plugin-card"));
    await page.locator("#peer").click();
    times.pluginsPeer.push(await painted);
    await page.evaluate(() => document.querySelector(".peer-box")?.remove());
  }
  const line = (name, t, peer) =>
    console.log(`${name}: median ${show(median(t))}, peer (plain elements) ${show(median(peer))}, ratio ${(median(t) / median(peer)).toFixed(2)}; aim ≤ 2 frames and ≤ 1.5× the peer (runs: ${t.map((x) => x.toFixed(1)).join(", ")})`);
  console.log(`load ${load()}, ${runs} runs`);
  line("bell click to the painted popover (its first rows)", times.popover, times.popoverPeer);
  line("bell click to all 120 rows painted", times.popoverAll, times.popoverPeer);
  line("Plugins view to its first painted cards", times.plugins, times.pluginsPeer);
  line("the session's first visit to Plugins (beside the same peer)", times.pluginsFirst, times.pluginsPeer);
} finally {
  await browser.close();
  await server.stop();
}
