// Volume covers through the real program and the fake MangaDex host: an
// organize run with covers on bakes them in, "Add covers" bakes them again
// and says how many, and the series screen shows them after a rescan.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startFakeMangadex } from "./mangadex.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, fake, lib, work;

const COVERS = [
  { volume: "1", fileName: "one.jpg", locale: "ja" },
  { volume: "1", fileName: "one-en.jpg", locale: "en" },
  { volume: "2", fileName: "two.jpg", locale: "en" },
  { volume: "4", fileName: "four.jpg", locale: "fr" },
];
const PLAN = [
  { id: "bh", title: "Blue Harbor", volumePlan: [1, 2, 3, 4, 5].map((n) => ({ n, chapters: [n] })) },
];

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-covers-"));
  lib = join(work, "lib");
  execFileSync("vips", ["gaussnoise", join(work, "page.jpg"), "60", "90", "--mean", "128", "--sigma", "10"]);
  for (let c = 1; c <= 5; c++) {
    const dir = join(lib, "Blue Harbor", `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    copyFileSync(join(work, "page.jpg"), join(dir, "001.jpg"));
  }
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  fake = await startFakeMangadex({
    manga: [{ id: "bh-1", attributes: { title: { en: "Blue Harbor" } }, covers: COVERS }],
  });
  server = await startServer(fake.env);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await fake?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);
const volume = (n) => join(lib, "Blue Harbor", "volumes cbz", `Blue Harbor - Vol.0${n}.cbz`);
const firstEntry = (n) => execFileSync("unzip", ["-Z1", volume(n)], { encoding: "utf8" }).split("\n")[0];

test("covers baked after organizing and again with Add covers show on the series screen", async () => {
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  page.setDefaultTimeout(15000);
  await seedStorage(page, {
    "varnel.roots": JSON.stringify([lib]),
    "varnel.onboarding.done": "1",
    "varnel.catalog": JSON.stringify(PLAN),
    "varnel.organize.addCovers": "1",
  });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).some((e) => e.chapters === 5), null, {
    timeout: 20000,
  });
  await page.evaluate(() => window.__varnelShell.shell().goOrganize());
  await page.getByRole("heading", { name: "Organize", exact: true }).waitFor();
  assert.equal(await page.getByRole("switch").isChecked(), true);
  await page.getByTestId("organize-row").filter({ hasText: "Blue Harbor" }).locator("input[type=checkbox]").check();
  await page.getByRole("button", { name: "Organize selected (1)" }).click();
  await page.getByTestId("organize-results").waitFor();
  const addCovers = page.getByRole("button", { name: "Add covers" });
  await addCovers.waitFor(); // the run's own covers step has finished
  assert.deepEqual([1, 2, 3, 4, 5].map(firstEntry), [
    "!0000_cover_ja.jpg",
    "!0000_cover_en.jpg",
    "001_0001_001.jpg",
    "!0000_cover_fr.jpg",
    "001_0001_001.jpg",
  ]);

  await addCovers.click();
  await page.getByText("Added 3 of 5 covers.").waitFor();
  await shot(page, "covers-added");
  // One cover entry each, still first; two bakes downloaded each cover twice.
  assert.equal(firstEntry(1), "!0000_cover_ja.jpg");
  const asked = await fake.requests();
  assert.equal(asked.filter((r) => r === "/covers/bh-1/one.jpg").length, 2);
  assert.equal(asked.filter((r) => r.startsWith("/covers/bh-1/one-en")).length, 0);

  const seriesPath = join(lib, "Blue Harbor");
  await page.evaluate((p) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.path === p));
  }, seriesPath);
  await page.getByTitle("More").click();
  await page.getByRole("menuitem", { name: /Re-scan folder/ }).click();
  // The baked covers are red, the pages grey; the grid settles once the rescan is done.
  const reds = () =>
    page.$$eval("[data-testid=volume-preview] img", (imgs) =>
      imgs.map((img) => {
        if (!img.complete || !img.naturalWidth) return null;
        const c = document.createElement("canvas");
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        const [r, gr] = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
        return r > 150 && gr < 110;
      }),
    );
  const want = [true, true, false, true, false];
  let seen = [];
  for (let i = 0; i < 100 && JSON.stringify(seen) !== JSON.stringify(want); i++) {
    await new Promise((r) => setTimeout(r, 100));
    seen = await reds();
  }
  await shot(page, "covers-series");
  assert.deepEqual(seen, want);
  await page.close();
});
