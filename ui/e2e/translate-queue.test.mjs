// Background translation against `varnel --serve` and the fake
// OpenAI-compatible server (tests/translate/fake_llm.py) on 127.0.0.1: the
// series page's Translate action, the Queue tab, pauses and Resume, the page
// loop's prefetch, and the Translate settings rows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { recordCommands, seedStorage, startFakeLlm as startLlm } from "./fakes.mjs";
import { letteredPage } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, lib, llm;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-tqueue-"));
  lib = join(work, "lib");
  const lines = ["WHERE ARE\nYOU GOING?", "HOLD ON,\nWAIT FOR ME!", "IT'S LATE\nALREADY."];
  // "Queue": three volumes of one chapter of three lettered pages.
  for (let v = 1; v <= 3; v++) {
    const dir = join(lib, "Queue", `Vol. 0${v}`, `Chapter 0${v}`);
    mkdirSync(dir, { recursive: true });
    for (let p = 0; p < 3; p++) letteredPage(join(dir, `00${p + 1}.png`), lines[p], work);
  }
  // "Broken": one volume whose second page cannot be decoded.
  const broken = join(lib, "Broken", "Vol. 01", "Chapter 01");
  mkdirSync(broken, { recursive: true });
  letteredPage(join(broken, "001.png"), lines[0], work);
  writeFileSync(join(broken, "002.png"), "not an image");
  letteredPage(join(broken, "003.png"), lines[2], work);
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  llm = await startLlm();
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

// A page with the library, the engine and recorded commands; the shell's
// notification plug-in grants them and records them in `window.notes`.
async function open({ engine = { kind: "llm", url: llm.origin, model: "m1" }, target = "es", fakes = {} } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(15000);
  const calls = await recordCommands(page, { set_keep_awake: null, ...fakes });
  await page.addInitScript(() => {
    window.notes = JSON.parse(sessionStorage.getItem("notes") || "[]");
    window.__varnelPlugins = {
      "notification.is_permission_granted": () => true,
      "notification.notify": ({ title, body }) => {
        window.notes.push(`${title}: ${body ?? ""}`);
        sessionStorage.setItem("notes", JSON.stringify(window.notes));
      },
    };
  });
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.os": "linux",
    "varnel.translate.engine": JSON.stringify(engine),
    "varnel.translate.source": "en",
    "varnel.translate.target": target,
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().length === 2 && window.__varnelShell.library.entries().every((e) => !e.chaptersPending), null, {
    timeout: 30000,
  });
  return { page, calls };
}

async function openSeries(page, title) {
  await page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, title);
  await page.waitForSelector("[data-testid=volume-card]");
}

async function translateVolumes(page, indices) {
  const cards = page.getByTestId("volume-card");
  for (const i of indices) await cards.nth(i).getByRole("checkbox", { name: "Select volume" }).check();
  await page.getByRole("toolbar", { name: "Selected volumes" }).getByRole("button", { name: "Translate", exact: true }).click();
}

const badges = (page) =>
  page.$$eval("[data-testid=volume-card]", (els) => els.map((el) => el.querySelector("[data-testid=translate-badge]")?.textContent ?? ""));
const snapshot = (page) => page.evaluate(() => window.__varnelTranslate.queue.snapshot());
const openQueue = async (page) => {
  if (!(await page.getByTestId("translate-queue").isVisible().catch(() => false))) await page.getByTitle("Notifications and queue").click();
};
const notes = (page) => page.evaluate(() => window.notes);
const activity = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("varnel.activityLog") || "[]").map((a) => `${a.kind}: ${a.title} · ${a.detail}`));
const awakeCalls = (calls) => calls.filter((c) => c.name === "set_keep_awake").map((c) => c.args.on);

