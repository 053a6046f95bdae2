// Learn mode against `varnel --serve` and the fake OpenAI-compatible server
// (tests/translate/fake_llm.py) on 127.0.0.1: the L key, bubble outlines on
// single and double pages, the order of text recognition, the Learn panel's
// lookups, saving and reviewing words, the whole volume, and the series
// notes dialog.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { frames, launchBrowser, startServer, waitFor } from "./harness.mjs";
import { recordCommands, seedStorage, startFakeLlm, traceCommands } from "./fakes.mjs";
import { letteredPage } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib, llm, series;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-learn-"));
  lib = join(work, "lib");
  series = join(lib, "Learn");
  const dir = join(series, "Chapter 01");
  mkdirSync(dir, { recursive: true });
  const lines = ["WHERE ARE\nYOU GOING?", "HOLD ON,\nWAIT FOR ME!", "IT'S LATE\nALREADY.", "SEE YOU\nTOMORROW."];
  for (let p = 0; p < 4; p++) letteredPage(join(dir, `00${p + 1}.png`), lines[p], work);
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
const ctl = (page, fn, ...args) => page.evaluate(([f, a]) => window.__varnelReader[f](...a), [fn, args]);
const chat = (match, content) => ({ path: "/v1/chat/completions", match, body: { choices: [{ message: { content } }] } });
const tutor = (fields) => JSON.stringify({ lemma: "", reading: "", part_of_speech: "", definition: "", sentence_translation: "", examples: [], notes: "", ...fields });

async function openReader({ learn = {}, pageIndex = 1 } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(20000);
  const calls = await recordCommands(page);
  const trace = await traceCommands(page);
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.os": "linux",
    "varnel.translate.engine": JSON.stringify({ kind: "llm", url: llm.origin, model: "m1" }),
    "varnel.translate.source": "en",
    "varnel.translate.target": "es",
    "varnel.learn.settings": JSON.stringify({ engine: { kind: "translate", url: llm.origin, model: "" }, ...learn }),
  });
  await page.goto(server.url);
  await enterReader(page, pageIndex);
  return { page, calls, trace };
}

async function enterReader(page, pageIndex = 1) {
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Learn" && e.chapters > 0), null, { timeout: 30000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Learn"));
  });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);
  await ctl(page, "openReaderPage", 0, pageIndex);
  await page.waitForFunction((p) => window.__varnelReader.get().reader?.page_index === p, pageIndex);
}

// The top bar shows while the pointer is at the top edge.
async function topBar(page) {
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 10);
}

const learnButton = (page) => page.getByRole("button", { name: /^(Turn Learn off|Learn: look up the words in the bubbles)$/ });
const ocrPages = (calls) => calls.filter((c) => c.name === "ocr_page").map((c) => c.args.pageIndex);

// Each outline's box and the drawn box of the image it sits on.
const outlines = (page) =>
  page.$$eval(".reader-learn-bubble", (els) =>
    els.map((el) => {
      const img = [...document.querySelectorAll("[data-testid=page-area] img")].find((i) => el.dataset.page.endsWith(i.getAttribute("src").slice(i.getAttribute("src").indexOf("?"))));
      const r = el.getBoundingClientRect();
      const ir = img.getBoundingClientRect();
      const s = Math.min(ir.width / img.naturalWidth, ir.height / img.naturalHeight);
      const w = img.naturalWidth * s;
      const h = img.naturalHeight * s;
      const x0 = ir.left + (ir.width - w) / 2;
      const y0 = ir.top + (ir.height - h) / 2;
      return { page: el.dataset.page, fx: (r.left + 4 - x0) / w, fy: (r.top + 4 - y0) / h, fw: (r.width - 8) / w, fh: (r.height - 8) / h, label: el.getAttribute("aria-label") };
    }),
  );

