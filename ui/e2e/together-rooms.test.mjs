// Two Varnel windows in one Read Together room against `varnel --serve`, the
// fake account service and the stand-in relay on 127.0.0.1: a host who signed
// in, a member, and bare relay clients where a test needs more readers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startServer } from "./harness.mjs";
import { startAccountService, startAuthScriptServer } from "./account.mjs";
import { startRelay } from "./together-relay.mjs";
import { bareClient, makeLibrary, openPanel, pageAt, readerWindow } from "./together-pages.mjs";

// Each window has its own program, as each reader has their own computer:
// the seat and the sign-in live in the program's credential store.
let relay, hostServer, memberServer, browser, work, account, auth, base;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-rooms-"));
  base = await freeOriginsPort([0, 2, 3]);
  // account, challenge, sign-in script, then the relay
  account = await startAccountService({ port: base });
  auth = await startAuthScriptServer({ port: base + 2, accountOrigin: account.origin });
  relay = await startRelay(base + 3);
  const env = { VARNEL_TEST_ORIGINS_PORT: String(base), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity };
  [hostServer, memberServer] = await Promise.all([startServer(env), startServer(env)]);
  // Peer connections between pages of this machine, also where loopback is the
  // only interface (a network namespace, a machine without a network). By
  // default Chromium leaves loopback out, and a page that may not use a
  // microphone gets only the default route's address, which such a machine
  // lacks: no candidate at all. The flag and the permission together give
  // 127.0.0.1 candidates beside the machine's own addresses, shown unhidden.
  browser = await launchBrowser({ args: ["--allow-loopback-in-peer-connection"], permissions: ["microphone"] });
});
after(async () => {
  await browser?.close();
  await hostServer?.stop();
  await memberServer?.stop();
  relay?.stop();
  await auth?.stop();
  await account?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Links the host's program to the fake account, once per program.
async function signIn(page) {
  await page.route((url) => url.port === String(base) || url.port === String(base + 2), (route) => route.continue());
  const linked = page.getByTitle("Account", { exact: true });
  await page.getByTitle("Sign in", { exact: true }).or(linked).first().waitFor();
  if (await linked.isVisible()) return;
  await page.getByTitle("Sign in", { exact: true }).click();
  const layer = page.getByRole("dialog", { name: "Link this desktop app" });
  await layer.getByText("Waiting for approval in browser…").waitFor();
  const code = (await layer.locator(".link-code").textContent()).trim();
  await fetch(`${account.origin}/desktop-login/approve`, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: `code=${code}` });
  await page.getByTitle("Account", { exact: true }).waitFor();
}

const library = (name, title) => makeLibrary(join(work, name), title);

async function startRoom(host, { lobby }) {
  const panel = await openPanel(host);
  const wait = panel.getByLabel("Wait in a lobby");
  if ((await wait.isChecked()) !== lobby) await wait.click();
  await panel.getByRole("button", { name: "Start a room", exact: true }).click();
  return (await host.getByTestId("together-code").textContent()).trim();
}

async function joinRoom(member, code) {
  const panel = await openPanel(member);
  await panel.getByLabel("Room code").fill(code);
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await member.getByRole("button", { name: /^Read Together — 2 in the room/ }).waitFor();
  return panel;
}

test("the host starts a lobby room, the member waits on the cover, Start reading lands the member on the host's page and page turns follow", async () => {
  const lib = library("both", "Blue Harbor");
  const host = await readerWindow(browser, hostServer, { lib, title: "Blue Harbor", name: "Hana", signIn });
  const member = await readerWindow(browser, memberServer, { lib, title: "Blue Harbor", name: "Ann" });
  const code = await startRoom(host, { lobby: true });
  const panel = await joinRoom(member, code);
  await member.getByRole("status", { name: "Waiting to read Blue Harbor, Chapter 01" }).waitFor();
  await member.getByText(/^Waiting for .+ to start…$/).waitFor();
  await host.getByText("Everyone in? Start when you're ready — their readers jump to your page.").waitFor();
  if (process.env.VARNEL_SHOTS) await member.screenshot({ path: `${process.env.VARNEL_SHOTS}/together-lobby.png` });

  // the host reads ahead in the lobby, then starts
  await host.getByRole("button", { name: "Close Read Together" }).click();
  for (let i = 0; i < 3; i++) await host.keyboard.press("ArrowRight");
  await host.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 3);
  await host.getByRole("button", { name: "Start reading · 2 here" }).click();
  await member.getByRole("status", { name: /^Waiting to read/ }).waitFor({ state: "detached" });
  await member.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 3);
  await host.keyboard.press("ArrowRight");
  await member.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 4);
  assert.equal(await pageAt(host), 4);

  // the member's panel tells who turns the pages
  await panel.getByText(/^Following .+ · page 5\.$/).waitFor();
  await host.context().close();
  await member.context().close();
});

