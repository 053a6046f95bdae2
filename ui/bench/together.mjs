// Read Together, each measure beside its peer in one run:
// - follow: the host's page turn (a key press in the host's window) to the
//   member's reader holding that page, through the stand-in relay on
//   127.0.0.1, beside a bare WebSocket echo on the same relay; reported as
//   the time past the 120 ms publish delay from the key's event in the
//   host's page, with its legs (press → "pos"
//   sent, sent → arrived in the member's page, arrived → page shown);
// - stream: a two-page spread of 2000 px pages from the host's turn to the
//   viewer's paint of both streamed images, beside the canvas encode of the
//   same two pages plus a bare data-channel send of the same bytes between
//   two peer connections in the host's page, one peer round after each turn;
// - slow viewer: the frame sender over a channel that drains 1 MB/s while
//   the host turns every 50 ms: the most bytes it leaves buffered, and
//   whether the viewer ends on the newest page.
//   VARNEL_EXE=build/app/varnel npx vite-node bench/together.mjs [turns]
// Pages are made under /tmp/varnel-bench-together-<pid> and removed afterwards.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { freeOriginsPort, launchBrowser, startServer } from "../e2e/harness.mjs";
import { startAccountService, startAuthScriptServer } from "../e2e/account.mjs";
import { startRelay } from "../e2e/together-relay.mjs";
import { bareClient, openPanel, readerWindow } from "../e2e/together-pages.mjs";
import { FrameSender, HIGH_WATER, LOW_WATER } from "../src/together/frames.ts";

const turns = Number(process.argv[2] ?? 15);
const work = `/tmp/varnel-bench-together-${process.pid}`;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), n: s.length };
};
const fmt = (s) => `median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms (n ${s.n})`;

// Pages: small ones for following, 1400 × 2000 noise for the stream.
function library(name, title, big) {
  const dir = join(work, name, title, "Chapter 01");
  mkdirSync(dir, { recursive: true });
  const src = join(work, big ? "big.jpg" : "small.jpg");
  execFileSync("vips", ["gaussnoise", src, big ? "1400" : "300", big ? "2000" : "450", "--seed", "3"]);
  for (let i = 0; i < 2 * turns + 4; i++) copyFileSync(src, join(dir, `${String(i + 1).padStart(3, "0")}.jpg`));
  return join(work, name);
}

const base = await freeOriginsPort([0, 2, 3]);
const account = await startAccountService({ port: base });
const auth = await startAuthScriptServer({ port: base + 2, accountOrigin: account.origin });
const relay = await startRelay(base + 3);
const env = { VARNEL_TEST_ORIGINS_PORT: String(base), VARNEL_TEST_AUTH_INTEGRITY: auth.integrity };
const [hostServer, memberServer] = await Promise.all([startServer(env), startServer(env)]);
const browser = await launchBrowser({ features: ["WebRtcHideLocalIpsWithMdns"] });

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
  await linked.waitFor();
}

// Times of the relay's "pos" frames, stamped when they reach the page.
const stampPos = () => {
  window.__posIn = [];
  window.__posOut = [];
  window.__keyAt = 0;
  window.addEventListener("keydown", () => (window.__keyAt = performance.timeOrigin + performance.now()), true);
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    constructor(...a) {
      super(...a);
      this.addEventListener("message", (e) => typeof e.data === "string" && /"t":\s*"pos"/.test(e.data) && window.__posIn.push(performance.timeOrigin + performance.now()));
    }
    send(d) {
      if (typeof d === "string" && /"t":\s*"pos"/.test(d)) window.__posOut.push(performance.timeOrigin + performance.now());
      super.send(d);
    }
  };
};

