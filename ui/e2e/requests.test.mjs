// Requests and contributions against `varnel --serve` with the fake account
// service on 127.0.0.1: the board's counts, the chapters-per-volume editor's
// keys and reference question, contribution failures, and a new series sent
// from a link, approved by a reviewer in a second profile and reported once.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { freeOriginsPort, launchBrowser, startServer, waitFor } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startAccountService } from "./account.mjs";

let fake, server, browser, port;
const ANILIST = "https://anilist.co/manga/4242";

before(async () => {
  port = await freeOriginsPort([0, 2]);
  fake = await startAccountService({ port });
  fake.state.catalog.index = [{ id: "1", title: "Blue Harbor", author: "Ann Example", status: "Ongoing", genres: ["Drama"], vols: 2, chaps: 16 }];
  fake.state.contrib.lookups[ANILIST] = {
    source: "AniList",
    fields: { title: "Night Owl", author: "K. Ito", status: "Ongoing", volumes: 3, genres: ["Mystery"], volumePlan: [{ n: 1, chapters: [1, 2, 3, 4] }] },
  };
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
});

// A page of the program signed in as `id` through the desktop link.
async function signedIn(id = fake.user.id) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => {} };
  });
  await page.route((url) => url.port === String(port), (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1" });
  await page.goto(server.url);
  await relink(page, id);
  return page;
}

// The program keeps the last link for its run (one desktop record for
// every page): start from signed out, then link as `id`.
async function relink(page, id = fake.user.id) {
  const account = page.getByTitle("Account", { exact: true });
  await account.or(page.getByTitle("Sign in", { exact: true })).first().waitFor();
  if (await account.isVisible()) await signOut(page);
  await linkIn(page, id);
}

async function linkIn(page, id = fake.user.id) {
  await page.getByTitle("Sign in", { exact: true }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  const code = (await page.locator(".link-code").textContent()).trim();
  fake.approve(code, id);
  await page.getByTitle("Account", { exact: true }).waitFor();
}

async function signOut(page) {
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
}

async function openRequests(page, tab = "Requests") {
  await page.getByTitle("Requests", { exact: true }).click();
  await page.getByRole("tab", { name: new RegExp(`^${tab}`) }).click();
}

test("the board: a sent request tops it, and Mine counts only own requests in every status button", async () => {
  fake.state.requests.push(
    { id: "o1", type: "feature", title: "Dark sepia theme", body: null, status: "completed", created: 1790000000, private: false, owner: "someone" },
    { id: "o2", type: "bug", title: "Crash on open", body: null, status: "rejected", created: 1790000000, private: false, owner: "someone" },
  );
  const page = await signedIn();
  await openRequests(page);
  await page.getByRole("textbox", { name: /Series title/ }).fill("Night Owl");
  await page.getByRole("button", { name: "Send request" }).click();
  await page.locator(".request-card").first().getByText("Night Owl").waitFor();
  const status = page.getByRole("group", { name: "Status" });
  await status.getByRole("button", { name: "All 3" }).waitFor();
  await page.getByRole("button", { name: /^Mine/ }).click();
  for (const name of ["All 1", "Active 1", "Completed 0", "Declined 0"]) await status.getByRole("button", { name }).waitFor();
  // a series with no catalog match: no "Open series"
  assert.equal(await page.getByRole("button", { name: "Open series" }).count(), 0);
  await page.getByRole("button", { name: "Make private" }).click();
  await page.getByRole("button", { name: "Make public" }).waitFor();
  await page.context().close();
});

test("the editor guesses, completes on Enter, keeps open ranges out and asks past the site's count", async () => {
  const page = await signedIn();
  await openRequests(page, "Contribute");
  await page.getByRole("button", { name: "No link? Fill it in by hand" }).click();
  await page.getByRole("textbox", { name: "Volumes", exact: true }).fill("3");
  await page.getByRole("textbox", { name: "Volume 1 chapters" }).fill("1-8");
  await page.getByRole("textbox", { name: "Volume 2 chapters" }).fill("9-16");
  const v3 = page.getByRole("textbox", { name: "Volume 3 chapters" });
  assert.equal(await v3.getAttribute("placeholder"), "17-24");
  await v3.fill("30");
  await v3.press("Enter");
  assert.equal(await v3.inputValue(), "17-30");
  assert.equal(await page.getByRole("textbox", { name: "Volume 4 chapters" }).inputValue(), "31-");
  // an open range is not filled: sending asks for it
  await page.getByRole("textbox", { name: "Source link" }).fill("https://anilist.co/manga/1");
  await page.locator(".field-editor").getByRole("textbox").first().fill("Some Title");
  await page.getByRole("button", { name: "Send for review" }).click();
  await page.getByText("Fill in the chapters of volume 4.").waitFor();
  assert.equal(fake.log.filter((e) => e.path === "/api/contrib/submit").length, 0);
  // text mode: Enter after a range starts the next volume
  await page.getByRole("button", { name: "Text", exact: true }).click();
  const box = page.getByRole("textbox", { name: "Volumes as text" });
  await box.fill("Volume 1: 1-8\nVolume 2: 9-16\nVolume 3: 17-24");
  await box.press("End");
  await box.press("Enter");
  assert.equal(await box.inputValue(), "Volume 1: 1-8\nVolume 2: 9-16\nVolume 3: 17-24\nVolume 4: 25-");
  await page.getByRole("button", { name: "Rows", exact: true }).click();
  await page.context().close();
});

test("a 300-volume plan keeps only the rows near the view in the page; focus, Tab and sending still reach every volume", async () => {
  const page = await signedIn();
  await openRequests(page, "Contribute");
  await page.getByRole("button", { name: "No link? Fill it in by hand" }).click();
  await page.getByRole("button", { name: "Paste a list" }).click();
  const list = Array.from({ length: 300 }, (_, i) => i + 1)
    .filter((n) => n !== 280)
    .map((n) => `Vol. ${n}: ${n * 8 - 7}-${n * 8}`);
  await page.getByRole("textbox", { name: "Volumes as a list" }).fill(list.join("\n"));
  await page.getByRole("button", { name: "Fill volumes" }).click();
  await page.getByText("299/300 filled").waitFor();
  const cells = await page.locator(".vol-cell").count();
  assert.ok(cells > 0 && cells < 150, `${cells} cells in the page`);
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
  // sending scrolls to the empty volume, drawn only then, and focuses it
  await page.getByRole("textbox", { name: "Source link" }).fill("https://anilist.co/manga/1");
  await page.locator(".field-editor").getByRole("textbox").first().fill("Long Run");
  await page.getByRole("button", { name: "Send for review" }).click();
  await page.getByText("Fill in the chapters of volume 280.").waitFor();
  await waitFor(async () => (await focused()) === "Volume 280 chapters");
  await page.keyboard.type("2233-2240");
  await page.getByText("300/300 filled").waitFor();
  // the focused volume stays in the page when the view scrolls away from it
  await page.locator(".requests-screen").evaluate((el) => (el.scrollTop = 0));
  await page.getByRole("textbox", { name: "Volume 1 chapters" }).waitFor();
  assert.equal(await focused(), "Volume 280 chapters");
  // Tab walks past the drawn rows
  await page.getByRole("textbox", { name: "Volume 1 chapters" }).focus();
  for (let i = 0; i < cells + 10; i++) await page.keyboard.press("Tab");
  assert.equal(await focused(), `Volume ${cells + 11} chapters`);
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), `Volume ${cells + 12} chapters`);
  assert.equal(await page.getByRole("textbox", { name: `Volume ${cells + 12} chapters` }).inputValue(), `${(cells + 12) * 8 - 7}-${(cells + 12) * 8}`);
  await page.context().close();
});