test("L toggles Learn; outlines sit on the bubbles of single and double pages; pages in view are read first", async () => {
  const { page, calls } = await openReader();
  assert.equal(await learnButton(page).getAttribute("aria-pressed"), "false");
  await page.keyboard.press("l");
  assert.equal(await learnButton(page).getAttribute("aria-pressed"), "true");
  await page.locator(".reader-learn-bubble").first().waitFor();
  const single = await outlines(page);
  assert.equal(single.length, 1);
  assert.equal(single[0].label, "Learn: Hold on, wait for me!");
  // the text was lettered from x = 120 of 600 and y = 200 of 900
  assert.ok(single[0].fx > 0.12 && single[0].fx < 0.3 && single[0].fy > 0.2 && single[0].fy < 0.26, JSON.stringify(single[0]));
  assert.ok(single[0].fw > 0.3 && single[0].fw < 0.7 && single[0].fh > 0.03 && single[0].fh < 0.15, JSON.stringify(single[0]));
  await page.getByRole("status").filter({ hasText: "Click a speech bubble to look up its words" }).waitFor();
  await shot(page, "learn-single");
  // the page in view, then the later pages, then the earlier one, one at a time
  await waitFor(() => ocrPages(calls).length >= 4);
  assert.deepEqual(ocrPages(calls), [1, 2, 3, 0]);

  await page.keyboard.press("l");
  assert.equal(await page.locator(".reader-learn-bubble").count(), 0);
  assert.equal(await learnButton(page).getAttribute("aria-pressed"), "false");

  await ctl(page, "setReadingMode", "double");
  await page.keyboard.press("l");
  await waitFor(async () => new Set((await outlines(page)).map((o) => o.page)).size === 2);
  for (const o of await outlines(page)) assert.ok(o.fx > 0.12 && o.fx < 0.3 && o.fy > 0.2 && o.fy < 0.26, JSON.stringify(o));
  await shot(page, "learn-double");
  // the strip hides the button
  await ctl(page, "setReadingMode", "webtoon");
  await waitFor(async () => (await learnButton(page).count()) === 0);
  await ctl(page, "setReadingMode", "single");
  await page.close();
});

test("a pick opens the panel; the newest lookup wins, a repeat asks nothing; save, review and delete", async () => {
  await llm.script([
    chat("Reply with the translation only", '"¿Adónde vas?"'),
    chat('Expression: \\"Where\\"', tutor({ translation: "dónde (late)" })),
    chat('Expression: \\"going\\"', tutor({ translation: "yendo", reading: "ˈɡoʊɪŋ", lemma: "go", part_of_speech: "verb", examples: [{ text: "I'm going home.", translation: "Voy a casa." }] })),
    chat('Expression: \\"are you\\"', tutor({ translation: "estás" })),
    chat('Expression: \\"Where are you going?\\"', "It asks where someone is headed."),
  ]);
  const { page, trace } = await openReader({ pageIndex: 0 });
  // the lookup of the first word is held back until the second one shows
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/ipc/learn_lookup", async (route) => {
    const args = JSON.parse(route.request().postData() || "{}");
    if (args.text === "Where" && !args.brief) await held;
    await route.fallback();
  });
  await page.keyboard.press("l");
  await page.locator(".reader-learn-bubble").first().click();
  const panel = page.getByRole("complementary", { name: "Learn" });
  await panel.waitFor();
  await panel.getByText("Learn · English → Spanish").waitFor();
  await panel.getByTestId("learn-bubble-translation").filter({ hasText: "¿Adónde vas?" }).waitFor();
  await panel.getByText("Pick a word to see what it means here, how it's said and more examples.").waitFor();

  const before = (await llm.requests()).length;
  await panel.getByRole("button", { name: "Where", exact: true }).click();
  await panel.getByRole("button", { name: "going", exact: true }).click();
  const answer = panel.getByTestId("learn-answer");
  await answer.getByText("yendo").waitFor();
  assert.equal(await answer.locator(".learn-dim").first().textContent(), "/ˈɡoʊɪŋ/ · ← go · verb");
  await answer.getByText("I'm going home.").waitFor();
  // the late answer to the first pick comes in, and is dropped
  release();
  await trace.handled("learn_lookup", { text: "Where", brief: false });
  await frames(page);
  assert.equal(await answer.getByText("dónde (late)").count(), 0);
  assert.equal((await llm.requests()).length, before + 2);
  // the same word again comes from the cache
  await panel.getByRole("button", { name: "Where", exact: true }).click();
  await answer.getByText("dónde (late)").waitFor();
  await panel.getByRole("button", { name: "going", exact: true }).click();
  await answer.getByText("yendo").waitFor();
  assert.equal((await llm.requests()).length, before + 2);

  // a selection inside the bubble
  await page.evaluate(() => {
    const words = [...document.querySelectorAll(".learn-panel .reader-learn-word")];
    const r = document.createRange();
    r.setStart(words[1].firstChild, 0);
    r.setEnd(words[2].firstChild, 3);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    document.querySelector(".learn-words").dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
  });
  await answer.getByText("estás").waitFor();
  // the whole bubble, answered in prose
  await panel.getByRole("button", { name: "Explain the whole bubble — grammar, examples" }).click();
  await answer.getByText("It asks where someone is headed.").waitFor();
  const bodies = (await llm.requests()).map((r) => JSON.parse(r.body).messages[1].content.split("\n").slice(0, 2).join(" | "));
  assert.ok(bodies.includes('Bubble: "Where are you going?" | Expression: "are you"'), JSON.stringify(bodies));

  // save GOING, see the star and review it
  await panel.getByRole("button", { name: "going", exact: true }).click();
  await answer.getByText("yendo").waitFor();
  await panel.getByRole("button", { name: "★ Save to vocabulary" }).click();
  await panel.getByRole("button", { name: "✓ In your vocabulary — save again to update" }).waitFor();
  await panel.getByRole("button", { name: /^Vocabulary · 1 word/ }).waitFor();
  await page.getByRole("button", { name: "Learn: Where are you going? — saved: going" }).waitFor();
  await shot(page, "learn-panel");
  assert.match(await answer.locator(".learn-source").textContent(), /^Learn · .+ · p\. 1 · local model$/);
  await panel.getByRole("button", { name: /^Vocabulary · 1 word/ }).click();
  const dialog = page.getByRole("dialog", { name: "Vocabulary" });
  await dialog.getByRole("tab", { name: "Review · 1" }).waitFor();
  await dialog.getByText("1 left").waitFor();
  await page.keyboard.press("Space");
  await dialog.getByTestId("learn-card-answer").getByText("yendo").waitFor();
  await shot(page, "learn-review");
  assert.match(await dialog.getByRole("button", { name: /^Again/ }).textContent(), /^Again 10 min · 1$/);
  await page.keyboard.press("1");
  await dialog.getByText("1 left").waitFor();
  await page.keyboard.press("Enter");
  await page.keyboard.press("3");
  await dialog.getByText("All caught up").waitFor();
  await dialog.getByText(/^Next review in (24 h|1 d)\. Keep reading and save new words from the bubbles\.$/).waitFor();
  const stored = await page.evaluate(() => window.__varnelLearn.vocab.get()[0]);
  assert.deepEqual([stored.srs.interval, stored.srs.lapses, stored.srs.reps], [1, 1, 1]);

  await dialog.getByRole("tab", { name: "Words" }).click();
  await dialog.getByRole("button", { name: "Delete going" }).click();
  await dialog.getByRole("button", { name: "Delete?" }).click();
  await dialog.getByText("No words saved yet.").waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  assert.equal(await page.locator(".reader").count(), 1);
  await page.close();
});