// Times of the stream's frames: headers sent by the host, headers, first
// and last bytes received by the viewer.
const stampFrames = () => {
  window.__hdrOut = [];
  window.__hdrIn = [];
  window.__lastBytes = 0;
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (d) {
    if (typeof d === "string") window.__hdrOut.push(performance.timeOrigin + performance.now());
    return send.call(this, d);
  };
  const make = RTCPeerConnection.prototype.createDataChannel;
  RTCPeerConnection.prototype.createDataChannel = function (...a) {
    const ch = make.apply(this, a);
    ch.addEventListener("message", (e) => {
      const t = performance.timeOrigin + performance.now();
      if (typeof e.data === "string") {
        window.__hdrIn.push(t);
        window.__firstBytes = 0;
      } else {
        window.__firstBytes ||= t;
        window.__lastBytes = t;
      }
    });
    return ch;
  };
};

async function startRoom(host, lobby = false) {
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
  await panel.getByRole("button", { name: "Close Read Together" }).click();
}

// The member's page shows `want`: the wall time when the reader's state holds it.
const shownAt = (member, want) =>
  member.evaluate(
    (want) =>
      new Promise((done) => {
        const r = window.__varnelReader;
        const check = () => r.get().reader?.page_index === want && !r.get().readerLoading;
        if (check()) return done(performance.timeOrigin + performance.now());
        const off = r.subscribe(() => {
          if (check()) {
            off();
            done(performance.timeOrigin + performance.now());
          }
        });
      }),
    want,
  );

