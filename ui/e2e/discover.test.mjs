// Discover against `varnel --serve` with the fake account service's 20,000
// series catalog, a small library and the fake Suwayomi on 127.0.0.1:
// content rules (the adult mode, hiding labels), the default view, an owned
// volume asked about and queued as a copy, and the manual dialog when no
// source has the series; the spotlight's AniList banners from a fake
// AniList; the Chapters tab's Download all without the owned chapters; an
// announced volume's Add opening the plan editor at that volume; Download
// and Organize on a series without a volume plan packing 8 chapters a volume.
import { after, before, test } from "node:test";
import { createServer } from "node:http";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, openLibrary, startServer, waitFor } from "./harness.mjs";
import { PNG_1X1 } from "./fakes.mjs";
import { generateCatalog, startAccountService } from "./account.mjs";
import { startFakeSuwayomi } from "./suwayomi.mjs";

let fake, suwa, server, browser, port, work, lib, anilist;
const SHOTS = process.env.VARNEL_SHOTS;
// the AniList interface's place in the origins table
const ANILIST_OFFSET = 4;
const anilistCover = (id) => `https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx${id}-x.png`;

// The AniList interface, for the banner query: every asked id has a banner
// picture on this server. `asked` lists the ids of each query.
function startFakeAniList(at) {
  const asked = [];
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "content-type, accept", "Access-Control-Allow-Methods": "POST" };
  const srv = createServer((req, res) => {
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
    if (req.method === "GET" && req.url.startsWith("/banner/")) return res.writeHead(200, { ...cors, "Content-Type": "image/png" }).end(PNG_1X1);
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const ids = JSON.parse(body || "{}").variables?.ids ?? [];
      asked.push(ids);
      const media = ids.map((id) => ({ id, bannerImage: `http://127.0.0.1:${at}/banner/${id}.png` }));
      res.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ data: { Page: { media } } }));
    });
  });
  return new Promise((resolve) => srv.listen(at, "127.0.0.1", () => resolve({ asked, stop: () => new Promise((r) => srv.close(r)) })));
}
const COVER = `data:image/png;base64,${PNG_1X1.toString("base64")}`;
const today = new Date().toISOString();