test("the series notes dialog: load, update, suggestions, forget, save & retranslate", async () => {
  const { page } = await openReader();
  // "Notes" in the reader's Translate menu
  const open = async () => {
    const notes = page.getByRole("button", { name: "Notes", exact: true });
    if (!(await notes.isVisible())) {
      await topBar(page);
      await page.getByRole("button", { name: "Translation language" }).click();
    }
    await notes.click();
    return page.getByRole("dialog", { name: "Translate · this series" });
  };
  let dialog = await open();
  await dialog.getByText("No pages translated yet.").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Update from what I've read" }).count(), 0);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  // one page translated through the local model is remembered
  await page.evaluate(
    ([path, url]) => window.__varnelTranslate.translatePage({ path, chapterIndex: 0, pageIndex: 0, rtl: false, source: "en", target: "es", glossary: [], llm: { url, model: "m1" }, sourceName: "English", targetName: "Spanish" }),
    [series, llm.origin],
  );
  await llm.script([chat("SUMMARY", "SUMMARY: Two friends part at night.\nTERMS:\n- Kira | Kira | a name\n- Gon | Gone | the hero")]);
  dialog = await open();
  await dialog.getByText("Remembers 1 translated page of this series.").waitFor();
  await dialog.getByPlaceholder("A few sentences: who's who, what has happened…").fill("A draft.");
  await dialog.getByRole("button", { name: "Update from what I've read" }).click();
  await dialog.getByText("Read 1 chapter into the notes.").waitFor();
  const suggested = dialog.getByRole("region", { name: "Suggested for the glossary" });
  await suggested.getByText("Kira → Kira").waitFor();
  await suggested.locator(".sn-suggestion", { hasText: "Kira" }).getByRole("button", { name: "Add" }).click();
  await dialog.getByText("kept as is").waitFor();
  await suggested.locator(".sn-suggestion", { hasText: "Gon" }).getByRole("button", { name: "Dismiss" }).click();
  await suggested.waitFor({ state: "detached" });
  await dialog.getByRole("button", { name: "Update from what I've read" }).click();
  await dialog.getByText("Already up to date.").waitFor();
  await shot(page, "learn-notes");
  await dialog.getByRole("button", { name: "+ Add character" }).click();
  await dialog.getByPlaceholder("Name").last().fill("Kira");
  await dialog.getByRole("combobox", { name: "Kira's gender" }).selectOption("female");
  await dialog.getByPlaceholder(/Keep honorifics/).fill("Keep -san.");
  await dialog.getByRole("button", { name: "Save & retranslate" }).click();
  await dialog.waitFor({ state: "detached" });

  dialog = await open();
  await waitFor(async () => (await dialog.getByPlaceholder("Name").evaluateAll((els) => els.map((e) => e.value))).includes("Kira"));
  assert.equal(await dialog.getByPlaceholder(/Keep honorifics/).inputValue(), "Keep -san.");
  assert.equal(await dialog.getByPlaceholder("A few sentences: who's who, what has happened…").inputValue(), "Two friends part at night.");
  // keys stay in the dialog: L does not turn Learn on
  await dialog.getByPlaceholder(/Keep honorifics/).press("l");
  assert.equal(await learnButton(page).getAttribute("aria-pressed"), "false");
  await dialog.getByRole("button", { name: "Forget the notes" }).click();
  await dialog.getByRole("button", { name: "Forget", exact: true }).click();
  await dialog.getByText("No pages translated yet.").waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.close();
});

