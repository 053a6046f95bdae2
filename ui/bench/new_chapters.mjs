// One automatic new-chapter pass over 200 due followed series in a page of
// `varnel --serve`, with the fake Suwayomi server taking 100 ms for every
// request the pass makes, beside that request count × 100 ms measured in
// the same run (the latency floor of requests made one after another).
// Also the longest task on the page's main thread meanwhile.
//   VARNEL_EXE=build/app/varnel node bench/new_chapters.mjs [series]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { seedStorage } from "../e2e/fakes.mjs";
import { startFakeSuwayomi } from "../e2e/suwayomi.mjs";

const count = Number(process.argv[2] ?? 200);
const LATENCY_MS = 100;
const lib = mkdtempSync(join(tmpdir(), "varnel-bench-newch-"));
const titles = Array.from({ length: count }, (_, i) => `Bench Harbor ${i + 1}`);
const catalog = titles.map((title, i) => ({ id: `b${i}`, title, status: "Ongoing", chaps: 8, volumePlan: [{ n: 1, chapters: [1, 2, 3, 4] }, { n: 2, chapters: [5, 6, 7, 8] }] }));
// The sources carry every series but offer no chapter yet: the pass checks
// each one and queues nothing, so only its own requests reach the fake.
const manga = Object.fromEntries(titles.map((title, i) => [100 + i, { title, chapters: [] }]));
const routes = { "/api/v1/settings/about": {}, "/api/v1/source/list": {}, "/api/v1/source/1/search": {}, "/api/v1/source/1/quick-search": {} };
for (const id of Object.keys(manga)) {
  routes[`/api/v1/manga/${id}`] = {};
  routes[`/api/v1/manga/${id}/chapters`] = {};
}
for (const r of Object.values(routes)) r.stall_ms = LATENCY_MS;
const search = { 1: titles.map((title, i) => ({ id: 100 + i, title })) };

const fake = await startFakeSuwayomi({ sources: [{ id: "1", name: "Src", lang: "en" }], search, manga, routes });
const server = await startServer();
const browser = await launchBrowser();
try {
  // Commands take the shipped road, the command socket: over HTTP each call
  // would also make a round trip through the test build's request routing
  // in this process, several milliseconds a request on a loaded machine.
  const page = await browser.newPage({ commandSocket: true });
  // The online services are closed ports here: their calls fail at once.
  await page.route((url) => url.hostname === "127.0.0.1" && url.port === "1030", (route) => route.abort());
  await seedStorage(page, {
    "varnel.onboarding.done": "1",
    "varnel.roots": JSON.stringify([lib]),
    "varnel.suwayomi.url": fake.origin,
    "varnel.catalog": JSON.stringify(catalog),
    "varnel.plugin.mangatrelo": "1",
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelSources && window.__varnelShell?.downloads());
  await page.evaluate((ids) => {
    window.__varnelSources.follow(ids);
    const at = new Date().toISOString();
    window.__varnelSources.setUpdates({ updates: Object.fromEntries(ids.map((id) => [id, { chaptersUpdatedAt: at }])), windowDays: 7 });
  }, catalog.map((s) => s.id));
  await page.waitForFunction((n) => window.__varnelSources.newChapters().length === n, count);
  const before = (await fake.requests()).length;
  const out = await page.evaluate(async () => {
    let longest = 0;
    const obs = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
    });
    obs.observe({ type: "longtask", buffered: false });
    localStorage.setItem("varnel.downloads.autoFollow", "1");
    const t = performance.now();
    await window.__varnelSources.autoDownloadPass();
    const ms = performance.now() - t;
    await new Promise((r) => setTimeout(r, 100));
    obs.disconnect();
    const seen = Object.keys(JSON.parse(localStorage.getItem("varnel.downloads.autoFollowSeen") ?? "{}")).length;
    return { ms, longest, seen, queued: window.__varnelShell.downloads().items.length };
  });
  const requests = (await fake.requests()).length - before;
  const floor = requests * LATENCY_MS;
  console.log(`pass over ${count} due series: ${(out.ms / 1000).toFixed(2)} s (${out.seen} checked, ${out.queued} queued)`);
  console.log(`latency floor: ${requests} requests × ${LATENCY_MS} ms = ${(floor / 1000).toFixed(2)} s`);
  console.log(`ratio ${(out.ms / floor).toFixed(3)}×`);
  console.log(`longest main-thread task meanwhile: ${out.longest.toFixed(0)} ms (0: none over 50 ms)`);
} finally {
  await browser.close();
  await server.stop();
  await fake.stop();
  rmSync(lib, { recursive: true, force: true });
}
