// The reader's translation overlay against `varnel --serve` and the fake
// OpenAI-compatible server (tests/translate/fake_llm.py) on 127.0.0.1: key T
// letters the translation inside the bubbles, the two-page and right-to-left
// views, the continuous scroll, the menu's texts for each engine state, the
// lettering of caps, dark and shapeless bubbles, and the whole volume.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { frames, launchBrowser, startServer } from "./harness.mjs";
import { balloonShape as balloon, bubbleRecord as record, recordCommands, seedStorage, startFakeLlm, traceCommands } from "./fakes.mjs";
import { balloonPage, letteredPage, png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib, llm;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-overlay-"));
  lib = join(work, "lib");
  // "Lettered": one volume of two pages with balloons, then two lettered on open paper.
  const dir = join(lib, "Lettered", "Vol. 01", "Chapter 01");
  mkdirSync(dir, { recursive: true });
  balloonPage(join(dir, "001.png"), "WHERE ARE YOU\nGOING SO LATE?", "HOLD ON,\nWAIT FOR ME!");
  balloonPage(join(dir, "002.png"), "I TOLD YOU\nNOT TO COME.", "IT'S NOT SAFE\nOUT HERE!");
  letteredPage(join(dir, "003.png"), "IT'S LATE\nALREADY.", work);
  letteredPage(join(dir, "004.png"), "WE SHOULD\nGO HOME.", work);
  // "Long": one volume of 44 blank pages, for the whole-volume switch.
  const long = join(lib, "Long", "Vol. 01", "Chapter 01");
  mkdirSync(long, { recursive: true });
  const blank = join(work, "blank.png");
  writeFileSync(blank, png(60, 90, () => [255, 255, 255]));
  for (let p = 1; p <= 44; p++) copyFileSync(blank, join(long, `${String(p).padStart(3, "0")}.png`));
  // "Yoru": a Japanese chapter, lettered across in a Japanese font.
  const yoru = join(lib, "Yoru", "Chapter 01");
  mkdirSync(yoru, { recursive: true });
  balloonPage(join(yoru, "001.png"), "こんな夜遅くに\nどこへ行くの？", "待って、\n置いていかないで！", "Noto-Sans-CJK-JP-Bold");
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  llm = await startFakeLlm();
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await llm?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

// A reader page on `title` with the engine and target stored; `fakes`
// answer chosen commands; every translate_page answer is kept in `answers`.
async function openReader(title, { engine = { kind: "llm", url: llm.origin, model: "m1" }, source = "en", target = "es", fakes = {}, stored = {} } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(20000);
  const calls = await recordCommands(page, { set_keep_awake: null, ...fakes });
  const trace = await traceCommands(page);
  const answers = [];
  page.on("response", async (res) => {
    if (!res.url().endsWith("/ipc/translate_page")) return;
    const body = await res.json().catch(() => null);
    if (body?.ok) answers.push({ args: JSON.parse(res.request().postData() || "{}"), bubbles: body.ok });
  });
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.os": "linux",
    "varnel.translate.engine": JSON.stringify(engine),
    "varnel.translate.source": source,
    "varnel.translate.target": target,
    "varnel.reader.mode": "single",
    "varnel.reader.pinBars": "1",
    ...stored,
  });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).length === 3 && window.__varnelShell.library.entries().every((e) => !e.chaptersPending), null, { timeout: 30000 });
  await page.evaluate((t) => window.__varnelShell.shell().openSeriesInReader(t, { chapterIndex: 0 }), title);
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);
  await page.waitForSelector(".reader-pagebox img");
  return { page, calls, answers, trace };
}

const pageCalls = (calls) => calls.filter((c) => c.name === "translate_page");

