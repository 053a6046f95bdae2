// Reading a series of folders and one of CBZ chapters through real reader URLs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { frames, launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, lib, work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-read-"));
  lib = join(work, "lib");
  const tall = join(work, "tall.jpg");
  const wide = join(work, "wide.jpg");
  execFileSync("vips", ["gaussnoise", tall, "60", "90"]);
  execFileSync("vips", ["gaussnoise", wide, "140", "70"]);
  // Folders: chapter 1 has 10 pages with a landscape page 4; chapter 2 has 45.
  const folders = join(lib, "Folders");
  for (const [ch, n] of [["Chapter 01", 10], ["Chapter 02", 45], ["Chapter 03", 3]]) {
    mkdirSync(join(folders, ch), { recursive: true });
    for (let i = 0; i < n; i++) copyFileSync(ch === "Chapter 01" && i === 4 ? wide : tall, join(folders, ch, `${String(i + 1).padStart(3, "0")}.jpg`));
  }
  // Zipped: twelve CBZ chapters of two pages.
  const zipped = join(lib, "Zipped");
  const pages = join(work, "pages");
  mkdirSync(zipped, { recursive: true });
  mkdirSync(pages);
  copyFileSync(tall, join(pages, "1.jpg"));
  copyFileSync(tall, join(pages, "2.jpg"));
  for (let c = 1; c <= 12; c++)
    execFileSync("zip", ["-q", "-0", join(zipped, `Chapter ${String(c).padStart(2, "0")}.cbz`), "1.jpg", "2.jpg"], { cwd: pages });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function open(fakes = {}) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.setDefaultTimeout(10000);
  const calls = await recordCommands(page, fakes);
  const readerRequests = [];
  page.on("request", (r) => {
    if (r.url().includes("/reader/")) readerRequests.push(r.url());
  });
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().filter((e) => e.chapters > 0).length === 2, null, { timeout: 20000 });
  return { page, calls, readerRequests };
}

const openSeries = (page, title) =>
  page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, title);

// The page indices shown, left to right, and their loaded state.
const shown = (page) =>
  page.$$eval("[data-testid=page-area] img, [data-testid=book] img", (imgs) =>
    imgs
      .map((i) => ({ p: Number(i.dataset.page), x: i.getBoundingClientRect().left, ok: i.complete && i.naturalWidth > 0, src: i.getAttribute("src") }))
      .sort((a, b) => a.x - b.x),
  );
const waitPages = (page, want) =>
  page.waitForFunction(
    (w) => {
      const imgs = [...document.querySelectorAll("[data-testid=page-area] img, [data-testid=book] img")];
      return imgs.map((i) => Number(i.dataset.page)).sort((a, b) => a - b).join() === w;
    },
    [...want].sort((a, b) => a - b).join(),
  );
const ctl = (page, fn, ...args) => page.evaluate(([f, a]) => window.__varnelReader[f](...a), [fn, args]);
const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);
// Pointer over the top edge shows the bars.
async function settings(page) {
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 10);
  await page.getByTitle("Reader settings").click();
}
const settle = (page) => page.waitForFunction(() => !window.__varnelReader?.get().readerLoading);

