// The Translate card and the saved-translations panel against `varnel --serve`
// and a fake model registry (tests/mt/fake_registry.py) on 127.0.0.1.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { randomBytes } from "node:crypto";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, registry;

// Serves one leg's model and vocabulary, packed by zstd and hashed by sha256sum.
function serveLeg(root, a, b, bytes) {
  const out = [];
  for (const [type, name, size] of [["model", `model.${a}${b}.intgemm.alphas.bin`, bytes], ["vocab", `vocab.${a}${b}.spm`, 2048]]) {
    const raw = join(root, "raw", name);
    mkdirSync(join(root, "raw"), { recursive: true });
    mkdirSync(join(root, "files"), { recursive: true });
    writeFileSync(raw, randomBytes(size));
    execFileSync("zstd", ["-q", "-f", raw, "-o", join(root, "files", `${name}.zst`)]);
    const hash = execFileSync("sha256sum", [raw], { encoding: "utf8" }).slice(0, 64);
    const packed = Number(execFileSync("stat", ["-c", "%s", join(root, "files", `${name}.zst`)], { encoding: "utf8" }));
    out.push({ name, fileType: type, sourceLanguage: a, targetLanguage: b, version: "3.1", decompressedHash: hash, attachment: { location: `${name}.zst`, size: packed } });
  }
  return out;
}

async function startRegistry(name = "registry") {
  const root = join(work, name);
  mkdirSync(root, { recursive: true });
  const records = [...serveLeg(root, "ja", "en", 3 << 20), ...serveLeg(root, "en", "de", 2 << 20), ...serveLeg(root, "en", "fr", 1 << 20)];
  writeFileSync(join(root, "records.body"), JSON.stringify({ data: records }));
  const script = new URL("../../tests/mt/fake_registry.py", import.meta.url).pathname;
  const child = spawn("python3", [script, root], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", (l) => resolve(l.trim())));
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.stdin.end()))),
  };
}

// 64-bit FNV-1a of the UTF-8 bytes, as the saved-translation store names files.
function fnv(text) {
  let h = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(text, "utf8")) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h.toString(16).padStart(16, "0");
}

function savePage(series, chapter, page, texts, out) {
  const dir = join(server.home, "data", "com.varnel.desktop", "translate-history", fnv(series));
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${fnv(chapter)}.json`);
  const at = Math.floor(Date.now() / 1000) - 3600;
  const record = { page, source: "ja", target: "de", engine: "offline", terms: [], texts, out, edited: [], machine: [], at };
  let current;
  try {
    current = JSON.parse(execFileSync("cat", [file], { encoding: "utf8" }));
  } catch {
    current = { series, chapter, pages: [] };
  }
  current.pages.push(record);
  writeFileSync(file, JSON.stringify(current));
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-translate-"));
  registry = await startRegistry();
  server = await startServer({ VARNEL_TEST_MT_ORIGIN: registry.origin });
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  registry?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function openCard(storage = {}, fakes = {}, host = server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const calls = await recordCommands(page, fakes);
  await seedStorage(page, { "varnel.os": "linux", "varnel.onboarding.done": "1", ...storage });
  await page.goto(host.url);
  await page.waitForSelector(".titlebar");
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.getByRole("button", { name: "Reading" }).click();
  const card = page.locator('[data-card="translate"]');
  await card.waitFor();
  await card.scrollIntoViewIfNeeded();
  return { page, calls, card };
}

const pick = async (page, card, label, option) => {
  await card.getByRole("button", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
};

test("engines without the system service, and the local model's check", async () => {
  let answers = ["fail", [], ["qwen-7b", "gemma-26b"]];
  const { page, calls, card } = await openCard({}, {
    llm_models: async () => {
      const a = answers.shift();
      if (a === "fail") throw "llmOffline";
      return a;
    },
  });
  const engines = await card.getByRole("radiogroup", { name: "Translate with" }).getByRole("radio").allTextContents();
  assert.deepEqual(engines, ["Built in", "Local model"]);
  assert.match(await card.textContent(), /on this computer: offline, private/);
  await card.getByRole("radio", { name: "Local model" }).click();
  await card.getByText("LM Studio isn't answering").waitFor();
  assert.match(await card.textContent(), /1\. Install LM Studio \(free\)\. 2\. Download a model/);
  await card.getByRole("button", { name: "Check again" }).click();
  await card.getByText("No model in LM Studio").waitFor();
  // Editing the address checks 400 ms after the last change.
  const field = card.getByRole("textbox", { name: "Server address" });
  await field.fill("http://127.0.0.1:4321");
  await card.getByRole("button", { name: "Model" }).waitFor();
  assert.equal(await card.getByRole("button", { name: "Model" }).textContent(), "qwen-7b▾");
  const checks = calls.filter((c) => c.name === "llm_models");
  assert.equal(checks.length, 3);
  assert.deepEqual(checks[0].args, { url: "http://127.0.0.1:1234" });
  assert.deepEqual(checks[2].args, { url: "http://127.0.0.1:4321" });
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.translate.engine")));
  assert.deepEqual(stored, { kind: "llm", url: "http://127.0.0.1:4321", model: "qwen-7b" });
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/translate-llm.png` });
  await page.close();
});

