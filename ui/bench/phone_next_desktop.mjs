// The phone's "next" against the desktop program (the WebKitGTK window in a
// virtual X session, commands through the window's message handler): from
// the POST to /opds/remote showing the new page, the median of the turns,
// beside curl's round trip of /opds/caps in the same run.
//   VARNEL_EXE=build/app/varnel node bench/phone_next_desktop.mjs [turns]
// Needs xvfb-run and dbus-run-session; the data lives under a temporary folder.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { curlTrips, freePort, keptPhone, longRead, median, timeNext } from "./phone.mjs";

const turns = Number(process.argv[2] ?? 50);
const exe = process.env.VARNEL_EXE ?? new URL("../../build/app/varnel", import.meta.url).pathname;
const work = mkdtempSync(join(tmpdir(), "varnel-bench-desktop-"));
const lib = longRead(work, turns + 5);
const port = await freePort();

// Injected into the window: the first load seeds the library and reloads;
// the next one starts the catalog server and logs the series id.
const log = join(work, "page.log");
const script = join(work, "probe.js");
writeFileSync(
  script,
  `(() => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const say = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  if (!localStorage.getItem("varnel.roots")) {
    localStorage.setItem("varnel.onboarding.done", "1");
    localStorage.setItem("varnel.roots", ${JSON.stringify(JSON.stringify([lib]))});
    location.reload();
    return;
  }
  (async () => {
    const started = await post({ cmd: "opds_start", args: { roots: [${JSON.stringify(lib)}], port: ${port}, username: "me", password: "pw", bind: "local" } });
    const s = await post({ cmd: "scan_series", args: { path: ${JSON.stringify(join(lib, "Long Read"))} } });
    say("ready " + JSON.stringify({ running: !!started.ok?.running, id: s.ok?.id }));
  })();
})();`,
);

const phone = keptPhone(port);
const request = phone.request;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", exe], {
  env: {
    ...process.env,
    HOME: work,
    XDG_CACHE_HOME: join(work, "cache"),
    XDG_DATA_HOME: join(work, "data"),
    XDG_CONFIG_HOME: join(work, "config"),
    VARNEL_DESKTOP_TEST_SCRIPT: script,
    VARNEL_DESKTOP_TEST_LOG: log,
  },
  stdio: "ignore",
  detached: true,
});
try {
  let ready = null;
  for (let i = 0; i < 600 && !ready; i++) {
    await sleep(100);
    const line = existsSync(log) ? readFileSync(log, "utf8").split("\n").find((l) => l.startsWith("ready ")) : null;
    if (line) ready = JSON.parse(line.slice(6));
  }
  if (!ready?.running) throw new Error(`the window never started the catalog server: ${JSON.stringify(ready)}`);
  for (let i = 0; ; i++) {
    const r = (await request("GET", "/opds/remote")).reader;
    if (r?.open && r.page === 0) break;
    if (i % 20 === 0) await request("POST", "/opds/remote", { action: "open", value: ready.id });
    if (i > 400) throw new Error("the reader never opened");
    await sleep(50);
  }
  await sleep(500);

  const next = [];
  for (let i = 0; i < turns; i++) {
    const want = i + 1;
    next.push(await timeNext(request, want));
    // the page shows and its neighbours load before the next turn
    await sleep(250);
  }
  const curl = curlTrips(port, turns);
  const rtt = median(curl);
  const aim = 60 + 2 * rtt;
  const m = median(next);
  console.log(`desktop window: next → /opds/remote shows the page: median ${m.toFixed(1)} ms of ${turns} (min ${Math.min(...next).toFixed(1)}, max ${Math.max(...next).toFixed(1)})`);
  console.log(`curl /opds/caps round trip: median ${rtt.toFixed(2)} ms`);
  console.log(`aim ≤ 60 ms + 2 × ${rtt.toFixed(2)} ms = ${aim.toFixed(1)} ms: ${m <= aim ? "met" : "missed"}`);
} finally {
  phone.close();
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
  await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  rmSync(work, { recursive: true, force: true });
}