test("a member's pen stroke shows on the host's page; undoing it takes it off both", async () => {
  const lib = library("draw", "Blue Harbor");
  const host = await readerWindow(browser, hostServer, { lib, title: "Blue Harbor", name: "Hana", signIn });
  const member = await readerWindow(browser, memberServer, { lib, title: "Blue Harbor", name: "Ann" });
  const code = await startRoom(host, { lobby: false });
  const panel = await joinRoom(member, code);
  // on the host's page, wherever the host's synced progress opened it
  await member.waitForFunction((at) => window.__varnelReader.get().reader?.page_index === at, await pageAt(host));
  // another window size: the marks sit on the page, not on the window
  await host.setViewportSize({ width: 1000, height: 700 });
  await panel.getByRole("button", { name: "Draw on the page" }).click();
  await panel.getByRole("button", { name: "Close Read Together" }).click();
  await member.getByRole("toolbar", { name: "Drawing tools" }).waitFor();
  await member.mouse.move(500, 400);
  await member.mouse.down();
  for (let i = 1; i <= 8; i++) await member.mouse.move(500 + i * 12, 400 + i * 6);
  await member.mouse.up();
  const strokes = (page) => page.locator('[data-testid="together-draw"] polyline');
  const drawn = (page, on) => page.waitForFunction((want) => document.querySelectorAll('[data-testid="together-draw"] polyline').length > 0 === want, on);
  // the member's own stroke stays from pointer-up on, whichever window the relay answers first
  assert.ok((await strokes(member).count()) > 0);
  await drawn(host, true);
  await drawn(member, true);
  const onPage = (page) =>
    page.evaluate(() => {
      const o = document.querySelector('[data-testid="together-draw"]').getBoundingClientRect();
      const img = document.querySelector(".reader-pagebox img").getBoundingClientRect();
      const pt = document.querySelector('[data-testid="together-draw"] polyline:last-of-type').points[0];
      return { box: [o.left - img.left, o.top - img.top, o.width - img.width, o.height - img.height].map(Math.round), at: [pt.x / o.width, pt.y / o.height] };
    });
  const [a, b] = [await onPage(member), await onPage(host)];
  assert.deepEqual(a.box, [0, 0, 0, 0]);
  assert.deepEqual(b.box, [0, 0, 0, 0]);
  assert.ok(Math.abs(a.at[0] - b.at[0]) < 0.01 && Math.abs(a.at[1] - b.at[1]) < 0.01, JSON.stringify([a.at, b.at]));
  await member.getByRole("button", { name: "Undo my last mark" }).click();
  // undo takes it off the member's page at once, and off the host's with the relay's answer
  assert.equal(await strokes(member).count(), 0);
  await drawn(host, false);
  await drawn(member, false);
  await host.context().close();
  await member.context().close();
});

test("the series menu's Read together… opens the reader and starts a room there", async () => {
  const lib = library("menu", "Blue Harbor");
  const host = await readerWindow(browser, hostServer, { lib, title: "Blue Harbor", name: "Hana", signIn });
  await host.evaluate(() => window.__varnelShell.shell().navigate("series"));
  await host.getByTitle("More", { exact: true }).click();
  await host.getByRole("menuitem", { name: /^Read together…/ }).click();
  await host.getByTestId("reader").waitFor();
  await host.getByRole("region", { name: "Read Together" }).getByTestId("together-code").waitFor();
  await host.getByRole("button", { name: /^Read Together — 1 in the room/ }).waitFor();
  await host.context().close();
});

test("Up next: the host lines up another series and starts it; both readers open it from their own library", async () => {
  const lib = makeLibrary(library("queue", "Blue Harbor"), "Red Moon");
  const host = await readerWindow(browser, hostServer, { lib, title: "Blue Harbor", name: "Hana", signIn });
  const member = await readerWindow(browser, memberServer, { lib, title: "Blue Harbor", name: "Ann" });
  const code = await startRoom(host, { lobby: false });
  await joinRoom(member, code);
  const panel = host.getByRole("region", { name: "Read Together" });
  await panel.getByRole("tab", { name: "Up next" }).click();
  await panel.getByRole("button", { name: "Red Moon", exact: true }).click();
  const queue = panel.getByRole("list", { name: "Up next" });
  await queue.getByText("Other series").waitFor();
  await queue.getByText("Whole series").waitFor();
  if (process.env.VARNEL_SHOTS) await panel.screenshot({ path: `${process.env.VARNEL_SHOTS}/together-up-next.png` });
  await queue.getByRole("button", { name: "Start now" }).click();
  await host.waitForFunction(() => window.__varnelShell.shell().currentSeries?.title === "Red Moon");
  await member.waitForFunction(() => window.__varnelShell.shell().currentSeries?.title === "Red Moon", null, { timeout: 20000 });
  await queue.waitFor({ state: "detached" });
  await host.context().close();
  await member.context().close();
});

