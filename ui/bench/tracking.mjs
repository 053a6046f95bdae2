// Tracking, each part beside its peer in one run:
// - the comparison for a full send over 1,000 read series against the
//   zero-latency AniList fake, beside the pacing floor (the requests the
//   fake logged × the client's spacing): once with every series linked at
//   AniList's own spacing, once matching every series by search at a short
//   spacing, where our own work between requests shows;
// - learning chapter numbers (`learnChapterNumbers`, four `chapter_numbers`
//   calls at a time through the command socket, as the shipped interface
//   uses it) over generated series folders in a page of `varnel --serve`,
//   beside `find -mindepth 2 -maxdepth 2` listing the same tree, both warm,
//   and beside as many calls of a command that does nothing (the round trip).
//   VARNEL_EXE=build/app/varnel npx vite-node bench/tracking.mjs [series] [searchSpacingMs] [folders] [chapters]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { PNG_1X1, seedStorage } from "../e2e/fakes.mjs";
import { startTrackingFake } from "../e2e/tracking.mjs";

const kv = new Map();
Object.assign(globalThis, {
  localStorage: {
    getItem: (k) => kv.get(k) ?? null,
    setItem: (k, v) => void kv.set(k, String(v)),
    removeItem: (k) => void kv.delete(k),
    clear: () => kv.clear(),
    get length() {
      return kv.size;
    },
    key: (i) => [...kv.keys()][i] ?? null,
  },
});

const { AniListClient } = await import("../src/tracking/anilist.ts");
const { RequestPacer } = await import("../src/tracking/contract.ts");
const { TrackingStore } = await import("../src/tracking/store.ts");
const { syncFor } = await import("../src/tracking/sync.ts");

const COUNT = Number(process.argv[2] ?? 1000);
const SEARCH_SPACING = Number(process.argv[3] ?? 20);
const fake = await startTrackingFake();
const { state } = fake;
const token = "bench-token";
state.tokens.set(token, { site: "anilist" });
const library = [];
const progress = {};
for (let i = 1; i <= COUNT; i++) {
  const title = `Bench Title ${i} Zed`;
  state.anilist.set(i, { title, chapters: 200, status: "RELEASING" });
  if (i % 3 === 0) state.anilistEntries.set(i, { id: 90000 + i, status: "CURRENT", progress: i % 7 === 0 ? 50 : 2 });
  library.push({ title, path: `/lib/${title}`, chapters: 40 });
  progress[`t:bench-title-${i}-zed`] = { read: 1 + (i % 30), title };
}

async function run(spacing, linked) {
  kv.clear();
  kv.set("varnel.progress", JSON.stringify(progress));
  if (linked) {
    const links = Object.fromEntries(library.map((s, i) => [`t:bench-title-${i + 1}-zed`, { id: i + 1, title: s.title, how: "catalog", at: Date.now() }]));
    kv.set("varnel.anilist.links", JSON.stringify(links));
  }
  const store = new TrackingStore({
    clients: (host) => [new AniListClient(host("anilist"), { api: fake.origins.anilistApi, site: fake.origins.anilist, clientId: "bench", pacer: new RequestPacer(spacing) })],
    readSecret: async (n) => (n === "varnel.anilist.auth" ? JSON.stringify({ token, expiresAt: null, user: { id: 501, name: "ali", avatar: "", url: "" } }) : null),
    keepSecret: async () => {},
    forgetSecret: async () => {},
  });
  await store.loadAuth();
  store.setTrackedLibrary(library);
  const before = state.log.length;
  const t0 = performance.now();
  const preview = await syncFor(store).compareForSend("anilist");
  const ms = performance.now() - t0;
  const requests = state.log.length - before;
  // The first request starts at once: the floor is the spacing between them.
  const floor = Math.max(1, requests - 1) * spacing;
  const what = linked ? "linked" : "matched by search";
  console.log(
    `compareForSend, ${COUNT} read series ${what}: ${ms.toFixed(0)} ms for ${requests} requests; pacing floor ${floor} ms (${requests - 1} × ${spacing} ms); ratio ${(ms / floor).toFixed(3)}×; ${preview.rows.length} rows, ${preview.upToDate} up to date, ${preview.unmatched.length} not found`,
  );
}

await run(800, true);
await run(SEARCH_SPACING, false);
await fake.close();

const count = Number(process.argv[4] ?? 2000);
const chapters = Number(process.argv[5] ?? 10);
const root = mkdtempSync(join(tmpdir(), "varnel-bench-tracking-"));
const series = [];
for (let i = 0; i < count; i++) {
  const path = join(root, `Bench Series ${i + 1}`);
  for (let c = 1; c <= chapters; c++) {
    mkdirSync(join(path, `Chapter ${c}`), { recursive: true });
    writeFileSync(join(path, `Chapter ${c}`, "001.png"), PNG_1X1);
  }
  series.push({ title: `Bench Series ${i + 1}`, path });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ commandSocket: true });
  await page.route((url) => url.hostname === "127.0.0.1" && url.port === "1030", (route) => route.abort());
  await seedStorage(page, { "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelTracking);
  const learnOnce = () =>
    page.evaluate(async (list) => {
      localStorage.removeItem("varnel.tracking.units");
      const store = window.__varnelTracking.store();
      const t = performance.now();
      const learned = await store.learnChapterNumbers(list);
      return { ms: performance.now() - t, learned };
    }, series);
  // The same number of calls, four at a time, of a command that does no
  // work: the round trip alone.
  const roundTrips = () =>
    page.evaluate(async (n) => {
      let next = 0;
      const worker = async () => {
        while (next++ < n) await window.__varnel.invoke("cpu_count");
      };
      const t = performance.now();
      await Promise.all([worker(), worker(), worker(), worker()]);
      return performance.now() - t;
    }, count);
  const findOnce = () => {
    const t = performance.now();
    const lines = execFileSync("find", [root, "-mindepth", "2", "-maxdepth", "2"], { encoding: "utf8", maxBuffer: 1 << 28 }).split("\n").filter(Boolean).length;
    if (lines !== count * chapters) throw new Error(`find listed ${lines}`);
    return performance.now() - t;
  };
  // One untimed pass of each warms the page cache, the program's threads and
  // the page alike; the timed rounds then alternate which goes first.
  await learnOnce();
  findOnce();
  const rounds = 5;
  const learn = [];
  const find = [];
  const trips = [];
  for (let r = 0; r < rounds; r++) {
    if (r % 2) find.push(findOnce());
    const out = await learnOnce();
    if (out.learned !== count) throw new Error(`learned ${out.learned} of ${count} series`);
    learn.push(out.ms);
    if (!(r % 2)) find.push(findOnce());
    trips.push(await roundTrips());
  }
  const l = median(learn);
  const f = median(find);
  const show = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
  console.log(`learnChapterNumbers, ${count} series of ${chapters} chapters: ${l.toFixed(0)} ms (median of ${rounds}: ${show(learn)})`);
  console.log(`find -mindepth 2 -maxdepth 2 of the same tree: ${f.toFixed(0)} ms (${show(find)})`);
  console.log(`${count} calls of a command doing nothing, four at a time: ${median(trips).toFixed(0)} ms (${show(trips)})`);
  console.log(`ratio: ${(l / f).toFixed(2)}× (aim ≤ 3×); load average ${loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}
