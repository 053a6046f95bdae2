import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";
import { fakeEvents, recordCommands, seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const SHOTS = process.env.VARNEL_SHOTS;

// Diagonal bands of teal and plum with a warm glow.
const DARK_PICTURE = png(320, 200, (x, y) => {
  const glow = Math.max(0, 1 - Math.hypot(x - 240, y - 60) / 160);
  const band = ((x + y) >> 5) % 2 ? [30, 150, 170] : [170, 50, 140];
  return band.map((c, i) => Math.min(255, c + glow * [255, 160, 40][i]));
});
// Mid greys with a blue sky: too busy for text on a light theme at full strength.
const BRIGHT_PICTURE = png(200, 120, (x, y) => (y < 50 ? [90, 150, 220] : (x >> 4) % 2 ? [150, 150, 150] : [240, 240, 240]));

let server, browser, work, root;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  work = mkdtempSync(join(tmpdir(), "varnel-backdrop-"));
  root = join(work, "Manga");
  const covers = [[200, 80, 70], [70, 130, 200], [90, 170, 110], [190, 150, 60], [150, 90, 190]];
  ["Harbor Lights", "Iron Orchard", "Paper Moon Club", "The Quiet Tide", "Lantern Street"].forEach((t, i) => {
    const dir = join(root, t, "Chapter 1");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "001.png"), png(120, 170, (x, y) => covers[i].map((c) => c * (0.55 + (0.45 * y) / 170))));
  });
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage(storage = {}) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 780 } });
  await recordCommands(page);
  await fakeEvents(page);
  await seedStorage(page, { "varnel.onboarding.done": "1", ...storage });
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  return page;
}

async function openBackgroundCard(page) {
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
  await page.getByRole("button", { name: /^Background( New)?$/ }).click();
  await page.locator("#settings-background").waitFor();
}

const rootClasses = (page) => page.evaluate(() => [...document.documentElement.classList].filter((c) => c === "has-backdrop" || c === "glass").sort());
const fileInput = (page) => page.locator('#settings-background input[type="file"]');
const storedImage = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const req = indexedDB.open("varnel", 1);
        req.onsuccess = () => {
          const get = req.result.transaction("kv").objectStore("kv").get("theme.backdrop.image");
          get.onsuccess = () => resolve(get.result ? { type: get.result.type, size: get.result.size } : null);
        };
      }),
  );

