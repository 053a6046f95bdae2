// The catalog's root feed of 2,000 series, in one run:
//   - its first build in this process: a fresh server (a new, empty cache)
//     and one GET, repeated, median and spread, with the index and writing
//     legs timed apart;
//   - under wrk -t4 -c16, the catalog of `varnel --serve` (started through
//     its command) beside nginx serving the same bytes saved to a file, in
//     alternate 3-second rounds (requests and bytes per second and p50
//     latency: medians and spreads of the rounds, `rps_vs_reference`).
// nginx and wrk are Debian's (`apt-get install nginx-light wrk`); without
// them the second benchmark is skipped.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/nginx.h"
#include "bench/wrk.h"
#include "opds/feeds.h"
#include "opds/server.h"
#include "tests/http_client.h"
#include "tests/library/page_fixture.h"
#include "tests/served_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kSeries = 2000;

fs::path g_root;

using bench::free_port;

// 2,000 series folders, each with one small volume.
void make_library() {
  for (int i = 0; i < kSeries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Series %04d of the Night Train", i);
    fs::path vol = g_root / "lib" / name / "volumes cbz";
    fs::create_directories(vol);
    std::ofstream(vol / "Vol 1.cbz", std::ios::binary) << "PK\x05\x06" << std::string(18, '\0');
  }
}

std::uint16_t start_opds(OpdsServer& server) {
  const std::uint16_t port = free_port();
  opds::StartOptions o;
  o.roots = {(g_root / "lib").string()};
  o.port = port;
  o.bind = "local";
  if (!opds::start(server, app(), o)) std::abort();
  return port;
}

void BM_RootFeedFirstBuild(benchmark::State& state) {
  OpdsServer server;
  std::vector<double> ms, index_ms, write_ms, kept_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::uint16_t port = start_opds(server);
    testing::HttpClient client(port);
    auto start = std::chrono::steady_clock::now();
    auto r = client.request(boost::beast::http::verb::get, "/opds");
    const double s = bench::seconds_since(start);
    if (r.status != 200) state.SkipWithError("the feed failed");
    bytes = r.body.size();
    state.SetIterationTime(s);
    ms.push_back(s * 1e3);
    start = std::chrono::steady_clock::now();
    if (client.request(boost::beast::http::verb::get, "/opds").status != 200) state.SkipWithError("the feed failed");
    kept_ms.push_back(bench::seconds_since(start) * 1e3);
    opds::stop(server);
    auto t0 = std::chrono::steady_clock::now();
    auto index = opds::index({(g_root / "lib").string()});
    index_ms.push_back(bench::seconds_since(t0) * 1e3);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(opds::root_feed(index));
    write_ms.push_back(bench::seconds_since(t0) * 1e3);
  }
  state.counters["index_ms"] = bench::median(index_ms);
  state.counters["write_ms"] = bench::median(write_ms);
  state.counters["kept_feed_ms"] = bench::median(kept_ms);
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = bench::median(ms);
  state.counters["spread_ms"] = ms.empty() ? 0 : ms.back() - ms.front();
  state.counters["feed_bytes"] = static_cast<double>(bytes);
  state.counters["load"] = bench::load_average();
}
BENCHMARK(BM_RootFeedFirstBuild)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

// `varnel --serve` with the catalog started through its command, beside
// nginx serving the feed's bytes from a file, under the same wrk load.
void BM_RootFeedBesideNginx(benchmark::State& state) {
  if (!bench::have_wrk_and_nginx()) {
    state.SkipWithError("wrk or nginx is not installed");
    for (auto _ : state) {
    }
    return;
  }
  fs::path home = g_root / "served";
  fs::create_directories(home);
  testing::Served served(bench::program(VARNEL_EXE), home);
  const std::uint16_t ours = free_port();
  auto started = served.call(
      "opds_start",
      {{"roots", {(g_root / "lib").string()}}, {"port", ours}, {"username", ""}, {"password", ""}, {"bind", "local"}});
  if (!started.contains("ok")) {
    state.SkipWithError(("the catalog did not start: " + started.dump()).c_str());
    for (auto _ : state) {
    }
    return;
  }
  fs::path files = g_root / "nginx";
  {
    testing::HttpClient client(ours);
    auto feed = client.request(boost::beast::http::verb::get, "/opds");
    if (feed.status != 200) std::abort();
    fs::create_directories(files);
    std::ofstream(files / "feed.xml", std::ios::binary) << feed.body;
  }
  bench::Nginx nginx(files, {.workers = "4", .connections = 1024});
  bench::alternated_wrk(state, "-t4 -c16 -d3s", "http://127.0.0.1:" + std::to_string(ours) + "/opds",
                        "http://127.0.0.1:" + std::to_string(nginx.port()) + "/feed.xml");
}
BENCHMARK(BM_RootFeedBesideNginx)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-opds-feed-bench-" + std::to_string(getpid()));
  make_library();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
