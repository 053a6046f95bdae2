import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { frames, launchBrowser, startServer } from "./harness.mjs";
import { fakeEvents, manySeries, recordCommands, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS;

// A w×h PNG: a vertical gradient of `rgb` with a light band.
function cover(w, h, [r, g, b]) {
  return png(w, h, (x, y) => {
    if (y > h * 0.55 && y < h * 0.7) return [235, 230, 220];
    const k = 0.55 + (0.45 * y) / h;
    return [r * k, g * k, b * k];
  });
}

const COLOURS = [[200, 80, 70], [70, 130, 200], [90, 170, 110], [190, 150, 60], [150, 90, 190], [60, 160, 170]];
function makeSeries(root, title, chapters, i = 0) {
  const page = cover(120, 170, COLOURS[i % COLOURS.length]);
  for (let c = 1; c <= chapters; c++) {
    const dir = join(root, title, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), page);
    writeFileSync(join(dir, "002.png"), page);
  }
}

const TITLES = ["Harbor Lights", "Iron Orchard", "Paper Moon Club", "The Quiet Tide", "Lantern Street", "Glass Garden", "Northbound", "Blue Hour"];

let server, browser, work;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), "varnel-lib-"));
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage({ storage = {}, fakes = {}, events = false, viewport = { width: 1280, height: 820 }, delay = {} } = {}) {
  const page = await browser.newPage({ viewport });
  const calls = await recordCommands(page, fakes);
  // Slows chosen commands down, then lets them through to the backend.
  for (const [name, ms] of Object.entries(delay))
    await page.route(`**/ipc/${name}`, async (route) => {
      await new Promise((r) => setTimeout(r, typeof ms === "function" ? ms() : ms));
      await route.fallback();
    });
  const ev = events ? await fakeEvents(page) : null;
  await seedStorage(page, { "varnel.onboarding.done": "1", ...storage });
  await page.goto(server.url);
  await page.waitForSelector(".rail");
  return { page, calls, events: ev };
}

const cardTitles = (page) => page.$$eval(".lib-card .lib-title, .lib-row .lib-title", (els) => els.map((e) => e.textContent));
// Waits for the grid to show `want` (renders follow clicks a frame or more later), then compares.
async function titlesAre(page, want) {
  await page.waitForFunction((w) => {
    const got = [...document.querySelectorAll(".lib-card .lib-title, .lib-row .lib-title")].map((e) => e.textContent);
    return JSON.stringify(got) === JSON.stringify(w);
  }, want, { timeout: 5000 }).catch(() => {});
  assert.deepEqual(await cardTitles(page), want);
}
const shallowCalls = (calls) => calls.filter((c) => c.name === "scan_series_paths_shallow");

