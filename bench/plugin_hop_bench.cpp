// The interface's HTTP client through `varnel --serve`, as a page calls it
// (POST /plugin/http/fetch, the answer's bytes as they are), beside curl
// asking the same server directly, in alternate passes of one curl process
// each:
//   - 1,000 small GETs (a 2-byte body), each side on one kept connection;
//   - one 10 MB body.
// The origin is nginx on 127.0.0.1, which the program's allow list names
// through VARNEL_TEST_ORIGINS_PORT. Counters: per-request and per-body
// medians and spreads of each side, `vs_reference` (our time over curl's)
// and the load. Needs nginx-light (installed by hand, like opds_bench).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_spawn.h"
#include "bench/nginx.h"
#include "tests/served_cli.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kSmall = 1000;
constexpr std::size_t kLarge = 10'000'000;

fs::path g_root;
std::unique_ptr<bench::Nginx> g_origin;
std::unique_ptr<testing::Served> g_served;

// A curl configuration: one request a block, `next` between them.
struct CurlConfig {
  fs::path path;
  std::ofstream out;
  bool first = true;
  explicit CurlConfig(fs::path p) : path(std::move(p)), out(path) { out << "silent\nfail\n"; }
  void request(const std::string& url, const std::string& extra = "") {
    if (!first) out << "next\n";
    first = false;
    out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n" << extra;
  }
};

std::string origin_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(g_origin->port()) + path;
}

// What the page posts for a GET of `url`, sent with the request.
std::string hop(const std::string& url) {
  return "header = \"X-Varnel-Token: " + g_served->token() +
         "\"\nheader = \"Content-Type: application/json\"\nheader = \"Accept: application/octet-stream, "
         "application/json\"\ndata = \"{\\\"url\\\":\\\"" +
         url + "\\\",\\\"method\\\":\\\"GET\\\",\\\"headers\\\":[],\\\"send\\\":true}\"\n";
}

std::string hop_url() { return "http://127.0.0.1:" + std::to_string(g_served->port()) + "/plugin/http/fetch"; }

void setup() {
  fs::create_directories(g_root / "www/api");
  std::ofstream(g_root / "www/api/small") << "ok";
  std::ofstream(g_root / "www/api/large", std::ios::binary) << std::string(kLarge, 'x');
  g_origin = std::make_unique<bench::Nginx>(g_root / "www", bench::NginxOptions{});
  fs::create_directories(g_root / "served");
  g_served =
      std::make_unique<testing::Served>(bench::program(VARNEL_EXE), g_root / "served",
                                        "env VARNEL_TEST_ORIGINS_PORT=" + std::to_string(g_origin->port()) + " ");
}

bool curl(const fs::path& config) { return bench::run_all({{"curl", "-K", config.string()}}); }

// The answer of one hop, checked once before timing: the JSON line, then
// the body.
bool hop_answers(const std::string& path, std::size_t body) {
  testing::HttpClient client(g_served->port());
  auto reply = client.request(boost::beast::http::verb::post, "/plugin/http/fetch",
                              {{"X-Varnel-Token", g_served->token()},
                               {"Content-Type", "application/json"},
                               {"Accept", "application/octet-stream, application/json"}},
                              "{\"url\":\"" + origin_url(path) + "\",\"method\":\"GET\",\"headers\":[],\"send\":true}");
  auto nl = reply.body.find('\n');
  return reply.status == 200 && nl != std::string::npos && reply.body.size() - nl - 1 == body &&
         reply.body.compare(0, 7, "{\"ok\":{") == 0;
}

void BM_SmallGetsBesideCurl(benchmark::State& state) {
  if (!hop_answers("/api/small", 2)) {
    state.SkipWithError("the hop does not answer");
    for (auto _ : state) {
    }
    return;
  }
  CurlConfig ours(g_root / "ours-small.cfg"), theirs(g_root / "theirs-small.cfg");
  for (int i = 0; i < kSmall; ++i) {
    const std::string url = origin_url("/api/small?i=" + std::to_string(i));
    ours.request(hop_url(), hop(url));
    theirs.request(url);
  }
  ours.out.close();
  theirs.out.close();
  bench::interleaved_pair(
      state, [&] { return curl(ours.path); }, [&] { return curl(theirs.path); });
  state.counters["ours_per_request_us"] = state.counters["ours_ms"] * 1e3 / kSmall;
  state.counters["curl_per_request_us"] = state.counters["reference_ms"] * 1e3 / kSmall;
}

void BM_LargeBodyBesideCurl(benchmark::State& state) {
  if (!hop_answers("/api/large", kLarge)) {
    state.SkipWithError("the hop does not answer");
    for (auto _ : state) {
    }
    return;
  }
  CurlConfig ours(g_root / "ours-large.cfg"), theirs(g_root / "theirs-large.cfg");
  ours.request(hop_url(), hop(origin_url("/api/large")));
  theirs.request(origin_url("/api/large"));
  ours.out.close();
  theirs.out.close();
  bench::interleaved_pair(
      state, [&] { return curl(ours.path); }, [&] { return curl(theirs.path); });
  if (state.counters["ours_ms"] > 0)
    state.counters["rate_vs_curl"] = state.counters["reference_ms"] / state.counters["ours_ms"];
}

BENCHMARK(BM_SmallGetsBesideCurl)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeBodyBesideCurl)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = bench::scratch_root("plugin-hop-bench");
  setup();
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  g_served.reset();
  g_origin.reset();
  fs::remove_all(g_root);
  return 0;
}
