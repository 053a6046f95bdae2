// News from the fake account service on 127.0.0.1 through the rail's
// notifications popover: what the answer keeps, the date and version rules,
// and which audience shows signed out and signed in.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { freeOriginsPort, launchBrowser, startServer, waitFor } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";
import { startAccountService } from "./account.mjs";

let fake, server, browser, port;
before(async () => {
  port = await freeOriginsPort([0, 2]);
  fake = await startAccountService({ port });
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

const bell = (page) => page.getByTitle("Notifications and queue");
const count = (page) => page.getByTestId("notifications-count");
const popover = (page) => page.getByRole("dialog", { name: "Notifications" });

async function openBell(page) {
  await bell(page).click();
  const pop = popover(page);
  await pop.waitFor();
  return pop;
}

async function closeBell(page) {
  await page.keyboard.press("Escape");
  await popover(page).waitFor({ state: "detached" });
}

test("news from the service: https links only, the first of a repeated id, date and version windows, and the audience follows sign-in", async () => {
  const now = Date.now();
  const iso = (ms) => new Date(ms).toISOString();
  const day = (d) => `2026-12-${d}`;
  fake.state.news = {
    items: [
      { id: "https", title: "Faster scans", body: "Scans skip unchanged folders.", url: "HTTPS://varnel.app/blog", cta: "Read", date: day(26) },
      { id: "http", title: "Plain link", url: "http://varnel.app/plain", date: day(25) },
      { id: "https", title: "A second copy", date: day(27) },
      { id: "out", title: "Make an account", audience: "signed-out", date: day(24) },
      { id: "in", title: "Your profile is live", audience: "signed-in", date: day(23) },
      { id: "min-same", title: "For 0.11 and later", min_version: "0.11", date: day(22) },
      { id: "min-above", title: "For 0.11.1 and later", min_version: "0.11.1", date: day(21) },
      { id: "max-below", title: "For up to 0.10.9", max_version: "0.10.9", date: day(20) },
      { id: "ended", title: "Over", ends: iso(now - 60_000), date: day(19) },
      { id: "later", title: "Not yet", starts: iso(now + 3600_000), date: day(18) },
      { id: "begun", title: "Just begun", starts: iso(now - 60_000), date: day(17) },
    ],
  };
  fake.log.length = 0;
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  await recordCommands(page, { set_keep_awake: null });
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => {} };
  });
  // the fake service answers itself, not the test build
  await page.route((url) => url.port === String(port), (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await page.getByTitle("Sign in", { exact: true }).waitFor();

  // signed out: five of the eleven, counted on the bell
  await waitFor(async () => (await count(page).count()) > 0 && (await count(page).textContent()) === "5");
  const asked = fake.log.filter((e) => e.path === "/api/news");
  assert.equal(asked.length, 1);
  assert.equal(asked[0].headers.authorization, undefined);

  let pop = await openBell(page);
  // opened on News, which marks its items read at once
  assert.match(await pop.getByRole("tab", { selected: true }).textContent(), /^News/);
  const titles = () => pop.locator(".notif-news .notif-title").allTextContents();
  assert.deepEqual(await titles(), ["Faster scans", "Plain link", "Make an account", "For 0.11 and later", "Just begun"]);
  assert.deepEqual(await pop.locator(".notif-news .btn").allTextContents(), ["Read ↗"]);
  // seen on the News tab: all read, the count goes
  await count(page).waitFor({ state: "detached" });
  await closeBell(page);

  // signed in: the signed-out item goes, the signed-in one comes, unread
  await page.getByTitle("Sign in", { exact: true }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  fake.approve((await page.locator(".link-code").textContent()).trim());
  await page.getByTitle("Account", { exact: true }).waitFor();
  await waitFor(async () => (await count(page).count()) > 0 && (await count(page).textContent()) === "1");
  pop = await openBell(page);
  assert.match(await pop.getByRole("tab", { selected: true }).textContent(), /^News/);
  assert.deepEqual(await titles(), ["Faster scans", "Plain link", "Your profile is live", "For 0.11 and later", "Just begun"]);
  await count(page).waitFor({ state: "detached" });
  await closeBell(page);

  // signed out again: back to the signed-out list, nothing unread
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
  pop = await openBell(page);
  assert.equal(await pop.getByRole("tab", { name: /News/ }).textContent(), "News");
  await pop.getByRole("tab", { name: /News/ }).click();
  assert.deepEqual(await titles(), ["Faster scans", "Plain link", "Make an account", "For 0.11 and later", "Just begun"]);
  assert.equal(await count(page).count(), 0);
  // no second fetch within five minutes
  assert.equal(fake.log.filter((e) => e.path === "/api/news").length, 1);
  await page.close();
});