test("adding a folder fills the grid while it scans; a second start rescans only the changed series", async () => {
  const root = join(work, "Manga");
  TITLES.forEach((t, i) => makeSeries(root, t, 2 + i, i));
  mkdirSync(join(root, "empty folder"));
  const { page } = await openPage({ delay: { scan_series_paths_shallow: 600 } });
  await page.getByText("Your library is empty").waitFor();
  await page.getByRole("button", { name: "Choose folder…" }).click();
  await page.getByRole("dialog", { name: "Add library" }).getByText("Where are your series?").waitFor();
  await page.getByLabel("Folder path").fill(root);
  await page.getByRole("button", { name: "Add folder" }).click();
  // the scan runs: status in the rail, the empty state says so
  await page.getByText("Scanning your folder…").waitFor();
  assert.ok(await page.locator(".rail-add:disabled").count(), "Add library is disabled during the scan");
  await page.waitForFunction((n) => document.querySelectorAll(".lib-card").length === n, TITLES.length);
  await titlesAre(page, [...TITLES].sort((a, b) => a.localeCompare(b)));
  assert.equal(await page.locator(".rail-folder-name").textContent(), "Manga");
  await page.waitForSelector(".rail-add:not(:disabled)");
  // covers arrive as thumbnails
  await page.waitForFunction(() => [...document.querySelectorAll(".lib-card img.lib-cover")].some((i) => i.complete && i.naturalWidth > 0));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-grid.png` });
  await page.getByRole("button", { name: "List view · two columns" }).click();
  await page.waitForFunction(() => {
    const covers = [...document.querySelectorAll(".lib-row img.lib-cover")];
    return covers.length > 0 && covers.every((i) => i.complete);
  });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-list2.png` });
  const stored = await page.evaluate(() => ({ ...localStorage }));
  await page.close();

  makeSeries(root, "Iron Orchard", 9, 1); // adds chapters 4…9: the folder's signature moves
  const again = await openPage({ storage: stored });
  await again.page.waitForFunction((n) => document.querySelectorAll(".lib-row").length === n, TITLES.length);
  await again.page.waitForFunction(() => !document.querySelector(".rail-scan"));
  const asked = shallowCalls(again.calls).flatMap((c) => c.args.paths);
  assert.deepEqual(asked, [join(root, "Iron Orchard")], "only the changed series folder is read again");
  await again.page.getByRole("button", { name: "Grid view" }).click();
  await again.page.locator(".lib-card", { hasText: "Iron Orchard" }).getByText("9 ch").waitFor();
  await again.page.close();
});

test("stopping a first scan asks whether to keep the library", async () => {
  const root = join(work, "Slow");
  ["One", "Two", "Three"].forEach((t, i) => makeSeries(root, t, 1, i));
  const { page } = await openPage({ delay: { scan_series_paths_shallow: 2500 }, storage: { "varnel.library.view": "grid" } });
  await page.getByRole("button", { name: "Add library" }).click();
  await page.getByLabel("Folder path").fill(root);
  await page.getByRole("button", { name: "Add folder" }).click();
  await page.locator(".rail-scan").getByRole("button", { name: "Stop" }).click();
  const dialog = page.getByRole("dialog", { name: "Scan stopped" });
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /\d+ series from Slow made it in before you stopped\. Keep the library\?/);
  await dialog.getByRole("button", { name: "Remove library" }).click();
  await page.getByText("Your library is empty").waitFor();
  assert.equal(await page.locator(".rail-folder").count(), 0);
  await page.close();
});

test("library:changed rescans quietly after half a second, waiting for a running job", async () => {
  const root = join(work, "Watched");
  makeSeries(root, "First", 1, 0);
  const { page, calls, events } = await openPage({ events: true, storage: { "varnel.roots": JSON.stringify([root]) } });
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 1);
  await page.waitForFunction(() => !document.querySelector(".rail-scan"));
  const stats = () => calls.filter((c) => c.name === "scan_library_stat").length;
  const before = stats();
  makeSeries(root, "Second", 1, 1);
  const sent = Date.now();
  events.emit("library:changed", null);
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 2);
  const stat = calls.filter((c) => c.name === "scan_library_stat")[before];
  assert.ok(stat.at - sent >= 450, `rescan waited ${stat.at - sent} ms`);
  assert.equal(await page.locator(".lib-status").count(), 0, "a quiet rescan shows no status");

  await page.evaluate(() => {
    window.__varnelShell.jobs.enqueueJob("organize", "Organize", () => new Promise((r) => (window.__releaseJob = r)));
  });
  makeSeries(root, "Third", 1, 2);
  const n = stats();
  events.emit("library:changed", null);
  // the rescan comes due and waits for the queue to drain
  await page.waitForFunction(() => window.__varnelShell.jobs.drainWaiters() > 0);
  assert.equal(stats(), n, "no rescan while a job runs");
  await page.evaluate(() => window.__releaseJob());
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 3);
  await page.close();
});

