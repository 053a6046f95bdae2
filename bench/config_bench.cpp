// The interface's HTTP client, the update check and the embedded table,
// each beside the tool that does the same work, in one run:
// - 1,000 small GETs through the plug-in beside one curl reusing its
//   connection for 1,000 addresses;
// - a 100 MB body through the plug-in beside curl, with this process's
//   resident growth;
// - verifying a 200 MB package (prehashed signature) beside `minisign -V`;
// - decoding the largest script of the table beside `brotli -d`.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "bench/bench_spawn.h"
#include "config/http_plugin.h"
#include "config/minisign.h"
#include "net/http_server.h"
#include "shell/assets.h"

namespace {

namespace fs = std::filesystem;
using varnel::app_config::HttpPlugin;

// 100u << 20 is 104,857,600 bytes, the exact count BM_PluginLargeBody demands from get().
constexpr std::size_t kLarge = 100u << 20;
constexpr int kSmall = 1000;

fs::path g_dir;
// Filled in by serve(). plugin() builds its address pattern from this string once, on its first
// call, so serve() has to run before that.
std::string g_origin;
std::string g_large(kLarge, 'x');

// Port 0 lets the kernel pick a free port. The bind happens here and not in the thread, so
// g_origin holds the real port by the time this returns. The server is static because the detached
// thread goes on using it.
void serve() {
  static auto server = *varnel::net::Server::bind("127.0.0.1", 0);
  g_origin = "http://127.0.0.1:" + std::to_string(server->port());
  std::thread([] {
    varnel::net::serve(*server, 64, [](varnel::net::Request& req) {
      if (req.url() != "/api/large") return req.respond(varnel::net::Response::text(200, "ok"));
      varnel::net::Response r;
      r.length = g_large.size();
      // The reader owns its offset, so it doesn't lean on this handler's locals, and each response
      // starts again at byte 0.
      auto at = std::make_shared<std::size_t>(0);
      r.reader = [at](char* buf, std::size_t size) {
        // The last piece is cut to what is left, and after that n is 0. With a buffer of 1,000,000
        // bytes that gives 104 full pieces, one of 857,600, then 0.
        std::size_t n = std::min(size, g_large.size() - *at);
        std::memcpy(buf, g_large.data() + *at, n);
        *at += n;
        return n;
      };
      req.respond(std::move(r));
    });
  }).detach();
}

HttpPlugin& plugin() {
  static HttpPlugin p({g_origin + "/api/*"});
  return p;
}

// Takes one request through start, send and read_body, counting the bytes and dropping each piece,
// so the body is never gathered here. A failure at any step aborts the whole run.
std::size_t get(const std::string& url) {
  auto rid = plugin().start({.url = url});
  if (!rid || !plugin().send(*rid)) std::abort();
  std::size_t n = 0;
  for (;;) {
    auto piece = plugin().read_body(*rid);
    if (!piece) std::abort();
    // An empty piece marks the end of the body.
    if (piece->empty()) return n;
    n += piece->size();
  }
}

void BM_PluginSmallGets(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kSmall; ++i) get(g_origin + "/api/small?i=" + std::to_string(i));
  // The rate is kSmall times the iterations over the elapsed time, and kInvert turns it into
  // seconds per request: 5 iterations in 2 s are 2,500 requests a second, so 0.0004 s, or 400 µs.
  state.counters["per_request_us"] =
      benchmark::Counter(kSmall, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CurlSmallGets(benchmark::State& state) {
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null"};
  for (int i = 0; i < kSmall; ++i) {
    argv.push_back(g_origin + "/api/small?i=" + std::to_string(i));
    // curl pairs each address with its own -o. One is already in the list above, so every address
    // but the last adds another: 1 + 999 for 1,000 addresses.
    if (i + 1 < kSmall) argv.push_back("-o"), argv.push_back("/dev/null");
  }
  for (auto _ : state)
    if (!varnel::bench::run_all({argv})) state.SkipWithError("curl failed");
  state.counters["per_request_us"] =
      benchmark::Counter(kSmall, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PluginLargeBody(benchmark::State& state) {
  // The server runs in this process, so g_large is already part of the baseline. Starting peak at
  // before keeps the unsigned difference from wrapping when memory shrinks.
  std::uint64_t before = varnel::bench::rss_kib(), peak = before;
  for (auto _ : state) {
    if (get(g_origin + "/api/large") != kLarge) state.SkipWithError("short body");
    peak = std::max(peak, varnel::bench::rss_kib());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
  state.counters["rss_growth_mb"] = static_cast<double>(peak - before) / 1024.0;
}

void BM_CurlLargeBody(benchmark::State& state) {
  for (auto _ : state)
    if (!varnel::bench::run_all({{"curl", "-s", "-o", "/dev/null", g_origin + "/api/large"}}))
      state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLarge));
}

// A 200 MB package signed with a key made here.
struct Package {
  fs::path file, sig, pub;
};
// Built on the first call and shared by both verify benchmarks. They call it ahead of their timing
// loops, so writing and signing aren't measured.
const Package& package() {
  static Package p = [] {
    Package out{g_dir / "package.bin", g_dir / "package.bin.minisig", g_dir / "key.pub"};
    {
      // The inner scope closes the stream, so all the bytes are written out before minisign signs
      // the file.
      std::ofstream f(out.file, std::ios::binary);
      std::string block(1u << 20, '\0');
      for (int i = 0; i < 200; ++i) {
        // Since 31 is odd, the 200 blocks all start at a different byte value and no two are
        // alike. For i = 1 and j = 2 the byte is 31 + 14 = 45.
        for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 31 + j * 7) & 0xff);
        f.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    const std::string key = (g_dir / "key.sec").string();
    // -W makes a key without a password, so nothing waits for input. Signing names no output, and
    // minisign's default, the file name plus .minisig, is the path in out.sig.
    if (!varnel::bench::shell_ok("minisign -G -W -f -p '" + out.pub.string() + "' -s '" + key + "' >/dev/null 2>&1") ||
        !varnel::bench::shell_ok("minisign -S -s '" + key + "' -m '" + out.file.string() + "' >/dev/null 2>&1"))
      std::abort();
    return out;
  }();
  return p;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_VerifyPackage(benchmark::State& state) {
  const auto& p = package();
  // The key and signature are parsed once, outside the timing, while the minisign process reads
  // both again on each iteration.
  auto key = varnel::app_config::parse_public_key(read_text(p.pub));
  auto sig = varnel::app_config::parse_signature(read_text(p.sig));
  for (auto _ : state)
    if (!varnel::app_config::verify_file(p.file, *sig, *key)) state.SkipWithError("not verified");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (200 << 20)));
}

void BM_MinisignVerify(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state)
    if (!varnel::bench::run_all({{"minisign", "-V", "-q", "-p", p.pub.string(), "-m", p.file.string()}}))
      state.SkipWithError("minisign failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (200 << 20)));
}

const varnel::assets::Asset& largest_script() {
  const varnel::assets::Asset* best = &varnel::assets::at(0);
  for (std::size_t i = 0; i < varnel::assets::count(); ++i) {
    const auto& a = varnel::assets::at(i);
    // The first script replaces a starting entry that isn't one, whatever their sizes. Later ones
    // must be strictly larger, so a tie keeps the earlier. With no script in the table, entry 0 is
    // returned.
    if (a.path.ends_with(".js") && (!best->path.ends_with(".js") || a.size > best->size)) best = &a;
  }
  return *best;
}

void BM_DecodeLargestScript(benchmark::State& state) {
  const auto& a = largest_script();
  state.SetLabel(std::string(a.path));
  for (auto _ : state) benchmark::DoNotOptimize(varnel::assets::inflate(a));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

void BM_BrotliDecode(benchmark::State& state) {
  const auto& a = largest_script();
  const fs::path br = g_dir / "script.br";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // brotli opens it.
  std::ofstream(br, std::ios::binary) << a.br;
  for (auto _ : state)
    if (!varnel::bench::run_all({{"brotli", "-d", "-f", "-o", (g_dir / "script.js").string(), br.string()}}))
      state.SkipWithError("brotli failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size));
}

// Wall time is used throughout because the tools work in child processes, whose CPU time isn't
// charged to this one. Each pair runs the same number of iterations.
BENCHMARK(BM_PluginSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PluginLargeBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlLargeBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MinisignVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DecodeLargestScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_BrotliDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  g_dir = varnel::bench::scratch_root("config");
  // Must come before the benchmarks run, since they build their addresses from g_origin.
  serve();
  return varnel::bench::run_benchmarks(argc, argv, g_dir);
}
