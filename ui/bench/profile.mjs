// A profile publish's snapshot (5,000 progress entries against a catalog of
// 20,000 records) on Chromium's main thread, beside the 60 Hz frame budget;
// and the photo step (decode, centre square crop, 512 px JPEG at 0.88) of
// a 2000×1500 PNG in Chromium's canvas, beside `vips thumbnail` with a
// centre crop to 512 px on the same file. One run, medians.
//   node bench/profile.mjs [rounds]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "esbuild";
import { chromium } from "playwright-core";
import { chromiumPath } from "../e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 15);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const dir = mkdtempSync(join(tmpdir(), "varnel-bench-profile-"));

const bundle = await build({
  stdin: {
    contents: `export { buildSnapshot, photoCrop } from "./src/community/profile.ts"; export { drawJpeg } from "./src/community/pictures.ts";`,
    resolveDir: process.cwd(),
    loader: "ts",
  },
  bundle: true,
  write: false,
  format: "iife",
  globalName: "P",
  loader: { ".css": "empty", ".svg": "empty", ".png": "empty", ".woff2": "empty" },
  define: { "import.meta.env": "{}" },
  logLevel: "silent",
});
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--disable-gpu", "--no-first-run"] });
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><body></body>");
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const snap = await page.evaluate((rounds) => {
    const genres = ["Action", "Drama", "Romance", "Comedy", "Fantasy", "Horror", "Slice of life"];
    const catalog = Array.from({ length: 20000 }, (_, i) => ({ id: i + 1, title: `Series number ${i} with a longer title`, chaps: 40 + (i % 200), genres: [genres[i % 7], genres[(i * 3) % 7]] }));
    const now = Date.now();
    const progress = Array.from({ length: 5000 }, (_, i) => ({ title: `Series number ${i * 4} with a longer title`, read: 1 + (i % 40), updatedAt: now - i * 600000 }));
    const status = {};
    for (let i = 0; i < 800; i++) status[String(i * 7 + 1)] = i % 3 ? "reading" : "completed";
    const collections = { status, collections: [{ id: "c1", name: "Faves", ids: Array.from({ length: 100 }, (_, i) => String(i * 11 + 1)), createdAt: 0, updatedAt: 0 }], updatedAt: 0 };
    const log = {};
    for (let d = 0; d < 60; d++) log[new Date(now - d * 86400000).toISOString().slice(0, 10)] = { c: 5, t: ["A", "B"] };
    const times = [];
    for (let r = 0; r < rounds; r++) {
      const t = performance.now();
      const s = P.buildSnapshot({ catalog, collections, settings: { collections: ["c1"] }, progress, log, now });
      JSON.stringify({ snapshot: s, activity: { device: "", days: log } });
      times.push(performance.now() - t);
    }
    return times;
  }, rounds);

  // One 2000×1500 PNG with detail, written out for vips as well.
  const png = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 2000;
    c.height = 1500;
    const x = c.getContext("2d");
    const g = x.createLinearGradient(0, 0, 2000, 1500);
    g.addColorStop(0, "#ec5b46");
    g.addColorStop(1, "#3b82f6");
    x.fillStyle = g;
    x.fillRect(0, 0, 2000, 1500);
    let seed = 7;
    for (let i = 0; i < 6000; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      x.fillStyle = `hsl(${seed % 360} 70% 55%)`;
      x.fillRect(seed % 2000, (seed >>> 8) % 1500, 4 + (seed % 30), 4 + ((seed >>> 4) % 30));
    }
    return c.toDataURL("image/png");
  });
  const file = join(dir, "photo.png");
  writeFileSync(file, Buffer.from(png.split(",")[1], "base64"));
  const photo = await page.evaluate(
    async ({ png, rounds }) => {
      const blob = await (await fetch(png)).blob();
      const times = [];
      let size = "";
      for (let r = 0; r < rounds; r++) {
        const t = performance.now();
        const bmp = await createImageBitmap(blob);
        const crop = P.photoCrop(bmp.width, bmp.height);
        const url = P.drawJpeg(bmp, crop, 0.88);
        bmp.close();
        times.push(performance.now() - t);
        size = `${crop.w}×${crop.h}, ${Math.round((url.length * 3) / 4 / 1024)} KB`;
      }
      return { times, size };
    },
    { png, rounds },
  );
  const vips = [];
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    execFileSync("vips", ["thumbnail", file, join(dir, "out.jpg[Q=88]"), "512", "--height", "512", "--crop", "centre"]);
    vips.push(performance.now() - t);
  }
  const frame = 1000 / 60;
  const s = median(snap);
  const p = median(photo.times);
  const v = median(vips);
  console.log(`publish snapshot (5,000 entries, 20,000-record catalog): median ${s.toFixed(1)} ms = ${(s / frame).toFixed(2)} frames of ${frame.toFixed(1)} ms (aim ≤ 3); the first, which indexes the catalog, ${snap[0].toFixed(1)} ms`);
  console.log(`photo step, 2000×1500 PNG → ${photo.size}: Chromium canvas median ${p.toFixed(1)} ms; vips thumbnail --crop centre 512 median ${v.toFixed(1)} ms (process start included); ratio ${(p / v).toFixed(2)}× (aim ≤ 2×)`);
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
