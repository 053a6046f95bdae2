// The loopback page around YouTube's embedded player. It obeys only its
// parent window, and only when that window shows the interface.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media/youtube.h"

namespace varnel::youtube {
namespace {

// Ends in the middle of the statement `var ORIGINS = `, so the string is usable only once
// embed_page has appended the list and kScript behind it. The #scratch box lies far off screen but
// keeps a real size of 200 by 200 pixels, which gives the temporary players made by `expand` a
// place in the layout without showing them.
constexpr const char* kHead = R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="referrer" content="strict-origin-when-cross-origin">
<title>Varnel · YouTube</title>
<style>html,body,#player{margin:0;padding:0;width:100%;height:100%;background:#000;overflow:hidden}
#scratch{position:absolute;left:-10000px;top:0;width:200px;height:200px}</style>
</head><body><div id="player"></div><div id="scratch"></div>
<script>
(function () {
  var ORIGINS = )";

// The leading semicolon closes the declaration that embed_page filled in. The first accepted
// message fixes parentOrigin; until then `send` drops everything, so a parent that says `hello`
// late still gets its `ready`. Commands that arrive before the player is ready wait in `pending`
// and run in their order afterwards. Each state change clears the ticker before state 1 starts a
// new one, so two never run together. In `expand`, playlist ids, a player error or the 15 second
// timeout may each finish first, and `done` lets just that one answer.
constexpr const char* kScript = R"(;
  var parentOrigin = null, player = null, ready = false, pending = [], ticker = null;
  function accepted(o) {
    return ORIGINS.indexOf(o) >= 0 || (DEV && /^http:\/\/localhost:\d+$/.test(o));
  }
  function send(m) { if (parentOrigin) parent.postMessage(m, parentOrigin); }
  function timeReport() {
    if (!player || typeof player.getCurrentTime !== 'function') return;
    var t = 0, d = 0;
    try { t = player.getCurrentTime() || 0; d = player.getDuration() || 0; } catch (e) { return; }
    send({ type: 'time', t: t, d: d });
  }
  function expand(req, list) {
    var el = document.createElement('div');
    document.getElementById('scratch').appendChild(el);
    var done = false, poll = null, p = null, timer = null;
    function ids() { try { var l = p && p.getPlaylist && p.getPlaylist(); return l && l.length ? l.slice() : null; } catch (e) { return null; } }
    function finish(list, error) {
      if (done) return;
      done = true;
      clearInterval(poll); clearTimeout(timer);
      var m = { type: 'playlist', req: req, ids: list || [] };
      if (error !== undefined) m.error = error;
      send(m);
      try { p.destroy(); } catch (e) {}
      if (el.parentNode) el.parentNode.removeChild(el);
    }
    timer = setTimeout(function () { finish([], 'timeout'); }, 15000);
    p = new YT.Player(el, {
      width: 200, height: 200,
      playerVars: { listType: 'playlist', list: list },
      events: {
        onReady: function () {
          poll = setInterval(function () { var l = ids(); if (l) finish(l); }, 400);
        },
        onError: function (e) { var l = ids(); if (l) finish(l); else finish([], e.data); }
      }
    });
  }
  function run(d) {
    switch (d.cmd) {
      case 'load':
        var s = Number(d.start) || 0;
        if (d.autoplay === true) player.loadVideoById({ videoId: d.id, startSeconds: s });
        else player.cueVideoById({ videoId: d.id, startSeconds: s });
        break;
      case 'play': player.playVideo(); break;
      case 'pause': player.pauseVideo(); break;
      case 'stop': player.stopVideo(); break;
      case 'seek': player.seekTo(Number(d.t) || 0, true); timeReport(); break;
      case 'volume': player.setVolume(Math.round(Number(d.v) * 100)); break;
      case 'mute': if (d.on === true) player.mute(); else player.unMute(); break;
      case 'expand': expand(d.req, d.list); break;
    }
  }
  window.addEventListener('message', function (e) {
    if (e.source !== parent || !accepted(e.origin)) return;
    if (!parentOrigin) parentOrigin = e.origin;
    if (e.origin !== parentOrigin) return;
    var d = e.data && typeof e.data === 'object' ? e.data : {};
    if (d.cmd === 'hello') { if (ready) send({ type: 'ready' }); return; }
    if (!ready) { pending.push(d); return; }
    run(d);
  });
  window.onYouTubeIframeAPIReady = function () {
    player = new YT.Player('player', {
      width: '100%', height: '100%',
      playerVars: { playsinline: 1, rel: 0, modestbranding: 1, origin: location.origin },
      events: {
        onReady: function () {
          ready = true;
          send({ type: 'ready' });
          var q = pending; pending = [];
          q.forEach(run);
        },
        onStateChange: function (e) {
          send({ type: 'state', state: e.data });
          clearInterval(ticker); ticker = null;
          if (e.data === 1) {
            var v = {};
            try { v = player.getVideoData() || {}; } catch (x) {}
            send({ type: 'meta', id: v.video_id, title: v.title, author: v.author });
            ticker = setInterval(timeReport, 500);
          }
          timeReport();
        },
        onError: function (e) { send({ type: 'error', code: e.data }); }
      }
    });
  };
})();
</script>
<script src=")";

}  // namespace

// Builds the page by plain joining, so the order of the pieces matters. The origins a and b in a
// release build give `var ORIGINS = ["a","b"], DEV = false;` at the seam between kHead and
// kScript.
std::string embed_page(const std::vector<std::string>& origins) {
#ifdef NDEBUG
  constexpr bool dev = false;
#else
  constexpr bool dev = true;
#endif
  // The vector becomes a JSON array, which is also a valid JavaScript literal; dump escapes quotes
  // and backslashes inside an origin. An empty vector gives [], and a release page then obeys no
  // parent.
  nlohmann::json list = origins;
  std::string page = kHead;
  page += list.dump() + ", DEV = " + (dev ? "true" : "false");
  page += kScript;
  // The player API is loaded after the inline script, because it calls onYouTubeIframeAPIReady,
  // which must be defined by then. The path brings its own slash, so web_origin has to end without
  // one.
  page += web_origin() + "/iframe_api\"></script>\n</body></html>\n";
  return page;
}

}  // namespace varnel::youtube