test("choosing a picture shows it behind the app; glass; it survives a reload; Remove clears it", async () => {
  const page = await openPage({ "varnel.theme": "dark", "varnel.roots": JSON.stringify([root]) });
  await openBackgroundCard(page);
  const card = page.locator("#settings-background");
  // the feature is new to an existing user: pill on the title, dot on the sub-link
  assert.equal(await card.locator("h2 .new-pill").count(), 1);
  assert.equal(await page.locator(".settings-sublink", { hasText: "Background" }).getByRole("img", { name: "New" }).count(), 1);
  assert.equal(await card.getByRole("switch").count(), 0, "no controls before a picture is chosen");

  await fileInput(page).setInputFiles({ name: "bands.png", mimeType: "image/png", buffer: DARK_PICTURE });
  await page.waitForSelector("body > #varnel-backdrop:first-child");
  assert.deepEqual(await rootClasses(page), ["has-backdrop"]);
  const shown = await page.evaluate(() => {
    const el = document.getElementById("varnel-backdrop");
    const pic = getComputedStyle(el.querySelector(".backdrop-picture"));
    return {
      image: pic.backgroundImage.slice(0, 9),
      position: pic.backgroundPosition,
      filter: pic.filter,
      inset: pic.top,
      scrim: getComputedStyle(el.querySelector(".backdrop-scrim")).opacity,
      main: getComputedStyle(document.querySelector(".main")).backgroundColor,
    };
  });
  const scrim = Number(shown.scrim);
  delete shown.scrim;
  assert.deepEqual(shown, { image: 'url("blob', position: "50% 50%", filter: "blur(6px)", inset: "-40px", main: "rgba(0, 0, 0, 0)" });
  // strength 40 or less where the picture needs more scrim for readable text
  const cap = Number(await card.getByRole("slider", { name: "Picture strength" }).getAttribute("max"));
  assert.ok(Math.abs(scrim - Math.max(0.6, 1 - cap / 100)) < 0.006, `scrim ${scrim}, cap ${cap}`);
  await card.getByText("Showing", { exact: true }).waitFor();
  assert.deepEqual(await storedImage(page), { type: "image/jpeg", size: (await storedImage(page)).size });
  const stored = await page.evaluate(() => ({
    settings: JSON.parse(localStorage.getItem("varnel.theme.backdrop")),
    stats: JSON.parse(localStorage.getItem("varnel.theme.backdrop.stats")),
  }));
  assert.deepEqual(stored.settings, { on: true, strength: 40, blur: 6, position: "center", glass: false });
  assert.ok(stored.stats.samples.length >= 256 && stored.stats.samples.length < 512, `samples: ${stored.stats.samples.length}`);
  assert.ok(stored.stats.lightness > 0.3 && stored.stats.lightness < 0.8, `lightness ${stored.stats.lightness}`);
  assert.ok(stored.stats.palette.length >= 2, "teal and plum at least");

  // position and softness
  await card.getByRole("radio", { name: "Top" }).click();
  await page.locator("#settings-background").getByRole("slider", { name: "Softness" }).fill("0");
  await card.getByText("Sharp").waitFor();
  await page.waitForFunction(() => {
    const pic = getComputedStyle(document.querySelector("#varnel-backdrop .backdrop-picture"));
    return pic.backgroundPositionY === "0%" && pic.filter === "none";
  });

  // the strength slider stops where text would get hard to read
  await card.getByRole("slider", { name: "Picture strength" }).press("End");
  const max = Number(await card.getByRole("slider", { name: "Picture strength" }).getAttribute("max"));
  const scrimNow = Number(await page.locator("#varnel-backdrop .backdrop-scrim").evaluate((e) => getComputedStyle(e).opacity));
  assert.ok(Math.abs(scrimNow - (1 - max / 100)) < 0.011, `scrim ${scrimNow} at strength ${max}`);

  // glass: see-through cards, blurred sidebar
  await card.getByRole("switch", { name: "Glass" }).click();
  await page.waitForFunction(() => document.documentElement.classList.contains("glass"));
  const glass = await page.evaluate(() => {
    const css = getComputedStyle(document.documentElement);
    return {
      card: css.getPropertyValue("--card").trim(),
      card2: css.getPropertyValue("--card2").trim(),
      chrome: css.getPropertyValue("--chrome").trim(),
      line: css.getPropertyValue("--line").trim(),
      rail: getComputedStyle(document.querySelector(".rail")).backdropFilter,
    };
  });
  assert.deepEqual(glass, { card: "#1b1e2661", card2: "#23262f80", chrome: "#0f111680", line: "#eceae424", rail: "blur(18px) saturate(1.2)" });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/settings-glass.png` });

  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await page.waitForFunction(() => [...document.querySelectorAll(".lib-card img.lib-cover")].some((i) => i.complete && i.naturalWidth > 0));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-glass.png` });

  // a reload shows it again from storage
  await page.reload();
  await page.waitForSelector("body > #varnel-backdrop:first-child");
  await page.waitForFunction(() => document.documentElement.classList.contains("glass"));
  await openBackgroundCard(page);
  await card.getByRole("switch", { name: "Glass" }).click();
  await page.waitForFunction(() => !document.documentElement.classList.contains("glass"));
  assert.deepEqual(await rootClasses(page), ["has-backdrop"]);
  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await page.waitForFunction(() => [...document.querySelectorAll(".lib-card img.lib-cover")].some((i) => i.complete && i.naturalWidth > 0));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/library-plain.png` });

  // hiding keeps the picture; Remove deletes it
  await openBackgroundCard(page);
  await card.getByRole("switch", { name: "Show background picture" }).click();
  await card.getByText("Hidden", { exact: true }).waitFor();
  await page.waitForFunction(() => !document.getElementById("varnel-backdrop"));
  assert.deepEqual(await rootClasses(page), []);
  await card.getByRole("button", { name: "Remove" }).click();
  await card.getByRole("button", { name: "+ Choose a picture" }).waitFor();
  assert.equal(await storedImage(page), null);
  assert.equal(await page.evaluate(() => localStorage.getItem("varnel.theme.backdrop.stats")), null);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.theme.backdrop")).on), false);
  await page.close();
});

test("a file that is not a picture is refused; a busy picture on a light theme limits the strength", async () => {
  const page = await openPage({ "varnel.theme": "light" });
  await openBackgroundCard(page);
  const card = page.locator("#settings-background");
  await fileInput(page).setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a picture") });
  await page.getByText("That file couldn't be opened as a picture.").waitFor();
  assert.equal(await page.locator("#varnel-backdrop").count(), 0);
  assert.equal(await storedImage(page), null);

  await fileInput(page).setInputFiles({ name: "sky.png", mimeType: "image/png", buffer: BRIGHT_PICTURE });
  await page.waitForSelector("#varnel-backdrop");
  const note = card.getByText(/^Up to \d+% with this picture and theme — more would make text hard to read\.$/);
  await note.waitFor();
  const cap = Number((await note.textContent()).match(/\d+/)[0]);
  assert.ok(cap > 0 && cap < 100, `cap ${cap}`);
  const slider = card.getByRole("slider", { name: "Picture strength" });
  assert.equal(await slider.getAttribute("max"), String(cap));
  await slider.fill(String(cap));
  const scrim = Number(await page.locator("#varnel-backdrop .backdrop-scrim").evaluate((e) => getComputedStyle(e).opacity));
  assert.ok(Math.abs(scrim - (1 - cap / 100)) < 0.011, `scrim ${scrim} for cap ${cap}`);

  // matching the theme takes the picture's colour on a light base
  await card.getByRole("button", { name: "Match theme to picture" }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === "custom");
  const rec = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.theme.custom")));
  const stats = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.theme.backdrop.stats")));
  assert.equal(rec.base, stats.lightness > 0.62 ? "light" : "dark");
  assert.equal(rec.accent, stats.palette[0]);
  assert.equal(rec.tint, 30);
  await page.close();
});

test("the theme builder takes its accent from a library cover or a picture", async () => {
  const page = await openPage({ "varnel.theme": "custom", "varnel.roots": JSON.stringify([root]) });
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
  const covers = page.getByRole("button", { name: /^Colours of / });
  await page.waitForFunction(() => document.querySelectorAll(".cover-pick img").length === 5);
  await page.getByRole("button", { name: "Colours of Harbor Lights" }).click();
  const found = page.getByRole("button", { name: /^Use #/ });
  await found.first().waitFor();
  const first = (await found.first().getAttribute("aria-label")).slice(4);
  await page.waitForFunction((hex) => JSON.parse(localStorage.getItem("varnel.theme.custom")).accent === hex, first);
  assert.ok(await covers.count() <= 14);
  if (SHOTS) await page.locator(".picture-colours").screenshot({ path: `${SHOTS}/picture-colours.png` });

  const input = page.getByLabel("Picture for colours");
  await input.setInputFiles({ name: "bands.png", mimeType: "image/png", buffer: DARK_PICTURE });
  await page.waitForFunction((hex) => JSON.parse(localStorage.getItem("varnel.theme.custom")).accent !== hex, first);
  assert.ok((await found.count()) >= 2);
  await input.setInputFiles({ name: "grey.png", mimeType: "image/png", buffer: png(40, 40, () => [128, 128, 128]) });
  await page.getByText("Couldn't find a clear colour in that image").waitFor();
  await page.close();
});
