import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer } from "./harness.mjs";
import { fakeEvents, recordCommands } from "./fakes.mjs";

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// A page whose navigator.getGamepads answers window.__pad (held buttons in __held).
async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await recordCommands(page, { sys_stats: () => { throw "not here"; } });
  await fakeEvents(page);
  await page.addInitScript(() => {
    localStorage.setItem("varnel.onboarding.done", "1");
    window.__held = new Set();
    window.__pad = null;
    window.__polls = 0;
    navigator.getGamepads = () => [
      (window.__polls++, window.__pad) && {
        ...window.__pad,
        buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: window.__held.has(i), value: window.__held.has(i) ? 1 : 0 })),
      },
    ];
    window.__connect = (held = []) => {
      window.__held = new Set(held);
      window.__pad = { index: 0, id: "Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)", connected: true, axes: [0, 0, 0, 0] };
      window.dispatchEvent(Object.assign(new Event("gamepadconnected"), { gamepad: window.__pad }));
    };
  });
  await page.goto(server.url);
  await page.waitForSelector(".titlebar");
  return page;
}

const frames = (page, n = 6) => page.evaluate((n) => new Promise((r) => {
  let i = 0;
  const f = () => (++i >= n ? r() : requestAnimationFrame(f));
  requestAnimationFrame(f);
}), n);
// Waits until the interface's frame loop reads the connected pad, which it
// does in every frame: a button held before its first read counts as held
// at connect and is ignored, so a tap must not come sooner.
async function looping(page) {
  await page.waitForFunction(
    () =>
      new Promise((resolve) => {
        const before = window.__polls;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.__polls > before)));
      }),
  );
}
async function tap(page, button) {
  await page.evaluate((b) => window.__held.add(b), button);
  await frames(page);
  await page.evaluate((b) => window.__held.delete(b), button);
  await frames(page);
}

test("keyboard: number keys navigate, but not while typing in a field", async () => {
  const page = await openPage();
  await page.keyboard.press("5");
  // Settings open on the Account group
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
  await page.locator("#settings-appearance").waitFor();
  await page.getByRole("radio", { name: "Custom" }).click();
  const field = page.getByRole("textbox", { name: "Theme code" });
  await field.click();
  await page.keyboard.type("1");
  assert.equal(await field.inputValue(), "1");
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "settings");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), "BODY");
  await page.keyboard.press("1");
  await page.waitForFunction(() => window.__varnelShell.layout().a === "library");
  await page.close();
});

test("controller: held-at-connect ignored, highlight moves, A opens the on-screen keyboard and types", async () => {
  const page = await openPage();
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".settings-group-btn", { hasText: "Appearance" }).click();
  await page.locator("#settings-appearance").waitFor();
  await page.getByRole("radio", { name: "Custom" }).click();
  await page.mouse.move(5, 5);
  // A is held while the controller connects: nothing happens until released.
  await page.evaluate(() => window.__connect([0]));
  await page.getByText("🎮 Xbox Wireless Controller connected (Xbox controller)", { exact: false }).waitFor();
  await frames(page, 20);
  assert.equal(await page.locator(".gp-ring").evaluate((el) => getComputedStyle(el).display), "none");
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "settings");
  await page.evaluate(() => window.__held.clear());
  await frames(page);
  // First D-pad press shows the ring on the top-left-most candidate.
  await tap(page, 13);
  assert.equal(await page.locator(".gp-ring").evaluate((el) => getComputedStyle(el).display), "block");
  // Highlight the theme code field, then A focuses it and opens the keyboard.
  await page.evaluate(() => {
    const f = document.querySelector('input[aria-label="Theme code"]');
    f.scrollIntoView();
  });
  await page.getByRole("textbox", { name: "Theme code" }).hover();
  await page.evaluate(() => {
    // move the highlight onto the field through the D-pad from its left neighbour
    document.querySelector('input[aria-label="Theme code"]').previousElementSibling.focus();
  });
  for (let i = 0; i < 30; i++) {
    const on = await page.evaluate(() => {
      const r = document.querySelector(".gp-ring").getBoundingClientRect();
      const f = document.querySelector('input[aria-label="Theme code"]').getBoundingClientRect();
      return Math.abs(r.left + 4 - f.left) < 2 && Math.abs(r.top + 4 - f.top) < 2;
    });
    if (on) break;
    const where = await page.evaluate(() => {
      const r = document.querySelector(".gp-ring").getBoundingClientRect();
      const f = document.querySelector('input[aria-label="Theme code"]').getBoundingClientRect();
      return f.top > r.bottom ? 13 : f.bottom < r.top ? 12 : f.left > r.left ? 15 : 14;
    });
    await tap(page, where);
  }
  await tap(page, 0);
  await page.getByRole("dialog", { name: "On-screen keyboard" }).waitFor();
  assert.equal(await page.locator(".gp-hints").count(), 0, "hint bar hidden under the keyboard");
  await tap(page, 0); // the selection starts on "q"
  await tap(page, 15); // → "w"
  await tap(page, 0);
  await tap(page, 3); // Y: space
  assert.equal(await page.getByRole("textbox", { name: "Theme code" }).inputValue(), "qw ");
  await tap(page, 2); // X: backspace
  assert.equal(await page.getByRole("textbox", { name: "Theme code" }).inputValue(), "qw");
  await tap(page, 1); // B closes
  await page.getByRole("dialog", { name: "On-screen keyboard" }).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "settings", "B on the keyboard does not leave the screen");
  await page.close();
});

