// Discover with the fake account service's 20,000-series catalog in headless
// Chromium: a search keystroke and a filter toggle to the painted results,
// beside the 60 Hz frame budget and beside a bare peer in the same page (a
// plain `filter` over the same titles painting the first 120 as bare
// images), alternated; long tasks while scrolling the grid to its end; the
// JS heap beside the index's size.
//   VARNEL_EXE=build/app/varnel node bench/discover.mjs [rounds]
import { freeOriginsPort, launchBrowser, startServer } from "../e2e/harness.mjs";
import { generateCatalog, startAccountService } from "../e2e/account.mjs";

const rounds = Number(process.argv[2] ?? 30);
const FRAME = 1000 / 60;
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const port = await freeOriginsPort();

const catalog = generateCatalog(20000);
const indexBytes = Buffer.byteLength(JSON.stringify(catalog.index));
const fake = await startAccountService({ port });
fake.state.catalog.index = catalog.index;
const server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await page.route((url) => url.port === String(port), (route) => route.continue());
  await page.addInitScript(() => {
    localStorage.setItem("varnel.onboarding.done", "1");
    localStorage.setItem("varnel.discover.nsfw", "show");
  });
  await page.goto(server.url);
  await page.waitForFunction(() => !!window.__varnelShell);
  await page.evaluate(() => window.__varnelShell.shell().navigate("discover"));
  await page.waitForSelector("[data-testid=discover-results] .dsc-card", { timeout: 60000 });

  // In the page: the time from a change to the frame after the results' DOM changed.
  await page.evaluate((titles) => {
    const painted = (start) =>
      new Promise((resolve) => {
        const mo = new MutationObserver(() => {
          mo.disconnect();
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        });
        mo.observe(document.querySelector(".dsc-screen"), { childList: true, subtree: true, characterData: true });
      });
    const input = () => document.querySelector("input[aria-label='Search catalog']");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    window.__type = (text) => {
      const start = performance.now();
      const p = painted(start);
      setValue.call(input(), text);
      input().dispatchEvent(new Event("input", { bubbles: true }));
      return p;
    };
    window.__toggle = (label) => {
      const btn = [...document.querySelectorAll(".dsc-filters fieldset button")].find((b) => b.textContent.trim() === label);
      const start = performance.now();
      const p = painted(start);
      btn.click();
      return p;
    };
    const peer = document.createElement("div");
    peer.style.cssText = "position:fixed;left:-99999px;top:0;width:1200px";
    document.body.appendChild(peer);
    window.__peerBox = peer;
    const lower = titles.map((t) => t.toLowerCase());
    window.__peer = (text) => {
      const start = performance.now();
      const q = text.toLowerCase();
      const hits = [];
      for (let i = 0; i < lower.length && hits.length < 120; i++) if (lower[i].includes(q)) hits.push(i);
      peer.replaceChildren(
        ...hits.map((i) => {
          const img = document.createElement("img");
          img.alt = titles[i];
          img.width = 178;
          img.height = 267;
          return img;
        }),
      );
      return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0)));
    };
  }, catalog.index.map((s) => s.title));

  const queries = ["b", "bl", "blu", "blue", "blue h", "blue ha", "s", "st", "sto", "storm", "i", "ir", "iron"];
  const ours = [];
  const peer = [];
  for (let r = 0; r < rounds; r++) {
    const q = queries[r % queries.length];
    ours.push(await page.evaluate((t) => window.__type(t), q));
    peer.push(await page.evaluate((t) => window.__peer(t), q));
  }
  await page.evaluate(() => window.__type(""));
  await page.getByRole("button", { name: /^Filters/ }).click();
  const toggles = [];
  for (let r = 0; r < rounds; r++) toggles.push(await page.evaluate((l) => window.__toggle(l), r % 2 ? "Any" : "Ongoing"));
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /^Show \d+ series/ }).click().catch(() => {});

  const line = (name, xs, against) =>
    `${name}: p50 ${pct(xs, 50).toFixed(1)} ms, p95 ${pct(xs, 95).toFixed(1)} ms = ${(pct(xs, 95) / FRAME).toFixed(2)} frames` +
    (against ? `; peer p95 ${pct(against, 95).toFixed(1)} ms, ratio ${(pct(xs, 95) / pct(against, 95)).toFixed(2)}×` : "");
  console.log(line("search keystroke to painted results", ours, peer));
  console.log(line("filter toggle to painted results", toggles));

  // the peer's titles and images are not the screen's: the three helpers
  // share the scope that holds them
  await page.evaluate(() => {
    window.__peer = window.__type = window.__toggle = undefined;
    window.__peerBox?.remove();
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  console.log(`JS heap ${(heap.usedSize / 2 ** 20).toFixed(1)} MiB beside the index's ${(indexBytes / 2 ** 20).toFixed(1)} MiB: ${(heap.usedSize / indexBytes).toFixed(2)}×`);

  // Scrolling the grid to its end: the longest task on the way.
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask", buffered: false });
  });
  let crashed = false;
  page.once("crash", () => (crashed = true));
  const steps = await page.evaluate(async () => {
    const el = document.querySelector(".dsc-screen");
    let last = -1;
    let steps = 0;
    while (steps < 2000) {
      el.scrollTop += el.clientHeight;
      steps++;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 16)));
      if (el.scrollTop === last) {
        await new Promise((r) => setTimeout(r, 200));
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2 && el.scrollTop === last) break;
      }
      last = el.scrollTop;
    }
    return { steps, cards: document.querySelectorAll(".dsc-card").length };
  }).catch(() => null);
  if (!steps) {
    console.log(`scrolling the grid end to end: the page ${crashed ? "crashed" : "closed"} on the way`);
    process.exitCode = 1;
  } else {
    const long = await page.evaluate(() => window.__long);
    console.log(`scrolling the grid end to end: ${steps.steps} screens, ${steps.cards} cards rendered at the end, ${long.length} long tasks, longest ${long.length ? Math.max(...long).toFixed(0) : 0} ms`);
  }

} finally {
  await browser.close();
  await server.stop();
  await fake.stop();
}
