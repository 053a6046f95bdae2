// In the desktop window under Xvfb: `tts_speak` audio reaches the page whole,
// the webview decodes it and, where its audio output runs, plays it; and a
// system voice speaks. The page log tells which voices WebKitGTK lists and
// whether the output ran.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/permissions.h"
#include "media/commands.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/hosts/desktop/desktop.h"
#include "shell/state.h"
#include "tests/support/fake_speech.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// The test turns a short phrase into an MP3, lets a fake speech server hand it out, and runs the
// real desktop host with a script that fetches it through tts_speak, decodes it and plays it if
// the audio output runs. The script then speaks a sentence through the webview's own
// speechSynthesis. Its findings go to the page log, which the test reads after run_host returns
// and compares with the MP3 it made. The fake server has to be up first, because its origin is
// written into the script.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(DesktopSpeech, ServerAudioPlaysAndASystemVoiceSpeaks) {
  fs::path tmp = fs::temp_directory_path() / ("varnel-desktop-tts-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  fs::path wav = tmp / "s.wav", mp3 = tmp / "s.mp3";
  // The length of this phrase matters: the check for "decoded 1." below expects speech of one to
  // just under two seconds.
  std::string make =
      "espeak-ng -w '" + wav.string() + "' 'Hello there' && lame --quiet '" + wav.string() + "' '" + mp3.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << "needs espeak-ng and lame";
  std::string audio = read_file(mp3);
  // Lives until the end of the test, so it is there to answer for as long as the window runs. The
  // audio string is needed again later for its size.
  testing::FakeSpeech fake(audio);
  ASSERT_TRUE(fake.ok());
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

  // The audio part sits in a try block, so a failure there is logged and the voice part still
  // runs. The waits that could stall have limits of their own: 3 s for the output to resume, 8 s
  // for playback, 3 s for the voice list and 10 s for the speech. That is 24 s at worst, which
  // leaves room within the 40 s timer below.
  std::string script = R"JS(
(async () => {
  const post = (m) => window.webkit.messageHandlers.varnel.postMessage(m);
  const log = (line) => post({ plugin: "test", cmd: "log", args: { line } });
  try {
    // As invoke() does: a raw result crosses the window's reply as Base64.
    const reply = await post({ cmd: "tts_speak", args: { url: ORIGIN, model: "", voice: "a", text: "Hello", speed: 1 } });
    const bin = atob(reply.raw);
    const buf = Uint8Array.from(bin, (c) => c.charCodeAt(0)).buffer;
    log("buffer " + (buf instanceof ArrayBuffer) + " " + buf.byteLength);
    const ctx = new AudioContext();
    const decoded = await ctx.decodeAudioData(buf);
    log("decoded " + decoded.duration.toFixed(1));
    const src = ctx.createBufferSource();
    src.buffer = decoded;
    src.connect(ctx.destination);
    await Promise.race([ctx.resume(), new Promise((done) => setTimeout(done, 3000))]);
    log("output " + ctx.state);
    // Without a sound device the output stays suspended and nothing plays:
    // the narrator then reads with the system voice.
    if (ctx.state === "running") {
      const t0 = performance.now();
      const how = await new Promise((done) => { src.onended = () => done("ended"); src.start(); setTimeout(() => done("no end"), 8000); });
      log("played " + how + " " + Math.round(performance.now() - t0));
    }
  } catch (e) {
    log("audio failed " + e);
  }
  const voices = await new Promise((done) => {
    const now = speechSynthesis.getVoices();
    if (now.length) return done(now);
    speechSynthesis.addEventListener("voiceschanged", () => done(speechSynthesis.getVoices()), { once: true });
    setTimeout(() => done(speechSynthesis.getVoices()), 3000);
  });
  log("voices " + voices.length + " " + voices.slice(0, 8).map((v) => v.name + " (" + v.lang + ")").join(", "));
  const u = new SpeechSynthesisUtterance("Hello from the system voice");
  const en = voices.find((v) => v.lang.toLowerCase().startsWith("en"));
  if (en) u.voice = en;
  const t1 = performance.now();
  const how = await new Promise((done) => {
    u.onend = () => done("end");
    u.onerror = (e) => done("error " + e.error);
    speechSynthesis.speak(u);
    setTimeout(() => done("timeout"), 10000);
  });
  log("spoke " + how + " " + Math.round(performance.now() - t1));
  await post({ plugin: "window", cmd: "close", args: {} });
})();
)JS";
  // 6 is the length of "ORIGIN". The added quotes make the address a JavaScript string literal,
  // and this has to happen before the script is copied into the hooks.
  script.replace(script.find("ORIGIN"), 6, "\"" + fake.origin() + "\"");

  desktop::HostHooks hooks;
  hooks.extra_script = script;
  // The last resort if the page never sends its close command: the host is told to exit with 3
  // after 40 s, so the status check fails and the test doesn't hang.
  hooks.setup = [] {
    g_timeout_add_seconds(
        40,
        [](gpointer) -> gboolean {
          app().host().exit(3);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  };
  char arg0[] = "varnel";
  char* argv[] = {arg0, nullptr};
  // Blocks until the window is closed or the timer fires, so the page log is complete when it is
  // read on the next line.
  int status = desktop::run_host(1, argv, std::move(hooks));
  std::string log = read_file(page_log);
  // Printed on success too, since the trace below shows up only with a failure, and the list of
  // voices is worth seeing either way.
  std::printf("page log:\n%s", log.c_str());
  SCOPED_TRACE("page log:\n" + log);
  EXPECT_EQ(status, 0);
  // "true" says the page held an ArrayBuffer; the equal byte count says the Base64 trip neither
  // cut nor padded the audio.
  EXPECT_NE(log.find("buffer true " + std::to_string(audio.size())), std::string::npos);
  EXPECT_NE(log.find("decoded 1."), std::string::npos);
  // Where the output runs (a sound device is there), the audio plays to its end.
  if (log.find("output running") != std::string::npos) EXPECT_NE(log.find("played ended"), std::string::npos);
  // The script logs "spoke error ..." or "spoke timeout" in the other cases, so this needs the
  // voice to finish within its 10 s, whether or not the audio output ran.
  EXPECT_NE(log.find("spoke end"), std::string::npos);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace varnel
