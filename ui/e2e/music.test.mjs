// The music player through the real program: tones made with sox in a
// music folder, the `music` scheme over the loopback host, YouTube against
// a fake site on 127.0.0.1, and the phone's /opds/music from curl.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, startServer, waitFor } from "./harness.mjs";
import { seedStorage } from "./fakes.mjs";
import { startFakeYouTube } from "./fake-youtube.mjs";

const SHOTS = process.env.VARNEL_SHOTS ?? "";
let server, browser, work, music, page, yt;

const snap = () => page.evaluate(() => {
  const s = window.__varnelMusic.snapshot();
  return { ...s, byPath: undefined, tracks: s.tracks.map((t) => t.title) };
});
const call = (fn, arg) => page.evaluate(([f, a]) => new Function("p", "a", f)(window.__varnelMusic, a), [fn, arg]);
const shot = (name) => (SHOTS ? page.screenshot({ path: join(SHOTS, `${name}.png`) }) : null);

function tone(name, seconds, freq) {
  execFileSync("sox", ["-n", "-r", "22050", "-c", "1", "-b", "16", join(music, name), "synth", String(seconds), "sine", String(freq)]);
}

async function openPage() {
  // Commands over the socket, as the shipped interface sends them: six
  // oEmbed calls at once would otherwise wait for the browser's connections.
  page = await browser.newPage({ viewport: { width: 1300, height: 850 }, commandSocket: true });
  page.setDefaultTimeout(15000);
  // The embed page and the fake site answer from their own ports.
  await page.route((url) => url.hostname === "127.0.0.1" && url.port !== new URL(server.url).port, (route) => route.continue());
  await seedStorage(page, { "varnel.onboarding.done": "1", "varnel.music.folders": JSON.stringify([music]) });
  await page.goto(server.url);
  await page.waitForFunction(() => window.__varnelMusic?.snapshot().tracks.length === 3, null, { timeout: 20000 });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "varnel-e2e-music-"));
  music = join(work, "Music");
  mkdirSync(music);
  tone("a one.wav", 30, 440);
  tone("b two.wav", 30, 550);
  tone("c three.wav", 12, 660);
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  yt = await startFakeYouTube();
  server = await startServer({ VARNEL_YOUTUBE_ORIGIN: yt.origin });
  browser = await launchBrowser();
  await openPage();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await yt?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("plays a song from the title bar, seeks, and crossfades 10 s before the end of a 30 s song", async () => {
  await page.getByRole("button", { name: "Music", exact: true }).click();
  await page.getByRole("tab", { name: "Songs" }).click();
  await page.getByTitle("Play a one").click();
  await waitFor(async () => (await snap()).playing && (await snap()).time > 0.2);
  await shot("music-playing");
  await call("p.seekTo(a)", 15);
  await waitFor(async () => (await snap()).time >= 15);
  assert.equal((await snap()).index, 0);
  await call("while (p.snapshot().crossfade !== 12) p.cycleCrossfade()");
  await call("p.seekTo(a)", 18.5);
  // The last time seen before the queue moved on.
  const switched = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const p = window.__varnelMusic;
        let last = p.snapshot().time;
        const stop = p.subscribe(() => {
          const s = p.snapshot();
          if (s.index === 1) {
            stop();
            resolve({ last, fading: p.fading() });
          } else last = s.time;
        });
      }),
  );
  assert.ok(switched.last >= 19.6 && switched.last <= 20.6, `the fade began at ${switched.last} s`);
  assert.equal(switched.fading, true);
  await waitFor(async () => !(await call("return p.fading()")));
  assert.equal((await snap()).playing, true);
});

test("shuffle, repeat and the restored session", async () => {
  await call("p.setQueue(p.snapshot().tracks, 2)");
  await call("p.toggleShuffle()");
  let s = await snap();
  assert.equal(s.shuffle, true);
  assert.equal(s.index, 0);
  assert.match(s.queue[0], /c three\.wav$/);
  await call("p.cycleRepeat()");
  assert.equal((await snap()).repeat, "all");
  await call("p.seekTo(a)", 6);
  await waitFor(async () => (await snap()).time >= 6);
  await call("p.pausePlayback()");
  const before = await snap();
  await page.reload();
  await page.waitForFunction(() => window.__varnelMusic?.snapshot().tracks.length === 3);
  await waitFor(async () => (await snap()).duration > 0);
  s = await snap();
  assert.deepEqual(s.queue, before.queue);
  assert.equal(s.index, before.index);
  assert.equal(s.shuffle, true);
  assert.equal(s.repeat, "all");
  assert.equal(s.playing, false);
  const position = await page.evaluate(() => [...document.querySelectorAll("audio")].length);
  assert.equal(position, 0); // the elements live outside the page's tree
  await waitFor(async () => Math.floor(await call("return p.snapshot().time")) >= 0);
});

test("a pasted playlist link is described in order with six oEmbed calls at once", async () => {
  await call("p.pausePlayback()");
  await page.getByRole("button", { name: /Music|a one|b two|c three/ }).first().click();
  await page.getByRole("tab", { name: "YouTube" }).click();
  yt.state.most = 0;
  const box = page.getByRole("textbox", { name: "Search YouTube or paste a link" });
  await box.fill("https://www.youtube.com/playlist?list=PLgood");
  await page.locator(".mp-ytform").getByRole("button", { name: "Add" }).click();
  await page.getByText(/^Playing “Title of PLgood” \(8 videos\)\./).waitFor();
  const s = await snap();
  const entry = s.ytSaved[0];
  assert.equal(entry.kind, "playlist");
  assert.deepEqual(entry.paths, Array.from({ length: 8 }, (_, i) => `yt:vid${String(i).padStart(8, "0")}`));
  assert.equal(yt.state.most, 6);
  await waitFor(async () => (await snap()).playing);
  assert.match((await snap()).queue[(await snap()).index], /^yt:vid/);
  await shot("music-youtube");
  // The frame sits over the panel's video area.
  const [frameBox, areaBox] = await Promise.all([page.locator(".yt-host").boundingBox(), page.locator(".mp-video").boundingBox()]);
  assert.deepEqual(frameBox, areaBox);
});