// Every laid-out line and box, in screen pixels, against the area its
// bubble allows: the shape's room rows or fit rectangles, else the grown box
// and its free area. Returns the faults found.
function checkInside(page, answers) {
  return page.evaluate((answers) => {
    const faults = [];
    const byPage = new Map(answers.map((a) => [`${a.args.chapterIndex}:${a.args.pageIndex}`, a.bubbles]));
    for (const layer of document.querySelectorAll("[data-testid=translation-overlay]")) {
      const lb = layer.getBoundingClientRect();
      const img = [...document.querySelectorAll(".reader-pagebox img, .reader-book img")].find((i) => {
        const b = i.getBoundingClientRect();
        return Math.abs(b.left - lb.left) < 1 && Math.abs(b.top - lb.top) < 1;
      });
      if (!img) {
        faults.push("an overlay over no image");
        continue;
      }
      const url = new URL(img.src, location.href);
      const bubbles = byPage.get(`${url.searchParams.get("c")}:${url.searchParams.get("pg")}`);
      if (!bubbles) {
        faults.push(`no answer for ${img.src}`);
        continue;
      }
      // the drawn image: contain fitting at the element's object position
      const b = img.getBoundingClientRect();
      const s = Math.min(b.width / img.naturalWidth, b.height / img.naturalHeight);
      const w = img.naturalWidth * s;
      const h = img.naturalHeight * s;
      const [px, py] = getComputedStyle(img).objectPosition.split(" ").map((v) => parseFloat(v) / 100);
      const im = { left: b.left + (b.width - w) * px, top: b.top + (b.height - h) * py, w, h };
      const box = (r, grow = 0) => ({ l: im.left + r[0] * w - grow, t: im.top + r[1] * h - grow, r: im.left + (r[0] + r[2]) * w + grow, b: im.top + (r[1] + r[3]) * h + grow });
      const inside = (a, area, tol = 1.5) => a.left >= area.l - tol && a.right <= area.r + tol && a.top >= area.t - tol && a.bottom <= area.b + tol;
      for (const el of layer.querySelectorAll("[data-bubble]")) {
        const bub = bubbles[Number(el.dataset.bubble)];
        const range = document.createRange();
        range.selectNodeContents(el);
        const ink = range.getBoundingClientRect();
        const er = el.getBoundingClientRect();
        if (el.classList.contains("reader-translated-line")) {
          // the line's text lies within the rows its band covers
          const rows = bub.shape.room.map(([y, l, r]) => ({ y: im.top + y * h, l: im.left + l * w, r: im.left + r * w }));
          const near = rows.filter((r) => r.y >= er.top - 2 && r.y <= er.bottom + 2);
          const span = near.length ? { l: Math.max(...near.map((r) => r.l)), r: Math.min(...near.map((r) => r.r)) } : { l: -1e9, r: 1e9 };
          const top = rows[0].y;
          const bottom = rows[rows.length - 1].y + (rows.length > 1 ? rows[1].y - rows[0].y : 0);
          if (!inside(ink, { l: span.l, r: span.r, t: -1e9, b: 1e9 }) || er.top < top - 2 || er.bottom > bottom + 2)
            faults.push(`line "${el.textContent}" at ${JSON.stringify(er)} leaves its room`);
        } else if (bub.shape) {
          const areas = [bub.shape.fit, ...bub.shape.fits].map((r) => box(r));
          if (!areas.some((a) => inside(er, a))) faults.push(`box "${el.textContent}" leaves the shape's fit rectangles`);
          if (!inside(ink, { l: er.left, t: er.top, r: er.right, b: er.bottom })) faults.push(`text "${el.textContent}" overflows its box`);
        } else {
          const bound = bub.free ? box(bub.free, 3) : { l: im.left, t: im.top, r: im.left + w, b: im.top + h };
          const own = box([bub.x, bub.y, bub.w, bub.h], 3 + bub.slant * bub.h * h);
          const area = { l: Math.min(bound.l, own.l), t: Math.min(bound.t, own.t), r: Math.max(bound.r, own.r), b: Math.max(bound.b, own.b) };
          if (!inside(er, area)) faults.push(`box "${el.textContent}" ${JSON.stringify(er)} leaves its bubble's free area ${JSON.stringify(area)}`);
          if (!inside(ink, { l: er.left, t: er.top, r: er.right, b: er.bottom })) faults.push(`text "${el.textContent}" overflows its box`);
        }
      }
    }
    return faults;
  }, answers);
}

const overlayCount = (page) => page.locator("[data-testid=translation-overlay]").count();
const texts = (page) => page.$$eval("[data-bubble]", (els) => els.map((e) => e.textContent));

