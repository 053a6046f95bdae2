// Tracking against `varnel --serve` with the fake sites on 127.0.0.1:
// AniList, MyAnimeList and Shikimori connect through their varnel://
// redirects (handed to the page as "deep-link" events), MangaBaka by token,
// Kitsu by password; Shikimori's old host redirecting and MangaBaka's retired
// one answering 500 each say the site moved first. A finished chapter
// reaches every site 20 s later with one entries request and one save each,
// progress from the account sync sends nothing, and the tracking sheet
// completes an entry and stores a manual match.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startKeyring, startServer, waitFor } from "./harness.mjs";
import { fakeEvents, PNG_1X1, seedStorage } from "./fakes.mjs";
import { startTrackingFake } from "./tracking.mjs";

const T0 = Date.now();
const SITE_PORTS = [4, 5, 6, 7, 8, 9, 10, 11];
let fake, server, browser, port, work, lib, keyring;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-tracking-"));
  lib = join(work, "Library");
  for (const ch of ["Chapter 1", "Chapter 2", "Chapter 3"]) {
    const dir = join(lib, "Series One", ch);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), PNG_1X1);
  }
  port = await freeOriginsPort(SITE_PORTS);
  fake = await startTrackingFake({ originsPort: port, started: T0 });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  keyring?.stop();
  await fake?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// A page whose opener records what it was asked to open and whose event
// stream is the test's.
async function openApp() {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  const events = await fakeEvents(page);
  await page.addInitScript(() => {
    window.__opened = [];
    window.__varnelPlugins = { "opener.open_url": ({ url }) => void window.__opened.push(url) };
  });
  const own = new Set(SITE_PORTS.map((o) => String(port + o)));
  await page.route((url) => own.has(url.port), (route) => route.continue());
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Series One" && e.chapters === 3), null, { timeout: 20000 });
  return { page, events };
}

const opened = (page) => page.evaluate(() => window.__opened);
const saves = (site) => fake.state.log.filter((l) => l.site === site && (site === "anilist-api" ? l.op === "save" : l.method !== "GET" && !/search|oauth|login/.test(l.path)));

// Where the browser ends up from a sign-in page: the varnel: redirect,
// through any http hops (a site's old host sends it to the new one).
async function redirectOf(url) {
  for (let hop = 0; hop < 3; hop++) {
    const res = await fetch(url, { redirect: "manual" });
    assert.ok([301, 302].includes(res.status), `${res.status} from ${url}`);
    url = new URL(res.headers.get("location"), url).href;
    if (url.startsWith("varnel:")) return url;
  }
  throw new Error("too many redirects");
}

const MOVED = (name) => `${name} moved to a new address. Update Varnel to keep syncing.`;

