// Social against `varnel --serve` with the fake account service on
// 127.0.0.1: follow notices at sign-in, the reader search and its timing,
// a private profile, following from the reader dialog, the full page, the
// Social screen's sections and the rankings dialog.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startServer, waitFor } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startAccountService, startAuthScriptServer } from "./account.mjs";

let fake, auth, server, browser, port, work, relay;
// The relay's public room list (the relay sits three ports up).
const rooms = [];

before(async () => {
  // A library of one series, "Blue Harbor", one chapter of two pages.
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-social-"));
  const ch = join(work, "lib", "Blue Harbor", "Chapter 01");
  mkdirSync(ch, { recursive: true });
  for (const n of ["001.jpg", "002.jpg"]) execFileSync("vips", ["gaussnoise", join(ch, n), "60", "90"]);
  port = await freeOriginsPort([0, 2, 3]);
  relay = createServer((req, res) => {
    res.writeHead(req.url.startsWith("/rooms") ? 200 : 404, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    res.end(JSON.stringify({ rooms }));
  });
  await new Promise((r) => relay.listen(port + 3, "127.0.0.1", r));
  fake = await startAccountService({ port });
  auth = await startAuthScriptServer({ port: port + 2, accountOrigin: fake.origin });
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity });
  browser = await launchBrowser();
  fake.state.me = { ...fake.state.me, username: "mira", settings: { public: true } };
  fake.state.profiles = {
    ana: { username: "ana", image_url: "", joined: 0, reading: [{ id: "1", title: "Blue Harbor", total: 40, read: 12, at: 1 }], badges: {} },
    anton: { username: "anton", image_url: "" },
    kai: { username: "kai", image_url: "", private: true, stats: { streak: 4, chapters: 9, completed: 1, days_30: 4, genres: [] } },
  };
  fake.state.catalog.index = [{ id: "1", title: "Blue Harbor", chaps: 40 }];
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await auth?.stop();
  await fake?.stop();
  await new Promise((r) => (relay ? relay.close(r) : r()));
  if (work) rmSync(work, { recursive: true, force: true });
});

const quiet = { "varnel.onboarding.done": "1", "varnel.badges.announced": "1", "varnel.profile.noticed": "1" };

async function signedIn(stored, init) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => undefined };
  });
  if (init) await page.addInitScript(init);
  await page.route((url) => [port, port + 2, port + 3].map(String).includes(url.port), (route) => route.continue());
  await seedStorage(page, { ...quiet, ...stored });
  await page.goto(server.url);
  // a test that failed may have left the program signed in
  const account = page.getByTitle("Account", { exact: true });
  await page.getByTitle("Sign in", { exact: true }).or(account).first().waitFor();
  if (await account.isVisible()) {
    await account.click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
  }
  await page.getByTitle("Sign in", { exact: true }).click();
  const layer = page.getByRole("dialog", { name: "Link this desktop app" });
  await layer.getByText("Waiting for approval in browser…").waitFor();
  const code = (await layer.locator(".link-code").textContent()).trim();
  await fetch(`${fake.origin}/desktop-login/approve`, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: `code=${code}` });
  await page.getByTitle("Account", { exact: true }).waitFor();
  return page;
}

// Signs out (the desktop token outlives the page) and closes the page.
async function done(page) {
  await page.keyboard.press("Escape");
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
  await page.close();
}

const searches = () => fake.log.filter((e) => e.path === "/api/profile/search");

test("three follow notices: one toast, three log entries with the first on top", async () => {
  fake.state.social.notices = [
    { kind: "friend", username: "ana", at: 3000 },
    { kind: "follow", username: "bo", at: 2000 },
    { kind: "follow", username: "cy", at: 1000 },
  ];
  const page = await signedIn({ "varnel.follows.noticed": "500" });
  await page.getByText("ana followed you back. You're friends now. (+2 more in the bell)").waitFor();
  const log = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.notifications.log") ?? "[]"));
  assert.deepEqual(
    log.map((e) => [e.type, e.username]),
    [
      ["friended", "ana"],
      ["followed", "bo"],
      ["followed", "cy"],
    ],
  );
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.follows.noticed")), "3000");
  fake.state.social.notices = [];
  await done(page);
});

