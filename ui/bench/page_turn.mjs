// From a page in headless Chromium: the reader's page turn (a key press to
// the frame that paints the next page's decoded image) on warm pages, beside
// a bare page that swaps one <img> to the same page URLs, timed the same way.
// Presses land at a random point of a frame, as a reader's keys do; a turn
// ends in the animation frame that first holds the wanted page, loaded, so
// that frame paints it (its decode is awaited, outside the time).
//   VARNEL_EXE=build/app/varnel node bench/page_turn.mjs [pages] [rounds]
// Pages are made under /tmp/uimap-bench-<pid> and removed afterwards.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";

const pages = Number(process.argv[2] ?? 30);
const rounds = Number(process.argv[3] ?? 3);
const work = `/tmp/uimap-bench-${process.pid}`;
const chapter = join(work, "lib", "Bench", "Chapter 01");
mkdirSync(chapter, { recursive: true });
// Two different photographs' worth of noise at a phone-scan size, alternated.
for (const [name, seed] of [["a.jpg", 1], ["b.jpg", 2]])
  execFileSync("vips", ["gaussnoise", join(work, name), "1200", "1800", "--seed", String(seed)]);
for (let i = 0; i < pages; i++) copyFileSync(join(work, i % 2 ? "b.jpg" : "a.jpg"), join(chapter, `${String(i + 1).padStart(3, "0")}.jpg`));

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), n: s.length };
};
const fmt = (s) => `median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms (${s.n} turns)`;

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript((root) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("varnel.roots", JSON.stringify([root]));
    localStorage.setItem("varnel.onboarding.done", "1");
  }, join(work, "lib"));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.chapters > 0), null, { timeout: 30000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries()[0]);
  });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);

  // In the page: a turn ends at the first animation frame whose image is the
  // wanted page, loaded and decoded; that frame paints it.
  const reader = await page.evaluate(
    async ({ pages, rounds }) => {
      const img = () => document.querySelector("[data-testid=page-area] img");
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const shownIs = (p) => {
        const i = img();
        return i && Number(i.dataset.page) === p && i.complete && i.naturalWidth > 0;
      };
      const press = (key) => window.dispatchEvent(new KeyboardEvent("keydown", { key, code: key, bubbles: true }));
      const anywhereInAFrame = async () => {
        await frame();
        await new Promise((r) => setTimeout(r, Math.random() * 14));
      };
      async function turnTo(p, key) {
        await anywhereInAFrame();
        const t0 = performance.now();
        press(key);
        for (;;) {
          await frame();
          if (shownIs(p)) {
            const t = performance.now() - t0;
            await img().decode().catch(() => {});
            return t;
          }
        }
      }
      // warm every page once, then back to the start
      for (let p = 1; p < pages; p++) await turnTo(p, "ArrowRight");
      for (let p = pages - 2; p >= 0; p--) await turnTo(p, "ArrowLeft");
      const times = [];
      for (let r = 0; r < rounds; r++) {
        for (let p = 1; p < pages; p++) times.push(await turnTo(p, "ArrowRight"));
        for (let p = pages - 2; p >= 0; p--) times.push(await turnTo(p, "ArrowLeft"));
      }
      const srcs = [];
      const base = img().getAttribute("src");
      for (let p = 0; p < pages; p++) srcs.push(base.replace(/pg=\d+/, `pg=${p}`));
      return { times, srcs };
    },
    { pages, rounds },
  );

  // The same URLs in a bare page of the same origin (the session cookie holds).
  const bare = await page.evaluate(
    async ({ srcs, rounds }) => {
      document.body.innerHTML = '<img id="bare" alt="" style="max-height:100vh">';
      const img = document.getElementById("bare");
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      async function swap(src) {
        await frame();
        await new Promise((r) => setTimeout(r, Math.random() * 14));
        const t0 = performance.now();
        img.src = src;
        for (;;) {
          await frame();
          if (img.complete && img.naturalWidth > 0) {
            const t = performance.now() - t0;
            await img.decode().catch(() => {});
            return t;
          }
        }
      }
      for (const s of srcs) await swap(s);
      const times = [];
      for (let r = 0; r < rounds; r++) {
        for (let p = 1; p < srcs.length; p++) times.push(await swap(srcs[p]));
        for (let p = srcs.length - 2; p >= 0; p--) times.push(await swap(srcs[p]));
      }
      return times;
    },
    { srcs: reader.srcs, rounds },
  );
  const r = stats(reader.times);
  const b = stats(bare);
  console.log(`reader page turn: ${fmt(r)}`);
  console.log(`bare <img> swap:  ${fmt(b)}`);
  console.log(`ratio (medians): ${(r.median / b.median).toFixed(2)}x; reader p95 within one 16.7 ms frame: ${r.p95 <= 16.7 ? "yes" : "no"}`);
  await page.close();
} finally {
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
