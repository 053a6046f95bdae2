// In the desktop window under Xvfb, an <audio> element on a `music` URL
// plays and seeks; the test prints which Range headers WebKit sent.
//
// Disabled: with WebKitGTK 2.50.6 here the element fails with error 4
// (FormatError) after one request carrying "Range: bytes=0-1445", whether
// the answer is that range (206) or the whole file (200). Run it with
// --gtest_also_run_disabled_tests to check a newer WebKit.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "config/permissions.h"
#include "media/commands.h"
#include "media/music.h"
#include "media/music_scheme.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/hosts/desktop/desktop.h"
#include "shell/hosts/desktop/music_stream.h"
#include "shell/scheme.h"
#include "shell/state.h"
#include "tests/http_client.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// The test makes a 20-second MP3, runs the real desktop host with a script that plays and seeks
// it, and then judges the run by the host's exit status and the lines the script logged.
// Environment, state, commands, config and the music handler are all set up before the blocking
// run_host call, and the log file and g_ranges are read only after it returns. In between, the
// handler notes each request's Range and passes the request on for a real answer. The last part
// asks the local music server directly, with requests it must refuse.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Held by the music handler for each append to g_ranges; the test body reads the list only once
// run_host has returned.
std::mutex g_mu;
std::vector<std::string> g_ranges;