test("a member without the series reads the host's streamed pages; a tenth viewer gets 'bye'", async () => {
  const host = await readerWindow(browser, hostServer, { lib: library("host", "Blue Harbor"), title: "Blue Harbor", name: "Hana", signIn });
  const member = await readerWindow(browser, memberServer, { lib: library("member", "Green Field"), title: "Green Field", name: "Ann" });
  const code = await startRoom(host, { lobby: false });
  const hostPanel = host.getByRole("region", { name: "Read Together" });
  await hostPanel.getByRole("button", { name: "Host's pages" }).click();
  await hostPanel.getByRole("button", { name: "Host's pages", pressed: true }).waitFor();
  const panel = await joinRoom(member, code);
  await panel.getByText(/isn't in your library\./).waitFor();
  await panel.getByRole("button", { name: /^Read .+'s pages$/ }).click();
  const stream = member.getByTestId("together-stream");
  await stream.getByRole("img", { name: /'s page 1$/ }).waitFor({ timeout: 30000 });
  await stream.getByText(`· Chapter 01 · page ${(await pageAt(host)) + 1}`, { exact: false }).waitFor();
  await hostPanel.getByText("1 watching.", { exact: false }).waitFor();
  if (process.env.VARNEL_SHOTS) await member.screenshot({ path: `${process.env.VARNEL_SHOTS}/together-stream.png` });

  // the host turns: the viewer gets the new page
  const turned = (await pageAt(host)) + 1;
  await host.keyboard.press("ArrowRight");
  await host.waitForFunction((want) => window.__varnelReader.get().reader?.page_index === want, turned);
  await stream.getByText(`· Chapter 01 · page ${turned + 1}`, { exact: false }).waitFor();

  // eight more offers fill the nine seats; the tenth is refused
  const viewers = [];
  for (let i = 0; i < 9; i++) viewers.push(await bareClient(browser, relay.url, { key: `viewer${i}`, name: `V${i}`, code }));
  const roomMsg = await viewers[0].until((m) => m.t === "room", "room");
  for (const v of viewers)
    await v.page.evaluate(async (to) => {
      const pc = new RTCPeerConnection({ iceServers: [] });
      pc.createDataChannel("pages", { ordered: true });
      await pc.setLocalDescription(await pc.createOffer());
      window.__ws.send(JSON.stringify({ t: "rtc", to, sig: { type: "offer", sdp: pc.localDescription.sdp } }));
      window.__pc = pc;
    }, roomMsg.host);
  // the relay may hand the offers on in any order: whichever comes last is refused
  const replies = await Promise.all(viewers.map((v) => v.until((m) => m.t === "rtc" && ["answer", "bye"].includes(m.sig?.type), "answer or bye")));
  assert.deepEqual(replies.map((m) => m.sig.type).sort(), [...Array(8).fill("answer"), "bye"]);
  for (const v of viewers) await v.close();
  await host.context().close();
  await member.context().close();
});

test("a public room whose series is missing waits in Discover, then offers Join room once the series is in", async () => {
  const lib = library("public", "Green Field");
  const host = await bareClient(browser, relay.url, { key: "publichost", name: "Hana", token: "tok", public: true });
  const { code } = await host.until((m) => m.t === "room", "room");
  await host.send({ t: "pos", series: "Blue Harbor", chapter: 0, label: "Chapter 01", page: 1 });
  const member = await readerWindow(browser, memberServer, { lib, title: "Green Field", name: "Ann" });
  await member.evaluate(() => window.__varnelShell.shell().navigate("social"));
  const rooms = member.getByRole("region", { name: "Public rooms" });
  await rooms.getByText("Not in your library").waitFor();
  await rooms.getByRole("button", { name: "Get Blue Harbor to join Hana's room" }).click();
  await member.getByText("Add “Blue Harbor” to your library to read along with Hana. You'll get a Join button here once it's in.").waitFor();

  // the series lands in the library: the toast's Join room opens it and joins
  makeLibrary(lib, "Blue Harbor");
  await member.evaluate(() => window.__varnelShell.shell().navigate("library"));
  await member.getByText("“Blue Harbor” is in your library. Hana's room may still be open.").waitFor({ timeout: 30000 });
  await member.getByRole("button", { name: "Join room" }).click();
  await member.getByRole("button", { name: /^Read Together — 2 in the room/ }).waitFor();
  assert.equal(await member.getByTestId("together-code").textContent(), code);
  await member.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 1);
  await host.close();
  await member.context().close();
});
