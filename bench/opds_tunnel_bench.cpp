// The relay agent in one run, beside its references:
//   - a 1 GiB volume through the agent and the fake relay (TLS WebSocket,
//     bench/fast_relay, a C++ stand-in for tests/opds/fake_relay.py) beside
//     curl straight from the catalog server, in alternating rounds: the
//     medians of both and their ratio (`vs_curl`, higher is better), with
//     the load average around the rounds;
//   - the same volume with the relay reading 2 MB/s: this process's
//     resident memory growth while it runs (`rss_growth_mib`);
//   - opds_qr beside `qrencode -t SVG` on one payload (microseconds per
//     code; qrencode's includes starting the process);
//   - the agent's reconnect waits against a relay address that refuses
//     every TLS handshake (milliseconds between attempts).
// VARNEL_BENCH_ROUNDS sets the number of throughput rounds (default 5).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/bench_spawn.h"
#include "opds/qr.h"
#include "opds/server.h"
#include "opds/tunnel.h"
#include "tests/opds/fake_relay.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using nlohmann::json;

constexpr std::uint64_t kBigBytes = 1ull << 30;
const std::string kPayload =
    R"({"v":1,"m":"lan","url":"http://192.168.1.20:4568/opds","u":"reader","p":"correct horse battery"})";

fs::path g_root;
std::uint16_t g_opds = 0;
OpdsServer g_server;
TunnelAgent g_agent;
testing::FakeRelay* g_relay = nullptr;

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool connect_agent() {
  opds::TunnelOptions o{"bench-token", g_relay->url(), g_opds, "me", "pw"};
  if (!opds::tunnel_start(g_agent, o)) return false;
  return g_relay->wait_for([](const json& i) { return i["open"] == true; });
}

// Sends one "req" for the big volume; true once its "end" arrived.
bool relay_download(const std::string& id, std::chrono::seconds timeout) {
  g_relay->call({{"op", "frames"}});
  g_relay->send({{"t", "req"}, {"id", id}, {"path", "/opds/file/big/Big.cbz"}});
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    json got = g_relay->call({{"op", "frames"}});
    for (auto& f : got["frames"])
      if (f.contains("frame") && f["frame"].value("id", "") == id && f["frame"].value("t", "") != "res") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// curl and the agent take turns, so both see the same machine.
void BM_AgentBesideCurl(benchmark::State& state) {
  const int rounds = bench::rounds(5);
  const std::string url = "http://127.0.0.1:" + std::to_string(g_opds) + "/opds/file/big/Big.cbz";
  g_relay->call({{"op", "set"}, {"count_only", true}, {"rate", 0}});
  int n = 0;
  for (auto _ : state) {
    std::vector<double> curl, agent, loads{bench::load_average()};
    auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!bench::run_all({{"curl", "-sf", "-u", "me:pw", "-o", "/dev/null", url}})) state.SkipWithError("curl failed");
      curl.push_back(kBigBytes / bench::seconds_since(start) / (1 << 20));
      g_relay->call({{"op", "set"}, {"count_only", true}});  // counts from zero
      start = std::chrono::steady_clock::now();
      if (!relay_download("big" + std::to_string(n++), std::chrono::seconds(600))) state.SkipWithError("no end frame");
      agent.push_back(kBigBytes / bench::seconds_since(start) / (1 << 20));
      if (g_relay->info()["binary_bytes"].get<std::uint64_t>() != kBigBytes) state.SkipWithError("short body");
      loads.push_back(bench::load_average());
      std::fprintf(stderr, "round %d: curl %.0f MiB/s, agent %.0f MiB/s, load %.1f\n", i + 1, curl.back(), agent.back(),
                   loads.back());
    }
    state.SetIterationTime(bench::seconds_since(begun));
    state.counters["curl_MiB_per_s"] = bench::median(curl);
    state.counters["agent_MiB_per_s"] = bench::median(agent);
    state.counters["vs_curl"] = bench::median(agent) / bench::median(curl);
    state.counters["load_min"] = *std::min_element(loads.begin(), loads.end());
    state.counters["load_max"] = *std::max_element(loads.begin(), loads.end());
  }
}

