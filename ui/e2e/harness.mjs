// Starts `varnel --serve` and a headless Chromium for one test file. The
// program serves its production interface, which has no test hooks; pages
// opened here get the interface's test build (build/ui/dist-e2e, or
// VARNEL_UI_TEST_DIST) in its place, while commands, events and page images
// still come from the program.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { createServer } from "node:net";
import { chromium } from "playwright-core";

// The path of a ready-made fixture ("archives/rar.rar"). They live outside
// the repository, in shared/fixtures beside the checkout (or VARNEL_FIXTURES);
// a missing one is named in the error.
export function fixture(name) {
  const dir = process.env.VARNEL_FIXTURES ?? new URL("../../../shared/fixtures", import.meta.url).pathname;
  const path = join(dir, name);
  if (!existsSync(path)) {
    throw new Error(`the test fixture ${normalize(path)} is missing: lay the shared fixtures beside the checkout (../shared/fixtures) or set VARNEL_FIXTURES`);
  }
  return path;
}

export function chromiumPath() {
  if (process.env.VARNEL_CHROMIUM) return process.env.VARNEL_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("No Chromium on PATH; set VARNEL_CHROMIUM.");
}

// The program under test: VARNEL_EXE, else the default build's.
export function varnelExe() {
  return process.env.VARNEL_EXE ?? new URL("../../build/app/varnel", import.meta.url).pathname;
}

// A stand-in built with the program (tests/support/NAME in the same build
// as VARNEL_EXE), unless the variable `override` names another file.
export function supportProgram(name, override) {
  if (override && process.env[override]) return process.env[override];
  return join(dirname(dirname(varnelExe())), "tests", "support", name);
}

// Returns { url, origin, token, home, pid, stop() }. `env` adds variables.
export async function startServer(env = {}) {
  const exe = varnelExe();
  const home = mkdtempSync(join(tmpdir(), "varnel-e2e-"));
  const child = spawn(exe, ["--serve"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      // The model list and downloads go to a closed port on this machine
      // unless a test brings its own registry.
      VARNEL_TEST_MT_ORIGIN: "http://127.0.0.1:9",
      // The online services likewise, on loopback ports nothing listens on,
      // unless a test starts its fakes there.
      VARNEL_TEST_ORIGINS_PORT: "1030",
      ...env,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("varnel --serve printed no URL")), 15000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => reject(new Error(`varnel --serve exited with ${code}`)));
  });
  const u = new URL(url);
  return {
    url,
    origin: u.origin,
    token: u.searchParams.get("t"),
    home,
    pid: child.pid,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export function testDist() {
  const dir = process.env.VARNEL_UI_TEST_DIST ?? new URL("../../build/ui/dist-e2e", import.meta.url).pathname;
  if (!existsSync(join(dir, "index.html"))) throw new Error(`No test build of the interface in ${dir}; build the program first.`);
  return dir;
}

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml", ".png": "image/png", ".woff2": "font/woff2", ".woff": "font/woff", ".json": "application/json" };
const BACKEND = /^\/(ipc|plugin|upload|events|reader|music|test)(\/|$)/;

// Answers the program's own origin from the test build, except the backend's paths.
async function serveTestBuild(context, dir) {
  await context.route(
    (url) => url.hostname === "127.0.0.1" && !BACKEND.test(url.pathname),
    async (route) => {
      const url = new URL(route.request().url());
      const { pathname } = url;
      // A request the program's page makes to another loopback port (a fake
      // service, or a closed port) goes out as it is.
      const from = route.request().headers().origin ?? route.request().headers().referer;
      if (from && new URL(from).origin !== url.origin) return route.continue();
      let file = normalize(join(dir, decodeURIComponent(pathname)));
      if (!file.startsWith(dir) || !extname(file)) file = join(dir, "index.html");
      if (!existsSync(file)) return route.fulfill({ status: 404, body: "" });
      const body = readFileSync(file);
      if (file.endsWith("index.html")) {
        // the program's own page answer carries the session cookie and the CSP
        const real = await route.fetch();
        const headers = { ...real.headers() };
        delete headers["content-encoding"];
        delete headers["content-length"];
        return route.fulfill({ status: real.status(), headers, body });
      }
      await route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? "application/octet-stream", body });
    },
  );
}