test("the reference question: + asks, Keep closes, Yes applies and asks no more", async () => {
  fake.state.contrib.lookups["https://anilist.co/manga/10"] = {
    source: "AniList",
    fields: { title: "Ten Tails", volumes: 10, volumePlan: Array.from({ length: 10 }, (_, i) => ({ n: i + 1, chapters: [i + 1] })) },
  };
  const page = await signedIn();
  await openRequests(page, "Contribute");
  await page.getByRole("textbox", { name: "Source link" }).fill("https://anilist.co/manga/10");
  await page.getByRole("button", { name: "Fill from link" }).click();
  await page.getByText("10/10 filled · AniList: 10").waitFor();
  await page.getByRole("button", { name: "One more volume" }).click();
  await page.getByText("AniList lists 10 volumes for this series.").waitFor();
  await page.getByRole("button", { name: "Keep 10" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Volumes", exact: true }).inputValue(), "10");
  await page.getByRole("button", { name: "One more volume" }).click();
  await page.getByRole("button", { name: "Yes, 11 volumes" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Volumes", exact: true }).inputValue(), "11");
  await page.getByRole("button", { name: "One more volume" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Volumes", exact: true }).inputValue(), "12");
  assert.equal(await page.getByText(/lists 10 volumes for this series/).count(), 0);
  await page.context().close();
});

test("contribution failures: a bare 404 shows the unavailable text, a message shows itself", async () => {
  const page = await signedIn();
  await openRequests(page, "Contribute");
  fake.state.contrib.unavailable = true;
  await page.getByRole("textbox", { name: "Source link" }).fill(ANILIST);
  await page.getByRole("button", { name: "Fill from link" }).click();
  await page.getByText("Contributions aren't available right now. Try again later.").waitFor();
  fake.state.contrib.unavailable = false;
  fake.fault("/api/contrib/lookup", { status: 404, detail: "That page is private.", times: 1 });
  await page.getByRole("button", { name: "Fill from link" }).click();
  await page.getByText("That page is private.").waitFor();
  await page.context().close();
});

test("a new series from a link, approved by a reviewer in a second profile, reaches the catalog and is reported once", async () => {
  fake.state.requests.push({ id: "w1", type: "series", title: "Night Owl", body: null, status: "new", created: 1790000000, private: false, owner: fake.user.id });
  const user = await signedIn();
  // the first check only stores
  await waitFor(() => fake.log.some((e) => e.path === "/api/contrib/mine"));
  await openRequests(user, "Contribute");
  await user.getByRole("textbox", { name: "Source link" }).fill(ANILIST);
  await user.getByRole("button", { name: "Fill from link" }).click();
  await user.getByText("Found on AniList").waitFor();
  await user.getByRole("textbox", { name: "Volume 2 chapters" }).fill("5-9");
  await user.getByRole("textbox", { name: "Volume 3 chapters" }).fill("10-14");
  await user.getByRole("button", { name: "Send for review" }).click();
  await user.getByText("Sent “Night Owl” for review. +10 pts if it's approved.").waitFor();
  await user.locator(".contrib-card").getByText("Just now").waitFor();
  const sent = JSON.parse(fake.log.findLast((e) => e.path === "/api/contrib/submit").body);
  assert.deepEqual(sent.fields.volumePlan, [
    { n: 1, chapters: [1, 2, 3, 4] },
    { n: 2, chapters: [5, 6, 7, 8, 9] },
    { n: 3, chapters: [10, 11, 12, 13, 14] },
  ]);

  // a failed withdrawal keeps the item
  fake.fault(`/api/contrib/item/${fake.state.contrib.items[0].id}`, { status: 409, detail: "It is being reviewed right now.", method: "DELETE", times: 1 });
  await user.getByRole("button", { name: "Withdraw" }).click();
  await user.getByText("Withdraw it? It leaves the review queue.").waitFor();
  await user.getByRole("button", { name: "Yes, withdraw" }).click();
  await user.getByText("It is being reviewed right now.").waitFor();
  await user.getByRole("button", { name: "Withdraw" }).waitFor();
  assert.equal(await user.locator(".contrib-card").count(), 1);

  fake.state.contrib.admins.add("reviewer");
  const reviewer = await signedIn("reviewer");
  await openRequests(reviewer, "Review");
  const card = reviewer.locator(".review-card").filter({ hasText: "Night Owl" });
  await card.getByRole("button", { name: "Edit before approving" }).click();
  await card.locator(".field-editor").filter({ hasText: "Author" }).getByRole("textbox").fill("Kei Ito");
  await card.getByRole("button", { name: "Approve" }).click();
  await reviewer.getByText("Nothing waiting for review.").waitFor();
  const review = JSON.parse(fake.log.findLast((e) => e.path.endsWith("/review")).body);
  assert.deepEqual(Object.keys(review.fields), Object.keys(sent.fields));
  assert.equal(review.fields.author, "Kei Ito");
  await reviewer.context().close();

  // the next check (at the next sign-in) reports it once, with the log entry and a catalog refresh
  await user.reload();
  await relink(user);
  await user.getByText("“Night Owl” was approved: +10 pts.").waitFor();
  await waitFor(async () => (await user.evaluate(() => localStorage.getItem("varnel.contrib.overlay") ?? "")).includes("Night Owl"));
  const approvedLog = async () =>
    (await user.evaluate(() => JSON.parse(localStorage.getItem("varnel.notifications.log") ?? "[]"))).filter((e) => e.type === "contribApproved" && e.title === "Night Owl");
  assert.equal((await approvedLog()).length, 1);
  // the request for the series now matches the catalog, whose record names its contributor
  await openRequests(user);
  await user.locator(".request-card").filter({ hasText: "Night Owl" }).first().getByRole("button", { name: "Open series" }).waitFor();
  const overlay = await user.evaluate(() => JSON.parse(localStorage.getItem("varnel.contrib.overlay")));
  assert.equal(overlay.added[0].contributor, "Reader");
  const checks = fake.log.filter((e) => e.path === "/api/contrib/mine").length;
  await user.reload();
  await relink(user);
  await waitFor(() => fake.log.filter((e) => e.path === "/api/contrib/mine").length > checks);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await approvedLog()).length, 1);
  await user.context().close();
});
