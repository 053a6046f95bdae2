// The narrator against `varnel --serve` on a seeded series: bubbles found by
// the real `ocr_page` on generated pages, a stubbed speech synthesizer, the
// fake speech server (tests/support/fake_speech, built with the program) with MP3 made by
// espeak-ng and lame, and the built-in engine installed from a package made
// at test time (a stand-in model and voice) served on 127.0.0.1.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { launchBrowser, startServer, supportProgram, waitFor } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";

let server, browser, work, lib, mp3, packages;

// A white page with one lettered block per text, down its middle (a block
// of one word is not taken for a bubble).
function blocksPage(file, texts, scratch) {
  execFileSync("vips", ["black", join(scratch, "black.v"), "600", "1300"]);
  execFileSync("vips", ["invert", join(scratch, "black.v"), join(scratch, "page0.v")]);
  let cur = join(scratch, "page0.v");
  texts.forEach((t, i) => {
    const mask = join(scratch, `m${i}.v`);
    const ink = join(scratch, `i${i}.v`);
    const next = join(scratch, `page${i + 1}.v`);
    execFileSync("vips", ["text", mask, t, "--font", "DejaVu Sans Bold 30", "--dpi", "72", "--align", "centre"]);
    execFileSync("vips", ["invert", mask, ink]);
    execFileSync("vips", ["insert", cur, ink, next, "150", String(80 + i * 240)]);
    cur = next;
  });
  execFileSync("vips", ["copy", cur, file]);
}

async function startFakeSpeech(port = 0) {
  const exe = supportProgram("fake_speech", "VARNEL_FAKE_SPEECH");
  const child = spawn(exe, port ? [mp3, String(port)] : [mp3], { stdio: ["pipe", "pipe", "inherit"] });
  const origin = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", (l) => resolve(l.trim())));
  return { origin, stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.stdin.end()))) };
}

const fixture = new URL("../../tests/media/kokoro/fixture.py", import.meta.url).pathname;

// The speech engine's package (a stand-in model and one US voice) and the
// server that offers it.
async function startPackages(scratch) {
  const pkg = join(scratch, "pkg");
  mkdirSync(join(pkg, "voices"), { recursive: true });
  execFileSync("/usr/bin/python3", [fixture, "model", join(pkg, "model.onnx"), "64"]);
  const voice = new Float32Array(256 * 510).map((_, i) => 0.3 * Math.sin(i * 0.01));
  writeFileSync(join(pkg, "voices", "af_heart.bin"), Buffer.from(voice.buffer));
  const root = join(scratch, "packages");
  mkdirSync(root);
  const archive = join(root, "kokoro-model-1.0.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", pkg, "."]);
  const bytes = readFileSync(archive);
  const table = join(scratch, "packages.json");
  writeFileSync(table, JSON.stringify([{ name: "kokoro-model-1.0.tar.gz", size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex") }]));
  const child = spawn("/usr/bin/python3", [fixture, "serve", root], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", (l) => resolve(l.trim())));
  return { env: { VARNEL_KOKORO_BASE: `http://127.0.0.1:${port}`, VARNEL_KOKORO_TEST_PACKAGES: table }, stop: () => child.stdin.end() };
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-narrator-"));
  lib = join(work, "lib");
  const dir = join(lib, "Narrated", "Chapter 01");
  mkdirSync(dir, { recursive: true });
  blocksPage(join(dir, "001.png"), ["WHERE ARE\nYOU GOING?", "HOLD ON,\nWAIT FOR ME!", "IT'S LATE\nALREADY.", "SEE YOU\nTOMORROW.", "GOOD\nNIGHT, ALL!"], work);
  blocksPage(join(dir, "002.png"), ["HOLD ON,\nWAIT FOR ME!", "IT'S LATE\nALREADY."], work);
  blocksPage(join(dir, "003.png"), [], work);
  blocksPage(join(dir, "004.png"), ["SEE YOU\nTOMORROW."], work);
  blocksPage(join(dir, "005.png"), ["GOOD\nNIGHT, ALL!"], work);
  execFileSync("espeak-ng", ["-w", join(work, "s.wav"), "Hello there"]);
  mp3 = join(work, "s.mp3");
  execFileSync("lame", ["--quiet", join(work, "s.wav"), mp3]);
  packages = await startPackages(work);
  server = await startServer(packages.env);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  packages?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The webview's synthesizer, stubbed: every utterance is logged; it ends
// after 150 ms, or when the test calls __endSpeech() while __holdSpeech is set.
function stubSpeech() {
  const log = [];
  let current = null;
  const voice = { name: "Stub Voice", lang: "en-US", voiceURI: "stub", localService: true, default: true };
  const end = (kind) => {
    const u = current;
    current = null;
    if (u) u[kind === "end" ? "onend" : "onerror"]?.({});
  };
  const synth = {
    speak(u) {
      log.push({ text: u.text, rate: u.rate, voice: u.voice?.name ?? "", at: performance.now() });
      current = u;
      if (!window.__holdSpeech) setTimeout(() => current === u && end("end"), 150);
    },
    cancel() {
      log.push({ cancel: true, at: performance.now() });
      end("error");
    },
    getVoices: () => [voice],
    addEventListener() {},
    removeEventListener() {},
    speaking: false,
    pending: false,
  };
  Object.defineProperty(window, "speechSynthesis", { value: synth, configurable: true });
  // the real utterance takes only the webview's own voice objects
  window.SpeechSynthesisUtterance = class {
    constructor(text) {
      this.text = text;
      this.voice = null;
      this.lang = "";
      this.rate = 1;
    }
  };
  window.__spoken = log;
  window.__endSpeech = () => end("end");
}

async function openReader(stored = {}, pageIndex = 0, on = server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(30000);
  await page.addInitScript(stubSpeech);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.os": "linux", ...stored });
  await page.goto(on.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Narrated" && e.chapters > 0), null, { timeout: 30000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Narrated"));
  });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);
  await page.evaluate(() => window.__varnelReader.setReadingMode("single"));
  await page.evaluate((p) => window.__varnelReader.openReaderPage(0, p), pageIndex);
  await page.waitForFunction((p) => window.__varnelReader.get().reader?.page_index === p, pageIndex);
  return page;
}

const spoken = (page) => page.evaluate(() => window.__spoken.filter((s) => !s.cancel));
const pageIndex = (page) => page.evaluate(() => window.__varnelReader.get().reader?.page_index);
// Each bubble by its first word.
const words = (list) => list.map((s) => s.text.trim().split(/\s+/)[0].toUpperCase());

// The top bar shows while the pointer is at the top edge.
async function topBar(page) {
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 10);
}

