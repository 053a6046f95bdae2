// From a page in headless Chromium: time from navigation to the first frame
// that paints the library grid of 5,000 cached series, for one or more builds
// of the interface side by side (runs alternate between them).
//   VARNEL_EXE=build/app/varnel node bench/grid_first_paint.mjs [runs] [label=DIST ...]
// Without builds named, the test build next to the program is measured.
import { launchBrowser, startServer, testDist } from "../e2e/harness.mjs";
import { manySeries, recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 7);
const builds = process.argv.slice(3).map((a) => a.split("="));
if (!builds.length) builds.push(["this build", testDist()]);

const entries = manySeries(5000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browsers = await Promise.all(builds.map(([, dist]) => launchBrowser({ dist })));
const times = builds.map(() => []);
try {
  for (let run = 0; run < runs; run++) {
    for (const [k, browser] of browsers.entries()) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
      await recordCommands(page, { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null });
      await page.addInitScript((stored) => {
        for (const [key, v] of Object.entries(stored)) localStorage.setItem(key, v);
        // the first animation frame after a card is in the page
        new MutationObserver((_, mo) => {
          if (!document.querySelector(".lib-card")) return;
          mo.disconnect();
          requestAnimationFrame(() => (window.__gridPaint = performance.now()));
        }).observe(document, { childList: true, subtree: true });
      }, { "varnel.onboarding.done": "1", "varnel.library": JSON.stringify(entries), "varnel.library.view": "grid" });
      await page.goto(server.url);
      await page.waitForFunction(() => window.__gridPaint !== undefined, null, { timeout: 30000 });
      times[k].push(await page.evaluate(() => window.__gridPaint));
      await page.close();
    }
  }
  for (const [k, [label]] of builds.entries())
    console.log(`${label}: first paint of the grid median ${median(times[k]).toFixed(0)} ms (runs: ${times[k].map((t) => t.toFixed(0)).join(", ")})`);
} finally {
  await Promise.all(browsers.map((b) => b.close()));
  await server.stop();
}
