// Organize through the program beside Debian's tools doing the least of the
// same job, one process per iteration:
//   organize_series of 25 chapters × 20 pages of 400 KB into CBZ (10 per
//     volume)                          beside zip -0 -q -r of the same chapter
//                                      folders into three archives
//   peak resident set (GNU time -v) of organize_series on that 200 MB series
//     and on a 2 GB one (200 pages a chapter)
//   organize_candidates over 2,000 series beside find ROOT -mindepth 1 -maxdepth 2
// Each reference runs first; the program's benchmark reports `vs_reference`.
// Data lives under /tmp/organize/bench and is removed at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using Clock = std::chrono::steady_clock;

const fs::path kRoot = "/tmp/organize/bench";
using bench::time_runs;

std::string page_bytes(std::mt19937& rng) {
  std::string s(400 * 1000, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  s[0] = '\xff', s[1] = '\xd8';
  return s;
}

// 25 chapters of `pages` pages; the 2 GB series links its pages to 20
// distinct files so the source costs 8 MB of disk.
fs::path make_series(const std::string& name, int pages, bool linked) {
  const fs::path series = kRoot / name;
  if (fs::exists(series)) return series;
  std::mt19937 rng(7);
  std::vector<fs::path> pool;
  if (linked)
    for (int i = 0; i < 20; ++i) {
      pool.push_back(kRoot / ("pool-" + std::to_string(i) + ".jpg"));
      std::ofstream(pool.back(), std::ios::binary) << page_bytes(rng);
    }
  for (int c = 1; c <= 25; ++c) {
    const fs::path ch = series / ("Chapter " + std::to_string(c));
    fs::create_directories(ch);
    for (int p = 1; p <= pages; ++p) {
      const fs::path page = ch / (std::to_string(1000 + p).substr(1) + ".jpg");
      if (linked)
        fs::create_hard_link(pool[static_cast<std::size_t>(p) % pool.size()], page);
      else
        std::ofstream(page, std::ios::binary) << page_bytes(rng);
    }
  }
  return series;
}

std::vector<std::string> organize_argv(const fs::path& series) {
  return {VARNEL_EXE, "--invoke", "organize_series",
          R"({"path":")" + series.string() + R"(","perVolume":10,"format":"cbz","nameTemplate":null})"};
}

void BM_ZipThreeArchives(benchmark::State& state) {
  const fs::path series = make_series("s200", 20, false);
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(kRoot / "zipped");
    fs::create_directories(kRoot / "zipped");
    std::vector<std::vector<std::string>> runs;
    for (int v = 0; v < 3; ++v) {
      std::vector<std::string> argv = {"zip", "-0", "-q", "-r",
                                       (kRoot / "zipped" / ("v" + std::to_string(v) + ".zip")).string()};
      for (int c = v * 10 + 1; c <= std::min(25, v * 10 + 10); ++c) argv.push_back("Chapter " + std::to_string(c));
      runs.push_back(argv);
    }
    auto start = Clock::now();
    fs::current_path(series);
    for (const auto& argv : runs)
      if (!bench::run_all({argv})) state.SkipWithError("zip failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  bench::report_pair(state, "pack", true, total / static_cast<double>(state.iterations()));
}

void BM_OrganizeSeries(benchmark::State& state) {
  const fs::path series = make_series("s200", 20, false);
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(series / "volumes cbz");
    auto start = Clock::now();
    if (!bench::run_all({organize_argv(series)})) state.SkipWithError("organize_series failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  bench::report_pair(state, "pack", false, total / static_cast<double>(state.iterations()));
}

// "Maximum resident set size (kbytes)" of GNU time -v, in KiB.
long peak_kib(const fs::path& series) {
  fs::remove_all(series / "volumes cbz");
  const fs::path log = kRoot / "time.txt";
  std::string cmd = "/usr/bin/time -v -o '" + log.string() + "' '" + std::string(VARNEL_EXE) +
                    "' --invoke organize_series '" + organize_argv(series)[3] + "' >/dev/null 2>&1";
  if (!bench::shell_ok(cmd)) return -1;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find("Maximum resident set size (kbytes): "); at != std::string::npos)
      return std::stol(line.substr(at + 36));
  return -1;
}

void BM_PeakMemory200MBAnd2GB(benchmark::State& state) {
  const fs::path small = make_series("s200", 20, false);
  const fs::path large = make_series("s2g", 200, true);
  long a = 0, b = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    a = peak_kib(small);
    b = peak_kib(large);
    state.SetIterationTime(bench::seconds_since(start));
    if (a < 0 || b < 0) state.SkipWithError("organize_series failed");
  }
  fs::remove_all(large / "volumes cbz");
  state.counters["peak_200MB_MiB"] = static_cast<double>(a) / 1024;
  state.counters["peak_2GB_MiB"] = static_cast<double>(b) / 1024;
  state.counters["difference_MiB"] = static_cast<double>(b - a) / 1024;
}

fs::path make_library() {
  const fs::path root = kRoot / "library";
  if (fs::exists(root)) return root;
  for (int s = 0; s < 2000; ++s) {
    const fs::path series = root / ("Series " + std::to_string(s));
    for (int c = 1; c <= 3; ++c) {
      fs::create_directories(series / ("Chapter " + std::to_string(c)));
      std::ofstream(series / ("Chapter " + std::to_string(c)) / "01.jpg") << "x";
    }
  }
  return root;
}

void BM_FindTwoLevels(benchmark::State& state) {
  time_runs(state, "candidates", true, {"find", make_library().string(), "-mindepth", "1", "-maxdepth", "2"});
}
void BM_OrganizeCandidates(benchmark::State& state) {
  time_runs(state, "candidates", false,
            {VARNEL_EXE, "--invoke", "organize_candidates", R"({"root":")" + make_library().string() + R"("})"});
}

BENCHMARK(BM_ZipThreeArchives)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrganizeSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMemory200MBAnd2GB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FindTwoLevels)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OrganizeCandidates)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(kRoot);
  return bench::run_benchmarks(argc, argv, kRoot);
}
