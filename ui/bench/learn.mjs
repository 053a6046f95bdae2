// Learn in headless Chromium against `varnel --serve`, in one run:
// - grading one card of a 5,000-word vocabulary (the whole array written to
//   IndexedDB) beside a bare IndexedDB put of the same array, and the part
//   of the grade before the screen has the new state; medians;
// - warming a 200-page volume with Learn on: the ocr_page calls made and the
//   program's CPU seconds until the last one is answered.
//   VARNEL_EXE=build/app/varnel node bench/learn.mjs [grades]
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { recordCommands, seedStorage } from "../e2e/fakes.mjs";
import { letteredPage } from "../e2e/images.mjs";

const grades = Number(process.argv[2] ?? 40);
const PAGES = 200;
const work = mkdtempSync(join(tmpdir(), "varnel-learn-bench-"));
const lib = join(work, "lib");
const dir = join(lib, "Volume", "Chapter 01");
mkdirSync(dir, { recursive: true });
letteredPage(join(work, "page.png"), "WHERE ARE\nYOU GOING?", work);
for (let p = 1; p <= PAGES; p++) copyFileSync(join(work, "page.png"), join(dir, `${String(p).padStart(3, "0")}.png`));

// utime + stime of a process, in seconds
const cpu = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(f[11]) + Number(f[12])) / 100;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(60000);
  const calls = await recordCommands(page);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.os": "linux" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.chapters > 0), null, { timeout: 60000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries()[0]);
  });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);

  const t = await page.evaluate(async (n) => {
    const L = window.__varnelLearn;
    const list = Array.from({ length: 5000 }, (_, i) => ({
      id: `id${i}`, text: `word${i}`, translation: `palabra${i}`, lemma: "", reading: "", definition: "what it means in this bubble", notes: "", pos: "noun",
      examples: [{ text: `word${i} in a sentence`, translation: "en una frase" }, { text: "another one", translation: "otra" }, { text: "a third", translation: "una tercera" }],
      sentence: `This bubble has word${i} in it.`, sentenceTranslation: "Esta burbuja", source: "en", target: "es", series: "/lib/S", seriesTitle: "S",
      chapter: "Chapter 1", chapterIndex: 0, page: 1, added: i, srs: { due: 0, interval: 0, ease: 2.5, reps: 0, lapses: 0 },
    }));
    await L.kvWrite("varnel.learn.vocab", list);
    await L.load();
    const db = await new Promise((res, rej) => {
      const r = indexedDB.open("varnel", 1);
      r.onsuccess = () => res(r.result);
      r.onerror = () => rej(r.error);
    });
    const bare = [];
    const grade = [];
    const text = [];
    const shown = [];
    for (let i = 0; i < n; i++) {
      let t0 = performance.now();
      const saving = L.vocab.grade(`id${i}`, 2);
      shown.push(performance.now() - t0);
      await saving;
      grade.push(performance.now() - t0);
      const arr = L.vocab.get();
      t0 = performance.now();
      await new Promise((res, rej) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put(arr, "varnel.learn.vocab");
        tx.oncomplete = res;
        tx.onabort = rej;
      });
      bare.push(performance.now() - t0);
      t0 = performance.now();
      await new Promise((res, rej) => {
        const tx = db.transaction("kv", "readwrite");
        tx.objectStore("kv").put(JSON.stringify(arr), "bench.text");
        tx.oncomplete = res;
        tx.onabort = rej;
      });
      text.push(performance.now() - t0);
    }
    return { grade, bare, text, shown };
  }, grades);
  const g = median(t.grade);
  const b = median(t.bare);
  console.log(`grade until the new state is in memory and told to the screen: ${median(t.shown).toFixed(2)} ms`);
  console.log(`(a put of the same array as one JSON text: ${median(t.text).toFixed(1)} ms)`);
  console.log(`grade, 5,000 entries: median ${g.toFixed(1)} ms; bare IndexedDB put: ${b.toFixed(1)} ms; ratio ${(g / b).toFixed(2)}× (aim ≤ 1.5×, < 16 ms)`);

  // Learn on the first page: the page in view, then the rest of the volume.
  let answered = 0;
  page.on("response", (r) => {
    if (r.url().includes("/ipc/ocr_page")) answered++;
  });
  const before = cpu(server.pid);
  const start = Date.now();
  await page.keyboard.press("l");
  await page.waitForFunction(() => document.querySelector(".reader-learn-bubble"));
  const until = Date.now() + 15 * 60_000;
  while (answered < PAGES && Date.now() < until) await new Promise((r) => setTimeout(r, 200));
  const spent = cpu(server.pid) - before;
  const pages = calls.filter((c) => c.name === "ocr_page").map((c) => c.args.pageIndex);
  console.log(`warm-up of ${PAGES} pages: ${pages.length} ocr_page calls (${new Set(pages).size} distinct pages, ${answered} answered), ${spent.toFixed(1)} CPU s, ${((Date.now() - start) / 1000).toFixed(1)} s wall`);
  await page.close();
} finally {
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
