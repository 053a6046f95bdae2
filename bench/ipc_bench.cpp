// Command round trip over the loopback host, beside a bare fetch of a
// static route on the same server and connection type.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>
#include <vector>

#include "app/startup.h"
#include "shell/hosts/loopback/loopback.h"
#include "shell/runtime.h"
#include "tests/http_client.h"

namespace {

using namespace varnel;
namespace http = boost::beast::http;

// Runs the main loop on its own thread and the server beside it. Member order matters: loop is
// built before the thread that runs it, and the server starts in the constructor body, once
// startup is prepared and jobs have a loop to go to.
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
    // The server goes first, while the loop can still take its jobs. Only then is the loop told to
    // quit and the thread joined; destroying a joinable std::thread would end the program.
    server.reset();
    loop.quit();
    main.join();
  }
};

// Built on first use and shared by the benchmarks, so the cost of starting up stays outside their
// loops.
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
  // This route gets the token as a cookie, where the command sends it in the X-Varnel-Token
  // header.
  std::map<std::string, std::string> headers = {{"Cookie", "varnel_token=" + h.server->token()},
                                                {"Accept-Encoding", "gzip"}};
  for (auto _ : state) {
    auto r = c.request(http::verb::get, "/index.html", headers);
    if (r.status != 200) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(r.body);
  }
}

// A command on a fresh connection while 1,100 idle connections are open
// (past the host's connection cap and a 1,024-descriptor limit).
void BM_CommandDuringIdleFlood(benchmark::State& state) {
  auto& h = host();
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  // Client and server ends live in one process, so 1,100 connections can take about 2,200
  // descriptors. The soft limit goes to 4,096, or to the hard limit if that is lower.
  r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &r);
  boost::asio::io_context io;
  // Holds the sockets open, without sending anything, until the function returns.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    idle.back()->connect({boost::asio::ip::make_address("127.0.0.1"), h.server->port()});
  }
  std::map<std::string, std::string> headers = {{"X-Varnel-Token", h.server->token()}};
  for (auto _ : state) {
    // Made inside the loop, so connecting is part of the measured time.
    testing::HttpClient c(h.server->port());
    auto reply = c.request(http::verb::post, "/ipc/cpu_count", headers, "{}");
    if (reply.status != 200) state.SkipWithError("command failed");
  }
}

// Much of the work happens on other threads while this one waits, so wall time is used instead of
// this thread's CPU time.
BENCHMARK(BM_CommandRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_StaticFetch)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
// With a fixed count the library does not call the function again and again to find one, which
// would open the 1,100 connections each time.
BENCHMARK(BM_CommandDuringIdleFlood)->Iterations(200)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
