// throwaway: screenshots of the fixed screens in light and dark
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

const out = "/tmp/wtui-shots";
const work = mkdtempSync(join(tmpdir(), "varnel-shots-"));
const lib = join(work, "lib");
const tall = join(work, "tall.png");
writeFileSync(tall, png(60, 90, (x, y) => [(x * 4) % 255, 120, (y * 3) % 255]));
for (let c = 1; c <= 3; c++) {
  const dir = join(lib, "Loose", `Chapter 0${c}`);
  mkdirSync(dir, { recursive: true });
  for (let p = 1; p <= 3; p++) copyFileSync(tall, join(dir, `00${p}.png`));
}
for (let v = 1; v <= 2; v++) {
  const dir = join(work, `v${v}`);
  mkdirSync(dir, { recursive: true });
  for (let p = 1; p <= 3; p++) copyFileSync(tall, join(dir, `00${p}.png`));
  mkdirSync(join(lib, "Volumes"), { recursive: true });
  execFileSync("zip", ["-qj", join(lib, "Volumes", `Vol 0${v}.cbz`), ...[1, 2, 3].map((p) => join(dir, `00${p}.png`))]);
}
writeFileSync(join(work, "mine.png"), png(90, 130, () => [40, 200, 60]));
const server = await startServer();
const browser = await launchBrowser();
for (const theme of ["light", "dark"]) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(15000);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.theme": theme,
    "varnel.translate.engine": JSON.stringify({ kind: "llm", url: "http://127.0.0.1:9", model: "m" }), "varnel.translate.source": "ja", "varnel.translate.target": "en" });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).length === 2 && window.__varnelShell.library.entries().every((e) => !e.chaptersPending), null, { timeout: 30000 });
  const open = (t) => page.evaluate((t) => { const s = window.__varnelShell; s.shell().openSeries(s.library.entries().find((e) => e.title === t)); }, t);
  await open("Loose");
  await page.getByTestId("volume-card").nth(1).getByRole("checkbox").check();
  await page.screenshot({ path: join(out, `${theme}-chapter-selection.png`) });
  await page.getByRole("button", { name: "Clear selection" }).click();
  // reader, translation menu
  await page.getByTestId("volume-card").first().getByRole("button").first().click();
  await page.waitForSelector(".reader-pagebox img, [data-testid=page-area] img");
  await page.mouse.move(640, 30);
  await page.getByRole("button", { name: "Translation language" }).click().catch(() => {});
  await page.waitForTimeout(500);
  await page.screenshot({ path: join(out, `${theme}-translate-menu.png`) });
  await page.keyboard.press("Escape");
  await page.keyboard.press("t");
  await page.waitForTimeout(800);
  await page.screenshot({ path: join(out, `${theme}-translate-on.png`) });
  // cover dialog with a file
  await page.evaluate(() => window.__varnelShell.shell().goLibrary());
  await open("Volumes");
  await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
  await page.getByRole("menuitem", { name: "Add cover…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add cover" });
  const chooser = page.waitForEvent("filechooser");
  await dialog.getByRole("button", { name: "Choose an image from your files…" }).click();
  await (await chooser).setFiles(join(work, "mine.png"));
  await dialog.getByText("Your image").waitFor();
  await page.screenshot({ path: join(out, `${theme}-cover-file.png`) });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  // page editor preview with a page deleted
  await page.getByRole("button", { name: /^VOL\.0?1 options$/ }).first().click();
  await page.getByRole("menuitem", { name: "Edit pages" }).click();
  const tiles = page.locator(".pe-tile");
  await tiles.first().waitFor();
  await tiles.nth(2).click();
  await page.keyboard.press("Delete");
  await page.locator(".pe-zoom").nth(1).click({ force: true });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(out, `${theme}-editor-preview.png`) });
  await page.keyboard.press("Escape");
  // a tool header
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Discard" }).click().catch(() => {});
  await page.evaluate(() => window.__varnelShell.shell().navigate("optimize"));
  await page.waitForTimeout(800);
  await page.screenshot({ path: join(out, `${theme}-optimize-header.png`) });
  await page.close();
}
await browser.close();
await server.stop();