test("single pages from reader URLs, key turns, preloading and stale answers", async () => {
  const { page, readerRequests } = await open();
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await waitPages(page, [0]);
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  const first = await shown(page);
  assert.match(first[0].src, /^\/reader\/\?p=[A-Za-z0-9_-]+&c=0&pg=0$/);
  await shot(page, "single");

  for (const [key, want] of [["ArrowRight", 1], ["Space", 2], ["PageDown", 3], ["PageUp", 2], ["ArrowLeft", 1], ["ArrowDown", 2], ["ArrowUp", 1]]) {
    await page.keyboard.press(key);
    await waitPages(page, [want]);
    await settle(page);
  }
  // A turn slides the new page in, from the right going forward and from the
  // left going back; the slide is gone a moment later.
  const turnAndSlide = (key, want) =>
    page.evaluate(async ({ key, want }) => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const img = document.querySelector("[data-testid=page-area] img");
        if (Number(img?.dataset.page) === want) return img.classList.contains("reader-slide") ? img.style.getPropertyValue("--slide-from") : "none";
      }
    }, { key, want });
  assert.equal(await turnAndSlide("ArrowRight", 2), "26px");
  assert.equal(await turnAndSlide("ArrowLeft", 1), "-26px");
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img:not(.reader-slide)"));

  // Page 2 was preloaded from page 1: no new reader request, already decoded.
  await page.waitForFunction(() => !window.__varnelReader?.get().readerLoading);
  while (!readerRequests.some((u) => /&c=0&pg=2$/.test(u))) await frames(page, 1);
  const before = readerRequests.length;
  await page.keyboard.press("ArrowRight");
  await waitPages(page, [2]);
  const now = await shown(page);
  assert.equal(now[0].ok, true);
  await frames(page);
  assert.deepEqual(readerRequests.slice(before).filter((u) => /&c=0&pg=2$/.test(u)), []);

  // Chapter 2 then chapter 3 before the first answers: chapter 3 stays.
  await page.evaluate(() => {
    const r = window.__varnelReader;
    void r.chooseReaderChapter(1);
    void r.chooseReaderChapter(2);
  });
  await settle(page);
  await page.waitForFunction(() => Object.values(JSON.parse(localStorage.getItem("varnel.progress") ?? "{}"))[0]?.chapterIndex === 2);
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().reader.chapter_index), 2);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.progress")));
  assert.equal(Object.values(stored)[0].chapterIndex, 2);

  // Auto-turn stops at the end of the last chapter.
  await ctl(page, "openReaderPage", 2, 2);
  await settle(page);
  await ctl(page, "setAutoTurnSecs", 2);
  await page.keyboard.press("p");
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().autoTurn), true);
  await page.waitForFunction(() => !window.__varnelReader?.get().autoTurn, null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().reader.page_index), 2);
  await page.close();
});

// A sliding page is drawn as its picture plus mats of the page colour: held
// mid-slide, it matches the same moment drawn as one box, for a tall page
// (mats left and right) and a wide one (mats above and below).
test("a sliding page drawn as picture and mats looks as the whole page box", async () => {
  const { page } = await open();
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await waitPages(page, [0]);
  // The reader ends a slide on a 260 ms timer; held here while both drawings are taken.
  await page.evaluate(() => {
    const later = window.setTimeout;
    window.setTimeout = (fn, ms, ...args) => (ms === 260 && window.holdSlide ? ((window.heldSlide = fn), 0) : later(fn, ms, ...args));
  });
  const area = page.getByTestId("page-area");
  for (const want of [1, 2, 3, 4]) {
    await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img:not(.reader-slide)")?.naturalWidth > 0);
    await page.evaluate((hold) => (window.holdSlide = hold), want >= 3);
    await page.keyboard.press("ArrowRight");
    await waitPages(page, [want]);
    if (want < 3) continue;
    await page.waitForFunction(() => {
      const img = document.querySelector(".reader-pagebox.matted[data-ratio] img.reader-slide");
      if (!img?.complete) return false;
      for (const a of document.getAnimations()) {
        a.pause();
        a.currentTime = 150;
      }
      return true;
    });
    await frames(page);
    const parts = await area.screenshot();
    await page.evaluate(() => document.querySelector(".reader-pagebox").classList.remove("matted"));
    await frames(page);
    const whole = await area.screenshot();
    await page.evaluate(() => {
      window.holdSlide = false;
      document.getAnimations().forEach((a) => a.finish());
      window.heldSlide?.();
    });
    const d = await page.evaluate(async ([a, b]) => {
      const pixels = async (b64) => {
        const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: "image/png" }));
        const g = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
        g.drawImage(bmp, 0, 0);
        return g.getImageData(0, 0, bmp.width, bmp.height).data;
      };
      const [x, y] = await Promise.all([pixels(a), pixels(b)]);
      let max = 0;
      let off = 0;
      for (let i = 0; i < x.length; i++) {
        const e = Math.abs(x[i] - y[i]);
        max = Math.max(max, e);
        if (e > 4) off++;
      }
      return { max, share: off / x.length };
    }, [parts.toString("base64"), whole.toString("base64")]);
    // the picture's edges may antialias apart, nothing more
    assert.ok(d.share < 0.002, `page ${want}: ${JSON.stringify(d)}`);
  }
  await page.close();
});