test("reads the bubbles in order, highlighted, then turns after 700 ms, or 2500 ms past a page without any", async () => {
  const page = await openReader({ "varnel.narrator.rate": "2.5" }, 1);
  await page.keyboard.press("n");
  await waitFor(async () => (await spoken(page)).length >= 1);
  const frame = page.getByTestId("narrator-frame");
  await frame.waitFor();
  const first = await frame.boundingBox();
  await waitFor(async () => (await spoken(page)).length >= 2);
  await waitFor(async () => ((await frame.boundingBox())?.y ?? 0) > first.y + 50);
  await waitFor(async () => (await pageIndex(page)) === 2, 5000);
  const heard = await spoken(page);
  assert.deepEqual(words(heard), ["HOLD", "IT'S"]);
  assert.ok(heard.every((s) => s.rate === 1 && s.voice === "Stub Voice"), "a stored rate of 2.5 reads as 1");
  const turned = await page.evaluate(() => performance.now());
  const gap = turned - heard[1].at - 150;
  assert.ok(gap >= 650 && gap < 1600, `turned ${gap} ms after the last bubble`);
  // the blank page waits 2500 ms before the next turn
  await waitFor(async () => (await pageIndex(page)) === 3, 6000);
  const blank = (await page.evaluate(() => performance.now())) - turned;
  assert.ok(blank >= 2400 && blank < 4000, `left the blank page after ${blank} ms`);
  await waitFor(async () => words(await spoken(page)).includes("SEE"));
  await page.keyboard.press("n");
  await waitFor(async () => (await page.getByTestId("narrator-frame").count()) === 0);
  await page.close();
});

