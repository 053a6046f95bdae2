// Cover priming of 500 series whose first page is a distinct 1600×2400
// JPEG, next to vipsthumbnail making the same 360×540 JPEGs (quality 80)
// from the same files with the same concurrency: three processes, as the
// thumbnail cache runs three generations at once. Each iteration starts
// from an empty cache. The reference runs first; the priming benchmark
// reports `vs_vipsthumbnail`, its time over the reference's.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "library/reader/covers.h"
#include "library/thumbs/thumbs.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

constexpr int kSeries = 500;
constexpr int kConcurrency = 3;

fs::path g_root;
std::vector<std::string> g_series;  // series folders
std::vector<std::string> g_pages;   // their one page each
double g_reference_s = 0;           // seconds per iteration of the reference

// Smooth, distinct pages: blurred noise from seed i, scaled up to full size.
void make_pages() {
  VIPS_INIT("covers_bench");
  for (int i = 0; i < kSeries; ++i) {
    fs::path dir = g_root / "lib" / ("Series " + std::to_string(i)) / "Ch 1";
    fs::create_directories(dir);
    std::string page = (dir / "001.jpg").string();
    VipsImage *noise = nullptr, *big = nullptr, *shifted = nullptr;
    vips_gaussnoise(&noise, 100, 150, "mean", 128.0, "sigma", 40.0, "seed", i, nullptr);
    vips_resize(noise, &big, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr);
    vips_linear1(big, &shifted, 1.0, static_cast<double>(i % 37), nullptr);
    VipsImage* rgb = nullptr;
    VipsImage* bands[] = {shifted, shifted, shifted};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    VipsImage* u8 = nullptr;
    vips_cast_uchar(rgb, &u8, nullptr);
    vips_jpegsave(u8, page.c_str(), "Q", 90, nullptr);
    for (VipsImage* im : {noise, big, shifted, rgb, u8}) g_object_unref(im);
    g_series.push_back(dir.parent_path().string());
    g_pages.push_back(page);
  }
}

void BM_Vipsthumbnail(benchmark::State& state) {
  int round = 0;
  double total = 0;
  for (auto _ : state) {
    fs::path out = g_root / ("vt-" + std::to_string(round++));
    fs::create_directories(out);
    std::vector<std::vector<std::string>> commands(kConcurrency);
    for (auto& c : commands) c = {"vipsthumbnail", "--size", "360x540", "-o", (out / "%s.jpg[Q=80,strip]").string()};
    for (std::size_t i = 0; i < g_pages.size(); ++i) commands[i % kConcurrency].push_back(g_pages[i]);
    auto start = std::chrono::steady_clock::now();
    if (!bench::run_all(commands)) state.SkipWithError("vipsthumbnail failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  g_reference_s = total / static_cast<double>(state.iterations());
}

void BM_PrimeSeriesCovers(benchmark::State& state) {
  int round = 0;
  double total = 0;
  for (auto _ : state) {
    fs::path dir = g_root / ("cache-" + std::to_string(round++));
    library::thumbs::thumbs_testing::set_dir(dir);
    auto start = std::chrono::steady_clock::now();
    library::prime_series_covers(g_series);
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
    state.PauseTiming();
    std::size_t made = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    if (made != g_series.size()) state.SkipWithError("not every cover was made");
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  if (g_reference_s > 0) state.counters["vs_vipsthumbnail"] = total / state.iterations() / g_reference_s;
}

BENCHMARK(BM_Vipsthumbnail)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrimeSeriesCovers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_root = fs::temp_directory_path() / ("varnel-covers-bench-" + std::to_string(getpid()));
  make_pages();
  // The pages were just written, so both read them from the page cache.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