const plan = (n, per) => Array.from({ length: n }, (_, v) => ({ n: v + 1, chapters: Array.from({ length: per }, (_, c) => v * per + c + 1), count: per, sizeBytes: 0 }));

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-discover-"));
  lib = join(work, "Library");
  // the library holds the chapters of Blue Tide's third volume
  // and an ongoing series with one chapter of the catalog's four
  for (const [series, ch] of [["Blue Tide", "Chapter 5"], ["Blue Tide", "Chapter 6"], ["Open Sea", "Chapter 1"]]) {
    const dir = join(lib, series, ch);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), PNG_1X1);
  }
  port = await freeOriginsPort([0, ANILIST_OFFSET]);
  fake = await startAccountService({ port });
  anilist = await startFakeAniList(port + ANILIST_OFFSET);
  const generated = generateCatalog(20000);
  fake.state.catalog.index = [
    { id: "bt", title: "Blue Tide", status: "Completed", genres: ["Drama"], vols: 3, chaps: 6, popularity: 40, coverImage: COVER },
    { id: "ad", title: "Velvet Secret", status: "Completed", genres: ["Drama"], isAdult: true, popularity: 9_000_000, coverImage: COVER, addedAt: today },
    { id: "sw", title: "Star War Story", genres: ["Action"], popularity: 30, addedAt: today },
    { id: "nm", title: "Nowhere Match", genres: ["Drama"], vols: 1, chaps: 2, popularity: 20, addedAt: today },
    { id: "os", title: "Open Sea", status: "Ongoing", genres: ["Drama"], vols: 1, chaps: 4, popularity: 5 },
    { id: "cl", title: "Coverless Voyage", status: "Completed", genres: ["Drama"], vols: 2, chaps: 4, popularity: 10 },
    { id: "hl", title: "Harbor Lights", status: "Ongoing", genres: ["Drama"], vols: 3, chaps: 6, popularity: 15, pendingVolumes: [{ n: 4 }, { n: 5 }] },
    { id: "lh", title: "Loose Harbor", status: "Completed", genres: ["Drama"], chaps: 10, popularity: 8 },
    // the most popular series have AniList covers, so every spotlight slide does
    ...Array.from({ length: 30 }, (_, i) => ({ id: `al${i + 1}`, title: `Lantern Tale ${i + 1}`, genres: ["Fantasy"], vols: 2, chaps: 12, popularity: 5_000_000 - i, coverImage: anilistCover(i + 1) })),
    ...generated.index.map((s, i) => ({ ...s, popularity: 20000 - i })),
  ];
  fake.state.catalog.plans = { bt: plan(3, 2), nm: plan(1, 2), cl: plan(2, 2), hl: plan(3, 2) };
  fake.state.catalog.updates = { os: { chaptersUpdatedAt: today } };
  fake.state.catalog.covers = { cl: { 1: "/test-covers/cl-1.png", 2: "/test-covers/cl-2.png" } };
  suwa = await startFakeSuwayomi({
    sources: [{ id: "1", name: "Src", lang: "en" }],
    search: { 1: [{ id: 7, title: "Blue Tide" }, { id: 9, title: "Loose Harbor" }] },
    manga: {
      7: { title: "Blue Tide", chapters: Array.from({ length: 6 }, (_, i) => ({ chapterNumber: i + 1, index: i + 1, pageCount: 1, name: `Chapter ${i + 1}` })) },
      9: { title: "Loose Harbor", chapters: Array.from({ length: 10 }, (_, i) => ({ chapterNumber: i + 1, index: i + 1, pageCount: 2, name: `Chapter ${i + 1}` })) },
    },
    page: { size: 1000, type: "image/jpeg" },
  });
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await suwa?.stop();
  await anilist?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function discover(stored = {}) {
  const init = { fn: () => (window.__varnelPlugins = { ...window.__varnelPlugins, "opener.open_url": () => {} }) };
  const page = await openLibrary(browser, server, lib, "Blue Tide", { stored: { "varnel.suwayomi.url": suwa.origin, ...stored }, ports: [port, port + ANILIST_OFFSET], init });
  // AniList's image host answered here: nothing leaves the machine
  await page.route("https://s4.anilist.co/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: PNG_1X1 }));
  await page.evaluate(() => window.__varnelShell.shell().navigate("discover"));
  await page.getByRole("searchbox", { name: "Search catalog" }).waitFor({ timeout: 30000 });
  return page;
}

const search = (page, text) => page.getByRole("searchbox", { name: "Search catalog" }).fill(text);
const results = (page) => page.getByTestId("discover-results");

test("with the adult mode hide an adult series is nowhere; a hiding label beats the search", async () => {
  const page = await discover({ "varnel.discover.nsfw": "hide", "varnel.discover.hidden": JSON.stringify({ genres: ["Action"] }) });
  await page.getByRole("region", { name: "Spotlight" }).waitFor();
  assert.equal(await page.getByText("Velvet Secret").count(), 0);
  await search(page, "Velvet");
  await page.getByRole("heading", { name: "Nothing in the catalog for “Velvet”" }).waitFor();
  await search(page, "Star War Story");
  await page.getByRole("heading", { name: "Nothing in the catalog for “Star War Story”" }).waitFor();
  await search(page, "Nowhere");
  await results(page).getByRole("button", { name: "Nowhere Match" }).waitFor();
  await page.close();

  // shown again once the rules allow it
  const open = await discover({ "varnel.discover.nsfw": "show" });
  await search(open, "Velvet");
  await results(open).getByRole("button", { name: "Velvet Secret" }).waitFor();
  await open.close();
});

test("an empty query shows the spotlight and the rows; one character hides them", async () => {
  const page = await discover();
  await page.getByRole("region", { name: "Spotlight" }).waitFor();
  await page.getByRole("region", { name: "Recently added" }).waitFor();
  // the first 120 results are laid out, only those near the view are in the page
  assert.equal(await results(page).getAttribute("data-count"), "120");
  const inPage = await results(page).locator(".dsc-card").count();
  assert.ok(inPage > 0 && inPage < 120, `${inPage} cards in the page`);
  await search(page, "s");
  await waitFor(async () => (await page.getByRole("region", { name: "Spotlight" }).count()) === 0);
  assert.equal(await page.getByRole("region", { name: "Recently added" }).count(), 0);
  await page.getByRole("heading", { name: "Discover", exact: true }).waitFor();
  // a search with results is kept when the box is left, and offered again
  const box = page.getByRole("searchbox", { name: "Search catalog" });
  await search(page, "Nowhere");
  await results(page).getByRole("button", { name: "Nowhere Match" }).waitFor();
  await box.blur();
  await page.getByRole("button", { name: "Clear search" }).click();
  await box.focus();
  const recent = page.getByRole("listbox", { name: "Recent searches" });
  await recent.getByRole("option", { name: "Nowhere" }).click();
  await results(page).getByRole("button", { name: "Nowhere Match" }).waitFor();
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.recent.discover"))), ["Nowhere"]);
  // far down, "Back to top" shows; another view and back keep the place
  await search(page, "");
  const screen = page.locator(".dsc-screen");
  await screen.evaluate((el) => (el.scrollTop = 3000));
  await page.getByRole("button", { name: "Back to top" }).waitFor();
  await page.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await page.evaluate(() => window.__varnelShell.shell().navigate("discover"));
  await waitFor(() => screen.evaluate((el) => Math.abs(el.scrollTop - 3000) <= 1));
  await page.getByRole("button", { name: "Back to top" }).click();
  await waitFor(() => screen.evaluate((el) => el.scrollTop === 0));
  await page.close();
});

test("a volume already in the library asks first and queues a copy with force", async () => {
  const page = await discover();
  await search(page, "Blue Tide");
  await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
  const drawer = page.getByRole("dialog", { name: "Blue Tide" });
  await drawer.getByRole("tab", { name: "Volumes · 3" }).waitFor();
  // an owned series' tiles read; the selection downloads
  await drawer.getByRole("button", { name: "Read this volume" }).first().waitFor();
  await drawer.getByRole("checkbox", { name: "Select volume 3" }).check();
  await drawer.getByRole("button", { name: "Download 1" }).click();
  await page.getByText("You already have Vol. 03").waitFor();
  await page.getByRole("button", { name: "Download copy" }).click();
  await waitFor(() => page.evaluate(() => (window.__varnelShell.downloads()?.items ?? []).length > 0));
  const item = await page.evaluate(() => window.__varnelShell.downloads().items[0]);
  assert.equal(item.force, true);
  assert.equal(item.raw, false);
  assert.deepEqual(item.plan.map((v) => v.n), [3]);
  assert.equal(item.mangaId, 7);
  await page.close();
});

test("without a match on any source the manual dialog opens in the drawer's place", async () => {
  const page = await discover();
  await search(page, "Nowhere Match");
  await results(page).getByRole("button", { name: "Nowhere Match" }).click();
  const drawer = page.getByRole("dialog", { name: "Nowhere Match" });
  await drawer.getByRole("button", { name: "Download just this volume" }).click();
  await page.getByText("Download with Suwayomi").waitFor();
  assert.equal(await page.locator(".dsc-drawer").count(), 0);
  await page.close();
});

test("a plan edit from the drawer changes its volumes at once; pinning a source shows Pinned", async () => {
  const page = await discover();
  await search(page, "Blue Tide");
  await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
  const drawer = page.locator(".dsc-drawer");
  await drawer.getByRole("tab", { name: "Volumes · 3" }).waitFor();
  await drawer.getByRole("button", { name: "Edit volume plan" }).click();
  const editor = page.getByRole("dialog", { name: "Edit volume plan" });
  const rows = editor.locator(".plan-row input");
  await rows.nth(2).waitFor();
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.value)), ["1-2", "3-4", "5-6"]);
  // chapter 4 moves to the third volume
  await rows.nth(1).fill("3");
  await rows.nth(2).fill("4-6");
  await editor.getByRole("button", { name: "Save for me" }).click();
  await editor.waitFor({ state: "detached" });
  await drawer.locator("[data-vol='2']").getByText("Ch. 3-3").waitFor();
  await drawer.locator("[data-vol='3']").getByText("Ch. 4-6").waitFor();

  await drawer.getByRole("tab", { name: "Sources" }).click();
  const row = drawer.locator(".sources-row", { hasText: "Src" });
  await row.getByRole("button", { name: "Use this source" }).click();
  await row.getByText("Pinned").waitFor();
  await page.close();
});

