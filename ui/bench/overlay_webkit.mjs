// The same canvas metrics in headless Chromium, printed beside WebKitGTK's
// (a JSON file written by overlay_webkit.sh): width, ink ascent and descent,
// font ascent and descent of each sample at 700 100px.
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";
import { chromiumPath } from "../e2e/harness.mjs";

const [webkitFile, probe] = process.argv.slice(2);
const webkit = JSON.parse(readFileSync(webkitFile, "utf8") || "{}");
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--disable-gpu"] });
try {
  const page = await browser.newPage();
  await page.setContent("<html><body></body></html>");
  await page.addScriptTag({ content: readFileSync(probe, "utf8") });
  const chrome = await page.evaluate(() => window.__overlayMetrics());
  console.log("sample (700 100px)".padEnd(44), "Chromium [w, ink↑, ink↓, font↑, font↓]".padEnd(44), "WebKitGTK");
  for (const [k, v] of Object.entries(chrome)) console.log(k.padEnd(44), JSON.stringify(v).padEnd(44), JSON.stringify(webkit[k] ?? null));
} finally {
  await browser.close();
}
