// From a page in headless Chromium: scrolls a library grid of 5,000 series
// from top to bottom and reports the most cards in the page at once and the
// long tasks (Long Tasks API) seen meanwhile.
//   VARNEL_EXE=build/app/varnel node bench/grid_scroll.mjs [runs]
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { manySeries, recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 3);
const entries = manySeries(5000);
const server = await startServer();
const browser = await launchBrowser();
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await recordCommands(page, { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null });
    await page.addInitScript((stored) => {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    }, { "varnel.onboarding.done": "1", "varnel.library": JSON.stringify(entries), "varnel.library.view": "grid" });
    await page.goto(server.url);
    await page.waitForSelector(".lib-card");
    // start-up work settles first: wait for an idle main thread
    for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise((r) => requestIdleCallback(r, { timeout: 5000 })));
    const r = await page.evaluate(async () => {
      const long = [];
      new PerformanceObserver((l) => long.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
      const s = document.querySelector(".lib-screen");
      let most = 0;
      const frame = () => new Promise((res) => requestAnimationFrame(res));
      const t0 = performance.now();
      while (s.scrollTop + s.clientHeight < s.scrollHeight - 2) {
        s.scrollTop += 600;
        await frame();
        most = Math.max(most, document.querySelectorAll(".lib-card").length);
      }
      const ms = performance.now() - t0;
      for (let i = 0; i < 3; i++) await frame();
      return { most, ms, long };
    });
    const longest = r.long.length ? Math.max(...r.long) : 0;
    console.log(`run ${run}: ${r.most} cards at most, whole grid in ${r.ms.toFixed(0)} ms, ${r.long.length} long tasks, longest ${longest.toFixed(0)} ms`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
