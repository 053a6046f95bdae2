import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "./harness.mjs";

let server, browser, lib;
before(async () => {
  // A series with one CBZ chapter of three real JPEG pages, made here.
  lib = mkdtempSync(join(tmpdir(), "varnel-e2e-lib-"));
  const pages = join(lib, "pages");
  mkdirSync(pages);
  mkdirSync(join(lib, "Series"));
  for (const [name, w, h] of [["1.jpg", 64, 48], ["2.jpg", 80, 40], ["3.jpg", 30, 90]])
    execFileSync("vips", ["black", join(pages, name), String(w), String(h)]);
  execFileSync("zip", ["-q", "-0", join(lib, "Series", "Chapter 1.cbz"), "1.jpg", "2.jpg", "3.jpg"], { cwd: pages });
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  if (lib) rmSync(lib, { recursive: true, force: true });
});

test("a page image from the reader route loads in an <img>", async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  const got = await page.evaluate(async ({ token, series }) => {
    const res = await fetch("/ipc/reader_page", {
      method: "POST",
      headers: { "X-Varnel-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ path: series, chapterIndex: 0, pageIndex: 9 }),
    });
    const reply = await res.json();
    const info = reply.ok ?? reply;
    // The loopback host serves reader://localhost/… under /reader/….
    const src = info.src.replace(/^reader:\/\/localhost\//, "/reader/");
    const img = document.createElement("img");
    document.body.append(img);
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = () => reject(new Error(`image failed: ${src}`));
      img.src = src;
    });
    const missing = await fetch(src.replace("p=", "p=%"));
    return { info, width: img.naturalWidth, height: img.naturalHeight, missing: missing.status };
  }, { token: server.token, series: join(lib, "Series") });
  assert.equal(got.info.page_index, 2);
  assert.equal(got.info.total_pages, 3);
  assert.equal(got.width, 30);
  assert.equal(got.height, 90);
  assert.equal(got.missing, 404);
});