test("a series without a cover shows its first volume cover; the tiles open the volume viewer", async () => {
  const page = await discover();
  await search(page, "Coverless");
  const card = results(page).getByRole("button", { name: "Coverless Voyage" });
  await card.locator("img[src$='/test-covers/cl-1.png']").waitFor();
  await card.click();
  const drawer = page.getByRole("dialog", { name: "Coverless Voyage" });
  await drawer.locator("[data-vol='2'] img[src$='/test-covers/cl-2.png']").waitFor();
  await drawer.getByRole("button", { name: "Show volume 2" }).click();
  const viewer = page.getByRole("dialog", { name: "Volume 2 of 2" });
  await viewer.getByText("2 chapters · Ch. 3 – 4").waitFor();
  await page.keyboard.press("ArrowLeft");
  const first = page.getByRole("dialog", { name: "Volume 1 of 2" });
  await first.getByRole("heading", { name: "Volume 01" }).waitFor();
  await first.getByRole("button", { name: "Select", exact: true }).click();
  await first.getByText("Volume 1 of 2 · 1 selected").waitFor();
  await first.getByRole("button", { name: "Download 1 selected" }).waitFor();
  // Escape leaves the viewer, not the drawer; the selection stays
  await page.keyboard.press("Escape");
  await first.waitFor({ state: "detached" });
  await drawer.getByText("1 volume selected").waitFor();
  await page.close();
});