test("a rename that leaves the folder's signature as it was is read once the watcher's change settles", async () => {
  const root = join(work, "Renames");
  const series = join(root, "Swift");
  mkdirSync(series, { recursive: true });
  writeFileSync(join(work, "001.png"), cover(120, 170, COLOURS[2]));
  execFileSync("zip", ["-q", "-0", join(series, "Chapter 1.cbz"), "001.png"], { cwd: work });
  execFileSync("zip", ["-q", "-0", join(series, "Chapter 2.cbz.part"), "001.png"], { cwd: work });
  const { page } = await openPage({ storage: { "varnel.roots": JSON.stringify([root]), "varnel.library.view": "grid" } });
  await page.locator(".lib-card", { hasText: "Swift" }).getByText("1 ch").waitFor();
  await page.waitForFunction(() => !document.querySelector(".rail-scan"));
  // The download finishes by its rename: same count, same newest time.
  renameSync(join(series, "Chapter 2.cbz.part"), join(series, "Chapter 2.cbz"));
  await page.locator(".lib-card", { hasText: "Swift" }).getByText("2 ch").waitFor({ timeout: 10000 });
  await page.close();
});

test("filters, sorts, search, recent searches, selection, exclusion and deleting to the Trash", async () => {
  const root = join(work, "Shelf");
  makeSeries(root, "Alpha", 3, 0);
  makeSeries(root, "Beta", 5, 1);
  makeSeries(root, "Gamma", 1, 2);
  const progress = { "t:alpha": { read: 1, chapterIndex: 1, pageIndex: 0, chapterPages: {}, title: "Alpha", updatedAt: 1 }, "t:gamma": { read: 1, chapterIndex: 0, pageIndex: 1, chapterPages: {}, title: "Gamma", updatedAt: 1 } };
  const { page, calls } = await openPage({ storage: { "varnel.roots": JSON.stringify([root]), "varnel.progress": JSON.stringify(progress) } });
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 3);
  const chip = (name) => page.locator(".lib-chips .lib-chip", { hasText: name }).first();
  assert.equal(await chip("Reading").textContent(), "Reading 1");
  await chip("Reading").click();
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 1);
  await titlesAre(page, ["Alpha"]);
  assert.ok(await page.getByRole("button", { name: "Resume Alpha, Ch. 2 of 3" }).isVisible());
  await chip("All").click();
  await page.getByRole("region", { name: "Spotlight" }).getByText("Ch. 2 of 3").waitFor();
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-spotlight.png` });
  await chip("Finished").click();
  await titlesAre(page, ["Gamma"]);
  await chip("All").click();

  await page.getByLabel("Sort series by").selectOption("chapters");
  await page.waitForFunction(() => document.querySelector(".lib-card .lib-title")?.textContent === "Beta");
  await titlesAre(page, ["Beta", "Alpha", "Gamma"]);
  const rev = page.getByRole("button", { name: "Reverse order" });
  assert.equal(await rev.getAttribute("title"), "Showing Most chapters — click for Fewest chapters");
  await rev.click();
  await page.waitForFunction(() => document.querySelector(".lib-card .lib-title")?.textContent === "Gamma");
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.library.sort")), "chapters");

  const search = page.getByLabel("Search your library");
  await search.fill("ALP");
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 1);
  await page.getByText("Search results").waitFor();
  await search.blur();
  await search.fill("x");
  await search.blur();
  await search.fill("zzz");
  await page.getByText("No matches for “zzz”").waitFor();
  await search.blur();
  await search.fill("");
  await search.blur();
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.recent.library"))), ["zzz", "ALP"]);
  await search.focus();
  await page.getByRole("option", { name: "ALP" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 1);
  await search.fill("");
  await search.blur();

  // select, exclude, restore
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 3);
  await page.getByLabel("Select Beta").check({ force: true });
  await page.getByRole("toolbar", { name: "Selection" }).getByText("1 series").waitFor();
  await page.locator(".lib-card", { hasText: "Gamma" }).locator(".lib-card-open").click(); // toggles while selecting
  await page.getByRole("button", { name: "Exclude" }).click();
  await page.getByRole("dialog", { name: "Exclude 2 series?" }).getByRole("button", { name: "Exclude" }).click();
  await page.getByText("Excluded 2 series from your library. Find them under the Excluded filter.").waitFor();
  await titlesAre(page, ["Alpha"]);
  await chip("Excluded").click();
  await page.getByText("Excluded series").waitFor();
  await page.getByRole("button", { name: "Select all 2" }).waitFor({ state: "detached" }).catch(() => {});
  await page.getByLabel("Select Beta").check({ force: true });
  await page.getByRole("button", { name: "Add back to library" }).click();
  await page.getByText("Added 1 series back to your library.").waitFor();

  // delete into the (temporary) Trash
  await chip("All").click();
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 2);
  await page.getByRole("region", { name: "Spotlight" }).waitFor();
  await page.getByLabel("Select Beta").check({ force: true });
  await page.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Move this series to the Recycle Bin?" });
  assert.match(await confirm.textContent(), /Beta/);
  await confirm.getByRole("button", { name: "Move to Recycle Bin" }).click();
  await page.getByText("Moved Beta to the Recycle Bin.").waitFor();
  assert.equal(existsSync(join(root, "Beta")), false);
  assert.ok(existsSync(join(server.home, "data", "Trash", "files", "Beta")), "Beta is in the Trash");
  assert.deepEqual(calls.find((c) => c.name === "delete_series").args, { libraryRoots: [root], paths: [join(root, "Beta")] });
  await titlesAre(page, ["Alpha"]);
  await page.close();
});

test("a delete that moves fewer series than asked keeps the rest", async () => {
  const root = join(work, "Partial");
  makeSeries(root, "Keep", 1, 0);
  makeSeries(root, "Gone", 1, 1);
  const { page } = await openPage({
    storage: { "varnel.roots": JSON.stringify([root]) },
    fakes: { delete_series: ({ paths }) => paths.filter((p) => p.endsWith("Gone")) },
  });
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 2);
  await page.getByLabel("Select Gone").check({ force: true });
  await page.getByLabel("Select Keep").check({ force: true });
  await page.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Move to Recycle Bin" }).click();
  await page.getByText("Moved Gone to the Recycle Bin.").waitFor();
  await titlesAre(page, ["Keep"]);
  assert.equal(await page.getByText("Moved 2 series to the Recycle Bin.").count(), 0);
  await page.close();
});

test("network storage: errors say why, a cancelled sign-in says nothing, a mounted share brings in only the chosen series", async () => {
  const mount = join(work, "NAS");
  makeSeries(mount, "Kept One", 1, 0);
  makeSeries(mount, "Left Out", 1, 1);
  let openPorts = [];
  let mounts = 0;
  const { page, calls } = await openPage({
    fakes: {
      net_check_ports: ({ ports }) => ports.map((port) => ({ port, open: openPorts.includes(port) })),
      net_mount: () => {
        if (mounts++ === 0) throw "cancelled";
        return mount;
      },
    },
  });
  await page.getByRole("button", { name: "Add library" }).click();
  await page.getByRole("button", { name: /^Network storage/ }).click();
  const dialog = page.getByRole("dialog", { name: "Connect network storage" });
  const address = dialog.getByLabel("Server address");
  const connect = dialog.getByRole("button", { name: "Connect" });
  await address.fill("nas.local");
  await dialog.getByLabel("SMB", { exact: true }).check();
  await connect.click();
  await dialog.getByRole("alert").getByText(/^Add the share name after the server name/).waitFor();
  await dialog.getByLabel("Automatic").check();
  assert.equal(await dialog.getByRole("alert").count(), 0, "editing clears the error");
  await address.fill("nas.local/manga");
  await connect.click();
  await dialog
    .getByRole("alert")
    .getByText("Couldn't reach nas.local over SMB (port 445) or WebDAV (port 443). Check the address, that the server has it turned on, and that your network doesn't block it.")
    .waitFor();
  openPorts = [443];
  await connect.click(); // the system sign-in is cancelled: no message
  while (!mounts) await frames(page, 1);
  await page.waitForFunction(() => !document.querySelector(".add-status") && !document.querySelector(".add-library button[type=submit]:disabled"));
  assert.equal(await dialog.getByRole("alert").count(), 0);
  await connect.click();
  const series = page.getByRole("dialog", { name: "Add library" });
  await series.getByText("Which series?").waitFor();
  assert.deepEqual(calls.filter((c) => c.name === "net_mount").at(-1).args, { url: "https://nas.local/", user: null });
  assert.deepEqual(calls.find((c) => c.name === "net_check_ports").args, { host: "nas.local", ports: [445, 443] });
  await series.getByRole("group", { name: "Series folders" }).getByText("Left Out").waitFor();
  assert.ok(await series.getByRole("button", { name: "Add library" }).isDisabled(), "nothing chosen yet");
  await series.getByLabel("Kept One").check();
  await series.getByRole("button", { name: "Add library · 1" }).click();
  await titlesAre(page, ["Kept One"]);
  const stored = await page.evaluate(() => ({ remotes: JSON.parse(localStorage.getItem("varnel.library.remotes")), include: JSON.parse(localStorage.getItem("varnel.library.include")) }));
  assert.deepEqual(stored, {
    remotes: { [mount]: { url: "https://nas.local/", user: "", protocol: "webdav", label: "nas.local" } },
    include: { [mount]: ["Kept One"] },
  });
  await page.close();
});

const cached = (title, over = {}) => ({ id: title.toLowerCase().replace(/[^a-z0-9]+/g, "-"), title, author: "Local files", genre: "Local", kanji: title[0], bg: "#2b3340", vols: 1, chapters: 10, volumeArchives: false, volumesEstimated: false, chaptersPending: false, organizedFormats: [], read: 0, status: "Local", path: `/nowhere/${title}`, mtime: 0, entries: 0, rootPath: "/nowhere", offline: false, ...over });

test("status and genre chips filter; search and filters stay after visiting a series", async () => {
  const entries = [
    cached("Azure Road", { status: "Ongoing", genres: ["Action", "Drama"] }),
    cached("Bright Bell", { status: "Completed", genres: ["Drama"] }),
    cached("Cinder", { status: "Ongoing", genres: ["Action"] }),
    cached("Dune Sea", { status: "Hiatus", genres: ["Comedy"] }),
    cached("Ember Tail", { status: "Ongoing", genres: ["Action"] }),
  ];
  const { page } = await openPage({
    storage: { "varnel.library": JSON.stringify(entries), "varnel.library.view": "grid" },
    fakes: { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null },
  });
  await page.waitForFunction(() => document.querySelectorAll(".lib-card").length === 5);
  const chipsOf = (name) => page.getByRole("group", { name }).locator(".lib-chip").allTextContents();
  assert.deepEqual(await chipsOf("Status"), ["Any", "Ongoing 3", "Completed 1", "Hiatus 1"]);
  assert.deepEqual(await chipsOf("Genre"), ["Any", "Action 3", "Comedy 1", "Drama 2"]);
  await page.getByRole("group", { name: "Genre" }).getByRole("button", { name: "Drama 2" }).click();
  await titlesAre(page, ["Azure Road", "Bright Bell"]);
  await page.getByRole("group", { name: "Status" }).getByRole("button", { name: "Ongoing 3" }).click();
  await titlesAre(page, ["Azure Road"]);
  await page.getByRole("button", { name: "Remove filter Ongoing" }).click();
  await titlesAre(page, ["Azure Road", "Bright Bell"]);
  await page.getByLabel("Search your library").fill("bell");
  await titlesAre(page, ["Bright Bell"]);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-chips.png` });

  await page.locator(".lib-card", { hasText: "Bright Bell" }).locator(".lib-card-open").click();
  await page.getByRole("button", { name: "Back to Library" }).click();
  await titlesAre(page, ["Bright Bell"]);
  assert.equal(await page.getByLabel("Search your library").inputValue(), "bell");
  assert.equal(await page.getByRole("group", { name: "Genre" }).getByRole("button", { name: "Drama 2" }).getAttribute("aria-pressed"), "true");
  await page.getByLabel("Search your library").fill("");
  await page.getByLabel("Search your library").blur(); // closes the recent searches offer
  await page.getByRole("group", { name: "Status" }).getByRole("button", { name: "Hiatus 1" }).click();
  await page.getByRole("button", { name: "Clear all" }).click();
  await titlesAre(page, ["Azure Road", "Bright Bell", "Cinder", "Dune Sea", "Ember Tail"]);
  await page.close();
});

