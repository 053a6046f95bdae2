// The desktop host in one process under Xvfb: the page calls commands and
// gets events, `reader` answers keep their status and headers and come
// back scoped to the page's origin, 200 requests at once are all answered
// while the main thread keeps ticking, page links reach the system opener
// only for the schemes it takes, and the webview has no peer connections.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/permissions.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/hosts/desktop/desktop.h"
#include "shell/open_files.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kPageScript = R"JS(
(async () => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  const link = document.createElement("a");
  const finish = async () => {
    // The top page stays where it is when a script sends it elsewhere.
    location.href = "reader://localhost/?p=navigate";
    await new Promise((done) => setTimeout(done, 1500));
    log("still " + location.href);
    // A frame inside the page has its own handler, without the bridge mark.
    const frame = document.createElement("iframe");
    frame.srcdoc = "<p>frame</p>";
    await new Promise((done) => { frame.onload = done; document.body.appendChild(frame); });
    const inner = frame.contentWindow.webkit.messageHandlers.varnel;
    log("frame " + JSON.stringify(await inner.postMessage({ cmd: "cpu_count", args: {} })));
    await post({ plugin: "window", cmd: "close", args: {} });
  };
  window.__varnelEmit = (name, payload) => {
    log("event " + name + " " + JSON.stringify(payload));
    if (name === "probe:file-link") { link.href = "file:///etc/hostname"; log("file-link-ready"); }
    if (name === "probe:finish") finish();
  };
  log("cmd " + JSON.stringify(await post({ cmd: "cpu_count", args: {} })));
  // Read Together's page streaming needs peer connections in the webview.
  log("rtc " + typeof window.RTCPeerConnection);
  log("bad " + JSON.stringify(await post({ cmd: "set_close_to_tray", args: {} })));
  // The window's HTTP client refuses a header that would add a line, before it connects.
  log("fetch " + JSON.stringify(await post({ plugin: "http", cmd: "fetch", args: {
    url: "http://127.0.0.1:9/api/me", headers: { "X-Trace": "1\r\nAuthorization: Bearer s" }, send: true } })));
  const h = async (url) => {
    const r = await fetch(url);
    const g = (k) => r.headers.get(k);
    return [r.status, g("content-type"), g("cache-control"), g("access-control-allow-origin"), g("vary"),
            (await r.arrayBuffer()).byteLength].join("|");
  };
  log("page " + await h("reader://localhost/?p=x&c=0&pg=0"));
  const tryH = async (url) => { try { return await h(url); } catch (e) { return "refused"; } };
  log("missing " + await tryH("reader://localhost/?status=404"));
  log("ungranted " + await tryH("reader://localhost/?nogrant=1"));
  const all = await Promise.all(Array.from({ length: 200 }, (_, i) =>
      fetch("reader://localhost/?p=x&c=0&pg=" + i).then((r) => r.status, () => 0)));
  log("bulk " + all.filter((s) => s === 200).length);
  link.href = "https://example.test/page";
  link.target = "_blank";
  link.textContent = "link";
  link.style.cssText = "position:fixed;inset:0;display:block;background:#dde";
  document.body.appendChild(link);
  log("links-ready");
})();
)JS";

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("varnel-window-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool has_line(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

// What the reader answers and when, recorded from the blocking pool.
struct ReaderLog {
  std::mutex mu;
  int in_flight = 0, max_in_flight = 0, served = 0, on_main = 0;
  std::thread::id main_thread;
  Clock::time_point first{}, last{};
};

// Gaps between main-thread ticks while reader requests are being served.
struct Heartbeat {
  Clock::time_point prev = Clock::now();
  std::chrono::microseconds max_gap{0};
  int ticks = 0;
};

TEST(DesktopWindow, PageCommandsEventsSchemesAndLinks) {
  TempDir tmp;
  fs::path page_log = tmp.path / "page.log", opened = tmp.path / "opened.txt";
  ::setenv("VARNEL_DESKTOP_TEST_LOG", page_log.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp.path / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmp.path / "cache").c_str(), 1);
  // The system opener of this session: a fake browser that notes each URL.
  fs::create_directories(tmp.path / "data/applications");
  fs::create_directories(tmp.path / "config");
  fs::path opener = tmp.path / "fake-opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  ::chmod(opener.c_str(), 0755);
  std::ofstream(tmp.path / "data/applications/fake-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << opener.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/file;text/plain;\n";
  std::ofstream(tmp.path / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-opener.desktop\n"
         "x-scheme-handler/file=fake-opener.desktop\ntext/plain=fake-opener.desktop\n";

  app().states().manage<CloseToTray>();
  app().states().manage<PendingOpenFiles>();
  register_shell_commands();
  open_files::register_commands();
  // The grants only: the page here is the test's own, under no policy.
  set_config_builder([](AppConfig& c) {
    c.grants = app_config::grants();
    c.http_allow = {"http://127.0.0.1:9/api/*"};
  });
  create_config_on_thread();

  static ReaderLog reader;
  scheme::set_reader_handler([](const std::string& uri) {
    {
      std::lock_guard lock(reader.mu);
      if (reader.served == 0 && reader.in_flight == 0) reader.first = Clock::now();
      if (std::this_thread::get_id() == reader.main_thread) ++reader.on_main;
      reader.max_in_flight = std::max(reader.max_in_flight, ++reader.in_flight);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow disk
    SchemeResponse r;
    // Exposing the two cross-origin headers lets the page read what
    // reached it; the real reader answers do not need that.
    r.headers = {{"Content-Type", "image/png"},
                 {"Cache-Control", "max-age=600"},
                 {"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "Access-Control-Allow-Origin, Vary"}};
    r.body = std::string(1000, 'x');
    if (uri.find("status=404") != std::string::npos) r.status = 404, r.body.clear();
    if (uri.find("nogrant") != std::string::npos) r.remove_header("Access-Control-Allow-Origin");
    std::lock_guard lock(reader.mu);
    --reader.in_flight;
    ++reader.served;
    reader.last = Clock::now();
    return r;
  });

  reader.main_thread = std::this_thread::get_id();
  static Heartbeat beat;
  static int exit_steps = 0;
  enum Step { kWaitLinks, kWaitHttps, kWaitFileLink, kSettle, kClosing };
  static Step step = kWaitLinks;
  static Clock::time_point step_at;
  static fs::path s_log, s_opened;
  s_log = page_log;
  s_opened = opened;

  desktop::HostHooks hooks;
  hooks.extra_script = kPageScript;
  hooks.on_exit = [] { ++exit_steps; };
  hooks.setup = [] {
    g_timeout_add(
        5,
        [](gpointer) -> gboolean {
          auto now = Clock::now();
          bool serving;
          {
            std::lock_guard lock(reader.mu);
            serving = reader.in_flight > 0;
          }
          if (serving) {
            beat.max_gap =
                std::max(beat.max_gap, std::chrono::duration_cast<std::chrono::microseconds>(now - beat.prev));
            ++beat.ticks;
          }
          beat.prev = now;
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    // Drives the page once it is ready; gives up after a minute.
    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
          std::string log = read_file(s_log);
          auto click = [] { g_spawn_command_line_async("xdotool mousemove 800 500 click 1", nullptr); };
          switch (step) {
            case kWaitLinks:
              if (has_line(log, "links-ready")) click(), step = kWaitHttps;
              break;
            case kWaitHttps:
              if (read_file(s_opened).find("https://example.test/page") != std::string::npos)
                app().emit("probe:file-link"), step = kWaitFileLink;
              break;
            case kWaitFileLink:
              if (has_line(log, "file-link-ready")) click(), step = kSettle, step_at = Clock::now();
              break;
            case kSettle:
              if (Clock::now() - step_at > std::chrono::seconds(2)) app().emit("probe:finish"), step = kClosing;
              break;
            case kClosing:
              break;
          }
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_timeout_add_seconds(
        60,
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
  SCOPED_TRACE("page log:\n" + log);
  // Closed with close-to-tray on but no tray host: the program ends.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(step, kClosing);
  EXPECT_EQ(exit_steps, 1);
  EXPECT_TRUE(has_line(log, "cmd {\"ok\":" + std::to_string(std::max(1u, std::thread::hardware_concurrency())) + "}"));
  EXPECT_TRUE(has_line(log,
                       "bad {\"err\":\"invalid args `enabled` for command `set_close_to_tray`: "
                       "command set_close_to_tray missing required key enabled\"}"));
  EXPECT_TRUE(has_line(log, "fetch {\"err\":\"The request's header X-Trace has a line break or NUL in its value.\"}"));
  EXPECT_TRUE(has_line(log, "event probe:file-link null"));
  // Status and headers arrive as the front set them: the page's own origin
  // instead of the wildcard, and an answer without a grant stays unreadable.
  EXPECT_TRUE(has_line(log, "page 200|image/png|max-age=600|varnel-app://localhost|Origin|1000"));
  EXPECT_TRUE(has_line(log, "missing 404|image/png|max-age=600|varnel-app://localhost|Origin|0"));
  EXPECT_TRUE(has_line(log, "ungranted refused"));
  EXPECT_TRUE(has_line(log, "bulk 200"));
  // Debian's WebKitGTK has no WebRTC: the Together panel offers no "Host's pages" here.
  EXPECT_TRUE(has_line(log, "rtc undefined"));
  EXPECT_TRUE(has_line(log, "frame {\"err\":\"This page may not call Varnel.\"}"));
  EXPECT_TRUE(has_line(log, "still varnel-app://localhost/index.html"));
  EXPECT_GE(reader.served, 203);
  // The https link reached the opener once; the file: link never did.
  EXPECT_EQ(read_file(opened), "https://example.test/page\n");

  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(reader.last - reader.first);
  std::printf(
      "200 concurrent reader requests: %lld ms end to end, up to %d in flight; "
      "main thread ticked %d times meanwhile, longest gap %.1f ms\n",
      static_cast<long long>(span.count()), reader.max_in_flight, beat.ticks, beat.max_gap.count() / 1000.0);
  // Answers are worked out off the main thread, many at once, and the
  // main thread keeps ticking (loosely bounded: sanitizer builds are slow).
  EXPECT_EQ(reader.on_main, 0);
  EXPECT_GT(reader.max_in_flight, 1);
  EXPECT_LT(beat.max_gap, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace varnel
