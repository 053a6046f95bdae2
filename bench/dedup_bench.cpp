// The duplicate finder beside the tools that do the same work, in one run:
//   a first exact scan of 5,000 stored pages in 50 CBZs (about 1.5 GB)
//       vs  sha256sum over the same pages as files, xargs -P at the same worker count
//   the second scan of the same series (digests from the cache); both scans
//       also report their "Reading pages" stage alone (exact_stage_ms)
//   dropping 3 entries from a 300 MB CBZ   vs  zip -d on a copy of it, in turns
// The data goes under $TMPDIR and is removed at the end; every pass reads
// from a warm page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_spawn.h"
#include "bench/stored_zip.h"
#include "library/image/page_decoders.h"
#include "tools/dedup/delete.h"
#include "tools/dedup/hash_cache.h"
#include "tools/dedup/scan.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

constexpr int kChapters = 50, kPagesPerChapter = 100;
constexpr std::size_t kPageBytes = 300 * 1000;
constexpr unsigned kWorkers = 4;

fs::path bench_root() {
  static const fs::path root = bench::scratch_root("dedup-bench");
  return root;
}

// `n` random pages of `size` bytes, the last one `tail` when given.
void write_cbz(const fs::path& path, int n, std::size_t size, std::mt19937_64& rng, const std::string& tail = {}) {
  std::vector<std::string> bodies;
  for (int i = 0; i < n; ++i) bodies.push_back(i == n - 1 && !tail.empty() ? tail : bench::random_bytes(size, rng));
  bench::write_stored_zip(path, bodies);
}

// 50 chapters of 100 pages; the last page of each is the same credits page.
fs::path series() {
  static const fs::path s = [] {
    fs::path dir = bench_root() / "Series";
    fs::create_directories(dir);
    std::mt19937_64 rng(7);
    const std::string credits = bench::random_bytes(kPageBytes, rng);
    for (int c = 1; c <= kChapters; ++c) {
      char name[32];
      std::snprintf(name, sizeof name, "Ch %03d.cbz", c);
      write_cbz(dir / name, kPagesPerChapter, kPageBytes, rng, credits);
    }
    return dir;
  }();
  return s;
}

// The same pages as files, for sha256sum.
fs::path extracted() {
  static const fs::path out = [] {
    fs::path dir = bench_root() / "files";
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(series()))
      bench::shell_ok("unzip -qq -o '" + e.path().string() + "' -d '" + (dir / e.path().stem()).string() + "'");
    return dir;
  }();
  return out;
}

void warm(const fs::path& dir) { bench::shell_ok("find '" + dir.string() + "' -type f -exec cat {} + > /dev/null"); }

dedup::ScanOptions exact_only() { return {.exact = true, .similar = false, .threshold = 5, .threads = kWorkers}; }

void BM_FirstExactScan5000(benchmark::State& state) {
  const fs::path s = series();
  warm(s);
  double stage_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dedup::DEDUP_HASH_CACHE.clear_for_testing();
    state.ResumeTiming();
    dedup::ScanStats stats;
    auto r = dedup::scan_series_duplicates_impl({}, s, exact_only(), &stats);
    if (!r || r->groups.size() != 1) state.SkipWithError(r ? "wrong groups" : r.error().c_str());
    stage_ms += static_cast<double>(stats.reading_ns) / 1e6;
  }
  state.counters["exact_stage_ms"] = stage_ms / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kChapters * kPagesPerChapter * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_FirstExactScan5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256sumReference(benchmark::State& state) {
  const fs::path files = extracted();
  warm(files);
  const std::string cmd = "find '" + files.string() + "' -type f -print0 | xargs -0 -P " + std::to_string(kWorkers) +
                          " -n 125 sha256sum > /dev/null";
  for (auto _ : state)
    if (!bench::shell_ok(cmd)) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(state.iterations() * kChapters * kPagesPerChapter * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SecondExactScan5000(benchmark::State& state) {
  const fs::path s = series();
  warm(s);
  dedup::DEDUP_HASH_CACHE.clear_for_testing();
  (void)dedup::scan_series_duplicates_impl({}, s, exact_only());
  std::uint64_t reads = 0;
  double stage_ms = 0;
  for (auto _ : state) {
    dedup::ScanStats stats;
    auto r = dedup::scan_series_duplicates_impl({}, s, exact_only(), &stats);
    if (!r || r->groups.size() != 1) state.SkipWithError(r ? "wrong groups" : r.error().c_str());
    reads += stats.hash_reads;
    stage_ms += static_cast<double>(stats.reading_ns) / 1e6;
  }
  state.counters["pages_read_for_digests"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
  state.counters["exact_stage_ms"] = stage_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SecondExactScan5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

fs::path volume300() {
  static const fs::path v = [] {
    fs::path p = bench_root() / "Volume" / "Vol 01.cbz";
    fs::create_directories(p.parent_path());
    std::mt19937_64 rng(11);
    write_cbz(p, 300, 1000 * 1000, rng);
    return p;
  }();
  return v;
}

// zip -d on a copy of the volume beside delete_duplicate_pages on another
// copy; the copies are made untimed before each pass.
void BM_Drop3BesideZipDelete(benchmark::State& state) {
  const fs::path ours = bench_root() / "Volume" / "ours.cbz", theirs = bench_root() / "Volume" / "theirs.cbz";
  bench::interleaved_pair(
      state,
      [&] {
        auto r = dedup::delete_duplicate_pages_impl(
            {{ours.string(), "0010.jpg", true}, {ours.string(), "0150.jpg", true}, {ours.string(), "0290.jpg", true}});
        return r.deleted == 3;
      },
      [&] { return bench::shell_ok("zip -q -d '" + theirs.string() + "' 0010.jpg 0150.jpg 0290.jpg"); },
      [&] {
        fs::copy_file(volume300(), ours, fs::copy_options::overwrite_existing);
        fs::copy_file(volume300(), theirs, fs::copy_options::overwrite_existing);
      });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(volume300())));
}
BENCHMARK(BM_Drop3BesideZipDelete)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  library::init_decoders();
  return bench::run_benchmarks(argc, argv, bench_root());
}