test("stopping at the fourth bubble and starting again reads it again; the strip view stops and clears the frame", async () => {
  const page = await openReader({}, 0);
  await page.evaluate(() => (window.__holdSpeech = true));
  await topBar(page);
  await page.getByRole("button", { name: "Narrate", exact: true }).click();
  for (let i = 1; i < 4; i++) {
    await waitFor(async () => (await spoken(page)).length === i);
    await page.evaluate(() => window.__endSpeech());
  }
  await waitFor(async () => (await spoken(page)).length === 4);
  await page.keyboard.press("n");
  await waitFor(async () => (await page.getByTestId("narrator-frame").count()) === 0);
  await page.keyboard.press("n");
  await waitFor(async () => (await spoken(page)).length === 5);
  assert.deepEqual(words(await spoken(page)), ["WHERE", "HOLD", "IT'S", "SEE", "SEE"]);
  await page.getByTestId("narrator-frame").waitFor();
  await page.evaluate(() => window.__varnelReader.setReadingMode("webtoon"));
  await waitFor(async () => (await page.getByTestId("narrator-frame").count()) === 0);
  assert.equal(await page.getByRole("button", { name: /^Narrat/ }).count(), 0);
  // back on the pages, reading goes on where it stopped
  await page.evaluate(() => window.__varnelReader.setReadingMode("single"));
  await waitFor(async () => (await spoken(page)).length === 6);
  assert.equal(words(await spoken(page))[5], "SEE");
  await page.close();
});

test("the end card on the last page stops reading and clears the frame; turning back reads on", async () => {
  // the catalog plans a second volume, so the last page shows the card
  const catalog = [{ id: "na", title: "Narrated", volumePlan: [{ n: 1, chapters: [1] }, { n: 2, chapters: [2] }] }];
  const page = await openReader({ "varnel.catalog": JSON.stringify(catalog) }, 3);
  await page.evaluate(() => (window.__holdSpeech = true));
  await page.keyboard.press("n");
  await waitFor(async () => words(await spoken(page)).includes("SEE"));
  await page.getByTestId("narrator-frame").waitFor();
  await page.evaluate(() => window.__endSpeech());
  await waitFor(async () => (await pageIndex(page)) === 4, 5000);
  await page.getByRole("region", { name: "Next volume" }).getByText("Vol. 2", { exact: true }).waitFor();
  await waitFor(async () => (await page.getByTestId("narrator-frame").count()) === 0);
  await new Promise((r) => setTimeout(r, 2500));
  assert.deepEqual(words(await spoken(page)), ["SEE"], "the last page was read under the card");
  assert.equal(await page.getByTestId("narrator-frame").count(), 0);
  // narration stayed on: off the last page it reads again
  await page.keyboard.press("ArrowLeft");
  await waitFor(async () => (await spoken(page)).length === 2);
  assert.deepEqual(words(await spoken(page)), ["SEE", "SEE"]);
  await page.close();
});

test("a build without the package digest offers no built-in voices", async () => {
  const bare = await startServer();
  try {
    const page = await openReader({}, 0, bare);
    assert.deepEqual(await page.evaluate(() => window.__varnel.invoke("kokoro_status")), {
      installed: false,
      voices: [],
      bytes: 170068501,
      supported: false,
      reason: "This build has no built-in voices.",
    });
    await topBar(page);
    await page.getByRole("button", { name: "Narrator settings" }).click();
    const menu = page.getByRole("dialog", { name: "Narrator" });
    await menu.getByRole("button", { name: "Speech server" }).waitFor();
    assert.equal(await menu.getByRole("button", { name: "Kokoro · built in" }).count(), 0);
    assert.doesNotMatch(await menu.innerText(), /Kokoro/, "nothing points to voices this build lacks");
    await page.close();
    // chosen before: shown, but disabled and with no download
    const chosen = await openReader({ "varnel.narrator.engine": JSON.stringify({ kind: "kokoro", url: "", model: "kokoro" }) }, 0, bare);
    await topBar(chosen);
    await chosen.getByRole("button", { name: "Narrator settings" }).click();
    const again = chosen.getByRole("dialog", { name: "Narrator" });
    await again.getByText("This build has no built-in voices.").waitFor();
    assert.equal(await again.getByRole("button", { name: "Kokoro · built in" }).isDisabled(), true);
    assert.equal(await again.getByRole("button", { name: "Download Kokoro voices" }).count(), 0);
    assert.equal(await again.getByText(/Voices by Kokoro/).count(), 0);
    await chosen.close();
  } finally {
    await bare.stop();
  }
});