async function connectAll(page, events) {
  await page.evaluate(() => window.__varnelShell.shell().navigate("plugins"));
  await page.getByRole("region", { name: "Tracking", exact: true }).getByRole("button", { name: "Connect a tracker…" }).click();
  const manager = page.getByRole("dialog", { name: /Connect a tracker|Manage trackers/ });
  const nav = manager.getByRole("navigation", { name: "Trackers" });
  const connected = () => manager.getByRole("button", { name: "Disconnect" }).waitFor();

  const signIn = async (name) => {
    const before = (await opened(page)).length;
    await manager.getByRole("button", { name: new RegExp(`^(Connect|Sign in with) ${name}$`) }).click();
    await waitFor(async () => (await opened(page)).length > before);
    const authorize = (await opened(page)).at(-1);
    // The redirect comes back through the desktop entry as a deep link.
    events.emit("deep-link", [await redirectOf(authorize)]);
    return authorize;
  };
  for (const [name, user] of [
    ["AniList", "ali"],
    ["MyAnimeList", "mally"],
    ["Shikimori", "shiki"],
  ]) {
    await nav.getByRole("button", { name: new RegExp(`^${name}`) }).click();
    if (name === "Shikimori") {
      // The old host sends everything on to the new one with a 301: the
      // code's POST is neither followed off the allow list nor turned into a GET.
      await fake.movedTo("shikimori");
      await signIn(name);
      await manager.getByText(MOVED("Shikimori")).waitFor();
      const tokenAsks = fake.state.log.filter((l) => l.site === "shikimori" && l.path === "/oauth/token");
      assert.deepEqual(tokenAsks.map((l) => [l.method, !!l.newHost]), [["POST", false]]);
      fake.stay("shikimori");
    }
    const authorize = await signIn(name);
    await connected();
    await manager.getByText(user, { exact: true }).first().waitFor();
    if (name === "MyAnimeList") {
      const q = new URL(authorize).searchParams;
      assert.equal(q.get("code_challenge_method"), "plain");
      assert.match(q.get("code_challenge"), /^[A-Za-z0-9_-]{86}$/);
    }
  }

  await nav.getByRole("button", { name: /^MangaBaka/ }).click();
  await manager.getByLabel("Access token").fill("mb-test-token");
  // The retired address answers every request with a 500 notice.
  fake.state.retired.add("mangabaka-api");
  await manager.getByRole("button", { name: /^Connect( MangaBaka)?$/ }).click();
  await manager.getByText(MOVED("MangaBaka")).waitFor();
  fake.state.retired.delete("mangabaka-api");
  await manager.getByRole("button", { name: /^Connect( MangaBaka)?$/ }).click();
  await connected();

  await nav.getByRole("button", { name: /^Kitsu/ }).click();
  await manager.getByLabel("Email").fill("reader@example.com");
  await manager.getByLabel("Password").fill("kitsu-pass");
  await manager.getByRole("button", { name: /^Connect( Kitsu)?$/ }).click();
  await connected();
  await manager.getByRole("button", { name: "Close" }).click();
}

async function openSeries(page) {
  await page.evaluate(() => {
    const { shell, library } = window.__varnelShell;
    shell().openSeries(library.entries().find((e) => e.title === "Series One"));
  });
  await page.getByTestId("series").waitFor();
}

