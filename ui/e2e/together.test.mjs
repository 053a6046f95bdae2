// A member's window in a Read Together room against `varnel --serve` and the
// stand-in relay on 127.0.0.1 (the origins table maps the relay there); the
// host is a bare relay client driven by the test.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startServer } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { png } from "./images.mjs";
import { startRelay } from "./together-relay.mjs";
import { startAccountService } from "./account.mjs";

let relay, server, browser, work, lib, account;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-together-"));
  lib = join(work, "lib");
  const dir = join(lib, "Blue Harbor", "Chapter 01");
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 8; i++) writeFileSync(join(dir, `${String(i + 1).padStart(3, "0")}.png`), png(60, 90, () => [i * 30, 80, 160]));
  const base = await freeOriginsPort([0, 3]);
  // account, challenge, sign-in script, then the relay
  account = await startAccountService({ port: base });
  relay = await startRelay(base + 3);
  server = await startServer({ VARNEL_TEST_ORIGINS_PORT: String(base) });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  relay?.stop();
  await account?.stop();
  rmSync(work, { recursive: true, force: true });
});

// The host: a bare relay client in a blank page of the browser.
async function hostRoom() {
  const page = await (await browser.newContext()).newPage();
  await page.evaluate(async (url) => {
    const ws = new WebSocket(url);
    window.__got = [];
    window.__ws = ws;
    ws.onmessage = (e) => window.__got.push(JSON.parse(e.data));
    await new Promise((r) => (ws.onopen = r));
    ws.send(JSON.stringify({ t: "hello", key: "hostseat", name: "Hana", token: "tok" }));
  }, relay.url);
  const until = async (pred) => {
    for (let i = 0; i < 200; i++) {
      const m = (await page.evaluate(() => window.__got)).find(pred);
      if (m) return m;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("no such message");
  };
  const room = await until((m) => m.t === "room");
  return { code: room.code, send: (m) => page.evaluate((m) => window.__ws.send(JSON.stringify(m)), m), until, close: () => page.context().close() };
}

async function member() {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  page.setDefaultTimeout(20000);
  await seedStorage(page, { "varnel.roots": JSON.stringify([lib]), "varnel.onboarding.done": "1", "varnel.os": "linux", "varnel.together.name": "Ann" });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelShell?.library.entries().some((e) => e.title === "Blue Harbor" && e.chapters > 0), null, { timeout: 30000 });
  await page.evaluate(() => {
    const s = window.__varnelShell;
    s.shell().openSeries(s.library.entries().find((e) => e.title === "Blue Harbor"));
  });
  await page.getByRole("button", { name: "Read", exact: true }).click();
  await page.waitForFunction(() => window.__varnelReader?.get().reader && !window.__varnelReader.get().readerLoading);
  return page;
}

// The bars show while the pointer is near the reader's top edge.
async function bars(page) {
  const box = await page.getByTestId("reader").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 10);
}

const at = (page) => page.evaluate(() => window.__varnelReader.get().reader?.page_index);

test("a member joins by code, follows the host, reads the chat and takes the room's rules", async () => {
  const host = await hostRoom();
  const page = await member();
  await page.evaluate(() => window.__varnelReader.setReadingMode("double"));
  await bars(page);
  await page.getByRole("button", { name: "Read Together" }).click();
  await page.getByLabel("Room code").fill(host.code.toLowerCase().replace(/(..)/, "$1-"));
  await page.getByRole("button", { name: "Join", exact: true }).click();
  await page.getByRole("button", { name: "Read Together — 2 in the room" }).waitFor();
  await host.until((m) => m.t === "members" && m.members.length === 2);

  // following
  await host.send({ t: "pos", series: "Blue Harbor", chapter: 0, label: "Chapter 01", page: 4 });
  await page.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 4);

  // chat: four messages badge 4 with the panel closed; muting hides it
  await page.getByRole("button", { name: "Close Read Together" }).click();
  for (const text of ["one", "two", "three", "four"]) await host.send({ t: "chat", text, page: 4 });
  await page.getByLabel("4 new messages").waitFor();
  await host.send({ t: "chat", text: "🔥🔥", page: 4 });
  await page.getByTestId("together-float").first().waitFor();

  // the room's layout: "single" leaves two pages, "Own choice" brings them back
  await host.send({ t: "layout", layout: "single" });
  await page.waitForFunction(() => window.__varnelReader.get().readerMode === "single");
  await host.send({ t: "layout", layout: "" });
  await page.waitForFunction(() => window.__varnelReader.get().readerMode === "double");

  // ready mode: Arrow Right marks ready and does not turn
  await host.send({ t: "mode", mode: "ready", secs: 30 });
  await page.getByRole("button", { name: /Ready ›/ }).waitFor();
  const before = await at(page);
  await page.keyboard.press("ArrowRight");
  await host.until((m) => m.t === "ready" && m.ids.length === 1);
  assert.equal(await at(page), before);
  await page.getByRole("button", { name: /Ready ✓/ }).waitFor();

  // mute
  await bars(page);
  await page.getByRole("button", { name: /Read Together/ }).click();
  await page.getByRole("button", { name: "Mute messages" }).click();
  await page.getByRole("button", { name: "Close Read Together" }).click();
  // the host's next message comes on the same connection: once it shows, so has the chat
  await host.send({ t: "chat", text: "five", page: 4 });
  await host.send({ t: "layout", layout: "single" });
  await page.waitForFunction(() => window.__varnelReader.get().readerMode === "single");
  assert.equal(await page.locator(".together-badge").count(), 0);
  await host.close();
  await page.context().close();
});
