import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { frames, launchBrowser, startServer } from "./harness.mjs";
import { fakeEvents, makeZip, PNG_1X1, recordCommands } from "./fakes.mjs";

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(viewport, setup = {}) {
  const page = await browser.newPage({ viewport });
  const calls = await recordCommands(page, setup.fakes);
  const events = await fakeEvents(page);
  await page.addInitScript((stored) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    // What the root element looked like when the interface first painted into it.
    new MutationObserver((_, obs) => {
      const root = document.getElementById("root");
      if (root && root.childElementCount > 0) {
        window.__firstPaintTheme = document.documentElement.dataset.theme ?? null;
        obs.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  }, setup.storage ?? {});
  await page.goto(server.url);
  await page.waitForSelector(".rail");
  return { page, calls, events };
}

test("start-up: theme before the first paint, close-to-tray sent, opened files read", async () => {
  const { page, calls } = await openPage(
    { width: 1000, height: 700 },
    { storage: { "varnel.theme": "pink", "varnel.system.closeToTray": "0", "varnel.a11y.uiScale": "120" } },
  );
  await page.waitForFunction(() => window.__firstPaintTheme !== undefined);
  assert.equal(await page.evaluate(() => window.__firstPaintTheme), "pink");
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("root")).zoom), "1.2");
  while (!calls.some((c) => c.name === "take_open_files")) await frames(page, 1);
  const names = calls.map((c) => c.name);
  const tray = names.indexOf("set_close_to_tray");
  assert.ok(tray >= 0, `set_close_to_tray sent (${names})`);
  assert.deepEqual(calls[tray].args, { enabled: false });
  assert.ok(names.indexOf("take_open_files") > tray, "take_open_files read after the tray setting");
  assert.equal(await page.title(), "varnel desktop (beta)");
  // A missing backend command leaves no error on screen.
  assert.equal(await page.locator(".toast-error").count(), 0);
  await page.close();
});

async function openSplit(page, label = "Settings") {
  await page.click('button[aria-label="Open on the right"]');
  await page.click(`.menu-item:has-text("${label}")`);
  await page.waitForSelector('section[data-side="b"]');
}

async function widths(page) {
  return page.evaluate(() =>
    ["a", "b"].map((s) => document.querySelector(`section[data-side="${s}"]`).getBoundingClientRect().width),
  );
}

async function dragDivider(page, toX) {
  const box = await page.locator(".split-divider").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(toX, box.y + 120, { steps: 5 });
  await page.mouse.up();
}

test("split ratio at a 1000 px window: no half under 360 px; stored at release", async () => {
  const { page } = await openPage({ width: 1000, height: 700 });
  await openSplit(page);
  assert.equal(await page.locator(".menu").count(), 0, "menu closes after choosing");
  await dragDivider(page, 0);
  let [a, b] = await widths(page);
  assert.ok(Math.abs(a - 360) < 1, `left half ${a}`);
  assert.ok(b >= 360, `right half ${b}`);
  const stored = Number(await page.evaluate(() => localStorage.getItem("varnel.split.ratio")));
  assert.ok(stored > 0.4 && stored < 0.5, `stored ${stored}`);
  await dragDivider(page, 999);
  [a, b] = await widths(page);
  assert.ok(Math.abs(b - 360) < 1, `right half ${b}`);
  await page.dblclick(".split-divider");
  [a, b] = await widths(page);
  assert.ok(Math.abs(a - b) < 1.5, `even halves ${a} ${b}`);
  await page.focus(".split-divider");
  await page.keyboard.press("End");
  const sep = page.locator('[role="separator"][aria-label="Resize halves"]');
  const end = Number(await sep.getAttribute("aria-valuenow"));
  [a, b] = await widths(page);
  assert.ok(Math.abs(b - 360) < 1 && end > 50, `End: ${end} ${b}`);
  await page.keyboard.press("Shift+ArrowLeft");
  assert.equal(Number(await sep.getAttribute("aria-valuenow")), end - 10);
  await page.close();
});

test("split ratio at a 600 px window stays at 0.5", async () => {
  const { page } = await openPage({ width: 600, height: 600 }, { storage: { "varnel.split.ratio": "0.3" } });
  await openSplit(page, "Share");
  let [a, b] = await widths(page);
  assert.ok(Math.abs(a - b) < 1.5, `halves ${a} ${b}`);
  await dragDivider(page, 50);
  [a, b] = await widths(page);
  assert.ok(Math.abs(a - b) < 1.5, `after drag ${a} ${b}`);
  // the split button now closes the right half
  await page.click('button[aria-label="Close split view"]');
  assert.equal(await page.locator('section[data-side="b"]').count(), 0);
  await page.close();
});

