// Collections against `varnel --serve` with the fake account service's
// catalog on 127.0.0.1: the library takes the catalog's record, a status
// set on the series screen shows under Collections, collections are made,
// renamed, sorted and deleted, and signed-out changes survive a reload;
// signing in by the desktop link lets the newer side win whole.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, openLibrary, startServer, waitFor } from "./harness.mjs";
import { PNG_1X1 } from "./fakes.mjs";
import { startAccountService } from "./account.mjs";

let fake, server, browser, port, work, lib;
const COVER = `data:image/png;base64,${PNG_1X1.toString("base64")}`;


before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-collections-"));
  lib = join(work, "Library");
  for (const ch of ["Chapter 1", "Chapter 2"]) {
    const dir = join(lib, "Blue Harbor", ch);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), PNG_1X1);
  }
  port = await freeOriginsPort();
  fake = await startAccountService({ port });
  fake.state.catalog.index = [
    { id: "1", title: "Blue Harbor", author: "Ann Example", status: "Ongoing", genres: ["Drama"], vols: 3, chaps: 20, coverImage: COVER },
    { id: "2", title: "Iron Garden", status: "Completed", vols: 12, chaps: 100 },
    { id: "3", title: "Night River", status: "Completed", vols: 2, chaps: 9 },
  ];
  fake.state.catalog.plans = { 1: [{ n: 1, chapters: [1, 2], count: 2, sizeBytes: 0 }] };
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function open(stored = {}) {
  return openLibrary(browser, server, lib, "Blue Harbor", { stored, ports: [port] });
}

test("the library takes the catalog's record, and a status set on the series screen shows under Collections", async () => {
  const page = await open();
  // The plan of the owned series is asked for, and its cover comes from the catalog.
  await waitFor(() => fake.log.some((e) => e.path === "/api/catalog/plans" && e.query.includes("ids=1")));
  await page.locator(`.lib-card img[src="${COVER}"]`).waitFor();
  await page.getByRole("button", { name: "Open series" }).click();
  await page.getByRole("button", { name: "Status" }).click();
  await page.getByRole("menuitemradio", { name: /Reading/ }).click();
  await page.getByRole("button", { name: /Reading/ }).waitFor();
  const controls = page.locator(".coll-controls");
  await controls.getByRole("button", { name: /^Collections/ }).click();
  await page.getByRole("menuitem", { name: "+ New collection" }).click();
  await page.getByRole("textbox", { name: "New collection name" }).fill("Sea stories");
  await page.keyboard.press("Enter");
  await page.getByRole("menuitemcheckbox", { name: /Sea stories/ }).waitFor();

  await controls.getByRole("button", { name: /^Collections\s*1$/ }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByTitle("Collections", { exact: true }).first().click();
  await page.getByRole("heading", { name: "Collections", exact: true }).waitFor();
  await page.getByRole("button", { name: /Reading\s*1/ }).click();
  await page.getByRole("button", { name: "Blue Harbor 3 vols · 20 ch" }).waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: "Sea stories", exact: true }).waitFor();
  await page.getByText("1 series").waitFor();
  await page.close();
});