test("five sites connect, the old addresses say the sites moved, a finished chapter reaches each 20 s later, synced progress sends nothing, and the sheet completes and rematches", { timeout: 180_000 }, async (t) => {
  keyring = startKeyring(t, join(work, "keyring"));
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port), ...(keyring?.env ?? {}) });
  const { page, events } = await openApp();
  await connectAll(page, events);

  // The sign-ins live in the credential store, none in local storage, and no password anywhere.
  if (keyring) {
    await waitFor(() => keyring.lookup("varnel.kitsu.auth").includes('"token"'), 5000);
    assert.doesNotMatch(keyring.lookup("varnel.kitsu.auth"), /kitsu-pass/);
  }
  const local = await page.evaluate(() => JSON.stringify(localStorage));
  assert.doesNotMatch(local, /mb-test-token|kitsu-pass|"token"/);

  // The series page matches it everywhere (its pills) before anything is read.
  await openSeries(page);
  await page.locator(".tracking-pill").nth(4).waitFor();
  const pills = await page.locator(".tracking-pill").evaluateAll((els) => els.map((e) => [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("")));
  assert.deepEqual(pills, ["AniList ↗", "MyAnimeList ↗", "MangaBaka ↗", "Kitsu ↗", "Shikimori ↗"]);

  // Reading the first chapter (one page) finishes it. Kitsu holds an entry
  // already, so its save needs no lookup of its own.
  fake.state.kitsuEntries.set(9600, { mangaId: 7013, status: "current", progress: 0 });
  fake.state.log.length = 0;
  await page.getByRole("button", { name: /^Read/ }).click();
  const readAt = Date.now() - T0;
  const sites = ["anilist-api", "mal-api", "mangabaka-api", "kitsu", "shikimori"];
  await waitFor(() => sites.every((s) => saves(s).length === 1), 45_000);
  for (const site of sites) {
    const asked = fake.state.log.filter((l) => l.site === site);
    assert.ok(asked[0].at - readAt >= 19_000, `${site} was asked ${asked[0].at - readAt} ms after the read`);
  }
  // One entries request each: AniList's batch, MyAnimeList's and Kitsu's lookups.
  assert.equal(fake.state.log.filter((l) => l.op === "entries").length, 1);
  assert.equal(fake.state.log.filter((l) => l.site === "mal-api" && l.method === "GET" && l.path === "/v2/manga/13").length, 1);
  assert.equal(fake.state.log.filter((l) => l.site === "kitsu" && l.method === "GET" && l.path === "/api/edge/library-entries").length, 1);
  assert.equal(fake.state.anilistEntries.get(30013).progress, 1);
  assert.equal(fake.state.malEntries.get(13).num_chapters_read, 1);
  assert.equal(fake.state.mangabakaEntries.get(5013).progress_chapter, 1);
  assert.equal(fake.state.kitsuEntries.get(9600).progress, 1);
  assert.deepEqual([...fake.state.shikimoriRates.values()].map((r) => [r.target_id, r.chapters]), [[13, 1]]);

  // Progress that arrives from the account sync is not sent from here.
  await page.evaluate(() => {
    const map = JSON.parse(localStorage.getItem("varnel.progress") || "{}");
    map["t:series-one"] = { ...map["t:series-one"], read: 3 };
    localStorage.setItem("varnel.progress", JSON.stringify(map));
    window.dispatchEvent(new Event("varnel:progress-synced"));
  });
  await new Promise((r) => setTimeout(r, 22_000));
  assert.deepEqual(sites.map((s) => saves(s).length), [1, 1, 1, 1, 1]);

  // The sheet: AniList's entry at 40 of 100 marked completed goes to 100 with both dates.
  await openSeries(page);
  await page.getByTitle("More", { exact: true }).click();
  await page.getByRole("menuitem", { name: /Tracking/ }).click();
  const sheet = page.getByRole("dialog", { name: "Tracking" });
  await sheet.getByRole("tab", { name: "AniList" }).waitFor();
  fake.state.anilistEntries.set(30013, { ...fake.state.anilistEntries.get(30013), progress: 40, startedAt: { year: null } });
  await sheet.getByRole("tab", { name: "MyAnimeList" }).click();
  await sheet.getByRole("tab", { name: "AniList" }).click();
  await waitFor(async () => (await sheet.locator("#tracking-chapter").inputValue().catch(() => "")) === "40");
  await sheet.getByLabel("Status").selectOption("completed");
  await sheet.getByText("Saved to AniList").waitFor();
  const done = fake.state.anilistEntries.get(30013);
  const today = new Date();
  const day = { year: today.getFullYear(), month: today.getMonth() + 1, day: today.getDate() };
  assert.equal(done.status, "COMPLETED");
  assert.equal(done.progress, 100);
  assert.deepEqual(done.startedAt, day);
  assert.deepEqual(done.completedAt, day);

  // The match dialog stores the row picked by hand.
  fake.state.mal.set(14, { title: "Series One Side Stories", num_chapters: 12, status: "finished" });
  await sheet.getByRole("tab", { name: "MyAnimeList" }).click();
  await sheet.getByRole("button", { name: "Wrong series? Change…" }).click();
  const match = page.getByRole("dialog", { name: "Change MyAnimeList match" });
  await match.getByRole("button", { name: /Series One Side Stories.*Use$/ }).click();
  await match.waitFor({ state: "detached" });
  const links = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.mal.links")));
  assert.deepEqual([links["t:series-one"].id, links["t:series-one"].how], [14, "manual"]);
  await sheet.getByText("12 ch.").waitFor();
  await page.close();
});
