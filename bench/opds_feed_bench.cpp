// The catalog's root feed of 2,000 series, in one run:
//   - its first build: a fresh server (a new, empty cache) and one GET,
//     repeated, median and spread;
//   - under wrk -t4 -c16, our server beside nginx serving the same bytes
//     saved to a file, in alternate 3-second rounds (requests per second
//     and p50 latency, medians of the rounds).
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
#include "opds/feeds.h"
#include "opds/server.h"
#include "tests/http_client.h"
#include "tests/library/page_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kSeries = 2000;

fs::path g_root;

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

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

pid_t start_nginx(std::uint16_t port) {
  for (const char* d : {"tmp", "logs"}) fs::create_directories(g_root / d);
  std::ofstream(g_root / "nginx.conf") << "daemon off;\nworker_processes 4;\npid " << (g_root / "nginx.pid").string()
                                       << ";\nerror_log " << (g_root / "logs/error.log").string()
                                       << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                                       << "  keepalive_requests 1000000;\n  client_body_temp_path "
                                       << (g_root / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port
                                       << ";\n    root " << g_root.string()
                                       << ";\n    default_type text/xml;\n  }\n}\n";
  pid_t pid = bench::spawn_quiet({fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx", "-p", g_root.string(),
                                  "-e", (g_root / "logs/error.log").string(), "-c", (g_root / "nginx.conf").string()});
  for (int i = 0; i < 100; ++i) {
    try {
      testing::HttpClient c(port);
      return pid;
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return pid;
}

struct WrkRound {
  double rps = 0;
  double p50_ms = 0;
};

// One wrk round against `url`; none when wrk failed or saw errors.
std::optional<WrkRound> wrk(const std::string& url) {
  std::string out = testing::sh_output("wrk -t4 -c16 -d3s --latency '" + url + "' 2>&1");
  auto at = out.find("Requests/sec:");
  auto p50 = out.find(" 50%");
  if (at == std::string::npos || p50 == std::string::npos || out.find("Non-2xx") != std::string::npos) return {};
  WrkRound r;
  r.rps = std::stod(out.substr(at + 13));
  std::string lat = out.substr(p50 + 4, 24);
  std::size_t used = 0;
  const std::size_t first = lat.find_first_not_of(' ');
  double v = std::stod(lat.substr(first), &used);
  std::string unit = lat.substr(first + used, 2);
  r.p50_ms = unit == "us" ? v / 1e3 : unit == "ms" ? v : unit[0] == 's' ? v * 1e3 : v;
  return r;
}

void BM_RootFeedBesideNginx(benchmark::State& state) {
  if (!bench::shell_ok("command -v wrk >/dev/null && test -x /usr/sbin/nginx")) {
    state.SkipWithError("wrk or nginx is not installed");
    for (auto _ : state) {
    }
    return;
  }
  OpdsServer server;
  const std::uint16_t ours = start_opds(server);
  {
    testing::HttpClient client(ours);
    std::ofstream(g_root / "feed.xml", std::ios::binary) << client.request(boost::beast::http::verb::get, "/opds").body;
  }
  const std::uint16_t theirs = free_port();
  const pid_t nginx = start_nginx(theirs);
  const std::string our_url = "http://127.0.0.1:" + std::to_string(ours) + "/opds";
  const std::string their_url = "http://127.0.0.1:" + std::to_string(theirs) + "/feed.xml";
  std::vector<double> our_rps, their_rps, our_p50, their_p50;
  const double load_start = bench::load_average();
  for (auto _ : state) {
    const bool ours_first = our_rps.size() % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k == 0) == ours_first;
      auto r = wrk(mine ? our_url : their_url);
      if (!r) {
        state.SkipWithError("wrk failed");
        break;
      }
      (mine ? our_rps : their_rps).push_back(r->rps);
      (mine ? our_p50 : their_p50).push_back(r->p50_ms);
    }
    state.SetIterationTime(6);
  }
  opds::stop(server);
  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.back() - v.front();
  };
  state.counters["ours_rps"] = bench::median(our_rps);
  state.counters["nginx_rps"] = bench::median(their_rps);
  state.counters["ours_rps_spread"] = spread(our_rps);
  state.counters["nginx_rps_spread"] = spread(their_rps);
  state.counters["ours_p50_ms"] = bench::median(our_p50);
  state.counters["nginx_p50_ms"] = bench::median(their_p50);
  if (bench::median(our_p50) > 0) state.counters["p50_vs_nginx"] = bench::median(our_p50) / bench::median(their_p50);
  if (bench::median(our_rps) > 0)
    state.counters["nginx_rps_over_ours"] = bench::median(their_rps) / bench::median(our_rps);
  state.counters["load_start"] = load_start;
  state.counters["load_end"] = bench::load_average();
}
BENCHMARK(BM_RootFeedBesideNginx)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
