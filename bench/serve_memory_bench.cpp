// Resident memory of `varnel --serve` while a reader goes through 500 large
// pages (ten CBZ chapters of 50 stored 2400×3520 JPEG and PNG pages) over
// /reader/ URLs, each page with its thumbnail and each chapter with its
// cover, four requests at a time; then a minute without requests. Reports
// the idle RSS before reading, the peak while reading, the RSS a minute
// after, and `settled_vs_idle`, the last over the first.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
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
    bench::Piped server = bench::spawn_piped({VARNEL_EXE, "--serve"});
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

    std::atomic<long> peak{0};
    std::atomic<bool> reading{true};
    std::thread sampler([&] {
      while (reading) {
        long now = bench::rss_kib(server.pid);
        if (now > peak) peak = now;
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
    bench::stop(server);
    if (failed) state.SkipWithError("some requests failed");
    state.SetIterationTime(reading_s);
    state.counters["idle_mib"] = idle;
    state.counters["peak_mib"] = peak / 1024.0;
    state.counters["settled_mib"] = settled;
    state.counters["settled_vs_idle"] = settled / idle;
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
