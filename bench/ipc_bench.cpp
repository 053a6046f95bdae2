// Command round trip over the loopback host, beside a bare fetch of a
// static route on the same server and connection type.
#include <benchmark/benchmark.h>

#include <thread>

#include "app/startup.h"
#include "shell/loopback.h"
#include "shell/runtime.h"
#include "tests/http_client.h"

namespace {

using namespace varnel;
namespace http = boost::beast::http;

struct Host {
  MainLoop loop;
  std::thread main{[this] { loop.run(); }};
  std::unique_ptr<loopback::Server> server;
  Host() {
    startup::prepare();
    runtime::set_main_poster([this](Job j) { loop.post(std::move(j)); });
    server = std::make_unique<loopback::Server>(loopback::Options{});
  }
  ~Host() {
    server.reset();
    loop.quit();
    main.join();
  }
};

Host& host() {
  static Host h;
  return h;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  auto& h = host();
  testing::HttpClient c(h.server->port());
  std::map<std::string, std::string> headers = {{"X-Varnel-Token", h.server->token()},
                                                {"Content-Type", "application/json"}};
  for (auto _ : state) {
    auto r = c.request(http::verb::post, "/ipc/cpu_count", headers, "{}");
    if (r.status != 200) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(r.body);
  }
}

void BM_StaticFetch(benchmark::State& state) {
  auto& h = host();
  testing::HttpClient c(h.server->port());
  std::map<std::string, std::string> headers = {{"Cookie", "varnel_token=" + h.server->token()},
                                                {"Accept-Encoding", "gzip"}};
  for (auto _ : state) {
    auto r = c.request(http::verb::get, "/index.html", headers);
    if (r.status != 200) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(r.body);
  }
}

BENCHMARK(BM_CommandRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_StaticFetch)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
