// Speech through the loopback host beside curl to the speech server itself,
// and a 1 MB raw command result beside a static interface asset of about the
// same size, side by side in one run.
//
//   tts_bench [--benchmark_filter=…]   (needs espeak-ng, lame and curl; the
//   asset comparison needs the real interface built, not the placeholder)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench/bench_spawn.h"
#include "shell/dispatcher.h"
#include "shell/hosts/loopback/loopback.h"
#include "shell/runtime.h"
#include "tests/http_client.h"
#include "tests/support/fake_speech.h"

namespace {

using namespace varnel;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

// A file that can't be opened yields an empty string rather than an error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Real MP3 frames from espeak-ng and lame, repeated up to `size` bytes.
std::string mp3_of(std::size_t size) {
  // Setup writes its request body into this same folder and relies on it having been created here.
  fs::path dir = fs::temp_directory_path() / "varnel_tts_bench";
  fs::create_directories(dir);
  std::string wav = (dir / "a.wav").string(), mp3 = (dir / "a.mp3").string();
  std::string cmd = "espeak-ng -w '" + wav + "' 'The quick brown fox jumps over the lazy dog.' && lame --quiet '" +
                    wav + "' '" + mp3 + "'";
  // An empty result marks missing tools; the speech benchmarks test for it and skip themselves.
  if (std::system(cmd.c_str()) != 0) return {};
  std::string one = read_file(mp3), out;
  while (!one.empty() && out.size() < size) out += one;
  // Whole copies overshoot the target, so the tail is cut to make the length exactly `size`,
  // possibly in the middle of a frame.
  out.resize(size);
  return out;
}

// State shared by all the benchmarks: two fake speech servers (100 KB and 1 MB answers), the main
// loop on its own thread, and the loopback host. Member order matters: the audio is built before
// the fakes that take it, and the loop before the thread that runs it.
struct Setup {
  std::string audio = mp3_of(100 * 1024);
  std::string big = mp3_of(1024 * 1024);
  testing::FakeSpeech fake{audio};
  testing::FakeSpeech fake_big{big};
  MainLoop loop;
  std::thread main{[this] { loop.run(); }};
  std::unique_ptr<loopback::Server> server;
  fs::path body_file = fs::temp_directory_path() / "varnel_tts_bench" / "body.json";
  Setup() {
    startup::prepare();
    // The built-in engine's row is free in this program: a stand-in answers
    // the 1 MB, so the host's raw path is timed without a server behind it.
    register_command("kokoro_speak", [this](Call&) -> Result<json> { return raw_bytes(big); });
    // Posted jobs run on the loop thread. The poster is installed before the host is created, so
    // no request can arrive without it.
    runtime::set_main_poster([this](Job j) { loop.post(std::move(j)); });
    server = std::make_unique<loopback::Server>(loopback::Options{});
    std::ofstream(body_file) << speech_body();
  }
  // The host goes first, while the loop still runs; then the loop is told to quit and its thread
  // joined. Destroying a thread that is still joinable would terminate the program.
  ~Setup() {
    server.reset();
    loop.quit();
    main.join();
  }
  // What curl posts straight to the speech server. Its text, voice and speed equal those in
  // command().
  static std::string speech_body() {
    return R"({"input":"Where are you going?","model":"kokoro","response_format":"mp3","speed":1,"voice":"af_heart"})";
  }
  // Arguments for tts_speak; the origin picks which fake answers, and so the size of the audio. It
  // is inserted without JSON escaping.
  std::string command(const std::string& origin) const {
    return R"({"url":")" + origin + R"(","model":"","voice":"af_heart","text":"Where are you going?","speed":1})";
  }
  std::map<std::string, std::string> headers() const {
    return {{"X-Varnel-Token", server->token()}, {"Content-Type", "application/json"}};
  }
};

// Built on first use, which in each benchmark comes before the timing loop, so preparing audio and
// starting servers is not measured.
Setup& setup() {
  static Setup s;
  return s;
}

// Three bubbles in flight at once, each on its own kept-alive connection.
void BM_SpeakThroughHost3(benchmark::State& state) {
  auto& s = setup();
  if (s.audio.empty()) return state.SkipWithError("needs espeak-ng and lame");
  std::vector<std::unique_ptr<testing::HttpClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<testing::HttpClient>(s.server->port()));
  const std::string body = s.command(s.fake.origin());
  for (auto _ : state) {
    std::vector<std::thread> t;
    bool ok = true;
    for (auto& c : clients)
      t.emplace_back([&, c = c.get()] {
        auto r = c->request(http::verb::post, "/ipc/tts_speak", s.headers(), body);
        // The length is compared as well as the status, so a truncated answer counts as a failure.
        if (r.status != 200 || r.body.size() != s.audio.size()) ok = false;
      });
    // The threads refer to locals of this iteration, so they must all finish before the result is
    // read and the scope ends.
    for (auto& th : t) th.join();
    if (!ok) state.SkipWithError("speech failed");
  }
  // Each iteration moves three bodies: 3 × 102400 = 307200 bytes.
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(s.audio.size()));
}