test("Save & suggest with one more volume sends the plan and the new volume count", async () => {
  const page = await discover();
  await page.getByTitle("Sign in", { exact: true }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  fake.approve((await page.locator(".link-code").textContent()).trim(), fake.user.id);
  await page.getByTitle("Account", { exact: true }).waitFor();
  try {
    await search(page, "Blue Tide");
    await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
    const drawer = page.locator(".dsc-drawer");
    await drawer.getByRole("tab", { name: "Volumes · 3" }).waitFor();
    await drawer.getByRole("button", { name: "Edit volume plan" }).click();
    const editor = page.getByRole("dialog", { name: "Edit volume plan" });
    await editor.getByRole("button", { name: "Add volume" }).click();
    await editor.locator(".plan-row input").nth(3).fill("7-8");
    await editor.getByRole("button", { name: "Save & suggest" }).click();
    await editor.getByText(/^Sent for review\./).waitFor();
    const sent = fake.state.contrib.items[0];
    assert.equal(sent.kind, "edit");
    assert.equal(sent.series_id, "bt");
    assert.equal(sent.fields.volumes, 4);
    assert.deepEqual(sent.fields.volumePlan.map((v) => [v.n, v.chapters]), [[1, [1, 2]], [2, [3, 4]], [3, [5, 6]], [4, [7, 8]]]);
  } finally {
    await page.getByRole("button", { name: "Done" }).click().catch(() => {});
    await page.keyboard.press("Escape");
    await page.getByTitle("Account", { exact: true }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByTitle("Sign in", { exact: true }).waitFor();
    await page.close();
  }
});

test("the popover's Download with Suwayomi down asks to connect it and queues nothing", async () => {
  const page = await discover({ "varnel.plugin.mangatrelo": "1", "varnel.suwayomi.url": "http://127.0.0.1:9" });
  await page.getByTitle("Notifications and queue").click();
  const pop = page.getByRole("dialog", { name: "Notifications" });
  await pop.getByRole("tab", { name: /Updates/ }).click();
  await pop.getByRole("button", { name: "Download the new chapters of Open Sea" }).click();
  await page.getByText("Connect Suwayomi (Plugins) to download new chapters.").waitFor();
  assert.equal(await page.evaluate(() => (window.__varnelShell.downloads()?.items ?? []).length), 0);
  await page.close();
});

test("the series screen links to the series on the sources only while the watch is on", async () => {
  for (const watch of ["1", "0"]) {
    const page = await discover({ "varnel.plugin.mangatrelo": watch });
    await page.evaluate(() => {
      const s = window.__varnelShell;
      s.shell().openSeries(s.library.entries().find((e) => e.title === "Blue Tide"));
    });
    const links = page.getByRole("group", { name: "Open on your sources" });
    if (watch === "1") await links.getByRole("button", { name: "Src ↗" }).waitFor();
    else {
      await page.getByRole("heading", { name: "Blue Tide" }).first().waitFor();
      await page.waitForTimeout(1000);
      assert.equal(await links.count(), 0);
    }
    await page.close();
  }
});

test("Suggest a fix opens the Contribute tab at the series", async () => {
  const page = await discover();
  await search(page, "Blue Tide");
  await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
  const drawer = page.getByRole("dialog", { name: "Blue Tide" });
  await drawer.getByRole("button", { name: "Open on" }).click();
  // the installed source is listed beside the catalog page
  await drawer.getByRole("menuitem", { name: "Src" }).waitFor();
  await drawer.getByRole("menuitem", { name: "Suggest a fix" }).click();
  await page.getByRole("tab", { name: /Contribute/, selected: true }).waitFor();
  await waitFor(async () => (await page.locator("input").evaluateAll((els) => els.map((e) => e.value))).includes("Blue Tide"));
  await page.close();
});

test("the Chapters tab groups by volume, marks what the library has and, with the watch on, the source's page counts", async () => {
  const page = await discover({ "varnel.plugin.mangatrelo": "1" });
  await search(page, "Blue Tide");
  await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
  const drawer = page.getByRole("dialog", { name: "Blue Tide" });
  await drawer.getByRole("tab", { name: "Chapters · 6" }).click();
  // chapters 5 and 6 at least (an earlier test may have downloaded more)
  await drawer.getByText(/^[2-6] of 6 in library$/).waitFor();
  assert.deepEqual(await drawer.locator(".dsc-chapters-tab summary").allTextContents(), ["Vol. 01 2", "Vol. 02 2", "Vol. 03 2"]);
  await drawer.locator("details", { hasText: "Vol. 03" }).locator("summary").click();
  const five = drawer.locator("li", { hasText: "Ch. 5" });
  await five.getByText("In library").waitFor();
  await five.getByText("1 page").waitFor();
  await five.getByRole("button", { name: "Download chapter 5 again" }).waitFor();
  await page.close();
});

test("the spotlight is the shared carousel: AniList banners asked once and kept, a swipe turns a slide", async () => {
  const before = anilist.asked.length;
  fake.state.news = [{ id: "n1", title: "Catalog week", date: "2026-12-20", banner: true, tone: "info" }];
  const page = await discover();
  const spot = page.getByRole("region", { name: "Spotlight" });
  // the shell's banner strip sits in the spotlight while it shows
  await spot.getByRole("region", { name: "Announcements" }).getByText("Catalog week").waitFor();
  await spot.getByText(/^#\d+ most popular$/).waitFor();
  await spot.locator(`img.spotlight-banner[src^="http://127.0.0.1:${port + ANILIST_OFFSET}/banner/"]`).waitFor();
  // one query for the ten slides
  assert.equal(anilist.asked.length, before + 1);
  assert.equal(anilist.asked.at(-1).length, 10);
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.anilistBanners")));
  assert.equal(Object.keys(kept).length, 10);
  assert.match(Object.values(kept)[0].url, /\/banner\/\d+\.png$/);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/discover-spotlight.png` });
  // the library's screen and back: the strip is back above the views, the
  // kept banners are not asked again
  await page.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await waitFor(() => page.getByRole("region", { name: "Announcements" }).evaluate((el) => !el.closest(".spotlight") && el.checkVisibility()));
  await page.evaluate(() => window.__varnelShell.shell().navigate("discover"));
  await spot.getByRole("region", { name: "Announcements" }).waitFor();
  await spot.locator("img.spotlight-banner").waitFor();
  assert.equal(anilist.asked.length, before + 1);

  await spot.hover();
  const first = await spot.getAttribute("data-slide");
  await page.mouse.wheel(80, 0);
  await waitFor(async () => (await spot.getAttribute("data-slide")) !== first);
  // the slide's button opens the series
  const title = await spot.getByRole("heading").textContent();
  await spot.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("dialog", { name: title }).waitFor();
  fake.state.news = [];
  await page.close();
});

test("Download all in the Chapters tab asks about the owned chapters and queues only the missing ones", async () => {
  const page = await discover();
  await search(page, "Blue Tide");
  await results(page).getByRole("button", { name: "Blue Tide, in your library" }).click();
  const drawer = page.getByRole("dialog", { name: "Blue Tide" });
  await drawer.getByRole("tab", { name: "Chapters · 6" }).click();
  await drawer.getByText(/^[2-6] of 6 in library$/).waitFor();
  const queued = await page.evaluate(() => (window.__varnelShell.downloads()?.items ?? []).length);
  await drawer.getByRole("button", { name: "Download all" }).click();
  // chapters 5 and 6 at least (an earlier test may have downloaded more)
  const ask = page.getByRole("dialog", { name: /^You already have [2-5] of these 6 chapters$/ });
  await ask.waitFor();
  const owned = Number(/have (\d)/.exec(await ask.getByRole("heading").first().textContent())[1]);
  await ask.getByText(`Only the ${6 - owned} chapter${6 - owned === 1 ? "" : "s"} you're missing will be downloaded, unless you tick the box below.`).waitFor();
  await ask.getByRole("button", { name: "Download", exact: true }).click();
  await waitFor(() => page.evaluate((n) => window.__varnelShell.downloads().items.length > n, queued));
  const item = await page.evaluate(() => window.__varnelShell.downloads().items.at(-1));
  assert.equal(item.raw, true);
  assert.equal(item.force, false);
  const chapters = item.plan.flatMap((v) => v.chapters);
  assert.equal(chapters.length, 6 - owned);
  assert.ok(!chapters.includes(5) && !chapters.includes(6), `${chapters} leaves out the library's chapters`);
  assert.match(item.title ?? item.seriesTitle, new RegExp(`Blue Tide · ${6 - owned} chapters?$`));
  await page.close();
});

test("Add on an announced volume opens the plan editor at that volume", async () => {
  const page = await discover();
  await search(page, "Harbor Lights");
  await results(page).getByRole("button", { name: /^Harbor Lights/ }).click();
  const drawer = page.getByRole("dialog", { name: "Harbor Lights" });
  const announced = drawer.getByRole("region", { name: "New volumes with no ranges" });
  await announced.getByText("VOL. 05").waitFor();
  const add = announced.getByRole("button", { name: "Add Vol. 05" });
  await add.click();
  const editor = page.getByRole("dialog", { name: "Edit volume plan" });
  const row = editor.locator(".plan-row", { hasText: "Vol. 05" }).locator("input");
  await waitFor(() => row.evaluate((el) => el === document.activeElement));
  assert.equal(await row.getAttribute("placeholder"), "Suggested: 9-10");
  // Escape closes the editor, not the drawer, and gives the focus back to Add
  await page.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
  await waitFor(() => add.evaluate((el) => el === document.activeElement));
  await page.close();
});

test("Download and Organize on a series without a volume plan packs its chapters 8 to a volume", async () => {
  const page = await discover();
  await search(page, "Loose Harbor");
  await results(page).getByRole("button", { name: /^Loose Harbor/ }).click();
  const drawer = page.getByRole("dialog", { name: "Loose Harbor" });
  await drawer.getByRole("button", { name: /^Download and Organize/ }).click();
  const ask = page.getByRole("dialog", { name: "Download every volume of Loose Harbor?" });
  await ask
    .getByText("This series has no volume plan yet: every chapter will be downloaded and packed 8 to a volume, compressed to .cbz in your library, as Organize does without one.")
    .waitFor();
  await ask.getByRole("button", { name: "Download all" }).click();
  await waitFor(() => page.evaluate(() => window.__varnelShell.downloads().items.some((e) => e.series?.title === "Loose Harbor" && e.status === "done")), 90000);
  const item = await page.evaluate(() => window.__varnelShell.downloads().items.find((e) => e.series?.title === "Loose Harbor"));
  assert.deepEqual(item.plan.map((v) => [v.n, v.chapters]), [[1, [1, 2, 3, 4, 5, 6, 7, 8]], [2, [9, 10]]]);

  // the files: two volumes of 8 and 2 chapters, two pages each, nothing loose
  const dir = join(lib, "Loose Harbor");
  const files = (d) => readdirSync(d).flatMap((n) => (statSync(join(d, n)).isDirectory() ? files(join(d, n)) : [join(d, n)]));
  const written = files(dir).map((f) => f.slice(dir.length + 1)).sort();
  assert.deepEqual(written.filter((f) => f.endsWith(".cbz")), ["volumes cbz/Loose Harbor - Vol.01.cbz", "volumes cbz/Loose Harbor - Vol.02.cbz"]);
  const pages = (n) => execFileSync("zipinfo", ["-1", join(dir, "volumes cbz", `Loose Harbor - Vol.0${n}.cbz`)]).toString().trim().split("\n").length;
  assert.deepEqual([pages(1), pages(2)], [16, 4]);

  // the finished entry says what was written and its size
  await page.evaluate(() => window.__varnelShell.shell().navigate("downloads"));
  const row = page.locator(".dl-entry").filter({ hasText: "Loose Harbor" });
  await row.getByText("Vol. 01–02 · CBZ").waitFor();
  await row.getByText(/^Downloaded .* · \d+ KB$/).waitFor();
  await page.close();
});
