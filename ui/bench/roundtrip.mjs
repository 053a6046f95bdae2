// From a page in headless Chromium: median time of a command round trip over
// the loopback host, beside a bare fetch of a static route on the same server.
//   VARNEL_EXE=build/app/varnel node bench/roundtrip.mjs [calls]
import { launchBrowser, startServer } from "../e2e/harness.mjs";

const calls = Number(process.argv[2] ?? 2000);
const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnel?.host === "loopback");
  const result = await page.evaluate(async (n) => {
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    async function time(fn) {
      for (let i = 0; i < 50; i++) await fn();
      const xs = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        await fn();
        xs.push(performance.now() - t);
      }
      return median(xs) * 1000;
    }
    const command = await time(() => window.__varnel.invoke("cpu_count"));
    const fetchStatic = await time(() => fetch("/index.html", { cache: "no-store" }).then((r) => r.text()));
    return { command, fetchStatic };
  }, calls);
  const ratio = result.command / result.fetchStatic;
  console.log(`command round trip (cpu_count): median ${result.command.toFixed(0)} µs`);
  console.log(`static fetch (/index.html):     median ${result.fetchStatic.toFixed(0)} µs`);
  console.log(`ratio: ${ratio.toFixed(2)}×`);
} finally {
  await browser.close();
  await server.stop();
}