void BM_AgentMemoryWithSlowRelay(benchmark::State& state) {
  for (auto _ : state) {
    g_relay->call({{"op", "set"}, {"count_only", true}, {"rate", 2000000}});
    std::uint64_t base = bench::rss_kib(), peak = base;
    g_relay->send({{"t", "req"}, {"id", "slow"}, {"path", "/opds/file/big/Big.cbz"}});
    auto start = std::chrono::steady_clock::now();
    while (bench::seconds_since(start) < 15) {
      peak = std::max(peak, bench::rss_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.SetIterationTime(bench::seconds_since(start));
    state.counters["relay_MiB"] = g_relay->info()["binary_bytes"].get<double>() / (1 << 20);
    state.counters["rss_growth_mib"] = static_cast<double>(peak - base) / 1024;
    state.counters["rss_peak_mib"] = static_cast<double>(peak) / 1024;
    g_relay->send({{"t", "cancel"}, {"id", "slow"}});
    g_relay->call({{"op", "set"}, {"rate", 0}});
  }
}

void BM_OpdsQr(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto svg = opds::qr_svg(kPayload);
    bytes = svg->size();
    benchmark::DoNotOptimize(svg);
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}

void BM_QrencodeSvg(benchmark::State& state) {
  for (auto _ : state)
    if (!bench::run_all({{"qrencode", "-t", "SVG", "-l", "M", "-o", (g_root / "ref.svg").string(), kPayload}}))
      state.SkipWithError("qrencode failed");
  state.counters["svg_bytes"] = static_cast<double>(fs::file_size(g_root / "ref.svg"));
}

// A listener that takes each connection and closes it at once, so every
// TLS handshake fails; the times between attempts are the agent's waits.
void BM_ReconnectWaits(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    TunnelAgent agent;
    opds::TunnelOptions o{
        "t", "wss://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/opds-agent", 1, {}, {}};
    auto start = std::chrono::steady_clock::now();
    (void)opds::tunnel_start(agent, o);
    std::vector<double> at;
    for (int i = 0; i < 7; ++i) {
      boost::asio::ip::tcp::socket s(io);
      a.accept(s);
      at.push_back(bench::seconds_since(start) * 1000);
    }
    opds::tunnel_stop(agent);
    state.SetIterationTime(bench::seconds_since(start));
    for (std::size_t i = 1; i < at.size(); ++i) state.counters["wait_" + std::to_string(i)] = at[i] - at[i - 1];
  }
}

BENCHMARK(BM_AgentBesideCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentMemoryWithSlowRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpdsQr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QrencodeSvg)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReconnectWaits)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-opds-tunnel-bench-" + std::to_string(getpid()));
  fs::create_directories(g_root / "lib/Big/volumes cbz");
  {
    // Sparse: both paths read the same holes.
    std::ofstream(g_root / "lib/Big/volumes cbz/Big.cbz");
    fs::resize_file(g_root / "lib/Big/volumes cbz/Big.cbz", kBigBytes);
  }
  auto give_up = [](const char* why) {
    std::fprintf(stderr, "opds_tunnel_bench: %s\n", why);
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
    std::_Exit(1);  // the servers' threads are still running
  };
  if (!testing::make_test_ca(g_root / "ca")) give_up("openssl could not make the test CA");
  ::setenv("SSL_CERT_FILE", (g_root / "ca/ca.pem").c_str(), 1);
  testing::FakeRelay relay(g_root / "ca", 4, FAST_RELAY);
  if (!relay.ok()) give_up("the fake relay did not start");
  g_relay = &relay;
  g_opds = free_port();
  opds::StartOptions o;
  o.roots = {(g_root / "lib").string()};
  o.port = g_opds;
  o.username = "me";
  o.password = "pw";
  o.bind = "local";
  if (!opds::start(g_server, app(), o)) give_up("the catalog server did not start");
  if (!connect_agent()) give_up("the agent did not connect to the fake relay");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  opds::tunnel_stop(g_agent);
  opds::stop(g_server);
  fs::remove_all(g_root);
  return 0;
}
