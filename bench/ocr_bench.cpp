// Page recognition beside the Tesseract command-line program, on generated
// 1600×2400 pages (panels, balloons, lettering, artwork):
// - ocr_page cold (cache emptied, engines warm), with the time its
//   recognizer calls spend inside the engine, next to one
//   `tesseract page.png - --psm 3` run of the same page, both on one
//   OpenMP thread, and the program's run on a blank page (its start and
//   data load); counters: recognizer calls and ms per page; the same two
//   in alternated pairs, with medians, spreads and the load average;
// - 8 pages on 8 threads against the same 8 pages on one thread (speedup),
//   with the CPU time per page in both runs, the cores kept busy, the bound
//   the slowest page sets, and the threads' time running, waiting for a core
//   and blocked;
// - a cache hit plus its JSON;
// - peak RSS of the process after 8 pages in flight.
#include <benchmark/benchmark.h>

#include <algorithm>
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

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_OcrPageCold(benchmark::State& state) {
  const std::uint64_t before = ocr::recognizer_testing::calls();
  const double engine_before = ocr::recognizer_testing::engine_seconds();
  const double cpu_before = process_cpu_s();
  std::int64_t pages = 0;
  double wall = 0;
  for (auto _ : state) {
    clear_cache();
    const auto start = std::chrono::steady_clock::now();
    auto r = ocr::ocr_page_impl(series(), 0, static_cast<std::uint64_t>(pages % kPages), false, "en");
    wall += bench::seconds_since(start);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
    ++pages;
  }
  const double n = static_cast<double>(std::max<std::int64_t>(pages, 1));
  state.counters["calls_per_page"] = static_cast<double>(ocr::recognizer_testing::calls() - before) / n;
  // The calls' CPU time inside the engine, summed over the page's threads,
  // beside the process's CPU time and the page's own time.
  state.counters["engine_cpu_ms_per_page"] = (ocr::recognizer_testing::engine_seconds() - engine_before) * 1e3 / n;
  state.counters["cpu_ms_per_page"] = (process_cpu_s() - cpu_before) * 1e3 / n;
  state.counters["page_ms"] = wall * 1e3 / n;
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

// The two above in turns, page by page (which goes first alternates):
// medians, spreads and the load average.
void BM_OcrPageBesideTesseract(benchmark::State& state) {
  // Both passes of a pair read the same page.
  int passes = -1, page = 0;
  bench::interleaved_pair(
      state,
      [&] {
        clear_cache();
        return static_cast<bool>(ocr::ocr_page_impl(series(), 0, static_cast<std::uint64_t>(page), false, "en"));
      },
      [&] {
        const auto file = g_root / "Series/Ch 1" / (std::to_string(1000 + page + 1).substr(1) + ".png");
        return bench::run_all({{"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-", "--psm", "3"}});
      },
      [&] { page = (++passes / 2) % kPages; });
}

// The program's own start and language-data load, on a page with nothing to read.
void BM_TesseractCliBlankPage(benchmark::State& state) {
  for (auto _ : state)
    if (!bench::run_all(
            {{"env", "OMP_THREAD_LIMIT=1", "tesseract", (g_root / "blank.png").string(), "-", "--psm", "3"}}))
      state.SkipWithError("tesseract did not run");
}

// The calling thread's time on a core and time waiting for one, in seconds.
std::pair<double, double> thread_sched() {
  std::ifstream in("/proc/thread-self/schedstat");
  double run_ns = 0, wait_ns = 0;
  in >> run_ns >> wait_ns;
  return {run_ns * 1e-9, wait_ns * 1e-9};
}

// Where the threads of a run spent their time, summed over the threads:
// running, waiting for a free core, and neither (blocked on a lock, a
// condition or I/O).
struct Spent {
  double running = 0, runnable = 0, blocked = 0;
};

// Wall time of the eight pages on `threads` threads; `cpu`, when given, gets
// the process's CPU time over the same run, `slowest` the longest page and
// `spent` where the threads' time went.
double pages_wall(int threads, double* cpu = nullptr, double* slowest = nullptr, Spent* spent = nullptr) {
  clear_cache();
  const double cpu_start = process_cpu_s();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  std::atomic<int> next{0};
  std::vector<double> page_s(kPages);
  std::vector<Spent> per_thread(threads);
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      const auto thread_start = std::chrono::steady_clock::now();
      const auto [run0, wait0] = thread_sched();
      for (int i; (i = next.fetch_add(1)) < kPages;) {
        const auto page_start = std::chrono::steady_clock::now();
        (void)ocr::ocr_page_impl(series(), 0, i, false, "en");
        page_s[i] = bench::seconds_since(page_start);
      }
      const auto [run1, wait1] = thread_sched();
      const double span = bench::seconds_since(thread_start);
      per_thread[t] = {run1 - run0, wait1 - wait0, span - (run1 - run0) - (wait1 - wait0)};
    });
  for (auto& t : pool) t.join();
  if (spent)
    for (const auto& s : per_thread)
      spent->running += s.running, spent->runnable += s.runnable, spent->blocked += s.blocked;
  const double wall = bench::seconds_since(start);
  if (cpu) *cpu = process_cpu_s() - cpu_start;
  if (slowest) *slowest = *std::max_element(page_s.begin(), page_s.end());
  return wall;
}

void BM_EightPagesEightThreads(benchmark::State& state) {
  pages_wall(8);  // eight engines made before the timing
  double one = 0, eight = 0, one_cpu = 0, eight_cpu = 0, slowest = 0;
  Spent spent;
  for (auto _ : state) {
    one = pages_wall(1, &one_cpu, &slowest);
    spent = {};
    eight = pages_wall(8, &eight_cpu, nullptr, &spent);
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
  // One page is one thread's work, so eight threads finish no sooner than
  // the slowest page alone: the most the split can give.
  state.counters["slowest_page_s"] = slowest;
  state.counters["speedup_bound"] = one / slowest;
  // The eight threads' time: on a core, waiting for one (the machine's
  // load), and blocked (what the program itself serialises).
  state.counters["threads_running_s"] = spent.running;
  state.counters["threads_runnable_s"] = spent.runnable;
  state.counters["threads_blocked_s"] = spent.blocked;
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
BENCHMARK(BM_OcrPageBesideTesseract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(16);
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