// Each iteration starts three new curl processes, so process start and a new connection are part
// of this figure, unlike the clients above that are reused between iterations.
void BM_CurlToServer3(benchmark::State& state) {
  auto& s = setup();
  if (s.audio.empty()) return state.SkipWithError("needs espeak-ng and lame");
  std::vector<std::string> one = {"curl",
                                  "-sf",
                                  "-o",
                                  "/dev/null",
                                  "-X",
                                  "POST",
                                  "-H",
                                  "Content-Type: application/json",
                                  "--data-binary",
                                  "@" + s.body_file.string(),
                                  s.fake.origin() + "/v1/audio/speech"};
  for (auto _ : state)
    if (!bench::run_all({one, one, one})) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(s.audio.size()));
}

// The 1 MB as tts_speak fetches it from the speech server, and as a
// command answers it with no server behind.
void BM_SpeakMegabyte(benchmark::State& state) {
  auto& s = setup();
  if (s.big.empty()) return state.SkipWithError("needs espeak-ng and lame");
  testing::HttpClient c(s.server->port());
  const std::string body = s.command(s.fake_big.origin());
  for (auto _ : state) {
    auto r = c.request(http::verb::post, "/ipc/tts_speak", s.headers(), body);
    if (r.status != 200 || r.body.size() != s.big.size()) state.SkipWithError("speech failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.big.size()));
}

// Goes to the handler registered in Setup, which ignores its arguments and returns the same bytes
// as BM_SpeakMegabyte receives. The gap between the two is roughly the cost of the fetch from the
// speech server.
void BM_RawMegabyteResult(benchmark::State& state) {
  auto& s = setup();
  if (s.big.empty()) return state.SkipWithError("needs espeak-ng and lame");
  testing::HttpClient c(s.server->port());
  const std::string body = R"({"text":"x","voice":"v","speed":1})";
  for (auto _ : state) {
    auto r = c.request(http::verb::post, "/ipc/kokoro_speak", s.headers(), body);
    if (r.status != 200 || r.body.size() != s.big.size()) state.SkipWithError("speech failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.big.size()));
}

// The served interface's asset nearest to 1 MB.
std::string asset_near_megabyte() {
  fs::path dir = fs::path(VARNEL_UI_DIST) / "assets";
  std::string best;
  double gap = 1e18;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty loop instead of an exception; the
  // empty path returned then makes the benchmark skip.
  for (auto& e : fs::directory_iterator(dir, ec)) {
    double g = std::abs(static_cast<double>(e.file_size()) - 1024.0 * 1024.0);
    // The starting gap exceeds any real file's, so the first entry is taken. Later ones must be
    // strictly closer: of 700 KiB and 1200 KiB, the second wins with a gap of 176 against 324.
    if (g < gap) gap = g, best = "/assets/" + e.path().filename().string();
  }
  return best;
}

void BM_StaticAssetFetch(benchmark::State& state) {
  auto& s = setup();
  std::string path = asset_near_megabyte();
  if (path.empty()) return state.SkipWithError("no interface assets: build without the placeholder");
  testing::HttpClient c(s.server->port());
  // The token travels as a cookie here, where the command requests send it in a header.
  std::map<std::string, std::string> headers = {{"Cookie", "varnel_token=" + s.server->token()}};
  std::size_t size = 0;
  for (auto _ : state) {
    auto r = c.request(http::verb::get, path, headers);
    if (r.status != 200) state.SkipWithError("fetch failed");
    size = r.body.size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.SetLabel(path + " " + std::to_string(size) + " bytes");
}

// Real time is used throughout because the work happens in other threads and processes; the CPU
// time of the benchmark's own thread would leave most of it out.
BENCHMARK(BM_SpeakThroughHost3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToServer3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeakMegabyte)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMegabyteResult)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticAssetFetch)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
