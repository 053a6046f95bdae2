// Learning chapter numbers at load (`learnChapterNumbers`: four
// `chapter_numbers` calls at a time through the command socket, as the
// shipped interface asks them) in a page of `varnel --serve`, beside
// `find -mindepth 2 -maxdepth 2` listing the same tree, alternated, both
// warm. Beside them, as many calls of a command that does nothing, four at a
// time (the round trip alone), so the program's own share of each call is
// the rest. Medians and spreads (max − min) of each, with the load.
//   VARNEL_EXE=build/app/varnel VARNEL_UI_TEST_DIST=$PWD/dist-e2e node bench/chapter_numbers.mjs [series] [chapters] [rounds]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { PNG_1X1, seedStorage } from "../e2e/fakes.mjs";

const count = Number(process.argv[2] ?? 2000);
const chapters = Number(process.argv[3] ?? 10);
const rounds = Number(process.argv[4] ?? 9);
const root = mkdtempSync(join(tmpdir(), "varnel-bench-numbers-"));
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
const spread = (xs) => Math.max(...xs) - Math.min(...xs);
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");
const loadStart = load();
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
  await roundTrips();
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
  const t = median(trips);
  const show = (xs) => `${median(xs).toFixed(0)} ms ± ${spread(xs).toFixed(0)} (${xs.map((x) => x.toFixed(0)).join(", ")})`;
  console.log(`learnChapterNumbers, ${count} series of ${chapters} chapters: ${show(learn)}`);
  console.log(`find -mindepth 2 -maxdepth 2 of the same tree: ${show(find)}`);
  console.log(`${count} calls of a command doing nothing, four at a time: ${show(trips)}`);
  console.log(`per call, four in flight: ${((l * 4000) / count).toFixed(0)} µs, of which the round trip ${((t * 4000) / count).toFixed(0)} µs; the program's share ${(Math.max(0, 1 - t / l) * 100).toFixed(0)} %`);
  console.log(`ratio: ${(l / f).toFixed(2)}× find (aim ≤ 3×); load average ${loadStart} at the start, ${load()} at the end`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}
