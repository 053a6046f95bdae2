// The rail's notifications popover and the banner strip against `varnel --serve`.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer } from "./harness.mjs";
import { recordCommands, seedStorage } from "./fakes.mjs";

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const news = (id, over = {}) => ({
  id, title: `News ${id}`, body: "", url: "", cta: "", date: "2026-12-20", starts: "", ends: "",
  banner: false, news: true, tone: "info", audience: "all", minVersion: "", maxVersion: "", ...over,
});

async function open(stored) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  await recordCommands(page, { set_keep_awake: null, cancel_optimize: null });
  await seedStorage(page, { "varnel.onboarding.done": "1", ...stored });
  await page.goto(server.url);
  await page.waitForSelector(".rail");
  return page;
}

const bell = (page) => page.getByTitle("Notifications and queue");
const count = (page) => page.getByTestId("notifications-count");

test("with no updates and one unread news item the popover opens on News, the count drops, Escape gives the focus back", async () => {
  const now = Date.now();
  const page = await open({
    "varnel.news.cache": JSON.stringify([news("a", { body: "Faster scans.", url: "https://varnel.app/blog", cta: "Read" }), news("b", { url: "http://varnel.app/plain" })]),
    "varnel.news.read": JSON.stringify(["b"]),
    "varnel.notifications.log": JSON.stringify([
      { id: "ev_2", at: now - 50_000, type: "finished", title: "Blue Box", chapters: 12, volumes: 2 },
      { id: "ev_1", at: now - 3 * 3600_000, type: "followed", title: "ana", username: "ana" },
    ]),
    "varnel.notifications.seen": String(now - 3600_000),
  });
  assert.equal(await count(page).textContent(), "2");
  await bell(page).click();
  const pop = page.getByRole("dialog", { name: "Notifications" });
  assert.equal(await pop.getByRole("tab", { selected: true }).textContent(), "News");
  assert.deepEqual(await pop.locator(".notif-news .btn").allTextContents(), ["Read ↗"]);
  await count(page).waitFor({ state: "detached" });
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.news.read"))).sort(), ["a", "b"]);

  await pop.getByRole("tab", { name: /Activity/ }).click();
  assert.equal(await pop.getByRole("tab", { name: /Activity/ }).textContent(), "Activity1");
  const rows = pop.locator(".notif-activity");
  assert.equal(await rows.nth(0).innerText(), "Blue Box\nFinished downloading\n12 chapters · 2 volumes\n0m ago");
  assert.equal(await rows.nth(1).innerText(), "ana\nStarted following you\n3h ago");

  await page.keyboard.press("Escape");
  await pop.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.title), "Notifications and queue");
  await page.close();
});

test("the Queue tab shows a running job with Stop", async () => {
  const page = await open({});
  await page.waitForFunction(() => window.__varnelShell);
  await page.evaluate(() => void window.__varnelShell.jobs.enqueueJob("optimize", "Optimize Blue Box", () => new Promise(() => {})));
  await bell(page).click();
  const pop = page.getByRole("dialog", { name: "Notifications" });
  assert.equal(await pop.getByRole("tab", { selected: true }).textContent(), "Queue1");
  const job = pop.locator(".queue-job");
  assert.match(await job.textContent(), /Optimize Blue BoxOptimize · running \d+s/);
  assert.equal(await job.getByRole("button", { name: "Stop" }).getAttribute("title"), "Stop this job");
  await page.close();
});

test("the banner strip moves on after 7 s unless hovered; its dismiss hides every news banner", async () => {
  const page = await open({
    "varnel.news.cache": JSON.stringify([
      news("one", { banner: true, tone: "promo", date: "2026-12-21" }),
      news("two", { banner: true, tone: "warning", date: "2026-12-20" }),
    ]),
  });
  const strip = page.getByRole("region", { name: "Announcements" });
  assert.equal(await strip.getAttribute("data-slide"), "news-one");
  assert.equal(await strip.evaluate((el) => getComputedStyle(el).backgroundColor), "rgba(230, 137, 44, 0.25)");
  await page.waitForFunction(() => document.querySelector(".banner-strip")?.dataset.slide === "news-two", null, { timeout: 8500 });
  await strip.hover();
  await page.waitForTimeout(7600);
  assert.equal(await strip.getAttribute("data-slide"), "news-two");
  await strip.getByRole("button", { name: "Dismiss" }).click();
  await strip.waitFor({ state: "detached" });
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.news.hiddenBanners"))).sort(), ["one", "two"]);
  await page.close();
});