try {
  // --- following ---
  const lib = library("follow", "Blue Harbor", false);
  const host = await readerWindow(browser, hostServer, { lib, title: "Blue Harbor", name: "Hana", signIn });
  const member = await readerWindow(browser, memberServer, { lib, title: "Blue Harbor", name: "Ann" });
  await host.evaluate(stampPos);
  await member.evaluate(stampPos);
  const code = await startRoom(host);
  await host.getByRole("button", { name: "Close Read Together" }).click();
  await joinRoom(member, code);
  await member.waitForFunction(() => window.__varnelReader.get().reader?.page_index === 0);
  await host.evaluate(() => {
    window.__shownAt = [];
    let last = window.__varnelReader.get().reader?.page_index;
    window.__varnelReader.subscribe(() => {
      const p = window.__varnelReader.get().reader?.page_index;
      if (p !== last) window.__shownAt.push(performance.timeOrigin + performance.now());
      last = p;
    });
  });
  const past = [], toSend = [], hostShown = [], hop = [], show = [];
  for (let i = 1; i <= turns; i++) {
    const shown = shownAt(member, i);
    await host.keyboard.press("ArrowRight");
    const at = await shown;
    const pressed = await host.evaluate(() => window.__keyAt);
    const sent = (await host.evaluate(() => window.__posOut)).at(-1);
    const came = (await member.evaluate(() => window.__posIn)).at(-1);
    const own = (await host.evaluate(() => window.__shownAt)).at(-1);
    past.push(at - pressed - 120);
    hostShown.push(own - pressed);
    toSend.push(sent - own - 120);
    hop.push(came - sent);
    show.push(at - came);
    await host.waitForTimeout(150);
  }
  const echoPage = await bareClient(browser, relay.url.replace("/together", "/echo"), { probe: true });
  const echo = await echoPage.page.evaluate(async (n) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      await new Promise((done) => {
        window.__ws.onmessage = done;
        window.__ws.send(JSON.stringify({ t: "pos", series: "Blue Harbor", chapter: 0, label: "Chapter 01", page: i }));
      });
      out.push(performance.now() - t0);
    }
    return out;
  }, turns * 2);
  await echoPage.close();
  const e = stats(echo), p = stats(past);
  console.log(`follow: past the 120 ms delay ${fmt(p)}`);
  console.log(`  legs: press → the host's reader on the page ${fmt(stats(hostShown))}; then → pos sent, past 120 ms ${fmt(stats(toSend))}; sent → member ${fmt(stats(hop))}; member → page shown ${fmt(stats(show))}`);
  console.log(`  peer: bare WebSocket echo on the relay ${fmt(e)}; aim ≤ 2 × echo + 3 ms = ${(2 * e.median + 3).toFixed(2)} ms → ${p.median <= 2 * e.median + 3 ? "met" : "missed"}`);
  await host.context().close();
  await member.context().close();

  // --- streaming a 2000 px spread ---
  const big = library("stream", "Tall Pages", true);
  const shost = await readerWindow(browser, hostServer, { lib: big, title: "Tall Pages", name: "Hana", signIn });
  const viewer = await readerWindow(browser, memberServer, { lib: library("other", "Green Field", false), title: "Green Field", name: "Ann" });
  await shost.evaluate(stampFrames);
  await viewer.evaluate(stampFrames);
  await shost.evaluate(() => window.__varnelReader.setReadingMode("double"));
  const scode = await startRoom(shost);
  await shost.getByRole("region", { name: "Read Together" }).getByRole("button", { name: "Host's pages" }).click();
  const panel = await openPanel(viewer);
  await panel.getByLabel("Room code").fill(scode);
  await panel.getByRole("button", { name: "Join", exact: true }).click();
  await panel.getByRole("button", { name: /^Read .+'s pages$/ }).click();
  await viewer.getByTestId("together-stream").getByRole("img", { name: /'s page 2$/ }).waitFor({ timeout: 30000 });
  await shost.getByRole("button", { name: "Close Read Together" }).click();
  // the peer, in the host's page: encode the pages on screen, then send the
  // bytes over a bare channel pair; one round between two of our turns
  await shost.evaluate(async () => {
    const canvasOf = (img) => {
      const k = Math.min(1, 2000 / Math.max(img.naturalWidth, img.naturalHeight));
      const c = document.createElement("canvas");
      c.width = Math.round(img.naturalWidth * k);
      c.height = Math.round(img.naturalHeight * k);
      c.getContext("2d").drawImage(img, 0, 0, c.width, c.height);
      return c;
    };
    // loaded and decoded before the clock starts, so the peer's time is the encode alone
    const load = async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      canvasOf(img);
      return img;
    };
    const encode = async (img) => new Uint8Array(await (await new Promise((r) => canvasOf(img).toBlob(r, "image/jpeg", 0.85))).arrayBuffer());
    const a = new RTCPeerConnection({ iceServers: [] }), b = new RTCPeerConnection({ iceServers: [] });
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const ch = a.createDataChannel("pages", { ordered: true });
    ch.binaryType = "arraybuffer";
    let got = 0, want = 0, onAll = null;
    b.ondatachannel = (e) => (e.channel.onmessage = (m) => { got += m.data.byteLength ?? m.data.length; if (got >= want && onAll) onAll(); });
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    await new Promise((r) => (ch.onopen = r));
    window.__peer = {
      close: () => (a.close(), b.close()),
      async round() {
        const srcs = [...document.querySelectorAll('[data-testid="reader"] img')].map((x) => x.src).filter((s) => s.includes("/reader/")).slice(0, 2);
        const imgs = await Promise.all(srcs.map(load));
        const t0 = performance.now();
        const parts = await Promise.all(imgs.map(encode));
        const t1 = performance.now();
        const bytes = parts.reduce((s, p) => s + p.byteLength, 0);
        got = 0;
        want = bytes;
        const done = new Promise((r) => (onAll = r));
        for (const p of parts) for (let at = 0; at < p.byteLength; at += 16384) ch.send(p.subarray(at, Math.min(at + 16384, p.byteLength)));
        await done;
        const t2 = performance.now();
        return { all: t2 - t0, enc: t1 - t0, sent: t2 - t1, bytes, pages: srcs.length };
      },
    };
  });
  const streamed = [], encoded = [], reached = [], carried = [], shownLeg = [];
  const peer = { out: [], enc: [], sent: [], bytes: 0, pages: 0 };
  for (let i = 0; i < turns; i++) {
    const before = await viewer.evaluate(() => [...document.querySelectorAll('[data-testid="together-stream"] img')].map((x) => x.src).join("|"));
    const painted = viewer.evaluate(
      (before) =>
        new Promise((done) => {
          const look = () => {
            const imgs = [...document.querySelectorAll('[data-testid="together-stream"] img')];
            if (imgs.length === 2 && imgs.map((x) => x.src).join("|") !== before)
              return void Promise.all(imgs.map((x) => x.decode())).then(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
            requestAnimationFrame(look);
          };
          look();
        }),
      before,
    );
    const pressed = await shost.evaluate(() => performance.timeOrigin + performance.now());
    await shost.keyboard.press("ArrowRight");
    const at = await painted;
    streamed.push(at - pressed);
    const sent = (await shost.evaluate(() => window.__hdrOut)).at(-1);
    const [first, last] = await viewer.evaluate(() => [window.__firstBytes, window.__lastBytes]);
    encoded.push(sent - pressed);
    reached.push(first - sent);
    carried.push(last - first);
    shownLeg.push(at - last);
    // our pages ahead are encoded by now; then one peer round
    await shost.waitForTimeout(300);
    const r = await shost.evaluate(() => window.__peer.round());
    peer.out.push(r.all);
    peer.enc.push(r.enc);
    peer.sent.push(r.sent);
    peer.bytes = r.bytes;
    peer.pages = r.pages;
    await shost.waitForTimeout(150);
  }
  // the peer as it ran before, all rounds after the turns on the last pages
  const after = [];
  for (let i = 0; i < turns; i++) after.push((await shost.evaluate(() => window.__peer.round())).all);
  await shost.evaluate(() => window.__peer.close());
  const st = stats(streamed), pe = stats(peer.out);
  console.log(`stream: turn → viewer's paint of the 2000 px spread ${fmt(st)}`);
  console.log(`  legs: turn → frame sent (the host's page, then its encode) ${fmt(stats(encoded))}; sent → first byte at the viewer ${fmt(stats(reached))}; first → last byte ${fmt(stats(carried))}; last byte → painted ${fmt(stats(shownLeg))}`);
  console.log(`  peer: encode of the same ${peer.pages} pages + bare data-channel send of ${(peer.bytes / 1024).toFixed(0)} KiB ${fmt(pe)}; ratio ${(st.median / pe.median).toFixed(2)} (aim ≤ 1.3)`);
  console.log(`  peer's legs: encode ${fmt(stats(peer.enc))}; send → all received ${fmt(stats(peer.sent))}`);
  const pa = stats(after);
  console.log(`  peer, all rounds after the turns on the last two pages: ${fmt(pa)}; ratio ${(st.median / pa.median).toFixed(2)}`);
  await shost.context().close();
  await viewer.context().close();
} finally {
  await browser.close();
  await hostServer.stop();
  await memberServer.stop();
  relay.stop();
  await auth.stop();
  await account.stop();
  rmSync(work, { recursive: true, force: true });
}

// --- a slow viewer: the channel drains 1 MB/s, the host turns every 50 ms ---
{
  let buffered = 0, peak = 0, lastSent = -1, sentFrames = 0;
  let onLow = () => {};
  const channel = {
    readyState: "open",
    get bufferedAmount() {
      return buffered;
    },
    send(d) {
      if (typeof d === "string") {
        lastSent = JSON.parse(d).page;
        sentFrames++;
      }
      buffered += typeof d === "string" ? d.length : d.byteLength;
      peak = Math.max(peak, buffered);
    },
  };
  const sender = new FrameSender(channel);
  const part = new Uint8Array(600 * 1024);
  const drain = setInterval(() => {
    const was = buffered;
    buffered = Math.max(0, buffered - 10_000);
    if (was > LOW_WATER && buffered <= LOW_WATER) onLow();
  }, 10);
  onLow = () => sender.drained();
  const frames = 60;
  for (let i = 0; i < frames; i++) {
    sender.send({ header: { t: "page", id: String(i), parts: [{ size: part.byteLength, w: 1400, h: 2000 }], page: i }, parts: [part] });
    await new Promise((r) => setTimeout(r, 50));
  }
  while (buffered > 0 || sender.pending) await new Promise((r) => setTimeout(r, 20));
  clearInterval(drain);
  console.log(
    `slow viewer: peak buffered ${(peak / 1024 / 1024).toFixed(2)} MiB (ceiling ${HIGH_WATER / 1024 / 1024} MiB), ${sentFrames} of ${frames} frames sent, last page sent ${lastSent} (newest ${frames - 1})`,
  );
}