test("controller in the reader: bound buttons become the reader's keys; a held D-pad repeats", async () => {
  const page = await openPage();
  await page.evaluate(() => {
    window.__keys = [];
    window.addEventListener("keydown", (e) => window.__keys.push([e.key, Math.round(performance.now())]));
    window.__varnelShell.shell().navigate("reader");
    window.__connect([]);
  });
  // The reader screen loads lazily; its key handler is in place once it shows.
  await page.locator(".reader").waitFor();
  await looping(page);
  await tap(page, 0); // A: next page
  await tap(page, 3); // Y: fullscreen
  await page.locator(".reader.reader-full").waitFor();
  await tap(page, 8); // SELECT: leaves fullscreen first, so the reader stays
  assert.deepEqual(await page.evaluate(() => window.__keys.map(([k]) => k)), ["ArrowRight", "f", "Escape"]);
  await page.evaluate(() => (window.__keys = []));
  await page.evaluate(() => window.__held.add(15));
  await page.waitForFunction(() => window.__keys.length >= 3);
  await page.evaluate(() => window.__held.clear());
  const keys = await page.evaluate(() => window.__keys);
  assert.ok(keys.every(([k]) => k === "ArrowRight"));
  const gaps = keys.slice(1).map(([, t], i) => t - keys[i][1]);
  // Exact timings are covered by the unit test; a loaded machine only delays frames.
  assert.ok(keys.length >= 3 && keys.length <= 5, `presses: ${keys.length}`);
  assert.ok(gaps[0] >= 440, `first repeat after ${gaps[0]} ms`);
  for (const g of gaps.slice(1)) assert.ok(g >= 190, `repeat gap ${g} ms`);
  await page.close();
});

test("controller on screens: B closes a dialog by its Cancel button or its backdrop, goes back outside; bumpers follow the rail", async () => {
  const page = await openPage();
  await page.evaluate(() => window.__connect([]));
  await page.getByText("connected (Xbox controller)", { exact: false }).waitFor();
  await looping(page);
  await tap(page, 13);
  // The hint bar leaves Back out on the library.
  await page.locator(".gp-hints").waitFor();
  assert.doesNotMatch(await page.locator(".gp-hints").textContent(), /Back/);
  if (process.env.VARNEL_SHOTS) await page.screenshot({ path: `${process.env.VARNEL_SHOTS}/controller-hints.png` });

  // A dialog whose Escape does nothing: B clicks its Cancel button.
  await page.evaluate(() => {
    const d = document.createElement("div");
    d.setAttribute("role", "dialog");
    d.setAttribute("aria-modal", "true");
    d.id = "probe";
    d.style.cssText = "position:fixed;left:300px;top:200px;width:300px;height:160px;z-index:55;background:#333";
    d.innerHTML = '<p>Probe</p><button type="button">Keep</button> <button type="button">Cancel</button>';
    d.querySelectorAll("button")[1].onclick = () => d.remove();
    document.body.append(d);
  });
  await tap(page, 1);
  await page.waitForFunction(() => !document.getElementById("probe"));
  // Without a closing button the backdrop gets the press.
  await page.evaluate(() => {
    const b = document.createElement("div");
    b.className = "modal-backdrop";
    b.id = "probe2";
    b.addEventListener("mousedown", (e) => e.target === b && b.remove());
    b.innerHTML = '<div role="dialog" aria-modal="true" style="background:#333;padding:20px"><button type="button">Keep</button></div>';
    document.body.append(b);
  });
  await tap(page, 1);
  await page.waitForFunction(() => !document.getElementById("probe2"));
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "library");

  // The bumpers step through the user's rail order; B outside any layer returns to the library.
  await page.evaluate(() =>
    localStorage.setItem("varnel.rail.layout", JSON.stringify({
      top: ["discover", "library", "collections", "social", "organize", "optimize", "duplicates", "pages", "flows"],
      bottom: ["plugins", "downloads", "share", "requests", "settings"],
      hidden: [],
    })),
  );
  await tap(page, 5);
  await page.waitForFunction(() => window.__varnelShell.layout().a === "collections");
  await tap(page, 4);
  await page.waitForFunction(() => window.__varnelShell.layout().a === "library");
  await tap(page, 4);
  await page.waitForFunction(() => window.__varnelShell.layout().a === "discover");
  await page.evaluate(() => window.__varnelShell.shell().goSettings());
  await page.locator(".gp-hints").filter({ hasText: "Back" }).waitFor();
  await tap(page, 1);
  await page.waitForFunction(() => window.__varnelShell.layout().a === "library");
  await page.close();
});

test("controller card: live picture, and a binding taken from the next pressed button", async () => {
  const page = await openPage();
  await page.evaluate(() => window.__connect([]));
  await page.evaluate(() => window.__varnelShell.shell().goSettings("controller"));
  const card = page.locator("#settings-controller");
  await card.getByText("Xbox Wireless Controller · Xbox controller").waitFor();
  await page.evaluate(() => window.__held.add(0));
  await card.locator('.pad-btn.held[data-button="0"]').waitFor();
  await page.evaluate(() => window.__held.clear());
  await card.locator('.pad-btn.held[data-button="0"]').waitFor({ state: "detached" });
  await card.getByRole("button", { name: "Press a button for Scroll down" }).click();
  await card.getByText("Press a button… (Esc to cancel)").waitFor();
  if (process.env.VARNEL_SHOTS) await card.screenshot({ path: `${process.env.VARNEL_SHOTS}/controller-card.png` });
  await tap(page, 5); // RB
  await card.getByRole("button", { name: "Remove RB from Scroll down" }).waitFor();
  assert.equal(await card.getByRole("button", { name: "Remove RB from Next page" }).count(), 0);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("varnel.gamepad.bindings"))).scrollDown, [13, 5]);
  // RB was taken by the editor, not by the screen (no section change).
  assert.equal(await page.evaluate(() => window.__varnelShell.layout().a), "settings");
  await page.close();
});