TEST(DesktopMusic, AudioOnAMusicUrlPlaysAndSeeks) {
  // The process id keeps the folders of runs going on at the same time apart.
  fs::path tmp = fs::temp_directory_path() / ("varnel-desktop-music-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "Music");
  fs::path wav = tmp / "tone.wav", song = tmp / "Music" / "tone.mp3";
  // A mono 440 Hz tone. Its 20 seconds are what the "duration 20" check relies on, and they leave
  // room to play on after the seek to 15. lame runs only if sox succeeded, so a zero status means
  // both did.
  std::string make = "sox -n -r 22050 -c 1 -b 16 '" + wav.string() + "' synth 20 sine 440 && lame --quiet '" +
                     wav.string() + "' '" + song.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "needs sox and lame";
  fs::path page_log = tmp / "page.log";
  ::setenv("VARNEL_DESKTOP_TEST_LOG", page_log.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmp / "cache").c_str(), 1);

  app().states().manage<CloseToTray>();
  register_shell_commands();
  media::register_commands();
  // The grants only: the page here is the test's own, under no policy.
  set_config_builder([](AppConfig& c) { c.grants = app_config::grants(); });
  create_config_on_thread();
  // The real answers, with each request's Range noted on the way.
  scheme::set_music_handler([](const SchemeRequest& r) {
    {
      // The inner block frees the lock before the answer is built, so a slow file read never holds
      // up another request's note.
      std::lock_guard lock(g_mu);
      // A request without the header still leaves an entry, so the printed list has one line for
      // each request.
      g_ranges.push_back(find_header(r.headers, "Range").value_or("(none)"));
    }
    return music::scheme_response(r);
  });

  std::string url = music::src_url(song.string());
  // Each await is a gate: if the metadata, playback past 0.5 s or the seek never comes, the script
  // doesn't reach its close command and the timer set in hooks.setup ends the run. The duration
  // loop gives up after 100 turns of 50 ms, about 5 s, and logs what it has.
  std::string script = R"JS(
(async () => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  await post({ cmd: "music_set_roots", args: { roots: [ROOT] } });
  const a = new Audio();
  a.muted = true;
  a.preload = "auto";
  a.addEventListener("error", () => log("error " + (a.error && a.error.code)));
  // The window's player loads music over the host's local address.
  const base = window.webkit.messageHandlers.varnel.musicBase;
  log("base " + (base ? base.replace(/\/m\/[0-9a-f]+\//, "/m/TOKEN/") : "none"));
  a.src = base + URL.slice("music://localhost/".length);
  await new Promise((done) => a.addEventListener("loadedmetadata", done, { once: true }));
  // A streamed MP3's length may come a moment after its metadata.
  for (let i = 0; i < 100 && !(a.duration > 0 && isFinite(a.duration)); ++i) await new Promise((d) => setTimeout(d, 50));
  log("duration " + Math.round(a.duration));
  try { await a.play(); } catch (e) { log("refused " + e); }
  await new Promise((done) => { const t = setInterval(() => { if (a.currentTime > 0.5) { clearInterval(t); done(); } }, 50); });
  log("played");
  a.currentTime = 15;
  await new Promise((done) => a.addEventListener("seeked", done, { once: true }));
  await new Promise((done) => setTimeout(done, 400));
  log("seeked " + (a.currentTime >= 15 && a.currentTime < 19 ? "ok" : a.currentTime));
  await post({ plugin: "window", cmd: "close", args: {} });
})();
)JS";
  // Replaces the first occurrence only, so a key must not appear in the script ahead of its
  // placeholder. A key that is missing makes replace throw out_of_range.
  auto put = [&](const std::string& key, const std::string& value) {
    script.replace(script.find(key), key.size(), value);
  };
  put("ROOT", "\"" + (tmp / "Music").string() + "\"");
  put("URL", "\"" + url + "\"");

  desktop::HostHooks hooks;
  hooks.extra_script = script;
  // Ends a stuck run: after 20 s the host is told to exit with 3, which fails the status check
  // below instead of hanging. The inner lambda captures nothing because GLib takes a plain
  // function pointer.
  hooks.setup = [] {
    g_timeout_add_seconds(
        20,
        [](gpointer) -> gboolean {
          app().host().exit(3);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  };
  char arg0[] = "varnel";
  char* argv[] = {arg0, nullptr};
  int status = desktop::run_host(1, argv, std::move(hooks));
  std::string log = read_file(page_log);
  std::string ranges;
  for (const auto& r : g_ranges) ranges += r + "\n";
  std::printf("Range headers WebKit sent for the music scheme:\n%s", ranges.c_str());
  // Adds the page log and the ranges to every failure reported from here on.
  SCOPED_TRACE("page log:\n" + log + "ranges:\n" + ranges);
  EXPECT_EQ(status, 0);
  EXPECT_NE(log.find("base http://127.0.0.1:"), std::string::npos);
  // The page rounds the length first, so the little padding an MP3 encoder adds still gives 20.
  EXPECT_NE(log.find("duration 20"), std::string::npos);
  EXPECT_NE(log.find("played"), std::string::npos);
  EXPECT_NE(log.find("seeked ok"), std::string::npos);

  // Only this run's page gets music from the local address: the server
  // outlives the window, and refuses before any file is touched.
  std::string base = desktop::music_stream_base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
  auto port = static_cast<unsigned short>(std::stoi(base.substr(17)));
  std::string path = base.substr(base.find("/m/"));
  std::string rest = url.substr(std::string("music://localhost/").size());
  std::string other_token = path;
  // Index 3 is the first character after "/m/". Turning 'a' into 'b' and anything else into 'a'
  // always gives a different token of the same length.
  other_token[3] = other_token[3] == 'a' ? 'b' : 'a';
  namespace http = boost::beast::http;
  struct Refusal {
    http::verb verb;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // A wrong or absent token gives 404. With the right token, a foreign Host still gives 403 and a
  // POST 405, so the token alone is not enough.
  const Refusal refusals[] = {
      {http::verb::get, other_token + rest, {}, 404},
      {http::verb::get, "/m/" + rest, {}, 404},
      {http::verb::get, path + rest, {{"Host", "music.example:80"}}, 403},
      {http::verb::post, path + rest, {}, 405},
  };
  for (const auto& r : refusals) {
    testing::HttpClient c(port);
    EXPECT_EQ(c.request(r.verb, r.target, r.headers).status, r.status) << r.target;
  }
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace varnel
