// Page recognition beside the Tesseract command-line program, on generated
// 1600×2400 pages (panels, balloons, lettering, artwork):
// - ocr_page cold (cache emptied, engines warm) next to one
//   `tesseract page.png - --psm 3` run of the same page, both on one
//   OpenMP thread, and the program's run on a blank page (its start and
//   data load); counters: recognizer calls and ms per page;
// - 8 pages on 8 threads against the same 8 pages on one thread (speedup),
//   with the CPU time per page in both runs and the cores kept busy;
// - a cache hit plus its JSON;
// - peak RSS of the process after 8 pages in flight.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_spawn.h"
#include "tests/translate/ocr/geometry_pages.h"
#include "translate/ocr/page.h"
#include "translate/ocr/recognizer.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using testing::Canvas;

fs::path g_root;
constexpr int kPages = 8;

std::string series() { return (g_root / "Series").string(); }

std::string make_page(int n) { return testing::artwork_page(n); }

void clear_cache() { ocr::page_cache_testing::clear(); }

void BM_OcrPageCold(benchmark::State& state) {
  const std::uint64_t before = ocr::recognizer_testing::calls();
  std::int64_t pages = 0;
  for (auto _ : state) {
    clear_cache();
    auto r = ocr::ocr_page_impl(series(), 0, static_cast<std::uint64_t>(pages % kPages), false, "en");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
    ++pages;
  }
  state.counters["calls_per_page"] = static_cast<double>(ocr::recognizer_testing::calls() - before) /
                                     static_cast<double>(std::max<std::int64_t>(pages, 1));
}

void BM_TesseractCliPsm3(benchmark::State& state) {
  std::int64_t pages = 0;
  for (auto _ : state) {
    const auto file = g_root / "Series/Ch 1" / (std::to_string(1000 + pages % kPages + 1).substr(1) + ".png");
    if (!bench::run_all({{"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-", "--psm", "3"}}))
      state.SkipWithError("tesseract did not run");
    ++pages;
  }
}

// The program's own start and language-data load, on a page with nothing to read.
void BM_TesseractCliBlankPage(benchmark::State& state) {
  for (auto _ : state)
    if (!bench::run_all(
            {{"env", "OMP_THREAD_LIMIT=1", "tesseract", (g_root / "blank.png").string(), "-", "--psm", "3"}}))
      state.SkipWithError("tesseract did not run");
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall time of the eight pages on `threads` threads; `cpu`, when given, gets
// the process's CPU time over the same run.
double pages_wall(int threads, double* cpu = nullptr) {
  clear_cache();
  const double cpu_start = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<int> next{0};
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kPages;) (void)ocr::ocr_page_impl(series(), 0, i, false, "en");
    });
  for (auto& t : pool) t.join();
  const double wall = bench::seconds_since(start);
  if (cpu) *cpu = process_cpu_s() - cpu_start;
  return wall;
}

void BM_EightPagesEightThreads(benchmark::State& state) {
  pages_wall(8);  // eight engines made before the timing
  double one = 0, eight = 0, one_cpu = 0, eight_cpu = 0;
  for (auto _ : state) {
    one = pages_wall(1, &one_cpu);
    eight = pages_wall(8, &eight_cpu);
    state.SetIterationTime(eight);
  }
  state.counters["one_thread_s"] = one;
  state.counters["eight_threads_s"] = eight;
  state.counters["speedup"] = one / eight;
  // CPU time per page on one thread and on eight: equal when nothing is
  // shared; cores in use during the eight-thread run (8 when none waits).
  state.counters["cpu_ms_per_page_1"] = one_cpu * 1000 / kPages;
  state.counters["cpu_ms_per_page_8"] = eight_cpu * 1000 / kPages;
  state.counters["cores_busy_8"] = eight_cpu / eight;
}

void BM_CacheHitWithJson(benchmark::State& state) {
  clear_cache();
  (void)ocr::ocr_page_impl(series(), 0, 0, false, "en");
  for (auto _ : state) {
    auto r = ocr::ocr_page_impl(series(), 0, 0, false, "en");
    auto text = nlohmann::ordered_json(*r).dump();
    benchmark::DoNotOptimize(text);
  }
}

void BM_PeakRssEightInFlight(benchmark::State& state) {
  for (auto _ : state) pages_wall(8);
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) state.counters["peak_rss_mb"] = std::stod(line.substr(6)) / 1024.0;
}

BENCHMARK(BM_OcrPageCold)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_TesseractCliPsm3)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_TesseractCliBlankPage)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_EightPagesEightThreads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_CacheHitWithJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeakRssEightInFlight)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-ocr-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root / "Series/Ch 1");
  for (int i = 0; i < kPages; ++i)
    std::ofstream(g_root / "Series/Ch 1" / (std::to_string(1000 + i + 1).substr(1) + ".png"), std::ios::binary)
        << make_page(i);
  std::ofstream(g_root / "blank.png", std::ios::binary) << Canvas(1600, 2400).encode();
  // Engines warm: the language data loads once, outside the timings.
  (void)ocr::ocr_page_impl(series(), 0, 0, false, "en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
}