test("two selected volumes queue, translate across a reload, and show in the Queue tab and on their cards", async () => {
  // each page answers after a moment, so the run can be watched
  await llm.script(Array.from({ length: 12 }, () => ({ path: "/v1/chat/completions", delay: 0.6, body: { choices: [{ message: { content: "1. ¿Adónde vas?" } }] } })));
  const { page, calls } = await open();
  await openSeries(page, "Queue");
  await translateVolumes(page, [0, 1]);
  await waitFor(async () => (await badges(page))[0].startsWith("Translating · "));
  assert.deepEqual((await badges(page)).slice(1), ["Waiting to translate", ""]);
  await openQueue(page);
  const rows = page.getByTestId("translate-job");
  await waitFor(async () => (await rows.count()) === 2);
  assert.match(await rows.nth(0).textContent(), /^Queue · Vol\. 1Translate · \d\/3 pages · translatingStop$/);
  assert.equal(await rows.nth(1).textContent(), "Queue · Vol. 2Translate · 0/3 pages · waiting · #1 in lineRemove");
  assert.equal(await rows.nth(0).getByRole("button", { name: "Stop" }).getAttribute("title"), "Stop translating this volume (what's translated stays saved)");
  await waitFor(async () => (await snapshot(page)).jobs[0]?.done >= 1);
  await shot(page, "translate-queue-running");

  // a reload keeps both jobs; the page that was running is asked again
  await page.reload();
  await page.waitForFunction(() => window.__varnelTranslate?.queue.snapshot().jobs.length >= 1);
  const after = await snapshot(page);
  assert.ok(after.jobs.length >= 1 && after.jobs.at(-1).label === "Vol. 2", JSON.stringify(after.jobs));
  await page.waitForFunction(() => window.__varnelShell?.library.entries().length === 2);
  await openSeries(page, "Queue");
  await waitFor(async () => (await badges(page)).join("|") === "Translated|Translated|", 40000).catch(async (err) => {
    throw new Error(`${err.message}: ${JSON.stringify({ badges: await badges(page), queue: await snapshot(page), activity: await activity(page) })}`);
  });
  assert.deepEqual(await notes(page), [
    "Queue: Vol. 1 translated into Spanish · 3 pages",
    "Queue: Vol. 2 translated into Spanish · 3 pages",
  ]);
  assert.deepEqual((await activity(page)).slice(0, 2), ["translated: Queue · Vol. 2 · 3 pages · Spanish", "translated: Queue · Vol. 1 · 3 pages · Spanish"]);
  // the keep-awake reason stands while the queue runs and ends when it empties
  const awake = awakeCalls(calls);
  assert.ok(awake.length >= 2 && awake.includes(true) && awake.at(-1) === false, JSON.stringify(awake));
  const asked = await llm.requests();
  assert.ok(asked.length >= 6, `${asked.length} page translations`);

  // Stop on the running job and Remove on a waiting one
  await llm.script([{ path: "/v1/chat/completions", delay: 3, body: { choices: [{ message: { content: "1. x" } }] } }]);
  await page.evaluate((series) => {
    const q = window.__varnelTranslate;
    const args = { ...q.seriesArgs(series), target: "ko" };
    q.queue.enqueue({ series, title: "A", label: "Vol. 3", cover: "", pages: [[2, 0], [2, 1]], args, rtl: false });
    q.queue.enqueue({ series, title: "B", label: "Vol. 2", cover: "", pages: [[1, 0], [1, 1]], args, rtl: false });
  }, join(lib, "Queue"));
  await openQueue(page);
  await waitFor(async () => (await rows.count()) === 2);
  await rows.nth(1).getByRole("button", { name: "Remove" }).click();
  await rows.nth(0).getByRole("button", { name: "Stop" }).click();
  await waitFor(async () => (await rows.count()) === 0);
  await page.close();
});

test("a stopped server pauses the queue with a notification; Resume goes on; a missing built-in pair pauses too", async () => {
  const port = llm.port;
  await llm.stop();
  const { page } = await open({ target: "fr" });
  await openSeries(page, "Queue");
  await translateVolumes(page, [2]);
  await waitFor(async () => (await snapshot(page)).paused !== "");
  assert.equal((await snapshot(page)).paused, "LM Studio isn't answering");
  assert.deepEqual(await badges(page), ["", "", "Translation paused"]);
  await openQueue(page);
  const paused = page.getByText("Translation paused — LM Studio isn't answering");
  await paused.waitFor();
  assert.match(await page.getByTestId("translate-job").textContent(), /Translate · 0\/3 pages · paused/);
  assert.deepEqual(await notes(page), ["Queue: Translation paused: LM Studio isn't answering"]);
  assert.equal((await activity(page))[0], "translateFailed: Queue · Vol. 3 · LM Studio isn't answering — paused");
  await shot(page, "translate-queue-paused");

  llm = await startLlm(port);
  await page.getByRole("button", { name: "Resume" }).click();
  await waitFor(async () => (await badges(page))[2] === "Translated", 40000);
  await page.close();

  // the built-in engine without its languages pauses the same way
  const offline = await open({ engine: { kind: "offline", url: "", model: "" }, target: "de" });
  await openSeries(offline.page, "Queue");
  await translateVolumes(offline.page, [0]);
  await waitFor(async () => (await snapshot(offline.page)).paused !== "");
  assert.equal((await snapshot(offline.page)).paused, "The built-in translator's languages aren't downloaded");
  assert.deepEqual((await snapshot(offline.page)).jobs.map((j) => j.done), [0]);
  await offline.page.close();
});