test("trackpad swipes: one swipe with its tail turns one page, a short one none", async () => {
  const { page } = await open();
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await waitPages(page, [0]);
  await settle(page);
  // A gesture as a trackpad sends it: wheel events 16 ms apart, after `pause` ms without any.
  const swipe = (deltas, pause = 0) =>
    page.evaluate(async ({ ds, pause }) => {
      const el = document.querySelector("[data-testid=page-area]");
      const at = (ms) => new Promise((r) => setTimeout(r, ms));
      if (pause) await at(pause);
      for (const dx of ds) {
        el.dispatchEvent(new WheelEvent("wheel", { deltaX: dx, deltaY: 0, bubbles: true, cancelable: true }));
        await at(16);
      }
    }, { ds: deltas, pause });
  const tail = [];
  for (let v = 60; v > 0.5; v *= 0.9) tail.push(v);
  await swipe([10, 30, 50, ...tail]);
  await settle(page);
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().reader.page_index), 1);
  await swipe([10, 10, 10, 9], 250);
  await settle(page);
  await frames(page);
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().reader.page_index), 1);
  await page.close();
});

test("double pages with a landscape page alone, right to left, book mode and the strip", async () => {
  const { page } = await open();
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await waitPages(page, [0]);
  await settings(page);
  await page.getByTitle("Double page").click();
  await page.getByLabel("Landscape pages solo").check();
  await page.getByTitle("Reader settings").click();
  await waitPages(page, [0, 1]);
  await ctl(page, "openReaderPage", 0, 5);
  await waitPages(page, [5, 6]);
  assert.equal(await page.getByTestId("page-label").textContent(), "Pages 6-7 / 10");
  await page.keyboard.press("ArrowLeft");
  await waitPages(page, [4]);
  await page.keyboard.press("ArrowLeft");
  await waitPages(page, [2, 3]);
  await page.keyboard.press("ArrowRight");
  await waitPages(page, [4]);
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area] img")?.naturalWidth > 0);
  await shot(page, "double-landscape");
  await page.keyboard.press("ArrowRight");
  await waitPages(page, [5, 6]);
  assert.deepEqual((await shown(page)).map((s) => s.p), [5, 6]);
  await settings(page);
  await page.getByTitle("Right-to-left reading").click();
  for (let i = 0; i < 300 && (await shown(page)).map((s) => s.p).join() !== "6,5"; i++) await frames(page, 1);
  assert.deepEqual((await shown(page)).map((s) => s.p), [6, 5], "the current page sits on the right");
  await shot(page, "double-rtl");

  // Book mode: a two-page spread that flips with the keys.
  await page.getByLabel("Book mode").check();
  await settings(page);
  await ctl(page, "openReaderPage", 0, 0);
  await waitPages(page, [0, 1]);
  await page.keyboard.press("ArrowRight");
  await waitPages(page, [2, 3]);
  await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=book] img")].every((i) => i.naturalWidth > 0));
  await shot(page, "book");
  // The book zooms like a page; right to left, a drag to the right flips it forward.
  const bookArea = page.locator(".reader-area:has([data-testid=book])");
  await page.getByTestId("book").dblclick();
  await page.waitForFunction(() => document.querySelector(".reader-area:has([data-testid=book])").dataset.zoom === "2.5");
  await page.getByTestId("book").dblclick();
  await page.waitForFunction(() => document.querySelector(".reader-area:has([data-testid=book])").dataset.zoom === "1");
  const bb = await bookArea.boundingBox();
  await page.mouse.move(bb.x + bb.width * 0.4, bb.y + bb.height / 2);
  await page.mouse.down();
  await page.mouse.move(bb.x + bb.width * 0.7, bb.y + bb.height / 2, { steps: 5 });
  await page.mouse.up();
  await waitPages(page, [4, 5]);
  // Too narrow for two pages: the book shows one at a time.
  await page.setViewportSize({ width: 560, height: 800 });
  await waitPages(page, [4]);
  await page.keyboard.press("ArrowRight");
  await waitPages(page, [5]);
  await page.waitForFunction(() => document.querySelector("[data-testid=book] img")?.naturalWidth > 0);
  await shot(page, "book-portrait");
  await page.setViewportSize({ width: 1200, height: 800 });
  await waitPages(page, [4, 5]);
  await settings(page);
  await page.getByLabel("Book mode").uncheck();

  // The strip seeks to page 40 of chapter 2 while its images load.
  await page.getByTitle("Long strip (webtoon)").click();
  await settings(page);
  await ctl(page, "openReaderPage", 1, 40);
  await page.waitForFunction(() => {
    const s = document.querySelector("[data-testid=strip]");
    const img = s?.querySelectorAll("img")[40];
    return img && img.naturalWidth > 0 && Math.abs(s.scrollTop - img.offsetTop) < 4;
  }, null, { timeout: 8000 });
  await shot(page, "strip");
  await page.close();
});

