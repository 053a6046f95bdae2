// From a page in headless Chromium: with 5,000 series in the Share screen's
// Send view, the time from one keystroke in the search (and from one change
// of sort) to the next painted frame, with performance marks, as a ratio to
// a 60 Hz frame (16.7 ms); also to the frame that first shows the changed
// list, and the load average of the machine.
//   VARNEL_EXE=build/app/varnel node bench/share_picker.mjs [runs]
import { readFileSync } from "node:fs";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { manySeries, recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 3);
const entries = manySeries(5000).map((s, i) => ({ ...s, vols: (i * 7) % 23, mtime: (i * 7919) % 5000 }));
// Sizes as the Optimize and Share screens keep them once measured.
const sizes = Object.fromEntries(entries.map((s, i) => [s.path, { sig: s.mtime ? `${s.mtime}|${s.entries}` : "", bytes: ((i * 104729) % 9973) * 1048576, target: { dir: s.path, volumes: 0 } }]));
const server = await startServer();
const browser = await launchBrowser();
const FRAME = 1000 / 60;
// Marks the input event, then measures to the frame painted after it and to
// the frame painted once the first listed series changed. The listener is in
// place before the input is sent; the answer waits for the measures.
const armed = async (page, type) => {
  await page.evaluate((t) => {
    window.__measured = new Promise((done) => {
      const firstTitle = () => document.querySelector(".share-series-title")?.textContent;
      const before = firstTitle();
      document.addEventListener(
        t,
        () => {
          performance.mark("in");
          const out = {};
          const painted = (name, then) => setTimeout(() => ((out[name] = performance.measure(name, "in").duration), then()), 0);
          const watch = () => (firstTitle() !== before ? painted("list", () => done(out)) : requestAnimationFrame(watch));
          requestAnimationFrame(() => painted("next", () => requestAnimationFrame(watch)));
        },
        { capture: true, once: true },
      );
    });
  }, type);
  return () => page.evaluate(() => window.__measured);
};
const frames = (ms) => `${ms.toFixed(1)} ms (${(ms / FRAME).toFixed(2)} frames)`;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await recordCommands(page, { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null });
    await page.addInitScript((stored) => {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    }, { "varnel.onboarding.done": "1", "varnel.library": JSON.stringify(entries), "varnel.share.tab": "send", "varnel.optimize.sizes": JSON.stringify(sizes) });
    await page.goto(server.url);
    await page.waitForSelector(".titlebar");
    await page.evaluate(() => window.__varnelShell.shell().navigate("share"));
    await page.waitForSelector(".share-series li");
    for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise((r) => requestIdleCallback(r, { timeout: 5000 })));
    await page.getByLabel("Search your library").focus();
    const key = await armed(page, "keydown");
    await page.keyboard.press("7");
    const k = await key();
    const sort = await armed(page, "change");
    await page.getByLabel("Sort series by").selectOption("volumes");
    const s = await sort();
    console.log(
      `run ${run} (load ${load()}): keystroke: next frame ${frames(k.next)}, list shown ${frames(k.list)}; ` +
        `sort: next frame ${frames(s.next)}, list shown ${frames(s.list)}; aim ≤ 3 frames`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
