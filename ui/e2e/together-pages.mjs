// Windows for the Read Together end-to-end tests: a library folder, a signed-in
// host window, a member window, and bare relay clients for the host's side.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";

// A library folder with one series of `pages` coloured pages.
export function makeLibrary(root, title, pages = 8) {
  const dir = join(root, title, "Chapter 01");
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < pages; i++) writeFileSync(join(dir, `${String(i + 1).padStart(3, "0")}.png`), png(60, 90, () => [i * 30, 80, 160]));
  return root;
}

// A window of `server` reading `title` from `lib`; `signIn` links it to the fake account first.
export async function readerWindow(browser, server, { lib, title, name, signIn }) {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  page.setDefaultTimeout(20000);
  await page.addInitScript(() => {
    window.__varnelPlugins = { "opener.open_url": () => undefined };
  });
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.os": "linux", "varnel.together.name": name });
  await page.goto(server.url);
  if (signIn) await signIn(page);
  await page.waitForFunction((t) => window.__varnelShell?.library.entries().some((e) => e.title === t && e.chapters > 0), title, { timeout: 30000 });
  await page.evaluate((t) => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === t));
  }, title);
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);
  return page;
}

// The bars show while the pointer is near the reader's top edge.
export async function bars(page) {
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 10);
}

export async function openPanel(page) {
  await bars(page);
  await page.getByRole("button", { name: /^Read Together/ }).click();
  return page.getByRole("region", { name: "Read Together" });
}

export const pageAt = (page) => page.evaluate(() => window.__varnelReader.get().reader?.page_index);

// A bare relay client in a blank page of the browser.
export async function bareClient(browser, url, hello) {
  const page = await (await browser.newContext()).newPage();
  await page.evaluate(
    async ({ url, hello }) => {
      const ws = new WebSocket(url);
      window.__got = [];
      window.__ws = ws;
      ws.onmessage = (e) => window.__got.push(JSON.parse(e.data));
      await new Promise((r) => (ws.onopen = r));
      ws.send(JSON.stringify({ t: "hello", ...hello }));
    },
    { url, hello },
  );
  const until = async (pred, what = "message") => {
    for (let i = 0; i < 300; i++) {
      const m = (await page.evaluate(() => window.__got)).find(pred);
      if (m) return m;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no ${what}`);
  };
  return { page, until, send: (m) => page.evaluate((m) => window.__ws.send(JSON.stringify(m)), m), close: () => page.context().close() };
}