test("series screen: estimated volumes, their progress and open folder", async () => {
  const { page, calls } = await open({ open_folder: null });
  // Once the scan is done, the series gets three evenly estimated volumes.
  await page.waitForFunction(() => window.__varnelShell.library.entries().every((e) => !e.chaptersPending));
  // and its result is saved, so it cannot land over the record set below
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("varnel.library") ?? "[]").every((e) => !e.chaptersPending));
  await page.evaluate(() => {
    const s = window.__varnelShell;
    const e = s.library.entries().find((x) => x.title === "Zipped");
    s.library.setEntries(s.library.entries().map((x) => (x === e ? { ...e, vols: 3, volumesEstimated: false, read: 4 } : x)));
  });
  await openSeries(page, "Zipped");
  await page.waitForSelector("[data-testid=volume-card]");
  const states = await page.$$eval("[data-testid=volume-state]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(states, ["Read", "", ""]);
  await page.getByRole("button", { name: "List view" }).click();
  const cards = await page.$$eval("[data-testid=volume-details]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(cards, ["Ch. 1–4 · 4 chapters", "Ch. 5–8 · 4 chapters", "Ch. 9–12 · 4 chapters"]);
  const pills = await page.$$eval("[data-testid=volume-pill]", (els) => els.map((e) => e.textContent));
  assert.deepEqual(pills, ["✓ Read", "4 ch", "4 ch"]);
  await page.getByRole("button", { name: "Grid view" }).click();
  await page.getByRole("button", { name: /Continue reading/ }).waitFor();
  await shot(page, "series");
  await page.getByTitle("More").click();
  await page.getByRole("menuitem", { name: /Open folder/ }).click();
  await page.waitForFunction(() => true);
  const opened = calls.filter((c) => c.name === "open_folder");
  assert.equal(opened.length, 1);
  assert.equal(opened[0].args.path, join(lib, "Zipped"));
  // A volume card opens the reader at its first chapter.
  await page.locator("[data-testid=volume-card] .series-card-main").nth(1).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader?.chapter_index === 4);
  await page.close();
});