test("T letters the translation inside the bubbles in the single, two-page and right-to-left views; the strip hides it", async () => {
  await llm.script(
    Array.from({ length: 12 }, () => ({ path: "/v1/chat/completions", body: { choices: [{ message: { content: "1. ¿ADÓNDE VAS TAN TARDE? ¡ESPÉRAME!\n2. ¡ESPERA, NO TE VAYAS SIN MÍ!" } }] } })),
  );
  const { page, calls, answers, trace } = await openReader("Lettered");
  const button = page.getByRole("button", { name: "Translate into Spanish" });
  assert.equal(await button.getAttribute("title"), "Translate the speech bubbles into Spanish (T)");
  await page.keyboard.press("t");
  await page.waitForSelector("[data-bubble]", { timeout: 40000 });
  await frames(page);
  const shown = page.getByRole("button", { name: "Show original text" });
  assert.equal(await shown.textContent(), "Español");
  assert.equal(await shown.getAttribute("title"), "Showing Spanish — click for the original (T)");
  assert.ok((await texts(page)).join(" ").includes("ADÓNDE"), JSON.stringify(await texts(page)));
  await shot(page, "overlay-single");
  assert.deepEqual(await checkInside(page, answers), []);
  // the balloons were found, and their translations set as shaped lines over a masked fill
  assert.ok(answers[0].bubbles.every((b) => b.shape), JSON.stringify(answers[0].bubbles.map((b) => b.original)));
  assert.ok((await page.locator(".reader-translated-line").count()) >= 2);
  assert.equal(await page.locator(".reader-translated-fill").count(), answers[0].bubbles.length);
  const el = page.locator("[data-bubble]").first();
  assert.equal(await el.getAttribute("lang"), "es");
  assert.equal(await el.getAttribute("dir"), "auto");
  assert.match(await el.getAttribute("title"), /WHERE/i);
  await shot(page, "overlay-single");

  // two pages: one overlay over each
  await page.evaluate(() => window.__varnelReader.setReadingMode("double"));
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=translation-overlay]").length === 2, null, { timeout: 40000 });
  await frames(page);
  await shot(page, "overlay-double");
  assert.deepEqual(await checkInside(page, answers), []);
  // right to left: the pages swap sides and each overlay follows its page
  await page.evaluate(() => window.__varnelReader.setReadingDirection("rtl"));
  await frames(page, 4);
  assert.equal(await overlayCount(page), 2);
  assert.deepEqual(await checkInside(page, answers), []);
  const order = await page.$$eval(".reader-pagebox img", (imgs) => imgs.map((i) => [Number(i.dataset.page), i.getBoundingClientRect().left]));
  assert.ok(order[0][1] > order[1][1], `rtl puts page ${order[0][0]} on the right: ${JSON.stringify(order)}`);
  await shot(page, "overlay-rtl");

  // the book view letters its visible pages
  await page.evaluate(() => window.__varnelReader.bookView()?.toggle(true));
  await page.waitForSelector("[data-testid=book]");
  await page.waitForFunction(() => document.querySelectorAll(".reader-book [data-testid=translation-overlay]").length >= 1, null, { timeout: 40000 });
  await frames(page);
  assert.deepEqual(await checkInside(page, answers), []);
  await shot(page, "overlay-book");
  await page.evaluate(() => window.__varnelReader.bookView()?.toggle(false));

  // the continuous strip shows no translation and asks for none
  await page.evaluate(() => window.__varnelReader.setReadingMode("webtoon"));
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=translation-overlay]").length === 0);
  await trace.caughtUp(calls);
  const before = pageCalls(calls).length;
  await page.keyboard.press("t");
  await page.evaluate(() => window.__varnelReader.openReaderPage(0, 3));
  // the new page has rendered and its effects ran: a request would have been sent
  await page.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 3);
  await frames(page);
  await trace.caughtUp(calls);
  assert.equal(pageCalls(calls).length, before);
  assert.equal(await overlayCount(page), 0);
  await page.close();
});

