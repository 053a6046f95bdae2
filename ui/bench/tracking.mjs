// Tracking benchmarks against `varnel --serve`, each beside its peer in the
// same run. Chapter numbers: `learnChapterNumbers` over generated series
// folders (four `chapter_numbers` calls at a time, through the command
// socket as the shipped interface uses it) beside `find -mindepth 2
// -maxdepth 2` listing the same tree.
//   VARNEL_EXE=build/app/varnel node bench/tracking.mjs [series] [chapters]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { PNG_1X1, seedStorage } from "../e2e/fakes.mjs";

const count = Number(process.argv[2] ?? 2000);
const chapters = Number(process.argv[3] ?? 10);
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
  const rounds = 3;
  const learn = [];
  const find = [];
  for (let r = 0; r < rounds; r++) {
    const out = await page.evaluate(async (list) => {
      localStorage.removeItem("varnel.tracking.units");
      const store = window.__varnelTracking.store();
      const t = performance.now();
      const learned = await store.learnChapterNumbers(list);
      return { ms: performance.now() - t, learned };
    }, series);
    if (out.learned !== count) throw new Error(`learned ${out.learned} of ${count} series`);
    learn.push(out.ms);
    const t = performance.now();
    const lines = execFileSync("find", [root, "-mindepth", "2", "-maxdepth", "2"], { encoding: "utf8", maxBuffer: 1 << 28 }).split("\n").filter(Boolean).length;
    find.push(performance.now() - t);
    if (lines !== count * chapters) throw new Error(`find listed ${lines}`);
  }
  const l = median(learn);
  const f = median(find);
  console.log(`learnChapterNumbers, ${count} series of ${chapters} chapters: ${l.toFixed(0)} ms (median of ${rounds})`);
  console.log(`find -mindepth 2 -maxdepth 2 of the same tree: ${f.toFixed(0)} ms`);
  console.log(`ratio: ${(l / f).toFixed(2)}× (aim ≤ 3×)`);
} finally {
  await browser.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}