test("placeholder while the first page loads, zoom from the settings, the strip's width, bars and scrubber, full-screen page buttons", async () => {
  const { page } = await open();
  // Hold the first page answer to see the empty page box.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/ipc/reader_page", async (route) => {
    await held;
    await route.fallback();
  });
  await openSeries(page, "Folders");
  await page.getByRole("button", { name: "Read", exact: true }).click();
  const box = page.locator(".reader-pagebox.empty");
  await box.locator(".reader-placeholder", { hasText: "Loading" }).waitFor();
  assert.equal(await box.locator(".reader-glyph").textContent(), "F");
  assert.notEqual(await box.evaluate((el) => getComputedStyle(el).getPropertyValue("--ph-bg")), "");
  await shot(page, "placeholder");
  release();
  await waitPages(page, [0]);
  await settle(page);
  // Measure only once the page has decoded and its box has stopped changing.
  await page.waitForFunction(() => {
    const img = document.querySelector("[data-testid=page-area] img");
    return img?.complete && img.naturalWidth > 0 && !document.querySelector(".reader-pagebox.empty");
  });
  await page.evaluate(
    () =>
      new Promise((done) => {
        let last = -1;
        let same = 0;
        const tick = () => {
          const w = document.querySelector("[data-testid=page-area] img").getBoundingClientRect().width;
          same = w === last ? same + 1 : 0;
          last = w;
          if (same >= 3) done();
          else requestAnimationFrame(tick);
        };
        tick();
      }),
  );

  // 200 % from the settings zooms the page about the centre.
  const area = page.getByTestId("page-area");
  const before = await page.locator("[data-testid=page-area] img").boundingBox();
  await settings(page);
  await page.getByLabel("Zoom percent").fill("200");
  await page.getByLabel("Zoom percent").press("Enter");
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area]").dataset.zoom === "2");
  await page.waitForFunction(
    (w) => Math.abs(document.querySelector("[data-testid=page-area] img").getBoundingClientRect().width - 2 * w) < 4,
    before.width,
  );
  const zoomed = await page.locator("[data-testid=page-area] img").boundingBox();
  const mid = (b) => b.x + b.width / 2;
  assert.ok(Math.abs(mid(zoomed) - mid(before)) < 4, "the centre stays where it was");
  await shot(page, "zoom-200");
  // Back to 100 % with the slider's low end; a double click then zooms to 250 %.
  await page.getByLabel("Zoom", { exact: true }).fill("100");
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area]").dataset.zoom === "1");
  await page.getByTitle("Reader settings").click();
  await area.dblclick();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area]").dataset.zoom === "2.5");
  await area.dblclick();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-area]").dataset.zoom === "1");

  // Full screen: page buttons show only near the left and right edges.
  await page.keyboard.press("f");
  await page.locator(".reader.reader-full").waitFor();
  const rb = await page.getByTestId("reader").boundingBox();
  const prevOpacity = () => page.getByTitle("Previous page").evaluate((b) => getComputedStyle(b).opacity);
  await page.mouse.move(rb.x + rb.width / 2, rb.y + rb.height / 2);
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".reader-prev")).opacity === "0");
  await page.mouse.move(rb.x + rb.width * 0.05, rb.y + rb.height / 3);
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".reader-prev")).opacity === "1");
  assert.equal(await prevOpacity(), "1");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector(".reader.reader-full"));
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().readerFullscreen), false);

  // The strip: Control + wheel widens it, a click toggles the bars, the scrubber scrolls it.
  await ctl(page, "setReadingMode", "webtoon");
  await ctl(page, "openReaderPage", 1, 0);
  const strip = page.getByTestId("strip");
  await page.waitForFunction(() => document.querySelector("[data-testid=strip]")?.querySelectorAll("img").length === 45);
  assert.equal(await strip.evaluate((el) => el.style.maxWidth), "min(98vw, 900px)");
  const sb = await strip.boundingBox();
  await page.mouse.move(sb.x + sb.width / 2, sb.y + sb.height / 2);
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  await page.waitForFunction(() => document.querySelector("[data-testid=strip]").style.maxWidth === "min(98vw, 1125px)");
  await ctl(page, "setReaderZoom", 1);
  await page.mouse.click(sb.x + sb.width / 2, sb.y + sb.height / 2);
  await page.locator(".reader.bars-open").waitFor();
  const bar = await page.locator(".reader-scrubber").boundingBox();
  await page.mouse.move(bar.x + 2, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2, { steps: 4 });
  await page.mouse.up();
  // Half-way down the strip, and the page there is reported.
  await page.waitForFunction(() => {
    const s = document.querySelector("[data-testid=strip]");
    return s.scrollTop > 0.3 * (s.scrollHeight - s.clientHeight) && window.__varnelReader?.get().reader.page_index > 10;
  });
  await shot(page, "strip-scrubbed");
  await page.keyboard.press("?");
  await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
  await shot(page, "help-strip");
  await page.keyboard.press("?");
  // Leaving for the series screen stops auto-turn.
  await page.keyboard.press("p");
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().autoTurn), true);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("[data-testid=reader]"));
  assert.equal(await page.evaluate(() => window.__varnelReader?.get().autoTurn), false);
  await page.close();
});