test("the whole volume is queued from the Learn menu and cancelled; the menu says whether voices exist", async () => {
  const { page } = await openReader();
  await page.keyboard.press("l");
  await topBar(page);
  await page.getByRole("button", { name: "Learn settings" }).click();
  const menu = page.getByRole("dialog", { name: "Learn" });
  const voices = await page.evaluate(() => speechSynthesis.getVoices().length);
  if (voices === 0) await menu.getByText("No English voice on this computer yet — add one in your system's speech settings", { exact: false }).waitFor();
  else await menu.getByText("Voice · English").waitFor();
  await menu.getByText("Translate the whole volume").click();
  await waitFor(() => page.evaluate(() => window.__varnelTranslate.queue.snapshot().jobs.length === 1 || Object.keys(window.__varnelTranslate.queue.snapshot().finished).length > 0));
  await menu.getByTestId("learn-volume").filter({ hasText: /^(Translating ahead · \d\/4 pages · keeps going if you close the reader|This volume is translated)$/ }).waitFor();
  const job = await page.evaluate(() => window.__varnelTranslate.queue.snapshot().jobs[0]);
  if (job) assert.equal(job.total, 4);
  await menu.getByText("Translate the whole volume").click();
  await waitFor(() => page.evaluate(() => window.__varnelTranslate.queue.snapshot().jobs.length === 0));
  await page.close();
});

test("5,000 words with examples survive a reload", async () => {
  const { page } = await openReader();
  await page.evaluate(async () => {
    const L = window.__varnelLearn;
    const list = Array.from({ length: 4999 }, (_, i) => ({
      id: `id${i}`, text: `word${i}`, translation: `palabra${i}`, lemma: "", reading: "", definition: "a word", notes: "", pos: "noun",
      examples: [{ text: `word${i} here`, translation: "aquí" }, { text: "again", translation: "otra vez" }],
      sentence: `This bubble has word${i} in it.`, sentenceTranslation: "", source: "en", target: "es", series: "/s", seriesTitle: "S",
      chapter: "Chapter 1", chapterIndex: 0, page: 1, added: i, srs: { due: 0, interval: 0, ease: 2.5, reps: 0, lapses: 0 },
    }));
    await L.kvWrite("varnel.learn.vocab", list);
  });
  await page.reload();
  await enterReader(page);
  await page.evaluate(async () => {
    await window.__varnelLearn.load();
    await window.__varnelLearn.vocab.save({ text: "last", translation: "último", lemma: "", reading: "", definition: "", notes: "", pos: "", examples: [], sentence: "", sentenceTranslation: "", source: "en", target: "es", series: "/s", seriesTitle: "S", chapter: "", chapterIndex: null, page: null });
  });
  await page.reload();
  await enterReader(page);
  const got = await page.evaluate(async () => {
    await window.__varnelLearn.load();
    const l = window.__varnelLearn.vocab.get();
    return { n: l.length, first: l[0].text, last: l.at(-1).examples[1].translation, legacy: localStorage.getItem("varnel.learn.vocab") };
  });
  assert.deepEqual(got, { n: 5000, first: "last", last: "otra vez", legacy: null });
  await page.close();
});