test("a volume with a page that fails is not announced as translated", async () => {
  const { page } = await open({ target: "it" });
  await openSeries(page, "Broken");
  await translateVolumes(page, [0]);
  await waitFor(async () => (await snapshot(page)).jobs.length === 0 && (await activity(page)).length > 0, 40000);
  assert.deepEqual(await activity(page), ["translateFailed: Broken · Vol. 1 · 1 of 3 pages not translated"]);
  assert.deepEqual(await notes(page), ["Broken: Vol. 1: 1 of 3 pages not translated into Italian"]);
  assert.deepEqual((await snapshot(page)).finished, {});
  assert.deepEqual(await badges(page), [""]);
  await page.close();
});

test("pages in view: prefetch stays in the volume, source equal to target sends nothing, a glossary edit translates again", async () => {
  const { page, calls } = await open({ target: "pt-BR" });
  const path = join(lib, "Queue");
  const before = (await llm.requests()).length;
  const asked = await page.evaluate(async (series) => {
    const t = window.__varnelTranslate;
    const invoke = window.__varnel.invoke;
    const volume = [];
    for (let p = 0; p < 3; p++) volume.push((await invoke("reader_page", { path: series, chapterIndex: 0, pageIndex: p })).src);
    const seen = [];
    let running = 0;
    let wake = () => {};
    const translator = t.createPageTranslator({
      translate: async (r) => {
        seen.push(r);
        running++;
        try {
          return await t.translatePage(r);
        } finally {
          running--;
          wake();
        }
      },
      changed: () => {},
      failed: () => {},
    });
    // The translator asks for its next page in a continuation of the last
    // answer, so it is idle once nothing runs after those have had their turn.
    const idle = async () => {
      for (;;) {
        while (running) await new Promise((r) => (wake = r));
        await new Promise((r) => setTimeout(r, 0));
        if (!running) return;
      }
    };
    const engine = JSON.parse(localStorage.getItem("varnel.translate.engine"));
    const args = { llm: { url: engine.url, model: engine.model }, sourceName: "English", targetName: "Portuguese" };
    const view = (over) => ({ active: true, addresses: volume.slice(1), volume, rtl: false, source: "en", target: "pt-BR", glossary: [], engine, args, ...over });
    translator.update(view());
    await idle();
    const first = seen.length;
    translator.update(view({ target: "en" }));
    await idle();
    const same = seen.length - first;
    translator.update(view({ addresses: [volume[0]], glossary: [{ from: "Wait", to: "Espera" }] }));
    await idle();
    return { first, same, pages: seen.map((r) => `${r.chapterIndex}:${r.pageIndex}`), glossary: seen.at(-1).glossary };
  }, path);
  // pages 1 and 2 in view: page 2 is the volume's last, so nothing is asked ahead
  assert.deepEqual(asked.pages.slice(0, asked.first), ["0:1", "0:2"]);
  assert.equal(asked.same, 0);
  assert.deepEqual(asked.glossary, [{ from: "Wait", to: "Espera" }]);
  const sent = calls.filter((c) => c.name === "translate_page");
  assert.ok(sent.every((c) => c.args.pageIndex <= 2 && c.args.target !== "en"), JSON.stringify(sent.map((c) => c.args)));
  // the glossary page and its prefetch reached the server: a new key, a new translation
  await waitFor(async () => (await llm.requests()).length >= before + 3);
  await page.close();
});

test("the Settings rows switch the engine and languages and list the server's models", async () => {
  await llm.script([{ path: "/v1/models", body: { data: [{ id: "m1" }, { id: "m2" }] } }]);
  const { page } = await open({ engine: { kind: "offline", url: "", model: "" } });
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.getByRole("button", { name: "Reading" }).click();
  const card = page.locator('[data-card="translate"]');
  await card.waitFor();
  await card.scrollIntoViewIfNeeded();
  await card.getByRole("radio", { name: "Local model" }).click();
  await card.getByRole("textbox", { name: "Server address" }).fill(llm.origin);
  await card.getByRole("button", { name: "Model" }).waitFor();
  await card.getByRole("button", { name: "Model" }).click();
  assert.deepEqual(await page.getByRole("listbox", { name: "Model" }).getByRole("option").allTextContents(), ["m1", "m2"]);
  await page.getByRole("option", { name: "m2", exact: true }).click();
  await card.getByRole("button", { name: "Translation language" }).click();
  await page.getByRole("option", { name: "French", exact: true }).click();
  await card.getByRole("button", { name: "Translate from" }).click();
  await page.getByRole("option", { name: "Japanese", exact: true }).click();
  const stored = await page.evaluate(() => ({
    engine: JSON.parse(localStorage.getItem("varnel.translate.engine")),
    source: localStorage.getItem("varnel.translate.source"),
    target: localStorage.getItem("varnel.translate.target"),
  }));
  assert.deepEqual(stored, { engine: { kind: "llm", url: llm.origin, model: "m2" }, source: "ja", target: "fr" });
  await shot(page, "translate-settings");
  await page.close();
});
