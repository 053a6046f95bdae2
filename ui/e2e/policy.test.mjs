// The window's content security policy in Chromium against `varnel --serve`,
// the HTTP client plug-in's allow list on the real path, and frames that
// reach no command.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { launchBrowser, startServer } from "./harness.mjs";

let server, browser, site, siteLog;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // Stands for an outside site the page may frame (a loopback page).
  siteLog = [];
  site = createServer((req, res) => {
    siteLog.push(`${req.method} ${req.url}`);
    res.setHeader("content-type", "text/html");
    res.end("<!doctype html><p>framed</p>");
  });
  await new Promise((r) => site.listen(0, "127.0.0.1", r));
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await new Promise((r) => site.close(r));
});

async function openPage() {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnel?.host === "loopback");
  return page;
}

test("policy: inline scripts are refused, inline styles apply, frames only from the allowed origins", async () => {
  const page = await openPage();
  const policy = await page.evaluate(async () => (await fetch("/")).headers.get("content-security-policy"));
  for (const d of ["base-uri 'self'", "form-action 'none'", "object-src 'none'", "frame-ancestors 'none'"]) assert.ok(policy.includes(d), `${d} in ${policy}`);

  const script = await page.evaluate(
    () =>
      new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve([e.violatedDirective, window.__inlineRan ?? false]), { once: true });
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true";
        document.body.append(s);
      }),
  );
  assert.deepEqual(script, ["script-src-elem", false]);

  const colour = await page.evaluate(() => {
    const p = document.createElement("p");
    p.setAttribute("style", "color: rgb(1, 2, 3)");
    document.body.append(p);
    return getComputedStyle(p).color;
  });
  assert.equal(colour, "rgb(1, 2, 3)");

  // localhost is not the loopback address the policy names.
  const foreign = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
        const f = document.createElement("iframe");
        f.src = url;
        document.body.append(f);
      }),
    `http://localhost:${site.address().port}/frame`,
  );
  assert.equal(foreign, "frame-src");
  assert.deepEqual(siteLog, []);
  await page.close();
});

test("policy: a loopback frame loads but reaches no command or plug-in", async () => {
  const page = await openPage();
  const framed = `http://127.0.0.1:${site.address().port}/frame`;
  // The frame's page tries the program's routes from its own origin.
  await page.route(framed, (route) =>
    route.fulfill({
      contentType: "text/html",
      body: `<!doctype html><script>
        const to = ${JSON.stringify(server.origin)};
        const tries = ["/ipc/cpu_count", "/plugin/http/fetch"].map((p) =>
          fetch(to + p, { method: "POST", credentials: "include", headers: { "content-type": "application/json" }, body: "{}" })
            .then((r) => r.status, () => "blocked"));
        let parentBridge;
        try { parentBridge = typeof window.parent.__varnel; } catch { parentBridge = "denied"; }
        Promise.all(tries).then((s) => parent.postMessage({ s, parentBridge }, "*"));
      </script>`,
    }),
  );
  const got = await page.evaluate(
    (url) =>
      new Promise((resolve) => {
        window.addEventListener("message", (e) => resolve(e.data), { once: true });
        const f = document.createElement("iframe");
        f.src = url;
        document.body.append(f);
      }),
    framed,
  );
  assert.equal(got.parentBridge, "denied");
  for (const s of got.s) assert.ok(s === "blocked" || s === 403, `a framed call answered ${s}`);
  await page.close();
});

test("policy: the shell's HTTP client refuses addresses outside its list before sending", async () => {
  const page = await openPage();
  const answers = await page.evaluate(async (base) => {
    const out = [];
    for (const url of [`${base}/updates/latest.json`, "https://graphql.anilist.co/", `${base}/api/../updates/latest.json`]) {
      const res = await fetch("/plugin/http/fetch", {
        method: "POST",
        headers: { "content-type": "application/json", "x-varnel-token": new URLSearchParams(location.search).get("t") ?? sessionStorage.getItem("varnel.loopback.token") },
        body: JSON.stringify({ url }),
      });
      out.push(await res.json());
    }
    return out;
  }, "https://varnel.app");
  assert.deepEqual(
    answers.map((a) => a.err),
    [
      "Varnel's HTTP client may not reach https://varnel.app/updates/latest.json.",
      "Varnel's HTTP client may not reach https://graphql.anilist.co/.",
      "Varnel's HTTP client may not reach https://varnel.app/api/../updates/latest.json.",
    ],
  );
  await page.close();
});
