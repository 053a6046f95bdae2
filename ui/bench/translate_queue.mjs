// A 50-page volume through the background translation queue, beside the same
// 50 `translate_page` calls made back to back from a page script with the
// queue's 120 ms pause. Each side gets its own fresh `varnel --serve` (no
// recognition cache, no saved translations) and the fake language-model
// server (tests/translate/fake_llm.py) answering at once.
//   VARNEL_EXE=build/app/varnel node bench/translate_queue.mjs [pages] [rounds]
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFakeLlm } from "../e2e/fakes.mjs";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { letteredPage } from "../e2e/images.mjs";

const pages = Number(process.argv[2] ?? 50);
const rounds = Number(process.argv[3] ?? 1);
const work = mkdtempSync(join(tmpdir(), "varnel-bench-tqueue-"));
const chapter = join(work, "lib", "Bench", "Vol. 01", "Chapter 01");
mkdirSync(chapter, { recursive: true });
const lines = ["WHERE ARE\nYOU GOING?", "HOLD ON,\nWAIT FOR ME!", "IT'S LATE\nALREADY.", "NOT NOW,\nI'M BUSY."];
for (let p = 0; p < pages; p++) letteredPage(join(chapter, `${String(p + 1).padStart(3, "0")}.png`), lines[p % lines.length], work, 100 + (p % 7) * 20);
const series = join(work, "lib", "Bench");

const fake = await startFakeLlm();
const args = { source: "en", target: "es", glossary: [], llm: { url: fake.origin, model: "m1" }, sourceName: "English", targetName: "Spanish" };

const browser = await launchBrowser();

// Milliseconds for one side on a fresh program.
async function side(kind) {
  const server = await startServer();
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.__varnelTranslate && window.__varnel?.host === "loopback");
    return await page.evaluate(
      async ({ kind, series, pages, args }) => {
        const list = Array.from({ length: pages }, (_, p) => [0, p]);
        const t0 = performance.now();
        if (kind === "script") {
          for (const [c, p] of list) {
            await window.__varnel.invoke("translate_page", { path: series, chapterIndex: c, pageIndex: p, rtl: false, ...args });
            await new Promise((r) => setTimeout(r, 120));
          }
          return performance.now() - t0;
        }
        const q = window.__varnelTranslate.queue;
        const id = await new Promise((resolve) => {
          let mine = null;
          const off = q.subscribe((s) => {
            if (mine && mine in s.finished) {
              off();
              resolve(mine);
            }
          });
          mine = q.enqueue({ series, title: "Bench", label: "Vol. 1", cover: "", pages: list, args, rtl: false });
        });
        const took = performance.now() - t0;
        if (!id) throw new Error("nothing queued");
        return took;
      },
      { kind, series, pages, args },
    );
  } finally {
    await server.stop();
  }
}

try {
  const queue = [];
  const script = [];
  for (let r = 0; r < rounds; r++) {
    script.push(await side("script"));
    queue.push(await side("queue"));
  }
  const best = (xs) => Math.min(...xs);
  console.log(`${pages} pages, fake server answering at once, best of ${rounds}`);
  console.log(`background queue:                 ${(best(queue) / 1000).toFixed(2)} s`);
  console.log(`script, translate_page + 120 ms:  ${(best(script) / 1000).toFixed(2)} s`);
  console.log(`ratio: ${(best(queue) / best(script)).toFixed(3)}×`);
} finally {
  await browser.close();
  await fake.stop();
  rmSync(work, { recursive: true, force: true });
}
