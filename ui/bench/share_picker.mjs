// From a page in headless Chromium: with 5,000 series in the Share screen's
// Send view, the time from one keystroke in the search (and from one change
// of sort) to the next painted frame, with performance marks, as a ratio to
// a 60 Hz frame (16.7 ms).
//   VARNEL_EXE=build/app/varnel node bench/share_picker.mjs [runs]
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { manySeries, recordCommands } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 3);
const entries = manySeries(5000).map((s, i) => ({ ...s, vols: (i * 7) % 23, mtime: (i * 7919) % 5000 }));
const server = await startServer();
const browser = await launchBrowser();
const FRAME = 1000 / 60;
// Marks the input event, then the frame painted after it.
const armed = (page, type) =>
  page.evaluate(
    (t) =>
      new Promise((done) => {
        document.addEventListener(
          t,
          () => {
            performance.mark("in");
            requestAnimationFrame(() => setTimeout(() => done(performance.measure("paint", "in").duration), 0));
          },
          { capture: true, once: true },
        );
      }),
    type,
  );
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    await recordCommands(page, { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null });
    await page.addInitScript((stored) => {
      for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    }, { "varnel.onboarding.done": "1", "varnel.library": JSON.stringify(entries), "varnel.share.tab": "send" });
    await page.goto(server.url);
    await page.waitForSelector(".titlebar");
    await page.evaluate(() => window.__varnelShell.shell().navigate("share"));
    await page.waitForSelector(".share-series li");
    for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise((r) => requestIdleCallback(r, { timeout: 5000 })));
    await page.getByLabel("Search your library").focus();
    const key = armed(page, "keydown");
    await page.keyboard.press("7");
    const keyMs = await key;
    const sort = armed(page, "change");
    await page.getByLabel("Sort series by").selectOption("volumes");
    const sortMs = await sort;
    console.log(
      `run ${run}: keystroke ${keyMs.toFixed(1)} ms (${(keyMs / FRAME).toFixed(2)} frames), sort ${sortMs.toFixed(1)} ms (${(sortMs / FRAME).toFixed(2)} frames); aim ≤ 3 frames`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