test("series of a WebDAV root keep their placeholders: no local covers are asked for or primed", async () => {
  const root = join(work, "Dav");
  makeSeries(root, "Far Away", 1, 0);
  makeSeries(root, "Over There", 1, 1);
  const entries = ["Far Away", "Over There"].map((t) => cached(t, { path: join(root, t), rootPath: root }));
  const { page, calls } = await openPage({
    storage: { "varnel.roots": JSON.stringify([root]), "varnel.library": JSON.stringify(entries), "varnel.library.view": "grid" },
    fakes: { library_root_info: ({ roots }) => roots.map((path) => ({ path, network: true, online: true, fs: "webdav" })) },
    delay: { library_root_info: 600 }, // the cached list shows before the root's kind is known
  });
  await page.waitForFunction(() => document.querySelectorAll(".lib-card .lib-placeholder").length === 2);
  await page.waitForFunction(() => !document.querySelector(".rail-scan"));
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("varnel.library.networkRoots") ?? "[]").length === 1);
  const asked = calls.filter((c) => c.name === "series_thumb_urls" || c.name === "prime_series_covers").flatMap((c) => c.args.paths);
  assert.deepEqual(asked, []);
  assert.equal(await page.locator(".lib-card img.lib-cover").count(), 0);
  await page.close();
});