test("reader search: one character sends nothing, two send after 250 ms; Enter opens a typed name; a 404 reads as private", async () => {
  const page = await signedIn({ "varnel.follows.noticed": "1" });
  await page.locator('.rail .rail-item[data-view="social"]').click();
  const field = page.getByRole("combobox", { name: "Find a reader by username" });
  const before = searches().length;
  await field.fill("a");
  await page.waitForTimeout(600);
  assert.equal(searches().length, before, "one character sends no search");
  const typed = Date.now();
  await field.fill("an");
  await waitFor(() => searches().length === before + 1);
  const sent = searches().at(-1);
  assert.equal(sent.query, "?q=an");
  assert.ok(sent.at - typed >= 240, `sent ${sent.at - typed} ms after the key`);
  const list = page.getByRole("listbox", { name: "Readers" });
  await list.getByRole("option", { name: "ana" }).waitFor();
  await list.getByRole("option", { name: "anton" }).waitFor();

  // no such reader: Enter opens the typed name, which is private
  await field.fill("zed");
  await list.getByText("No public profile with that name.").waitFor();
  await field.press("Enter");
  const dlg = page.getByRole("dialog", { name: "Reader profile" });
  await dlg.getByText("This reader keeps their profile private.").waitFor();
  assert.equal(await dlg.getByText("This profile isn't available.").count(), 0);
  await page.keyboard.press("Escape");
  await dlg.waitFor({ state: "detached" });
  await done(page);
});

test("a private profile opens once both follow: following back reloads it", async () => {
  fake.state.social.edges.clear();
  fake.state.social.edges.add("kai>mira");
  const page = await signedIn({ "varnel.follows.noticed": "1" });
  await page.locator('.rail .rail-item[data-view="social"]').click();
  const field = page.getByRole("combobox", { name: "Find a reader by username" });
  await field.fill("kai");
  await page.getByRole("listbox", { name: "Readers" }).getByText("No public profile with that name.").waitFor();
  await field.press("Enter");
  const dlg = page.getByRole("dialog", { name: "Reader profile" });
  await dlg.getByText("This profile is private. Readers who follow each other can see it.").waitFor();
  await dlg.getByText("Follows you", { exact: true }).waitFor();
  await dlg.getByRole("button", { name: "Follow kai" }).getByText("Follow back").click();
  await dlg.getByRole("region", { name: "Stats" }).getByText("days in a row").waitFor();
  await dlg.getByText("Friends", { exact: true }).waitFor();
  await done(page);
});

test("following from the reader dialog, the follow list and the full profile page", async () => {
  fake.state.social.edges.clear();
  fake.state.social.online = { rows: [{ username: "ana", image_url: "", reading: { id: "1", title: "Blue Harbor" }, friend: false, following: false }, { username: "mira" }], recent: [] };
  const page = await signedIn({ "varnel.follows.noticed": "1" });
  await page.locator('.rail .rail-item[data-view="social"]').click();
  const online = page.getByRole("region", { name: "Online now" });
  await online.getByRole("button", { name: "Reading Blue Harbor" }).waitFor();
  assert.equal(await online.getByRole("button", { name: "mira", exact: true }).count(), 0, "the viewer is left out");
  await page.getByText("1 reader online").waitFor();
  await online.getByRole("button", { name: "ana", exact: true }).click();

  const dlg = page.getByRole("dialog", { name: "Reader profile" });
  await dlg.getByRole("region", { name: "Reading now" }).getByText("Ch. 12 / 40").waitFor();
  await dlg.getByText("0 followers").waitFor();
  await dlg.getByRole("button", { name: "Follow ana" }).click();
  await dlg.getByRole("button", { name: "Follow ana" }).getByText("Following").waitFor();
  await dlg.getByText("1 follower", { exact: true }).waitFor();
  assert.ok(fake.state.social.edges.has("mira>ana"));
  // ana follows back: the chip says so after a reload of the list
  fake.state.social.edges.add("ana>mira");
  await dlg.getByText("1 follower", { exact: true }).click();
  const list = page.getByRole("dialog", { name: "ana's followers" });
  await list.getByText("you", { exact: true }).waitFor();
  await list.getByRole("tab", { name: "Followers" }).press("ArrowRight");
  await page.getByRole("dialog", { name: "ana's following" }).getByText("mira").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "ana's following" }).waitFor({ state: "detached" });

  await dlg.getByRole("button", { name: "Open full profile" }).click();
  await dlg.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back to Social" }).waitFor();
  await page.getByText("Friends", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Back to Social" }).click();
  await page.getByRole("heading", { name: "Online now" }).waitFor();
  // a click outside the dialog closes it
  await online.getByRole("button", { name: "ana", exact: true }).click();
  await dlg.getByText("Friends", { exact: true }).waitFor();
  await page.mouse.click(5, 450);
  await dlg.waitFor({ state: "detached" });
  await done(page);
});

