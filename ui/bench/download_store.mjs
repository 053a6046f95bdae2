// One status change of the download queue with 150 stored finished entries
// of 100-volume plans (pausing and resuming a waiting entry while another
// runs), beside a bare JSON.stringify and localStorage.setItem of the same
// stored list, alternated in one page of `varnel --serve`. Also prints the
// stored size against a 5 MB quota.
//   VARNEL_EXE=build/app/varnel node bench/download_store.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { seedStorage } from "../e2e/fakes.mjs";
import { startFakeSuwayomi } from "../e2e/suwayomi.mjs";

const rounds = Number(process.argv[2] ?? 400);
const lib = mkdtempSync(join(tmpdir(), "varnel-bench-dlstore-"));
const plan = Array.from({ length: 100 }, (_, i) => ({ n: i + 1, chapters: Array.from({ length: 8 }, (_, c) => i * 8 + c + 1), count: 8, sizeBytes: 52_000_000 }));
const series = { id: "bench", catalogId: "bench", title: "Bench Series", volumePlan: plan, vols: 100 };
const entry = (i, status) => ({
  id: `dl_${1_700_000_000_000 + i}_${i}`,
  title: `Bench Series ${i}`,
  matchTitle: "Bench Series",
  cover: "https://web.test/api/covers/image?url=x",
  series,
  mangaId: 9,
  libraryRoot: lib,
  seriesName: null,
  format: "cbz",
  nameTemplate: null,
  plan,
  deleteLoose: false,
  chaptersFolder: true,
  volumesInRoot: false,
  vols: 100,
  status,
  progress: null,
  result: status === "done" ? { series_path: join(lib, "Bench"), volumes: [], chapters_downloaded: 800, cancelled: false, volume_covers: [], skipped_pages: [], bytes_downloaded: 1, partial_paths: [] } : null,
  error: "",
  raw: false,
  chapterPull: false,
  force: false,
  addedAt: i,
  finishedAt: status === "done" ? i : undefined,
});
// The running one first, then 150 finished, then the one paused and resumed.
const list = [entry(0, "queued"), ...Array.from({ length: 150 }, (_, i) => entry(i + 1, "done")), entry(151, "queued")];

const stall = {};
stall["/api/v1/manga/9/chapter/1/page/0"] = { stall_ms: 600_000 };
const fake = await startFakeSuwayomi({ manga: { 9: { title: "Bench Series", chapters: [{ chapterNumber: 1, index: 1, pageCount: 1, name: "Chapter 1" }] } }, routes: stall });
const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]), "varnel.suwayomi.url": fake.origin, "varnel.downloads.queue": JSON.stringify(list) });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.downloads()?.items.some((e) => e.status === "active"));
  const out = await page.evaluate(async (rounds) => {
    const q = window.__varnelShell.downloads();
    const id = q.items.at(-1).id;
    const key = "varnel.downloads.queue";
    const queue = [];
    const bare = [];
    for (let r = 0; r < rounds; r++) {
      let t = performance.now();
      if (r % 2) q.resume(id);
      else q.pause(id);
      queue.push(performance.now() - t);
      const stored = JSON.parse(localStorage.getItem(key));
      t = performance.now();
      localStorage.setItem(key, JSON.stringify(stored));
      bare.push(performance.now() - t);
    }
    if (q.items[0].status !== "active") throw new Error("the running entry stopped");
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    return { queue: median(queue), bare: median(bare), bytes: localStorage.getItem(key).length * 2, chars: localStorage.getItem(key).length };
  }, rounds);
  const quota = 5 * 1024 * 1024;
  console.log(`status change (queue): median ${out.queue.toFixed(3)} ms`);
  console.log(`bare stringify + setItem: median ${out.bare.toFixed(3)} ms`);
  console.log(`ratio ${(out.queue / out.bare).toFixed(2)}×`);
  console.log(`stored ${out.chars} characters (${(out.bytes / 1024 / 1024).toFixed(2)} MB as UTF-16) of a ${quota / 1024 / 1024} MB quota`);
} finally {
  await browser.close();
  await server.stop();
  await fake.stop();
  rmSync(lib, { recursive: true, force: true });
}
