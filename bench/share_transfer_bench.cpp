// Varnel Share transfers beside reference tools, in one run:
// - packing a chapter folder of 300 pages of 1.5 MB into a stored CBZ,
//   beside `zip -0 -q -r` of the same folder;
// - a push of 2 GiB of volumes between two programs over TLS on the
//   namespace pair, beside `socat` copying the same bytes over the same
//   veth, with both programs' peak resident memory (root only; skipped
//   otherwise).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "bench/bench_spawn.h"
#include "share/items.h"

namespace {

namespace fs = std::filesystem;
using varnel::bench::best_seconds;

constexpr int kPages = 300;
constexpr std::size_t kPageBytes = 1536 * 1024;

const fs::path& scratch() {
  static const fs::path p = [] {
    fs::path root = fs::path("/tmp/share2") / ("bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    return root;
  }();
  return p;
}

// 300 pages of incompressible bytes, made once.
const fs::path& chapter() {
  static const fs::path dir = [] {
    fs::path d = scratch() / "Ch 1";
    fs::create_directories(d);
    std::mt19937_64 rng(42);
    std::string page(kPageBytes, '\0');
    for (int i = 0; i < kPages; ++i) {
      for (std::size_t j = 0; j + 8 <= page.size(); j += 8) {
        auto v = rng();
        std::memcpy(page.data() + j, &v, 8);
      }
      char name[32];
      std::snprintf(name, sizeof name, "%03d.jpg", i);
      std::ofstream(d / name, std::ios::binary) << page;
    }
    return d;
  }();
  return dir;
}

void BM_PackBesideZip(benchmark::State& state) {
  const fs::path& dir = chapter();
  fs::path ours = scratch() / "ours.cbz", theirs = scratch() / "theirs.zip";
  double ours_s = 0, theirs_s = 0;
  for (auto _ : state) {
    ours_s = best_seconds(
        [&] {
          if (!varnel::share::pack_folder(dir, ours)) state.SkipWithError("packing failed");
        },
        3);
    theirs_s = best_seconds(
        [&] {
          fs::remove(theirs);
          std::string cmd = "cd '" + dir.string() + "' && zip -0 -q -r '" + theirs.string() + "' .";
          if (!varnel::bench::shell_ok(cmd)) state.SkipWithError("zip failed");
        },
        3);
  }
  state.counters["varnel_ms"] = ours_s * 1000;
  state.counters["zip_ms"] = theirs_s * 1000;
  state.counters["ratio"] = theirs_s > 0 ? ours_s / theirs_s : 0;
}
BENCHMARK(BM_PackBesideZip)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PushBesideSocat(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root for namespaces");
    return;
  }
  std::string out;
  for (auto _ : state) {
    std::string cmd = "SHARE_NS_TMP=/tmp/share2 " + std::string(SHARE_NS_SCRIPT) + " " + VARNEL_EXE + " bench 2 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(varnel ([0-9]+) ms .*socat ([0-9]+) ms)")) ||
      !std::regex_search(out, std::regex(R"(peak RSS KiB: sender [0-9]+ receiver [0-9]+)"))) {
    state.SkipWithError(("no figures: " + out).c_str());
    return;
  }
  double ours = std::stod(m[1]), theirs = std::stod(m[2]);
  std::smatch r;
  std::regex_search(out, r, std::regex(R"(sender ([0-9]+) receiver ([0-9]+))"));
  state.counters["varnel_ms"] = ours;
  state.counters["socat_ms"] = theirs;
  state.counters["throughput_ratio"] = ours > 0 ? theirs / ours : 0;
  state.counters["sender_peak_mib"] = std::stod(r[1]) / 1024;
  state.counters["receiver_peak_mib"] = std::stod(r[2]) / 1024;
}
BENCHMARK(BM_PushBesideSocat)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return varnel::bench::run_benchmarks(argc, argv, scratch()); }
