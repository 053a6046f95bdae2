// Page translation beside its references, in one run, on the generated
// 1600×2400 pages of the recognition benchmark (four panels, eight
// balloons, artwork):
// - translate_page cold (both caches emptied, `force`, the fake model
//   server answering at once) beside ocr_page cold on the same page and
//   one `tesseract page.png - --psm 3` run (one OpenMP thread each);
//   counters: milliseconds of each and the two ratios;
// - a cache hit beside nlohmann's dump of the same result; counters: both
//   in microseconds, the ratio and the JSON size with its masks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_spawn.h"
#include "tests/translate/fake_llm.h"
#include "tests/translate/ocr/geometry_pages.h"
#include "translate/history/history.h"
#include "translate/ocr/page.h"
#include "translate/page_cache.h"
#include "translate/store_dirs.h"
#include "translate/translate_page.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

fs::path g_root;
testing::FakeLlm* g_fake = nullptr;
constexpr int kPages = 4;

translate::PageRequest request(int page, bool force) {
  translate::PageRequest r;
  r.path = (g_root / "Series").string();
  r.page_index = static_cast<std::uint64_t>(page);
  r.target = "es";
  r.target_name = "Spanish";
  r.llm = translate::llm::Engine{g_fake->base(), "m"};
  r.force = force;
  return r;
}

void BM_ColdBesideOcrAndTesseract(benchmark::State& state) {
  double translate_s = 0, ocr_s = 0, cli_s = 0;
  int n = 0;
  for (auto _ : state) {
    const int page = n % kPages;
    ocr::page_cache_testing::clear();
    translate::forget_all();
    auto start = std::chrono::steady_clock::now();
    auto t = translate::translate_page_impl(request(page, true));
    const double one = bench::seconds_since(start);
    if (!t) state.SkipWithError(t.error().c_str());
    translate_s += one;

    ocr::page_cache_testing::clear();
    start = std::chrono::steady_clock::now();
    auto o = ocr::ocr_page_impl(request(page, true).path, 0, static_cast<std::uint64_t>(page), false, "en");
    ocr_s += bench::seconds_since(start);
    if (!o) state.SkipWithError(o.error().c_str());

    const auto file = g_root / "Series/Ch 1" / (std::to_string(1000 + page + 1).substr(1) + ".png");
    start = std::chrono::steady_clock::now();
    if (!bench::run_all({{"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-", "--psm", "3"}}))
      state.SkipWithError("tesseract did not run");
    cli_s += bench::seconds_since(start);
    state.SetIterationTime(one);
    ++n;
  }
  state.counters["translate_ms"] = translate_s * 1000 / n;
  state.counters["ocr_page_ms"] = ocr_s * 1000 / n;
  state.counters["tesseract_ms"] = cli_s * 1000 / n;
  state.counters["vs_ocr_page"] = translate_s / ocr_s;
  state.counters["vs_tesseract"] = translate_s / cli_s;
}

void BM_CacheHitBesideDump(benchmark::State& state) {
  translate::forget_all();
  auto first = translate::translate_page_impl(request(0, false));
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& b : *first) j.push_back(b);
  constexpr int kRounds = 200;
  double hit_s = 0, dump_s = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto hit = translate::translate_page_impl(request(0, false));
      benchmark::DoNotOptimize(hit);
    }
    const double one = bench::seconds_since(start);
    hit_s += one;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      auto text = j.dump();
      bytes = text.size();
      benchmark::DoNotOptimize(text);
    }
    dump_s += bench::seconds_since(start);
    state.SetIterationTime(one / kRounds);
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["hit_us"] = hit_s * 1e6 / rounds;
  state.counters["dump_us"] = dump_s * 1e6 / rounds;
  state.counters["vs_dump"] = hit_s / dump_s;
  state.counters["json_kb"] = static_cast<double>(bytes) / 1024.0;
  state.counters["bubbles"] = static_cast<double>(first->size());
}

BENCHMARK(BM_ColdBesideOcrAndTesseract)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_CacheHitBesideDump)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-translate-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root / "Series/Ch 1");
  for (int i = 0; i < kPages; ++i)
    std::ofstream(g_root / "Series/Ch 1" / (std::to_string(1000 + i + 1).substr(1) + ".png"), std::ios::binary)
        << testing::artwork_page(i);
  translate::history::init(g_root / "data");
  translate::llm::init(g_root / "data");
  testing::FakeLlm fake;
  g_fake = &fake;
  // Engines warm: the language data loads once, outside the timings.
  (void)ocr::ocr_page_impl(request(0, true).path, 0, 0, false, "en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_fake = nullptr;
  fs::remove_all(g_root);
}