test("Social boards and the rankings dialog: the viewer's place, contribution names without a profile", async () => {
  const rows = (n, v) => Array.from({ length: n }, (_, i) => ({ rank: i + 1, name: `reader${i + 1}`, image_url: "", value: v - i * 10 }));
  fake.state.social.rankings = {
    "chapters:month": { rows: rows(5, 200), me: { rank: 7, name: "mira", image_url: "", value: 100, above: 120 } },
    "completed:all": { rows: [], me: null },
    "streak:all": { rows: rows(2, 9), me: null },
  };
  fake.state.social.popular = { 7: [{ id: "1", title: "Blue Harbor", readers: 2, searches: 1 }], 30: [] };
  fake.state.contrib.items = [{ id: "c1", kind: "new", status: "approved", points: 10, owner: "someone", fields: {} }];
  rooms.push({ code: "ABC123", series: "Blue Harbor", label: "", lobby: true, host: { name: "ana", avatar: "" }, members: 2 });
  const page = await signedIn({ "varnel.follows.noticed": "1" });
  await page.locator('.rail .rail-item[data-view="social"]').click();
  // the summary and the chips count the open room; Read Together has its place
  await page.getByText("1 room open").waitFor();
  const chips = page.getByRole("navigation", { name: "Social sections" });
  await chips.getByRole("button", { name: "Read Together" }).waitFor();
  await chips.getByRole("button", { name: "Public rooms 1" }).click();
  await page.getByRole("region", { name: "Public rooms" }).waitFor();
  const most = page.getByRole("group", { name: "Most read" });
  await most.getByText("21 more to pass #6").waitFor();
  await page.getByRole("group", { name: "Most finished" }).getByText("Nobody's here yet. Read a little and you could be first.").waitFor();
  await page.getByRole("group", { name: "Longest streak" }).getByText("You're not on this board yet.").waitFor();
  await page.getByRole("button", { name: "1. Blue Harbor, 2 readers · 1 search. Open in Discover" }).waitFor();
  await page.getByText("Last 7 days").waitFor();

  await page.getByRole("button", { name: "See all of Most read" }).click();
  const dlg = page.getByRole("dialog", { name: "Rankings" });
  await dlg.getByText("This month · top 50").waitFor();
  await dlg.getByText("Your place").waitFor();
  await dlg.getByText("21 more to pass #6").waitFor();
  await dlg.getByRole("option", { name: "Most read" }).press("ArrowDown");
  await dlg.getByRole("heading", { name: "Most finished" }).waitFor();
  await dlg.getByText("All time · top 50").waitFor();
  assert.equal(await dlg.getByRole("button", { name: "This month" }).count(), 0, "no periods on Most finished");
  await dlg.getByText("Nobody has finished a series yet.").waitFor();
  await dlg.getByRole("option", { name: "Top contributors" }).click();
  await dlg.getByText("10 pts").waitFor();
  assert.equal(await dlg.getByRole("button", { name: "someone" }).count(), 0, "no profile, no link");
  await page.keyboard.press("Escape");
  await dlg.waitFor({ state: "detached" });

  // the account menu opens it too
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Rankings" }).click();
  await page.getByRole("dialog", { name: "Rankings" }).getByRole("heading", { name: "Most read" }).waitFor();
  await page.keyboard.press("Escape");
  // the Profile screen's Rankings shows Social scrolled to its boards
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Profile" }).click();
  await page.getByRole("button", { name: "Rankings", exact: true }).click();
  // scrolled until the boards reach the top, or as far as the page goes
  await page.waitForFunction(() => {
    const r = document.getElementById("soc-rankings")?.getBoundingClientRect();
    const sc = document.querySelector(".soc-screen");
    return !!r && !!sc && sc.scrollTop > 0 && (r.top < 200 || sc.scrollTop >= sc.scrollHeight - sc.clientHeight - 2);
  });
  await done(page);
});

test("presence: nothing while hidden with no series open; opening one sends it at once", async () => {
  const presence = () => fake.log.filter((e) => e.path === "/api/profile/me/presence");
  const page = await signedIn({ "varnel.follows.noticed": "1", "varnel.roots": JSON.stringify([join(work, "lib")]) }, () => {
    Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => true });
  });
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Blue Harbor"), null, { timeout: 20000 });
  const before = presence().length;
  await page.waitForTimeout(1500);
  assert.equal(presence().length, before, "a hidden window with no series open sends no beat");
  assert.equal(await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Blue Harbor")), true);
  await waitFor(() => presence().length === before + 1);
  assert.deepEqual(JSON.parse(presence().at(-1).body), { reading: { title: "Blue Harbor", id: "1" } });
  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await done(page);
});
