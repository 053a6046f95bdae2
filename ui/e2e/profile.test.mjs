// The own profile against `varnel --serve` with the fake account service on
// 127.0.0.1: signing in loads it; the celebration of two badges new on this
// device; edit mode's switches write one setting each; Reading now hidden
// in view mode and marked in edit mode; the featured limit; a username and
// a mascot.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { freeOriginsPort, launchBrowser, startServer, waitFor } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startAccountService, startAuthScriptServer } from "./account.mjs";

let fake, auth, server, browser, port;

before(async () => {
  port = await freeOriginsPort([0, 2]);
  fake = await startAccountService({ port });
  auth = await startAuthScriptServer({ port: port + 2, accountOrigin: fake.origin });
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await auth?.stop();
  await fake?.stop();
});

async function signedIn(stored) {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => undefined };
  });
  await page.route((url) => url.port === String(port) || url.port === String(port + 2), (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1", ...stored });
  await page.goto(server.url);
  await page.getByTitle("Sign in", { exact: true }).click();
  const layer = page.getByRole("dialog", { name: "Link this desktop app" });
  await layer.getByText("Waiting for approval in browser…").waitFor();
  const code = (await layer.locator(".link-code").textContent()).trim();
  await fetch(`${fake.origin}/desktop-login/approve`, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: `code=${code}` });
  await page.getByTitle("Account", { exact: true }).waitFor();
  return page;
}

const settingPuts = () => fake.state.publishes.filter((b) => b.settings).map((b) => b.settings);

test("two new badges celebrate 1 of 2 with Next, then Close; muting is stored", async () => {
  fake.state.me = { ...fake.state.me, username: "mira", badges: { beta: 1, curator: 2, streak_7: 3, chapters_100: 4 }, settings: { public: true } };
  const page = await signedIn({ "varnel.badges.seen": JSON.stringify(["beta", "curator"]), "varnel.badges.announced": "1", "varnel.profile.noticed": "1" });
  const dlg = page.getByRole("dialog", { name: "New badge" });
  await dlg.getByText("New badge · 1 of 2").waitFor();
  await dlg.getByRole("heading", { name: "Week streak" }).waitFor();
  await dlg.getByRole("button", { name: "Mute badge sounds" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.badges.muted")), "1");
  await dlg.getByRole("button", { name: "Next" }).click();
  await dlg.getByText("New badge · 2 of 2").waitFor();
  await dlg.getByRole("heading", { name: "Avid reader" }).waitFor();
  await dlg.getByRole("button", { name: "Close" }).click();
  await dlg.waitFor({ state: "detached" });
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
  await page.close();
});

test("edit mode: one setting per switch, Reading now hidden, the featured limit, a username and a mascot", async () => {
  fake.state.me = { ...fake.state.me, username: "", image_url: "", badges: { beta: 1, curator: 2, streak_7: 3, chapters_100: 4 }, settings: { public: true, show_reading: false, show_stats: true } };
  fake.state.publishes.length = 0;
  const page = await signedIn({ "varnel.badges.seen": JSON.stringify(["beta", "curator", "streak_7", "chapters_100"]), "varnel.badges.announced": "1", "varnel.profile.noticed": "1" });
  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Profile" }).click();
  await page.getByRole("button", { name: "Edit profile" }).waitFor();
  assert.equal(await page.getByRole("region", { name: "Reading now" }).count(), 0);
  await page.getByRole("region", { name: "Stats" }).waitFor();

  await page.getByRole("button", { name: "Edit profile" }).click();
  const reading = page.getByRole("region", { name: "Reading now" });
  await reading.getByText("Hidden", { exact: true }).waitFor();
  await page.getByRole("switch", { name: "Let other readers open my followers, following and friends lists" }).click();
  await waitFor(() => settingPuts().length === 1);
  assert.deepEqual(settingPuts()[0], { show_follows: false });
  await page.getByRole("switch", { name: "Show me online in Social" }).click();
  await waitFor(() => settingPuts().length === 2);
  assert.deepEqual(settingPuts()[1], { show_online: false });

  // Three featured automatically: the fourth star is disabled.
  const fourth = page.getByRole("button", { name: "Feature Avid reader next to your name" });
  assert.equal(await fourth.isDisabled(), true);
  assert.equal(await fourth.getAttribute("title"), "You can feature 3. Unfeature one first.");

  await page.getByLabel("Username").fill("mira");
  await page.getByRole("button", { name: "Save" }).click();
  await page.getByText("Username saved.").waitFor();
  assert.equal(fake.state.me.username, "mira");

  await page.getByRole("button", { name: "Change picture" }).click();
  const pic = page.getByRole("dialog", { name: "Profile picture" });
  await pic.getByRole("button", { name: "Fox" }).click();
  await waitFor(() => fake.state.me.image_url.endsWith("/api/profile/mascot/fox.svg"));
  await pic.getByText("Other readers see the fox.").waitFor();
  await pic.getByRole("button", { name: "Close" }).click();
  // Escape closes it too, after a pick took the focus off its button
  await page.getByRole("button", { name: "Change picture" }).click();
  await pic.getByRole("button", { name: "Panda" }).click();
  await pic.getByText("Other readers see the panda.").waitFor();
  await page.keyboard.press("Escape");
  await pic.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Done" }).click();
  assert.equal(await page.getByRole("region", { name: "Reading now" }).count(), 0);
  await page.close();
});
