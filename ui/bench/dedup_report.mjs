// From a page in headless Chromium: the time from pressing Scan to a
// Duplicates report of 500 groups × 3 WebP thumbnails fully drawn (the
// scan's answer faked, so only the drawing is timed). Median of the runs.
//   VARNEL_EXE=build/app/varnel node bench/dedup_report.mjs [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { duplicateReport, recordCommands, timeUntilDrawn } from "../e2e/fakes.mjs";

const runs = Number(process.argv[2] ?? 5);
const work = mkdtempSync(join(tmpdir(), "varnel-dedup-report-"));
const lib = join(work, "lib");
mkdirSync(join(lib, "Series", "Chapter 1"), { recursive: true });
execFileSync("vips", ["black", join(lib, "Series", "Chapter 1", "01.jpg"), "120", "160"]);
const thumb = `data:image/webp;base64,${execFileSync("sh", ["-c", `vips black ${join(work, "t.webp")} 120 160 && base64 -w0 ${join(work, "t.webp")}`]).toString()}`;
const server = await startServer();
const browser = await launchBrowser();
const times = [];
try {
  for (let run = 1; run <= runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await recordCommands(page, { scan_series_duplicates: duplicateReport(thumb) });
    await page.addInitScript((root) => {
      localStorage.setItem("varnel.roots", JSON.stringify([root]));
      localStorage.setItem("varnel.onboarding.done", "1");
    }, lib);
    await page.goto(server.url);
    await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Series"), null, { timeout: 20000 });
    await page.evaluate(() => window.__varnelShell.shell().navigate("duplicates"));
    await page.getByRole("region", { name: "Series to scan" }).getByRole("button", { name: /Series/ }).click();
    const ms = await timeUntilDrawn(page, ".dedup-actions .btn.primary", "[data-testid=dedup-tile] img", 1500);
    times.push(ms);
    console.log(`run ${run}: ${Math.round(ms)} ms`);
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
times.sort((a, b) => a - b);
console.log(`median: ${Math.round(times[Math.floor(times.length / 2)])} ms for 500 groups × 3 thumbnails`);