test("download a pair with progress, the ↓ marks, then Remove all", async () => {
  const { page, card } = await openCard();
  await pick(page, card, "Translate from", "Japanese");
  await pick(page, card, "Translation language", "German  ↓");
  const row = card.locator(".settings-row", { hasText: "Japanese → German" });
  const button = row.getByRole("button", { name: "Download Japanese → German" });
  await button.waitFor();
  // Every progress text shown, however short the download.
  await page.evaluate(() => {
    window.__progress = [];
    new MutationObserver(() => {
      const t = document.querySelector(".offline-dl-text")?.textContent;
      if (t && window.__progress.at(-1) !== t) window.__progress.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await button.click();
  await page.waitForFunction(() => window.__progress.length > 0);
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/translate-downloading.png` });
  await row.getByText("Downloaded").waitFor({ timeout: 30000 });
  const seen = await page.evaluate(() => window.__progress);
  assert.match(seen[0], /^Downloading… 0 \/ \d+ MB$/);
  for (const t of seen) assert.match(t, /^(Downloading… \d+ \/ \d+ MB|Installing…)$/);
  await card.getByText("Downloaded languages").waitFor();
  await card.getByRole("button", { name: "Translation language" }).click();
  const labels = await page.getByRole("option").allTextContents();
  assert.ok(labels.includes("German") && labels.includes("French  ↓") && labels.includes("English"), labels.join("|"));
  await page.keyboard.press("Escape");
  if (SHOTS) await card.screenshot({ path: `${SHOTS}/translate-downloaded.png` });
  await card.getByRole("button", { name: "Remove all" }).click();
  await row.getByRole("button", { name: "Download Japanese → German" }).waitFor();
  assert.equal(await card.getByText("Downloaded languages").count(), 0);
  await page.close();
});

test("with the download server stopped, a pair's download says it couldn't be reached", async () => {
  const gone = await startRegistry("registry-gone");
  const own = await startServer({ VARNEL_TEST_MT_ORIGIN: gone.origin });
  try {
    const engine = JSON.stringify({ kind: "offline" });
    const { page, card } = await openCard({ "varnel.translate.engine": engine, "varnel.translate.source": "ja", "varnel.translate.target": "en" }, {}, own);
    const button = card.getByRole("button", { name: "Download Japanese → English" });
    await button.waitFor();
    await gone.stop();
    await button.click();
    await card.getByText("Couldn't reach the translator's download server. Check the internet connection, then try again.").waitFor({ timeout: 30000 });
    assert.doesNotMatch(await card.textContent(), /127\.0\.0\.1|resolve|curl/i);
    if (SHOTS) await card.screenshot({ path: `${SHOTS}/translate-download-offline.png` });
    await page.close();
  } finally {
    await gone.stop();
    await own.stop();
  }
});

test("the saved-translations panel: browse, search, correct, undo, delete", async () => {
  const series = "/manga/Dragon Road";
  savePage(series, "/manga/Dragon Road/Chapter 10.cbz#", 0, ["竜だ！", "…"], ["A dragon!", "…"]);
  savePage(series, "/manga/Dragon Road/Chapter 2.cbz#", 0, ["こんにちは"], ["Hallo"]);
  savePage(series, "/manga/Dragon Road/Chapter 2.cbz#", 3, ["逃げろ"], ["Lauf"]);
  savePage("/manga/Other", "/manga/Other/Vol 01.cbz#3_", 1, ["猫"], ["Katze"]);
  const { page, card } = await openCard();
  const saved = card.locator(".settings-row", { hasText: "Saved on this computer" });
  await saved.getByText("4 pages · 2 series").waitFor();
  await saved.getByRole("button", { name: "Browse…" }).click();
  const panel = page.getByRole("dialog", { name: "Saved translations" });
  await panel.waitFor();
  await panel.getByRole("button", { name: /Dragon Road/ }).click();
  const chapters = panel.locator(".st-chapter-title");
  await chapters.first().waitFor();
  assert.deepEqual(await chapters.allTextContents(), ["Chapter 2", "Chapter 10"]);
  // Search expands what matches.
  await panel.getByRole("searchbox", { name: "Search the saved translations" }).fill("LAUF");
  await panel.getByText("· 1 matching page").waitFor();
  assert.deepEqual(await chapters.allTextContents(), ["Chapter 2"]);
  await panel.getByRole("searchbox").fill("zzz");
  await panel.getByText("Nothing matches “zzz”.").waitFor();
  await panel.getByRole("searchbox").fill("");
  await panel.getByRole("button", { name: /Chapter 2/ }).click();
  // Correct a translation: Escape leaves it, Enter saves.
  const cell = panel.getByRole("button", { name: "Hallo" });
  await cell.click();
  const editor = panel.getByRole("textbox", { name: "Correct this translation" });
  await editor.fill("Guten Tag");
  await editor.press("Escape");
  await cell.waitFor();
  await cell.click();
  await editor.fill("   ");
  assert.equal(await panel.getByRole("button", { name: "Save" }).isDisabled(), true);
  await editor.press("Enter");
  assert.equal(await editor.count(), 1);
  await editor.fill("Guten Tag");
  await editor.press("Enter");
  await panel.getByRole("button", { name: "Guten Tag" }).waitFor();
  assert.equal(await panel.getByRole("button", { name: "Guten Tag" }).getAttribute("title"), "Your correction — the translation said: “Hallo”. Click to edit.");
  await panel.getByText("edited").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/saved-panel.png` });
  await panel.getByRole("button", { name: "Undo" }).click();
  await panel.getByRole("button", { name: "Hallo" }).waitFor();
  assert.equal(await panel.getByText("edited").count(), 0);
  // Delete one series, then the other: the empty state.
  await panel.getByRole("button", { name: "Delete…" }).click();
  await panel.getByRole("button", { name: "Delete 3 pages" }).click();
  await panel.getByRole("button", { name: /Dragon Road/ }).waitFor({ state: "detached" });
  await panel.getByRole("button", { name: /Other/ }).waitFor();
  await panel.getByText("Vol 01 · 3").waitFor();
  await panel.getByRole("button", { name: "Delete…" }).click();
  await panel.getByRole("button", { name: "Delete 1 pages" }).click();
  await panel.getByText("Nothing saved yet. Pages you translate in the reader show up here.").waitFor();
  await page.keyboard.press("Escape");
  await saved.getByText("0 pages · 0 series · 0 KB").waitFor();
  await page.close();
});

test("Delete all from the card", async () => {
  savePage("/manga/Again", "/manga/Again/c1#", 0, ["猫"], ["Katze"]);
  const { page, card } = await openCard();
  const saved = card.locator(".settings-row", { hasText: "Saved on this computer" });
  await saved.getByText(/^1 page · 1 series · \d+ KB$/).waitFor();
  await saved.getByRole("button", { name: "Delete…" }).click();
  await saved.getByRole("button", { name: "Keep" }).click();
  await saved.getByRole("button", { name: "Delete…" }).click();
  await saved.getByRole("button", { name: "Delete all" }).click();
  await saved.getByText("0 pages · 0 series · 0 KB").waitFor();
  assert.equal(await saved.getByRole("button", { name: "Browse…" }).count(), 0);
  await page.close();
  const again = await openCard();
  await again.card.locator(".settings-row", { hasText: "Saved on this computer" }).getByText("0 pages · 0 series · 0 KB").waitFor();
  await again.page.close();
});