test("collections are made, renamed, sorted and deleted, and survive a reload", async () => {
  const page = await open();
  await page.getByTitle("Collections", { exact: true }).first().click();
  for (const name of ["Zeta", "alpha", "Mid"]) {
    await page.getByRole("button", { name: "New collection" }).click();
    await page.getByRole("textbox", { name: "New collection name" }).fill(`  ${name} `);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name, exact: true }).waitFor();
  }
  // Blanks keep the name.
  await page.getByRole("button", { name: "Options for Mid" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  await page.getByRole("textbox", { name: "Rename Mid" }).fill("   ");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Mid", exact: true }).waitFor();
  await page.getByRole("button", { name: "Options for Mid" }).click();
  await page.getByRole("menuitem", { name: "Rename" }).click();
  await page.getByRole("textbox", { name: "Rename Mid" }).fill("Middle");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Middle", exact: true }).waitFor();

  const order = () => page.locator(".coll-tile .coll-name").allTextContents();
  const sortBy = (key) => page.getByRole("combobox", { name: "Sort collections" }).selectOption(key);
  await sortBy("name");
  assert.deepEqual(await order(), ["alpha", "Middle", "Zeta"]);
  await sortBy("nameDesc");
  assert.deepEqual(await order(), ["Zeta", "Middle", "alpha"]);
  await sortBy("newest");
  assert.deepEqual(await order(), ["Middle", "alpha", "Zeta"]);
  // Renaming made Middle the most recently updated.
  await sortBy("updated");
  assert.equal((await order())[0], "Middle");
  await sortBy("oldest");
  assert.deepEqual(await order(), ["Zeta", "alpha", "Middle"]);

  await page.getByRole("button", { name: "Options for Zeta" }).click();
  await page.getByRole("menuitem", { name: "Delete" }).click();
  await page.getByText("Delete “Zeta”? The series stay in your library.").waitFor();
  await page.getByRole("menuitem", { name: "Delete collection" }).click();
  await page.getByRole("button", { name: "Zeta", exact: true }).waitFor({ state: "detached" });

  await page.reload();
  await page.getByTitle("Collections", { exact: true }).first().click();
  await page.getByRole("button", { name: "Middle", exact: true }).waitFor();
  assert.equal(await page.getByRole("combobox", { name: "Sort collections" }).inputValue(), "oldest");
  assert.deepEqual(await order(), ["alpha", "Middle"]);
  // Nothing went to the service while signed out.
  assert.equal(fake.log.filter((e) => e.path === "/api/collections").length, 0);
  await page.close();
});

test("at sign-in the newer collections win whole, follows are unioned and sent, and sign-out empties the follows", async () => {
  fake.log.length = 0;
  fake.state.collections = {
    status: { 2: "completed" },
    collections: [{ id: "cserver01aaaaa", name: "From the service", ids: ["2", "3"], createdAt: 1, updatedAt: 1 }],
    updatedAt: Date.now() + 60_000,
  };
  fake.state.follows = ["2", "3"];
  const page = await open({
    "varnel.collections": JSON.stringify({ status: { 1: "reading" }, collections: [], updatedAt: 1000 }),
    "varnel.discover.follows": JSON.stringify(["9"]),
  });
  await page.evaluate(() => (window.__varnelPlugins = { ...window.__varnelPlugins, "opener.open_url": async () => {} }));
  await page.getByTitle("Sign in", { exact: true }).click();
  const layer = page.getByRole("dialog", { name: "Link this desktop app" });
  await layer.getByText("Waiting for approval in browser…").waitFor();
  fake.approve((await layer.locator(".link-code").textContent()).trim());
  await page.getByTitle("Account", { exact: true }).waitFor();

  // The service's record is newer: it replaces the local one, nothing is sent back.
  await waitFor(async () => (await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.collections")).collections.length)) === 1);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.collections")).status), { 2: "completed" });
  assert.equal(fake.log.filter((e) => e.path === "/api/collections" && e.method === "PUT").length, 0);
  // Local 9 first, then the service's 2 and 3, and the owned ongoing Blue Harbor (1).
  await waitFor(() => fake.state.follows.length === 4);
  assert.deepEqual([...fake.state.follows].sort(), ["1", "2", "3", "9"]);
  await page.getByTitle("Collections", { exact: true }).first().click();
  await page.getByRole("button", { name: "From the service", exact: true }).waitFor();

  await page.getByTitle("Account", { exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  await page.getByTitle("Sign in", { exact: true }).waitFor();
  await waitFor(async () => (await page.evaluate(() => localStorage.getItem("varnel.discover.follows"))) === null);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.collections")).collections.length), 1);
  await page.close();
});
