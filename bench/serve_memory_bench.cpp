// Resident memory of `varnel --serve` while a reader goes through 500 large
// pages (ten CBZ chapters of 50 stored 2400×3520 JPEG and PNG pages) over
// /reader/ URLs, each page with its thumbnail and each chapter with its
// cover, four requests at a time; then a minute without requests. Reports
// the idle RSS before reading, the peak while reading, the RSS a minute
// after, and `settled_vs_idle`, the last over the first. Thumbnails are made
// in helper processes of the server: their summed PSS at its peak is
// `helpers_peak_pss_mib`, and `helpers_settled` how many are left after the
// minute. The settled figure is split into anonymous and file-backed pages,
// and the largest mappings are listed on stderr.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "library/reader/b64url.h"
#include "tests/http_client.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
namespace http = boost::beast::http;

constexpr int kChapters = 10;
constexpr int kPages = 50;
constexpr int kClients = 4;

fs::path g_root;
fs::path g_series;

// Proportional set size: shared pages divided among the processes mapping
// them, so the helpers' figures add up.
long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; in >> key;) {
    if (key == "Pss:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

// Processes started by any thread of `pid`.
std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

struct Smaps {
  double anon_mib = 0;
  double file_mib = 0;
  std::vector<std::pair<long, std::string>> largest;  // RSS in KiB by mapping name
};

// RSS by mapping name (anonymous mappings under "[anon]").
Smaps smaps_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> rss;
  long anon = 0, total = 0;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string skip;
      for (int i = 0; i < 4; ++i) words >> skip;
      std::getline(words >> std::ws, name);
      if (name.empty()) name = "[anon]";
      continue;
    }
    long kib = 0;
    words >> kib;
    if (first == "Rss:") rss[name] += kib, total += kib;
    if (first == "Anonymous:") anon += kib;
  }
  Smaps s{anon / 1024.0, (total - anon) / 1024.0, {}};
  for (const auto& [n, k] : rss) s.largest.emplace_back(k, n);
  std::sort(s.largest.rbegin(), s.largest.rend());
  if (s.largest.size() > 12) s.largest.resize(12);
  return s;
}

// Five JPEG and five PNG pages of distinct noise, stored ten times over.
bool make_library() {
  fs::path pages = g_root / "pages";
  g_series = g_root / "lib" / "Big Series";
  fs::create_directories(pages);
  fs::create_directories(g_series);
  std::vector<std::string> sources;
  for (int i = 0; i < 5; ++i) {
    std::string noise = (pages / "noise.v").string(), big = (pages / "big.v").string();
    std::string rgb = (pages / "rgb.v").string(), u8 = (pages / "u8.v").string();
    std::string stem = (pages / ("src" + std::to_string(i))).string();
    if (!bench::run_all({{"vips", "gaussnoise", noise, "150", "220", "--seed", std::to_string(i), "--sigma", "50"}}) ||
        !bench::run_all({{"vips", "resize", noise, big, "16"}}) ||
        !bench::run_all({{"vips", "bandjoin", big + " " + big + " " + big, rgb}}) ||
        !bench::run_all({{"vips", "cast", rgb, u8, "uchar"}}) ||
        !bench::run_all({{"vips", "copy", u8, stem + ".jpg[Q=90]"}, {"vips", "copy", u8, stem + ".png"}}))
      return false;
    sources.push_back(stem);
  }
  for (int c = 1; c <= kChapters; ++c) {
    fs::path dir = pages / ("ch" + std::to_string(c));
    fs::create_directories(dir);
    std::vector<std::string> zip = {"zip", "-q", "-0", "-j",
                                    (g_series / ("Chapter " + std::to_string(c) + ".cbz")).string()};
    for (int p = 0; p < kPages; ++p) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d.%s", p, p % 2 ? "png" : "jpg");
      fs::copy_file(sources[p % 5] + (p % 2 ? ".png" : ".jpg"), dir / name);
      zip.push_back((dir / name).string());
    }
    if (!bench::run_all({zip})) return false;
    fs::remove_all(dir);
  }
  return true;
}

void BM_ServeReading(benchmark::State& state) {
  for (auto _ : state) {
    // SERVE_BENCH_EXE runs another build of the program (a reference).
    const char* exe = std::getenv("SERVE_BENCH_EXE");
    bench::Piped server = bench::spawn_piped({exe && *exe ? exe : VARNEL_EXE, "--serve"});
    std::string url;
    if (!bench::first_line(server, &url)) {
      state.SkipWithError("no first line");
      return;
    }
    // http://127.0.0.1:PORT/?t=TOKEN
    auto colon = url.rfind(':'), slash = url.find('/', colon);
    auto port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    std::string token = url.substr(url.find("t=") + 2);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double idle = bench::rss_kib(server.pid) / 1024.0;

    std::atomic<long> peak{0}, helpers_peak{0};
    std::atomic<bool> reading{true};
    std::thread sampler([&] {
      while (reading) {
        long now = bench::rss_kib(server.pid);
        if (now > peak) peak = now;
        long helpers = 0;
        for (pid_t child : children(server.pid)) helpers += pss_kib(child);
        if (helpers > helpers_peak) helpers_peak = helpers;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::string base = "/reader/?p=" + library::b64url_encode(g_series.string());
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> clients;
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kClients; ++k)
      clients.emplace_back([&] {
        testing::HttpClient client(port);
        std::map<std::string, std::string> headers = {{"X-Varnel-Token", token}};
        auto get = [&](const std::string& target) {
          if (client.request(http::verb::get, target, headers).status != 200) ++failed;
        };
        for (int i; (i = next++) < kChapters * kPages;) {
          std::string page = base + "&c=" + std::to_string(i / kPages) + "&pg=" + std::to_string(i % kPages);
          if (i % kPages == 0) get(base + "&c=" + std::to_string(i / kPages) + "&t=1");
          get(page);
          get(page + "&tp=1");
        }
      });
    for (auto& c : clients) c.join();
    double reading_s = bench::seconds_since(start);
    reading = false;
    sampler.join();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    double settled = bench::rss_kib(server.pid) / 1024.0;
    Smaps smaps = smaps_of(server.pid);
    auto left = children(server.pid).size();
    for (const auto& [kib, name] : smaps.largest) std::fprintf(stderr, "settled %8ld KiB  %s\n", kib, name.c_str());
    bench::stop(server);
    if (failed) state.SkipWithError("some requests failed");
    state.SetIterationTime(reading_s);
    state.counters["idle_mib"] = idle;
    state.counters["peak_mib"] = peak / 1024.0;
    state.counters["settled_mib"] = settled;
    state.counters["settled_vs_idle"] = settled / idle;
    state.counters["settled_anon_mib"] = smaps.anon_mib;
    state.counters["settled_file_mib"] = smaps.file_mib;
    state.counters["helpers_peak_pss_mib"] = helpers_peak / 1024.0;
    state.counters["helpers_settled"] = static_cast<double>(left);
  }
}

BENCHMARK(BM_ServeReading)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = bench::scratch_root("serve-memory");
  for (const char* var : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) setenv(var, (g_root / var).c_str(), 1);
  if (!make_library()) {
    std::fputs("could not make the library (needs vips and zip)\n", stderr);
    fs::remove_all(g_root);
    return 1;
  }
  return bench::run_benchmarks(argc, argv, g_root);
}