// A browser whose new pages and contexts load the test build (or the
// interface built into `dist`). Their commands go over HTTP, where tests can
// see and fake them; `commandSocket: true` in a page's or context's options
// lets them use the command socket, as the shipped interface does. `args`
// go to Chromium; `permissions` are granted to every context.
export async function launchBrowser({ dist, features = [], args = [], permissions = [] } = {}) {
  const dir = dist ?? testDist();
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    // A page answered by route.fulfill has no address, so Chromium's local
    // network checks would take it for a public one and refuse its WebSocket
    // to 127.0.0.1; the program's own page is on 127.0.0.1 and passes them.
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", `--disable-features=${["LocalNetworkAccessChecks", ...features].join(",")}`, ...args],
  });
  const newContext = async ({ commandSocket = false, ...options } = {}) => {
    const context = await browser.newContext({ permissions, ...options });
    await serveTestBuild(context, dir);
    if (!commandSocket) await context.addInitScript(() => (window.__varnelCommandsOverHttp = true));
    return context;
  };
  return new Proxy(browser, {
    get(target, key) {
      if (key === "newContext") return newContext;
      if (key === "newPage")
        return async (options) => {
          const context = await newContext(options);
          const page = await context.newPage();
          page.once("close", () => void context.close().catch(() => {}));
          return page;
        };
      const v = Reflect.get(target, key);
      return typeof v === "function" ? v.bind(target) : v;
    },
  });
}

// Resolves once the page has drawn `n` more frames: whatever was scheduled
// for the next paint has painted.
export function frames(page, n = 2) {
  return page.evaluate(
    (k) => new Promise((done) => {
      const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : done());
      step(k);
    }),
    n,
  );
}

// A locator's box once it stops moving between frames (a transition or a
// late layout has finished).
export async function settledBox(locator) {
  let last = null;
  for (let i = 0; i < 600; i++) {
    const box = await locator.boundingBox();
    if (last && JSON.stringify(box) === JSON.stringify(last)) return box;
    last = box;
    await frames(locator.page(), 1);
  }
  throw new Error("the box kept moving");
}

// Resolves once `fn` answers true; throws "timed out" after `ms`.
export async function waitFor(fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A page of the program with `lib` as its library (and `stored` in local
// storage), once the series `title` has been scanned.
// `ports`: fakes on other loopback ports, which answer for themselves.
export async function openLibrary(browser, server, lib, title, { stored = {}, viewport = { width: 1400, height: 900 }, init, commandSocket = false, ports = [] } = {}) {
  const page = await browser.newPage({ viewport, commandSocket });
  page.setDefaultTimeout(15000);
  const own = new Set(ports.map(String));
  if (own.size) await page.route((url) => own.has(url.port), (route) => route.continue());
  await page.addInitScript(
    (items) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    },
    { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", ...stored },
  );
  if (init) await page.addInitScript(init.fn, init.arg);
  await page.goto(server.url);
  await page.waitForFunction((t) => window.__varnelShell?.library.entries().some((e) => e.title === t), title, { timeout: 20000 });
  return page;
}

// [r, g, b] at the centre of a loaded image, or null while it loads.
export function centreColour(img) {
  return img.evaluate((el) => {
    if (!el.complete || !el.naturalWidth) return null;
    const c = document.createElement("canvas");
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(el, 0, 0);
    return [...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)];
  });
}

// A private D-Bus session with an unlocked gnome-keyring under `dir`, or null
// (and the test skipped) when a tool is missing. `env` is for a server that
// should use it; `lookup(account)` reads one of the program's items.
export function startKeyring(t, dir) {
  for (const tool of ["dbus-launch", "gnome-keyring-daemon", "secret-tool"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      t.skip(`${tool} is not installed`);
      return null;
    }
  }
  mkdirSync(join(dir, "run"), { recursive: true, mode: 0o700 });
  const base = { HOME: dir, XDG_DATA_HOME: join(dir, "data"), XDG_RUNTIME_DIR: join(dir, "run"), DISPLAY: "" };
  const bus = execFileSync("dbus-launch", ["--sh-syntax"], { env: { ...process.env, ...base }, encoding: "utf8" });
  const address = /DBUS_SESSION_BUS_ADDRESS='([^']+)'/.exec(bus)[1];
  const busPid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(bus)[1]);
  const session = { ...process.env, ...base, DBUS_SESSION_BUS_ADDRESS: address };
  execFileSync("sh", ["-c", "printf unlock-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null"], { env: session });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: join(dir, "run") },
    lookup(account) {
      try {
        return execFileSync("secret-tool", ["lookup", "service", "com.varnel.desktop", "account", account], { env: session, encoding: "utf8" });
      } catch {
        return "";
      }
    },
    stop() {
      try {
        process.kill(busPid, "SIGTERM");
      } catch {
        // already gone
      }
    },
  };
}

// A loopback port P where P + each of `offsets` is free (the origins table
// maps the online services to consecutive ports from P).
export async function freeOriginsPort(offsets = [0]) {
  const isFree = (p) =>
    new Promise((resolve) => {
      const s = createServer()
        .once("error", () => resolve(false))
        .listen(p, "127.0.0.1", () => s.close(() => resolve(true)));
    });
  for (let i = 0; i < 50; i++) {
    const p = 20000 + Math.floor(Math.random() * 40000);
    let all = true;
    for (const o of offsets) if (!(await isFree(p + o))) all = false;
    if (all) return p;
  }
  throw new Error("no free ports");
}