test("5,000 series: a bounded number of cards while scrolling the whole grid", async () => {
  const entries = manySeries(5000);
  const { page } = await openPage({
    storage: { "varnel.library": JSON.stringify(entries), "varnel.library.view": "grid" },
    fakes: { series_thumb_urls: ({ paths }) => paths.map(() => ""), prime_series_covers: null },
  });
  await page.waitForSelector(".lib-card");
  // start-up work (the cache's copy into IndexedDB) settles first: wait for an idle main thread
  for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise((r) => requestIdleCallback(r, { timeout: 5000 })));
  await page.evaluate(() => {
    window.__long = [];
    window.__t0 = performance.now();
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => `${Math.round(e.duration)}ms@${Math.round(e.startTime - window.__t0)}`))).observe({ type: "longtask" });
  });
  const result = await page.evaluate(async () => {
    const s = document.querySelector(".lib-screen");
    let most = 0;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    while (s.scrollTop + s.clientHeight < s.scrollHeight - 2) {
      s.scrollTop += 600;
      await frame();
      most = Math.max(most, document.querySelectorAll(".lib-card").length);
    }
    for (let i = 0; i < 3; i++) await frame();
    return { most, long: window.__long, last: [...document.querySelectorAll(".lib-card .lib-title")].at(-1)?.textContent };
  });
  console.log(`5000 series: at most ${result.most} cards in the page; long tasks: ${JSON.stringify(result.long)}`);
  assert.equal(result.last, "Series 4999");
  assert.ok(result.most <= 300, `${result.most} cards`);
  // Long tasks depend on the machine's load; bench/grid_scroll.mjs measures them.
  await page.close();
});
