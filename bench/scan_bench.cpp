// Library scans next to find over the same trees, in one run:
//   - the stat scan of 5,000 series folders (10 chapter folders each)
//     beside `find ROOT -mindepth 1 -maxdepth 2` listing the same two levels
//     with each entry's modification time;
//   - a full scan (scan_series_paths) of 2,000 series of 10 CBZ volumes of
//     40 pages with a warm cache, beside `find ROOT` over the whole tree;
//   - the same library through scan_library;
//   - the shallow scan of the same series (the first pass, no ZIP opened);
//   - the rescan of that unchanged library (the stat scan that finds
//     nothing to read again), beside the same find;
//   - scan_library of 8,000 series (80,000 volumes, more than the layout
//     cache holds) beside find over that tree.
// Each reference runs just before its measurement, which reports `vs_find`:
// its time over the reference's. The volumes are hard links to one small
// archive, so the trees take little space.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "library/scan/scan.h"
#include "library/scan/stat_scan.h"
#include "shell/time_zone.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;

fs::path g_root, g_stat_root, g_vol_root, g_big_root;
std::vector<std::string> g_vol_series;
double g_find_s = 0;

// A stored ZIP holding `pages` small entries, written by hand so the
// set-up stays quick.
std::string tiny_zip(int pages);

// `series` folders of 10 volumes each under `root`, hard links to copies
// of `zip` (a file takes at most 65,000 links).
std::vector<std::string> make_volume_tree(const fs::path& root, int series, const std::string& zip) {
  std::vector<std::string> out;
  fs::path source;
  for (int s = 0; s < series; ++s) {
    if (s % 1000 == 0) {
      source = root.parent_path() / (root.filename().string() + "-" + std::to_string(s) + ".cbz");
      std::ofstream(source, std::ios::binary) << zip;
    }
    fs::path folder = root / ("Series " + std::to_string(s));
    fs::create_directories(folder);
    for (int v = 1; v <= 10; ++v) fs::create_hard_link(source, folder / ("Vol " + std::to_string(v) + ".cbz"));
    out.push_back(folder.string());
  }
  return out;
}

void make_trees() {
  g_stat_root = g_root / "stat";
  for (int s = 0; s < 5000; ++s)
    for (int c = 1; c <= 10; ++c)
      fs::create_directories(g_stat_root / ("S" + std::to_string(s)) / ("Ch " + std::to_string(c)));
  std::string zip = tiny_zip(40);
  g_vol_root = g_root / "vols";
  g_vol_series = make_volume_tree(g_vol_root, 2000, zip);
  g_big_root = g_root / "big";
  make_volume_tree(g_big_root, 8000, zip);
}

std::string tiny_zip(int pages) {
  std::string out, central;
  auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
  auto u32 = [&](std::string& s, unsigned v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  for (int p = 0; p < pages; ++p) {
    std::string name = std::to_string(1000 + p).substr(1) + ".jpg";
    unsigned offset = static_cast<unsigned>(out.size());
    auto common = [&](std::string& s) {
      u16(s, 20), u16(s, 0), u16(s, 0), u16(s, 0), u16(s, 0x21);
      u32(s, 0x8cdc1683), u32(s, 1), u32(s, 1);  // CRC of "x"
      u16(s, static_cast<unsigned>(name.size())), u16(s, 0);
    };
    u32(out, 0x04034b50), common(out), out += name, out += "x";
    u32(central, 0x02014b50), u16(central, 20), common(central);
    u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0), u32(central, offset), central += name;
  }
  unsigned cd = static_cast<unsigned>(out.size());
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, pages), u16(out, pages);
  u32(out, static_cast<unsigned>(central.size())), u32(out, cd), u16(out, 0);
  return out;
}

void time_find(benchmark::State& state, const std::vector<std::string>& argv) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!bench::run_all({argv})) state.SkipWithError("find failed");
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  g_find_s = total / static_cast<double>(state.iterations());
}

template <class F>
void time_ours(benchmark::State& state, F&& work) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    work();
    double s = bench::seconds_since(start);
    state.SetIterationTime(s);
    total += s;
  }
  if (g_find_s > 0) state.counters["vs_find"] = total / state.iterations() / g_find_s;
}

void BM_FindStatTwoLevels(benchmark::State& state) {
  time_find(state, {"find", g_stat_root.string(), "-mindepth", "1", "-maxdepth", "2", "-printf", "%T@ %p\n"});
}

void BM_ScanLibraryStat(benchmark::State& state) {
  time_ours(state, [&] {
    auto r = library::scan_library_stat_blocking(g_stat_root.string(), std::nullopt);
    if (!r || r->size() != 5000) state.SkipWithError("wrong record count");
  });
}

void BM_FindVolumeTree(benchmark::State& state) { time_find(state, {"find", g_vol_root.string()}); }

void BM_FullScanWarm(benchmark::State& state) {
  // One scan first, so listings and archive layouts are warm.
  (void)library::scan_paths_blocking(g_vol_root.string(), g_vol_series, false);
  time_ours(state, [&] {
    auto r = library::scan_paths_blocking(g_vol_root.string(), g_vol_series, false);
    if (!r || r->size() != 2000) state.SkipWithError("wrong series count");
  });
}

// The interface's first pass over a new library: no ZIP is opened.
void BM_ShallowScan(benchmark::State& state) {
  time_ours(state, [&] {
    auto r = library::scan_paths_blocking(g_vol_root.string(), g_vol_series, true);
    if (!r || r->size() != 2000) state.SkipWithError("wrong series count");
  });
}

void BM_FindVolumeTreeForLibrary(benchmark::State& state) { time_find(state, {"find", g_vol_root.string()}); }

// scan_library of `root` in a running program, after one scan to warm up.
void time_scan_library(benchmark::State& state, const fs::path& root, std::size_t series) {
  auto none = [](std::uint64_t, std::uint64_t, const std::string&) {};
  (void)library::scan_library_impl(root.string(), none);
  time_ours(state, [&] {
    auto r = library::scan_library_impl(root.string(), none);
    if (!r || r->size() != series) state.SkipWithError("wrong series count");
  });
}

void BM_ScanLibraryWarm(benchmark::State& state) { time_scan_library(state, g_vol_root, 2000); }

void BM_FindVolumeTreeAgain(benchmark::State& state) { time_find(state, {"find", g_vol_root.string()}); }

void BM_RescanUnchanged(benchmark::State& state) {
  time_ours(state, [&] {
    auto r = library::scan_library_stat_blocking(g_vol_root.string(), std::nullopt);
    if (!r || r->size() != 2000) state.SkipWithError("wrong record count");
  });
}

void BM_FindBigTree(benchmark::State& state) { time_find(state, {"find", g_big_root.string()}); }

// 80,000 volumes: past what the archive layout cache keeps.
void BM_ScanLibraryBig(benchmark::State& state) { time_scan_library(state, g_big_root, 8000); }

BENCHMARK(BM_FindStatTwoLevels)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLibraryStat)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindVolumeTree)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScanWarm)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindVolumeTreeForLibrary)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLibraryWarm)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShallowScan)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindVolumeTreeAgain)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanUnchanged)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindBigTree)->UseManualTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLibraryBig)->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  varnel::pin_time_zone();  // as the program does
  g_root = fs::temp_directory_path() / ("varnel-scan-bench-" + std::to_string(getpid()));
  make_trees();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
  return 0;
}
