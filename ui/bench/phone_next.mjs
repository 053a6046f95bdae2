// From the phone's POST "next" to /opds/remote showing the new page: the
// median of 50 turns, beside curl's round trip of /opds/caps in the same
// run (aim: at most 60 ms plus twice that round trip). The phone's side
// runs over one kept-alive connection, polling back to back. The page's
// commands take the command socket, as the shipped interface does; "http"
// keeps them on POST /ipc/NAME, for the side by side; "hops" splits each
// turn at the page (the command reaching it, the rebuild, the snapshot
// leaving it) and prints the medians of the legs; "library=N" adds N series
// to the library's list (not on disk), as a large library has them.
//   VARNEL_EXE=build/app/varnel node bench/phone_next.mjs [turns] [http] [hops] [library=N]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer } from "../e2e/harness.mjs";
import { manySeries, seedStorage } from "../e2e/fakes.mjs";
import { curlTrips, freePort, installHopMarks, keptPhone, longRead, markRebuilds, median, takeHopMarks, timeNext } from "./phone.mjs";

const turns = Number(process.argv[2] ?? 50);
const overHttp = process.argv.slice(3).includes("http");
const hops = process.argv.slice(3).includes("hops");
const extra = Number(process.argv.slice(3).find((a) => a.startsWith("library="))?.slice(8) ?? 0);
const work = mkdtempSync(join(tmpdir(), "varnel-bench-phone-"));
const lib = longRead(work, turns + 5);
const port = await freePort();
const phone = keptPhone(port);
const request = phone.request;

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 }, commandSocket: !overHttp });
  if (hops) await installHopMarks(page);
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.roots": JSON.stringify([lib]) });
  await page.goto(server.url);
  await page.waitForFunction(() => (window.__varnelShell?.library.entries() ?? []).some((e) => e.chapters > 0), null, { timeout: 20000 });
  await page.evaluate(
    async ([roots, port]) => {
      await fetch("/ipc/opds_start", {
        method: "POST",
        headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token"), "Content-Type": "application/json" },
        body: JSON.stringify({ roots, port, username: "me", password: "pw", bind: "local" }),
      });
    },
    [[lib], port],
  );
  if (extra) {
    await page.evaluate((more) => {
      const list = window.__varnelShell.library;
      list.setEntries([...list.entries(), ...more]);
    }, manySeries(extra));
    // the organizable pass that the new list starts has run
    await new Promise((r) => setTimeout(r, 2500));
  }
  await page.evaluate(() => window.__varnelShell.shell().openSeriesInReader("Long Read"));
  await page.waitForFunction(() => window.__varnelReader?.get().reader?.page_index === 0);
  for (;;) {
    const r = (await request("GET", "/opds/remote")).reader;
    if (r?.open && r.page === 0) break;
  }
  // The harness hands the page its test build by intercepting requests; once
  // the reader's code is in, nothing stands between the page and the program.
  await page.context().unrouteAll({ behavior: "ignoreErrors" });
  if (hops) {
    await markRebuilds(page);
    await takeHopMarks(page);
  }

  const next = [];
  const legs = [];
  for (let i = 0; i < turns; i++) {
    const want = i + 1;
    const at = {};
    next.push(await timeNext(request, want, at));
    // the reader settles (its preloads and the page shown) before the next turn
    await page.waitForFunction((w) => window.__varnelReader.get().reader?.page_index === w && !window.__varnelReader.get().readerLoading, want);
    await new Promise((r) => setTimeout(r, 120));
    if (hops) {
      const m = await takeHopMarks(page);
      const event = m.event[0], rebuild = m.rebuild[0], sent = m.sent.find((t) => t > rebuild);
      if (event && rebuild && sent) legs.push({ toPage: event - at.start, turn: rebuild - event, held: sent - rebuild, back: at.end - sent });
    }
  }

  const curl = curlTrips(port, turns);
  const kept = [];
  for (let i = 0; i < turns; i++) {
    const t0 = performance.now();
    await request("GET", "/opds/caps");
    kept.push(performance.now() - t0);
  }
  const rtt = median(curl);
  const aim = 60 + 2 * rtt;
  const m = median(next);
  console.log(`page commands over ${overHttp ? "HTTP" : "the command socket"}`);
  console.log(`next → /opds/remote shows the page: median ${m.toFixed(1)} ms of ${turns} (min ${Math.min(...next).toFixed(1)}, max ${Math.max(...next).toFixed(1)})`);
  console.log(`curl /opds/caps round trip: median ${rtt.toFixed(2)} ms; kept-alive round trip ${median(kept).toFixed(2)} ms`);
  if (legs.length) {
    const leg = (k) => median(legs.map((l) => l[k])).toFixed(2);
    console.log(`hops (medians of ${legs.length}): POST → command at the page ${leg("toPage")} ms; → rebuild ${leg("turn")} ms; → snapshot sent ${leg("held")} ms; → phone sees it ${leg("back")} ms`);
  }
  console.log(`aim ≤ 60 ms + 2 × ${rtt.toFixed(2)} ms = ${aim.toFixed(1)} ms: ${m <= aim ? "met" : "missed"}`);
} finally {
  phone.close();
  await browser.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