test("caps are upper-cased in the target language, a dark bubble gets light text, a shapeless bubble grows at most to 0.9 × 0.5", async () => {
  const bubbles = [
    record({ text: "istanbul'a gidiyoruz, çabuk gel", original: "WE'RE GOING TO ISTANBUL, COME QUICK", caps: true, x: 0.1, y: 0.05, w: 0.5, h: 0.14, shape: balloon(0.1, 0.05, 0.5, 0.14) }),
    record({ text: "karanlıkta kimse yok", original: "nobody in the dark", dark: true, tone: 12, ink: [250, 250, 250], paper: [12, 12, 12], x: 0.55, y: 0.3, w: 0.35, h: 0.1, shape: balloon(0.55, 0.3, 0.35, 0.1) }),
    record({
      text: "bu çok uzun bir açıklama metni ve hiçbir kutuya sığmayacak kadar uzun, o yüzden büyümesi gerekiyor ama sınırlarını aşmadan ".repeat(4),
      original: "a caption",
      x: 0.3,
      y: 0.6,
      w: 0.2,
      h: 0.05,
    }),
  ];
  const asked = [];
  const { page, answers } = await openReader("Lettered", {
    target: "tr",
    stored: { "varnel.translate.on": "1" },
    fakes: { translate_page: (args) => (asked.push({ args, bubbles }), bubbles) },
  });
  answers.push(...asked);
  await page.waitForSelector("[data-bubble]");
  await frames(page);
  // caps: Turkish upper case (dotted İ) in the lettering face
  const caps = page.locator('[data-bubble="0"]');
  const capsText = (await caps.allTextContents()).join(" ");
  assert.ok(capsText.includes("İSTANBUL'A") && capsText.includes("ÇABUK"), capsText);
  assert.match(await caps.first().evaluate((e) => getComputedStyle(e).fontFamily), /^"?Comic Neue"?/);
  // plain text keeps its case in the plain face
  const dark = page.locator('[data-bubble="1"]');
  assert.ok((await dark.allTextContents()).join(" ").includes("karanlıkta"));
  assert.match(await dark.first().evaluate((e) => getComputedStyle(e).fontFamily), /Avenir Next|Helvetica Neue|Arial Narrow/);
  assert.equal(await dark.first().evaluate((e) => getComputedStyle(e).color), "rgb(250, 250, 250)");
  assert.equal(await page.locator(".reader-translated-fill.dark").evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(12, 12, 12)");
  const fill = await page.locator(".reader-translated-fill").first().evaluate((e) => [getComputedStyle(e).maskImage || getComputedStyle(e).webkitMaskImage, getComputedStyle(e).webkitMaskSize]);
  assert.match(fill[0], /^url\("data:image\/png;base64,/);
  // the long caption grows to at most 0.9 of the image width and half its height
  const img = await page.locator(".reader-pagebox img").boundingBox();
  const drawn = await page.locator(".reader-pagebox img").evaluate((i) => {
    const s = Math.min(i.clientWidth / i.naturalWidth, i.clientHeight / i.naturalHeight);
    return { w: i.naturalWidth * s, h: i.naturalHeight * s };
  });
  const cap = await page.locator('[data-bubble="2"]').boundingBox();
  assert.ok(cap.width <= 0.9 * drawn.w + 0.5 && cap.height <= 0.5 * drawn.h + 0.5, JSON.stringify({ cap, drawn }));
  assert.ok(cap.width > 0.2 * drawn.w * 1.5, `it grew: ${JSON.stringify({ cap, drawn })}`);
  assert.ok(img.width > 0);
  assert.deepEqual(await checkInside(page, answers), []);
  await shot(page, "overlay-styles");
  await page.close();
});

test("the menu explains a stopped server, no model, the same language and a built-in pair to download", async () => {
  const notice = async (page) => {
    await page.getByRole("button", { name: "Translation language" }).click();
    const text = await page.getByTestId("translate-notice").locator("p").first().textContent();
    await page.keyboard.press("Escape");
    return text;
  };
  const gone = await startFakeLlm();
  await gone.stop();
  const stopped = await openReader("Lettered", { engine: { kind: "llm", url: gone.origin, model: "m1" } });
  assert.equal(await notice(stopped.page), "LM Studio isn't answering. Start its server (Developer → Start server).");
  // pressing Translate with an engine that is not ready opens the menu
  await stopped.page.getByRole("button", { name: "Translate into Spanish" }).click();
  await stopped.page.getByRole("button", { name: "Check again" }).waitFor();
  assert.equal(await stopped.page.getByRole("dialog", { name: "Translate" }).locator("footer span").textContent(), "Local model · m1");
  await stopped.page.close();

  const empty = await openReader("Lettered", { fakes: { llm_models: [] } });
  assert.equal(await notice(empty.page), "LM Studio has no model yet. Download one in LM Studio.");
  await empty.page.close();

  const same = await openReader("Lettered", { target: "en" });
  assert.equal(await notice(same.page), "Pick a language to translate into other than the one the page is in.");
  await same.page.close();

  const offline = await openReader("Lettered", {
    engine: { kind: "offline", url: "", model: "" },
    target: "de",
    fakes: { offline_mt_status: { status: "download", bytes: 40e6, stored: 0 }, offline_mt_languages: [{ id: "de", status: "download" }, { id: "fr", status: "installed" }] },
  });
  await offline.page.getByRole("button", { name: "Translation language" }).click();
  await offline.page.getByRole("button", { name: "Download English → German" }).waitFor();
  const options = await offline.page.getByRole("combobox", { name: "Translation language" }).locator("option").allTextContents();
  assert.deepEqual(options, ["French", "German  ↓"]);
  assert.equal(await offline.page.getByRole("dialog", { name: "Translate" }).locator("footer span").textContent(), "Built in · on this computer");
  await shot(offline.page, "overlay-menu-download");
  await offline.page.close();
});

test("the whole-volume switch at page 40 queues the rest of the volume and reports its progress, then the end", async () => {
  const { page } = await openReader("Long", { stored: { "varnel.translate.on": "1" } });
  await page.evaluate(() => window.__varnelReader.openReaderPage(0, 39));
  await page.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 39);
  await page.getByRole("button", { name: "Translation language" }).click();
  await page.getByRole("checkbox", { name: "Translate the whole volume in the background" }).check();
  const job = await page.waitForFunction(() => window.__varnelTranslate.queue.snapshot().jobs[0] ?? null).then((h) => h.jsonValue());
  assert.equal(job.total, 5);
  assert.equal(job.label, "Vol. 1");
  const line = page.getByTestId("translate-volume");
  await line.waitFor();
  assert.match(await line.textContent(), /^Translating ahead · \d\/5 pages · keeps going if you close the reader$/);
  await shot(page, "overlay-menu-volume");
  await page.waitForFunction(() => document.querySelector("[data-testid=translate-volume]")?.textContent === "This volume is translated", null, { timeout: 40000 });
  await page.close();
});

test("Japanese → English with the local model letters English into the bubbles", async () => {
  // a model of its own: the other tests' scripted replies stay theirs
  const model = await startFakeLlm();
  await model.script(
    Array.from({ length: 4 }, () => ({ path: "/v1/chat/completions", body: { choices: [{ message: { content: "1. WHERE ARE YOU GOING THIS LATE AT NIGHT?\n2. WAIT, DON'T LEAVE ME BEHIND!" } }] } })),
  );
  const { page, calls, answers } = await openReader("Yoru", { engine: { kind: "llm", url: model.origin, model: "m1" }, source: "ja", target: "en" });
  await page.getByRole("button", { name: "Translate into English" }).waitFor();
  await page.keyboard.press("t");
  await page.waitForSelector("[data-bubble]", { timeout: 40000 });
  await frames(page);
  const shown = await texts(page);
  assert.ok(shown.join(" ").includes("WHERE ARE YOU GOING"), JSON.stringify(shown));
  assert.ok(shown.join(" ").includes("LEAVE ME BEHIND"), JSON.stringify(shown));
  const asked = pageCalls(calls)[0].args;
  assert.equal(asked.target, "en");
  assert.equal(asked.targetName, "English");
  // the model was sent the Japanese the page reads, and each bubble keeps it
  const sent = JSON.stringify((await model.requests()).at(-1).body);
  assert.ok(sent.includes("夜遅く") && sent.includes("置いて"), sent);
  const first = page.locator("[data-bubble]").first();
  assert.equal(await first.getAttribute("lang"), "en");
  assert.match(await first.getAttribute("title"), /夜遅く/);
  assert.deepEqual(await checkInside(page, answers), []);
  await shot(page, "overlay-japanese-english");
  await page.close();
  await model.stop();
});

test("T twice shows translation on, then off; while off the whole-volume switch is off and says why", async () => {
  const { page } = await openReader("Lettered");
  const button = page.locator("button.reader-translate");
  assert.equal(await button.getAttribute("aria-pressed"), "false");
  await page.keyboard.press("t");
  await page.waitForFunction(() => document.querySelector("button.reader-translate")?.getAttribute("aria-pressed") === "true");
  await page.keyboard.press("t");
  await page.waitForFunction(() => document.querySelector("button.reader-translate")?.getAttribute("aria-pressed") === "false");
  await page.getByRole("button", { name: "Translation language" }).click();
  const menu = page.getByRole("dialog", { name: "Translate" });
  const whole = menu.getByRole("checkbox", { name: "Translate the whole volume in the background" });
  assert.equal(await whole.isDisabled(), true);
  assert.equal(await whole.isChecked(), false);
  await menu.getByText("Switch translation on first: the whole volume is translated into the language it shows.").waitFor();
  await shot(page, "translate-whole-volume-off");
  await menu.getByRole("button", { name: "Translate into Spanish" }).click();
  await page.waitForFunction(() => document.querySelector("button.reader-translate")?.getAttribute("aria-pressed") === "true");
  assert.equal(await whole.isDisabled(), false);
  await page.close();
});
