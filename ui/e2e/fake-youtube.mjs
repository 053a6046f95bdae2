// A stand-in for YouTube on 127.0.0.1: oEmbed answers, a search answer and
// an `iframe_api` script whose player plays nothing but reports states,
// times, errors and playlists the way the embed page expects.
import { createServer } from "node:http";

// Videos whose id begins with "bad" fail with error 150; playlist "PLgood"
// holds eight videos, "PLowner" is not embeddable; oEmbed says 404 for ids
// beginning with "gone" and answers after a delay that varies per id.
const PLAYER_SCRIPT = `
(function () {
  var lists = { PLgood: ${JSON.stringify(Array.from({ length: 8 }, (_, i) => `vid${String(i).padStart(8, "0")}`))} };
  function Player(el, opts) {
    var self = this, ev = opts.events || {}, vars = opts.playerVars || {};
    var node = typeof el === "string" ? document.getElementById(el) : el;
    var t = 0, d = 0, state = -1, id = "", timer = null;
    window.__fakeYT = window.__fakeYT || { players: [] };
    window.__fakeYT.players.push(self);
    self.calls = [];
    function set(s) { state = s; ev.onStateChange && ev.onStateChange({ data: s, target: self }); }
    function start(v, at, play) {
      id = v; t = at || 0; d = 200; clearInterval(timer);
      if (id.indexOf("bad") === 0) { setTimeout(function () { ev.onError && ev.onError({ data: 150, target: self }); }, 30); return; }
      if (!play) { set(5); return; }
      set(3);
      setTimeout(function () { set(1); timer = setInterval(function () { if (state === 1) t += 0.25; }, 250); }, 50);
    }
    self.loadVideoById = function (o) { self.calls.push(["load", o.videoId, o.startSeconds]); start(o.videoId, o.startSeconds, true); };
    self.cueVideoById = function (o) { self.calls.push(["cue", o.videoId, o.startSeconds]); start(o.videoId, o.startSeconds, false); };
    self.playVideo = function () { self.calls.push(["play"]); set(1); };
    self.pauseVideo = function () { self.calls.push(["pause"]); set(2); };
    self.stopVideo = function () { self.calls.push(["stop"]); clearInterval(timer); set(5); };
    self.seekTo = function (s) { self.calls.push(["seek", s]); t = s; };
    self.setVolume = function (v) { self.calls.push(["volume", v]); };
    self.mute = function () { self.calls.push(["mute"]); };
    self.unMute = function () { self.calls.push(["unmute"]); };
    self.getCurrentTime = function () { return t; };
    self.getDuration = function () { return d; };
    self.getVideoData = function () { return { video_id: id, title: "Fake " + id, author: "Fake channel" }; };
    self.getPlaylist = function () { return lists[vars.list] || []; };
    self.destroy = function () { clearInterval(timer); if (node && node.parentNode) node.parentNode.removeChild(node); };
    setTimeout(function () {
      ev.onReady && ev.onReady({ target: self });
      if (vars.list && !lists[vars.list]) ev.onError && ev.onError({ data: 150, target: self });
    }, 20);
  }
  window.YT = { Player: Player };
  setTimeout(function () { window.onYouTubeIframeAPIReady && window.onYouTubeIframeAPIReady(); }, 0);
})();
`;

export async function startFakeYouTube() {
  // `most`: the most video oEmbed calls seen in flight at once.
  const state = { inFlight: 0, most: 0, oembeds: [] };
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/iframe_api") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      return res.end(PLAYER_SCRIPT);
    }
    if (url.pathname === "/oembed") {
      const target = new URL(url.searchParams.get("url"));
      const id = target.searchParams.get("v") ?? target.searchParams.get("list") ?? "";
      state.oembeds.push(id);
      const video = target.searchParams.has("v");
      if (video) state.inFlight++;
      state.most = Math.max(state.most, state.inFlight);
      const wait = (id.charCodeAt(id.length - 1) * 37) % 120;
      return setTimeout(() => {
        if (video) state.inFlight--;
        if (id.startsWith("gone")) {
          res.writeHead(404);
          return res.end("Not Found");
        }
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ title: `Title of ${id}`, author_name: "Fake channel", thumbnail_url: "https://i.ytimg.com/x.jpg" }));
      }, wait);
    }
    if (url.pathname === "/youtubei/v1/search") {
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify({ contents: [{ videoRenderer: { videoId: "searchhit01", title: { simpleText: "A hit" }, lengthText: { simpleText: "3:00" } } }] }));
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    state,
    close: () => new Promise((r) => server.close(r)),
  };
}