test("opened files: overlay, open_file_target, the reader at the file's chapter; two quick deliveries open only the second", async () => {
  const dir = join(server.home, "Outside Series");
  mkdirSync(dir, { recursive: true });
  const first = join(dir, "Vol 01.cbz");
  const second = join(dir, "Vol 02.cbz");
  for (const f of [first, second]) writeFileSync(f, makeZip({ "001.png": PNG_1X1, "002.png": PNG_1X1 }));
  const queue = [];
  let releaseFirst;
  const { page, calls, events } = await openPage(
    { width: 1100, height: 700 },
    {
      fakes: {
        take_open_files: () => queue.splice(0),
        open_file_target: async ({ file }) => {
          if (file === first) await new Promise((r) => (releaseFirst = r));
          return { series_path: dir, chapter_index: file === first ? 0 : 1 };
        },
        scan_series: ({ path }) => ({ id: "outside-series", title: "Outside Series", path }),
      },
      // a colour already taken from this series' cover
      storage: { "varnel.coverAccents": JSON.stringify({ "outside-series|": "#d9468f" }) },
    },
  );

  // every overlay text shown, however briefly
  await page.evaluate(() => {
    window.__openings = [];
    new MutationObserver(() => {
      const t = document.querySelector(".opening-text")?.textContent;
      if (t && window.__openings.at(-1) !== t) window.__openings.push(t);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  queue.push(first);
  events.emit("open-files", [first]);
  await page.waitForSelector('.opening:has-text("Vol 01")');
  while (!releaseFirst) await frames(page, 1);
  queue.push(second);
  events.emit("open-files", [second]);
  await page.waitForFunction(() => window.__openings.includes("Opening Vol 02"));
  // the second file opens the reader at its chapter, and the overlay goes
  await page.waitForSelector('section.pane[data-view="reader"]');
  await page.waitForSelector(".opening", { state: "detached" });
  const pageAsks = () => calls.filter((c) => c.name === "reader_page").map((c) => c.args);
  while (!pageAsks().length) await frames(page, 1);
  assert.deepEqual(pageAsks()[0], { path: dir, chapterIndex: 1, pageIndex: 0 });
  assert.equal(await page.getAttribute(".app", "data-pending-open"), null);
  // the reader half takes the cover's colour as its accent
  await page.waitForFunction(() => document.querySelector('section.pane[data-view="reader"]').style.getPropertyValue("--accent") !== "");
  // the first answer arrives late and changes nothing
  const late = page.waitForResponse((r) => r.url().includes("/ipc/open_file_target"));
  releaseFirst();
  await late;
  await frames(page, 1);
  const targets = calls.filter((c) => c.name === "open_file_target").map((c) => c.args);
  assert.deepEqual(targets, [
    { file: first, seriesPath: null },
    { file: second, seriesPath: null },
  ]);
  assert.equal(calls.filter((c) => c.name === "scan_series").length, 1);
  assert.ok(pageAsks().every((a) => a.chapterIndex === 1), JSON.stringify(pageAsks()));
  assert.equal(await page.textContent(".titlebar-title"), "Outside Series — Reader");
  assert.equal(await page.getAttribute("section.pane", "data-view"), "reader");
  await page.close();
});

test("an opened file that cannot be resolved says so and removes the overlay", async () => {
  const queue = ["/nowhere/Broken.cbz"];
  const { page } = await openPage(
    { width: 1000, height: 700 },
    {
      fakes: {
        take_open_files: () => queue.splice(0),
        open_file_target: () => {
          throw "That file is no longer there.";
        },
      },
    },
  );
  await page.waitForSelector('.toast-error:has-text("Couldn\'t open Broken.cbz: That file is no longer there.")');
  assert.equal(await page.locator(".opening").count(), 0);
  await page.close();
});

test("a hovered toast keeps its remaining time; the confirm dialog trims, traps focus and gives it back", async () => {
  const { page } = await openPage({ width: 1000, height: 700 });
  // The page's clock is driven by the test: time passes only when it says so.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => window.__varnelShell.shell().push("Saved the plan", "success", 1500));
  const toast = page.locator('.toast:has-text("Saved the plan")');
  await toast.waitFor();
  await page.clock.runFor(500);
  await toast.hover();
  await page.clock.runFor(2500);
  assert.equal(await toast.count(), 1, "paused while hovered");
  await page.mouse.move(5, 300);
  await page.clock.runFor(600);
  assert.equal(await toast.count(), 1, "the rest of its time is still running");
  await page.clock.runFor(700);
  await toast.waitFor({ state: "detached" });
  await page.clock.resume();

  await page.focus('.rail-item[data-view="share"]');
  await page.evaluate(() => {
    window.__answer = window.__varnelShell
      .shell()
      .askConfirm({ title: "Name this flow", input: { placeholder: "Flow name" }, okLabel: "Save" });
  });
  const dialog = page.getByRole("dialog", { name: "Name this flow" });
  await dialog.waitFor();
  const save = dialog.getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);
  await page.keyboard.type("   ");
  await page.keyboard.press("Enter");
  assert.equal(await dialog.count(), 1, "blank text cannot confirm");
  await page.keyboard.type("  Weekly tidy  ");
  // a button inside a hidden block is not a Tab stop
  await page.evaluate(() => {
    const hidden = document.createElement("div");
    hidden.style.display = "none";
    hidden.innerHTML = "<span><button type='button'>Hidden</button></span>";
    document.querySelector('[role="dialog"]').append(hidden);
  });
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Save");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.tagName), "INPUT", "Tab wraps to the first element");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => window.__answer), "Weekly tidy");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.view), "share");
  await page.close();
});
