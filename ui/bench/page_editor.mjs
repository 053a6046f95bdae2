// From a page in headless Chromium: the page editor on one 600-page volume.
//   time to interactive: a click on the volume's card to the frame after
//     the editor counts every page, tiles fill the grid's view and the
//     thumbnails in view have loaded (the grid keeps only the rows near the
//     view in the page), beside a bare page that puts the same 600 thumbnails
//     in as plain lazy <img>s, timed the same way (warm thumbnails for both);
//   dragging: long tasks (Long Tasks API) while one tile, then 100 chosen
//     tiles, are dragged over the grid and held at its bottom edge so it
//     scrolls itself.
//   VARNEL_EXE=build/app/varnel node bench/page_editor.mjs [pages] [rounds]
// Pages are made under /tmp/page-editor-bench-<pid> and removed afterwards.
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openLibrary, startServer } from "../e2e/harness.mjs";

const pages = Number(process.argv[2] ?? 600);
const rounds = Number(process.argv[3] ?? 9);
const work = `/tmp/page-editor-bench-${process.pid}`;
const lib = join(work, "lib");
const shots = join(work, "pages");
mkdirSync(join(lib, "Bench"), { recursive: true });
mkdirSync(shots, { recursive: true });
// Eight different scan-sized pages, repeated into one stored volume.
for (let k = 0; k < 8; k++) execFileSync("vips", ["gaussnoise", join(shots, `p${k}.jpg`), "500", "750", "--seed", String(k + 1)]);
const names = [];
for (let i = 0; i < pages; i++) {
  const name = `${String(i + 1).padStart(4, "0")}.jpg`;
  execFileSync("ln", ["-f", join(shots, `p${i % 8}.jpg`), join(shots, name)]);
  names.push(name);
}
writeFileSync(join(shots, "list"), names.join("\n"));
execFileSync("sh", ["-c", `zip -q -0 '${join(lib, "Bench", "Vol 01.cbz")}' -@ < list`], { cwd: shots });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((t) => t.toFixed(0)).join(", ");

// In the page: resolves once `present()` holds and every image among the
// `selector` elements that is in view has loaded, two frames later.
function settled(selector, present) {
  return new Promise((resolve) => {
    const check = () => {
      const els = document.querySelectorAll(selector);
      const ready =
        present(els) &&
        [...els].every((el) => {
          const r = el.getBoundingClientRect();
          if (r.bottom < 0 || r.top > innerHeight) return true;
          const img = el.tagName === "IMG" ? el : el.querySelector("img");
          return img && img.complete && img.naturalWidth > 0;
        });
      if (ready) requestAnimationFrame(() => requestAnimationFrame(resolve));
      else requestAnimationFrame(check);
    };
    check();
  });
}