test("reads with the speech server, asks again after a speed change, and falls back bubble by bubble when it goes away", async () => {
  const fake = await startFakeSpeech();
  const page = await openReader({ "varnel.narrator.engine": JSON.stringify({ kind: "server", url: fake.origin, model: "kokoro" }) }, 0);
  const asked = [];
  let open;
  let gate = new Promise((r) => (open = r));
  await page.route("**/ipc/tts_speak", async (route) => {
    asked.push(JSON.parse(route.request().postData()));
    await gate;
    await route.fulfill({ response: await route.fetch() });
  });
  await topBar(page);
  await page.getByRole("button", { name: "Narrator settings" }).click();
  await page.getByRole("combobox", { name: "Voice" }).waitFor();
  await page.getByRole("button", { name: "Narrate", exact: true }).click();
  await waitFor(() => asked.length === 3);
  assert.deepEqual(asked.map((a) => [a.voice, a.speed, a.url]), Array(3).fill(["a", 1, fake.origin]));
  await page.getByRole("slider", { name: "Speed" }).fill("1.3");
  open();
  // the two bubbles still queued were dropped; the one being read is asked again at 1.3
  await waitFor(() => asked.some((a) => a.speed === 1.3));
  assert.deepEqual(words(asked.filter((a) => a.speed === 1)), ["WHERE", "HOLD", "IT'S"]);
  assert.equal(words(asked.filter((a) => a.speed === 1.3))[0], "HOLD");
  assert.equal((await spoken(page)).length, 0, "the server's audio read them, not the system voice");
  await fake.stop();
  await waitFor(async () => (await spoken(page)).length >= 1, 20000);
  await page.getByText("The speech server couldn't read the last bubble, so this computer's voice read it. (ttsOffline)").waitFor();
  await page.close();
});

test("installs the built-in voices, reads the bubbles with them, and removes them", async () => {
  const page = await openReader({}, 1);
  const asked = [];
  const answers = [];
  await page.route("**/ipc/kokoro_speak", async (route) => {
    asked.push(JSON.parse(route.request().postData()));
    const response = await route.fetch();
    answers.push({ status: response.status(), type: response.headers()["content-type"], head: (await response.body()).subarray(0, 4).toString("latin1") });
    await route.fulfill({ response });
  });
  await topBar(page);
  await page.getByRole("button", { name: "Narrator settings" }).click();
  await page.getByRole("button", { name: "Kokoro · built in" }).click();
  await page.getByRole("button", { name: "Download Kokoro voices" }).click();
  await page.getByRole("button", { name: "Remove Kokoro voices" }).waitFor({ timeout: 60000 });
  await page.getByRole("button", { name: "Narrate", exact: true }).click();
  await waitFor(() => asked.length >= 2, 30000);
  assert.deepEqual(words(asked.slice(0, 2)), ["HOLD", "IT'S"]);
  assert.ok(asked.every((a) => a.voice === "af_heart" && a.speed === 1), JSON.stringify(asked));
  await waitFor(() => answers.length >= 2, 30000);
  assert.ok(answers.every((a) => a.status === 200 && a.head === "RIFF"), JSON.stringify(answers));
  // the built-in voice read them, so the page turns without the system voice
  await waitFor(async () => (await pageIndex(page)) === 2, 20000);
  assert.equal((await spoken(page)).length, 0);
  await page.keyboard.press("n");
  await page.getByRole("button", { name: "Remove Kokoro voices" }).click();
  await page.getByRole("button", { name: "Download Kokoro voices" }).waitFor();
  await page.close();
});

test("a raw result arrives byte for byte over the command socket", async () => {
  const fake = await startFakeSpeech();
  const page = await browser.newPage({ commandSocket: true });
  const sockets = [];
  page.on("websocket", (ws) => {
    const got = [];
    ws.on("framesent", (f) => got.push(String(f.payload)));
    sockets.push(got);
  });
  const posts = [];
  page.on("request", (r) => r.url().includes("/ipc/tts_speak") && posts.push(r.url()));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnel?.host === "loopback");
  // the first call opens the socket; calls take it as soon as it is open
  for (let i = 0; i < 100 && !sockets[0]?.some((f) => f.includes('"cpu_count"')); i++) await page.evaluate(() => window.__varnel.invoke("cpu_count"));
  const got = await page.evaluate(async (url) => {
    const buf = await window.__varnel.invoke("tts_speak", { url, model: "", voice: "a", text: "x", speed: 1 });
    return { isBuffer: buf instanceof ArrayBuffer, hex: [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, "0")).join("") };
  }, fake.origin);
  assert.equal(got.isBuffer, true);
  assert.equal(got.hex, readFileSync(mp3).toString("hex"));
  assert.equal(posts.length, 0, "the call took the socket");
  await page.close();
  await fake.stop();
});
