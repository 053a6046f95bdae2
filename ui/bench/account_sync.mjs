// A progress push of 5,000 title keys (about 1 MB) from a page of the
// program through the account client (the loopback host's HTTP client) to
// the fake account service, beside `curl -X PUT` of the same body to the
// same service, alternating in one run; also the main-thread time of the
// push's serialization. The page is the program's own interface with no
// request interception (which would carry every body through the
// browser's debugging protocol); a push is the span of its HTTP client
// calls in the page's resource timing.
//   VARNEL_EXE=build/app/varnel node bench/account_sync.mjs [rounds]
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { chromiumPath, freeOriginsPort, startServer, waitFor } from "../e2e/harness.mjs";
import { startAccountService, startAuthScriptServer } from "../e2e/account.mjs";

const rounds = Number(process.argv[2] ?? 15);
const port = await freeOriginsPort([0, 2]);
const fake = await startAccountService({ port });
const auth = await startAuthScriptServer({ port: port + 2, accountOrigin: fake.origin });
const server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(port), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity });
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--disable-gpu", "--no-first-run", "--disable-background-networking"] });
const dir = mkdtempSync(join(tmpdir(), "varnel-bench-"));

const entries = {};
for (let i = 0; i < 5000; i++) {
  const pages = {};
  for (let c = 0; c < 6; c++) pages[c] = 20 + c;
  entries[`t:series-number-${i}-with-a-longer-title`] = {
    read: i % 40, chapterIndex: i % 40, pageIndex: 7, chapterPages: pages, title: `Series number ${i} with a longer title`, updatedAt: 1_700_000_000_000 + i,
  };
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const page = await (await browser.newContext()).newPage();
  page.on("popup", (p) => void p.close());
  await page.addInitScript((store) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("varnel.onboarding.done", "1");
    localStorage.setItem("varnel.progress", store);
  }, JSON.stringify(entries));
  await page.goto(server.url);
  await page.getByTitle("Sign in", { exact: true }).click();
  await page.getByText("Waiting for approval in browser…").waitFor();
  const code = (await page.locator(".link-code").textContent()).trim();
  fake.approve(code);
  await page.evaluate(() => performance.setResourceTimingBufferSize(10000));
  await page.getByTitle("Account", { exact: true }).waitFor();
  await waitFor(() => fake.log.some((e) => e.method === "PUT" && e.path === "/api/progress"), 15000);

  const body = JSON.stringify({ entries });
  const file = join(dir, "body.json");
  writeFileSync(file, body);
  const token = fake.grant();
  // Asynchronous: the fake answers from this process.
  const run = promisify(execFile);
  const curl = async () =>
    Number((await run("curl", ["-s", "-o", "/dev/null", "-w", "%{time_total}", "-X", "PUT", "-H", `Authorization: Bearer ${token}`,
      "-H", "Content-Type: application/json", "--data-binary", `@${file}`, `${fake.origin}/api/progress`])).stdout) * 1000;
  // One push: a local change, the 4 s debounce, then the client's calls.
  const client = async () => {
    const before = fake.log.length;
    await page.evaluate(() => {
      performance.clearResourceTimings();
      window.dispatchEvent(new Event("varnel:progress-changed"));
    });
    await waitFor(() => fake.log.slice(before).some((e) => e.method === "PUT" && e.path === "/api/progress"), 10000);
    return page.evaluate(async () => {
      const calls = () => performance.getEntriesByType("resource").filter((e) => e.name.includes("/plugin/http/"));
      // the body's last piece has been read once no call follows for 300 ms
      let n = -1;
      while (calls().length !== n) {
        n = calls().length;
        await new Promise((r) => setTimeout(r, 300));
      }
      const xs = calls();
      return Math.max(...xs.map((e) => e.responseEnd)) - Math.min(...xs.map((e) => e.startTime));
    });
  };
  for (let i = 0; i < 2; i++) {
    await client();
    await curl();
  }
  const a = [], b = [];
  for (let i = 0; i < rounds; i++) {
    a.push(await client());
    b.push(await curl());
  }
  const ser = await page.evaluate(() => {
    const all = JSON.parse(localStorage.getItem("varnel.progress"));
    const xs = [];
    for (let i = 0; i < 15; i++) {
      const t = performance.now();
      const picked = {};
      for (const [k, v] of Object.entries(JSON.parse(localStorage.getItem("varnel.progress")))) if (k.startsWith("t:")) picked[k] = v;
      JSON.stringify({ entries: picked });
      xs.push(performance.now() - t);
    }
    return { ms: xs.sort((x, y) => x - y)[7], keys: Object.keys(all).length };
  });
  console.log(`body: ${(body.length / 1e6).toFixed(2)} MB, ${ser.keys} title keys, ${rounds} rounds alternating`);
  console.log(`client push (page → loopback HTTP client → fake): median ${median(a).toFixed(1)} ms, ${(median(a) + ser.ms).toFixed(1)} ms with the serialization`);
  console.log(`curl -X PUT (same body, same fake):               median ${median(b).toFixed(1)} ms`);
  console.log(`ratio: ${(median(a) / median(b)).toFixed(2)}× (${((median(a) + ser.ms) / median(b)).toFixed(2)}× with the serialization)`);
  console.log(`serialization on the main thread (read store, pick title keys, stringify): median ${ser.ms.toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.stop();
  await auth.stop();
  await fake.stop();
  rmSync(dir, { recursive: true, force: true });
}