const server = await startServer();
const browser = await launchBrowser();
try {
  // Commands take the command socket, as the shipped interface does.
  const page = await openLibrary(browser, server, lib, "Bench", { viewport: { width: 1400, height: 900 }, commandSocket: true });
  // Evaluated through the debugger, so the page's script policy allows it.
  await page.evaluate(`window.__settled = ${settled.toString()}`);
  // The editor is there when its header counts every page and its tiles
  // reach past the bottom of the grid's view (or the last tile is in).
  await page.evaluate(`window.__editorShown = ${String((count) => (tiles) => {
    const grid = document.querySelector(".pe-grid");
    const counted = document.querySelector(".pe-count")?.textContent?.startsWith(`${count} pages`);
    if (!grid || !counted || !tiles.length) return false;
    const bottom = grid.getBoundingClientRect().bottom;
    return [...tiles].some((t) => t.getBoundingClientRect().bottom >= bottom || t.dataset.tile === String(count - 1));
  })}`);
  await page.evaluate(() => window.__varnelShell.shell().navigate("pages"));
  await page.getByRole("region", { name: "Series to edit" }).getByRole("button", { name: /Bench/ }).click();
  await page.getByTitle("Edit pages of Vol 01.cbz").waitFor();
  const editor = page.getByRole("dialog", { name: "Page editor" });

  const openEditor = () =>
    page.evaluate(
      async (count) => {
        const t0 = performance.now();
        let dom = 0;
        const shown = window.__editorShown(count);
        new MutationObserver((_, mo) => {
          if (!shown(document.querySelectorAll("[data-tile]"))) return;
          mo.disconnect();
          dom = performance.now() - t0;
        }).observe(document.body, { childList: true, subtree: true });
        document.querySelector("[title='Edit pages of Vol 01.cbz']").click();
        await window.__settled("[data-tile]", shown);
        window.__domTimes = [...(window.__domTimes ?? []), dom];
        return performance.now() - t0;
      },
      pages,
    );
  // Cancel, and discard whatever the drags changed.
  const closeEditor = async () => {
    await editor.getByRole("button", { name: "Cancel" }).click();
    const discard = page.getByRole("dialog", { name: "Discard page edits?" }).getByRole("button", { name: "Discard" });
    await Promise.race([editor.waitFor({ state: "detached" }), discard.click().catch(() => {})]);
    await editor.waitFor({ state: "detached" });
  };

  // Warm: every thumbnail made once and in the browser's cache.
  await openEditor();
  // Every tile's thumbnail address, as the editor maps it for this host.
  const thumbs = await page.evaluate(
    async (path) => (await window.__varnel.invoke("page_edit_info", { path, indices: [0] })).pages.map((p) => p.thumb.replace(/^reader:\/\/localhost\//, "/reader/")),
    join(lib, "Bench"),
  );
  await closeEditor();
  // The harness hands the page its test build by intercepting requests, and
  // while it does every request (thumbnails and commands too) waits on this
  // process and the browser's cache is off. The editor's code is in now, so
  // nothing is left to stand between the page and the program.
  await page.context().unrouteAll({ behavior: "ignoreErrors" });
  await page.evaluate(async (srcs) => {
    await Promise.all(srcs.map((s) => fetch(s).then((r) => r.blob())));
  }, thumbs);

  // The listing the editor waits for, alone.
  const seriesPath = join(lib, "Bench");
  if (thumbs.length !== pages) throw new Error(`${thumbs.length} thumbnails for ${pages} pages`);
  const infoTimes = [];
  for (let r = 0; r < rounds; r++)
    infoTimes.push(
      await page.evaluate(async (path) => {
        const t0 = performance.now();
        await window.__varnel.invoke("page_edit_info", { path, indices: [0] });
        return performance.now() - t0;
      }, seriesPath),
    );

  const editorTimes = [];
  for (let r = 0; r < rounds; r++) {
    editorTimes.push(await openEditor());
    if (r < rounds - 1) await closeEditor();
  }

  // Long tasks while dragging, from the editor left open.
  const grid = editor.locator(".pe-grid");
  const box = await grid.boundingBox();
  const dragging = async (label, before) => {
    await before();
    await page.evaluate(() => {
      window.__long = [];
      window.__longObserver?.disconnect();
      window.__longObserver = new PerformanceObserver((l) => window.__long.push(...l.getEntries()));
      window.__longObserver.observe({ type: "longtask" });
      window.__phase = {};
      addEventListener("pointerdown", (e) => (window.__phase.down = e.timeStamp), { once: true });
      addEventListener("pointerup", (e) => (window.__phase.up = e.timeStamp), { once: true });
    });
    await grid.evaluate((g) => (g.scrollTop = 0));
    const first = await editor.locator("[data-tile='0']").boundingBox();
    const t0 = Date.now();
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 40; i++)
      await page.mouse.move(first.x + first.width / 2 + i * 25, first.y + first.height / 2 + i * 10);
    // near the bottom edge: the grid scrolls by itself
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 20, { steps: 10 });
    await page.waitForTimeout(1500);
    for (let i = 0; i < 20; i++) await page.mouse.move(box.x + box.width / 2 + (i % 5) * 30, box.y + box.height / 2);
    await page.mouse.up();
    const ms = Date.now() - t0;
    await page.waitForTimeout(300);
    // Each long task with where it fell: the press, the moves or the drop.
    const long = await page.evaluate(() => {
      window.__longObserver.takeRecords().forEach((e) => window.__long.push(e));
      const { down, up } = window.__phase;
      const at = (t) => (t < down + 30 ? "press" : t >= up - 5 ? "drop" : "moving");
      return window.__long.map((e) => [e.duration, at(e.startTime)]);
    });
    const worst = long.length ? Math.max(...long.map(([d]) => d)) : 0;
    const where = long.map(([d, w]) => `${d.toFixed(0)} ms ${w}`).join(", ");
    console.log(`drag ${label} (${ms} ms): ${long.length} long tasks over 50 ms, longest ${worst.toFixed(0)} ms${where ? ` (${where})` : ""}`);
    return worst;
  };
  const worstOne = await dragging("one tile", async () => {});
  const worstMany = await dragging("100 chosen tiles", async () => {
    await closeEditor();
    await openEditor();
    await editor.locator("[data-tile='0']").click();
    // The hundredth tile may be rows below the view: scroll until it is in.
    await grid.evaluate(async (g) => {
      while (!g.querySelector("[data-tile='99']")) {
        g.scrollTop += g.clientHeight / 2;
        await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
      }
    });
    await editor.locator("[data-tile='99']").click({ modifiers: ["Shift"] });
    await editor.getByRole("toolbar", { name: "Selected pages" }).getByText("100 selected").waitFor();
  });
  await closeEditor();

  // The same thumbnails as plain images in a bare page of the same origin.
  const bareTimes = await page.evaluate(
    async ({ srcs, rounds }) => {
      document.body.innerHTML = '<div id="bare" style="display:flex;flex-wrap:wrap;gap:12px;padding:12px;height:100vh;overflow:auto"></div>';
      const root = document.getElementById("bare");
      const times = [];
      for (let r = 0; r < rounds; r++) {
        root.innerHTML = "";
        await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
        const t0 = performance.now();
        root.innerHTML = srcs.map((s) => `<img src="${s}" alt="" loading="lazy" decoding="async" style="width:120px;aspect-ratio:2/3">`).join("");
        await window.__settled("#bare img", (els) => els.length === srcs.length);
        times.push(performance.now() - t0);
      }
      return times;
    },
    { srcs: thumbs, rounds },
  );
  const e = median(editorTimes);
  const b = median(bareTimes);
  console.log(`editor on ${pages} pages, time to interactive: median ${e.toFixed(0)} ms (${list(editorTimes)})`);
  console.log(`  tiles filling the view after: ${(await page.evaluate(() => window.__domTimes.slice(1))).map((t) => t.toFixed(0)).join(", ")} ms`);
  console.log(`  of which page_edit_info alone: median ${median(infoTimes).toFixed(0)} ms (${list(infoTimes)})`);
  console.log(`bare page of the same ${thumbs.length} thumbnails: median ${b.toFixed(0)} ms (${list(bareTimes)})`);
  console.log(`ratio (medians): ${(e / b).toFixed(2)}x (aim 1.5x); longest task while dragging ${Math.max(worstOne, worstMany).toFixed(0)} ms (aim under 50 ms)`);
  await page.close();
} finally {
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