test("the video tile moves with a pointer drag past 3 pixels and keeps its place", async () => {
  // The panel's video area holds the video while the panel is open.
  await page.getByRole("button", { name: /Music|a one|b two|c three|Title of|vid/ }).first().click();
  const grip = page.getByRole("button", { name: "Move the video" });
  await grip.waitFor();
  const tile = page.locator(".mp-tile");
  const was = await tile.boundingBox();
  const g = await grip.boundingBox();
  const x = g.x + g.width / 2, y = g.y + g.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2, y + 1);
  assert.deepEqual(await tile.boundingBox(), was, "no drag within 3 pixels");
  await page.mouse.move(x - 200, y - 100, { steps: 5 });
  await page.mouse.up();
  const now = await tile.boundingBox();
  assert.equal(Math.round(now.x - was.x), -200);
  assert.equal(Math.round(now.y - was.y), -100);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("varnel.music.ytTile")));
  assert.equal(stored.right, 216);
  assert.equal(stored.bottom, 116);
  // The frame follows the tile's video area.
  await waitFor(async () => {
    const [f, a] = await Promise.all([page.locator(".yt-host").boundingBox(), page.locator(".mp-tile-video").boundingBox()]);
    return f && a && Math.round(f.x) === Math.round(a.x) && Math.round(f.y) === Math.round(a.y);
  });
});

test("two videos that cannot be embedded end with the queue's message", async () => {
  await call("p.setQueue([a.one, a.two])", {
    one: { path: "yt:badvideo01", source: "youtube", ytId: "badvideo01", src: "", art: "", title: "One", artist: "", album: "", album_artist: "", track: 0, disc: 0, duration: 0, mtime: 0 },
    two: { path: "yt:badvideo02", source: "youtube", ytId: "badvideo02", src: "", art: "", title: "Two", artist: "", album: "", album_artist: "", track: 0, disc: 0, duration: 0, mtime: 0 },
  });
  await waitFor(async () => (await snap()).error === "None of the songs in the queue can be played here.", 10000);
  assert.equal((await snap()).index, 1);
});

test("the phone sees what plays and steers it through the catalog server", async () => {
  const port = await new Promise((resolve) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const status = await page.evaluate(
    async ([roots, port]) => {
      const res = await fetch("/ipc/opds_start", {
        method: "POST",
        headers: { "X-Varnel-Token": sessionStorage.getItem("varnel.loopback.token"), "Content-Type": "application/json" },
        body: JSON.stringify({ roots, port, username: "me", password: "pw", bind: "local" }),
      });
      return res.json();
    },
    [[work], port],
  );
  assert.equal(status.ok?.running, true, JSON.stringify(status));
  const curl = (args) =>
    new Promise((resolve, reject) =>
      execFile("curl", ["-sS", "-f", "-u", "me:pw", "-H", "X-Varnel-Device: Fake Phone", ...args], (err, out) => (err ? reject(err) : resolve(JSON.parse(out)))),
    );
  const base = `http://127.0.0.1:${port}/opds/music`;
  await call("p.setQueue(p.snapshot().tracks, 1)");
  await waitFor(async () => (await curl([base])).music?.track?.title === "b two", 12000);
  const seen = (await curl([base])).music;
  assert.equal(seen.playing, true);
  assert.equal(seen.track.art, "");
  assert.equal(seen.queueLength, 3);
  assert.deepEqual(await curl(["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", JSON.stringify({ action: "pause" }), base]), { ok: true });
  await waitFor(async () => !(await snap()).playing);
  await curl(["-X", "POST", "-H", "Content-Type: application/json", "--data-binary", JSON.stringify({ action: "volume", value: "0.25" }), base]);
  await waitFor(async () => (await snap()).volume === 0.25);
  await waitFor(async () => (await curl([base])).music?.playing === false && (await curl([base])).music?.volume === 0.25);
});

test("in a browser the top bar's Music takes a typed folder path, and refuses a relative one", async () => {
  const fresh = await browser.newPage({ viewport: { width: 1300, height: 850 }, commandSocket: true });
  fresh.setDefaultTimeout(15000);
  await seedStorage(fresh, { "varnel.onboarding.done": "1", "varnel.plugin.music": "1" });
  await fresh.goto(server.url);
  await fresh.getByText("Choose a folder").first().click();
  const panel = fresh.getByRole("dialog", { name: "Music" });
  const path = panel.getByLabel("Music folder path");
  await path.fill("Music");
  await panel.getByRole("button", { name: "Add folder" }).click();
  await panel.getByText("Enter the folder's full path, such as /home/you/Music.").waitFor();
  await path.fill(music);
  await panel.getByRole("button", { name: "Add folder" }).click();
  await fresh.waitForFunction(() => window.__varnelMusic?.snapshot().tracks.length === 3, null, { timeout: 20000 });
  assert.deepEqual(await fresh.evaluate(() => JSON.parse(localStorage.getItem("varnel.music.folders"))), [music]);
  await fresh.close();
});
