// Baking a cover into a volume beside the tools that do the same work, a pass
// of each in turns:
//   rewrite_cbz_with_cover on a 300 MB CBZ of stored pages  vs  zip -q -r of its extracted pages
//   write_cover_archive on the same volume                   vs  cp of it
//   set_volume_cover's work on a 500 MB CBZ                  vs  cp of it twice (backup + rewrite)
// the peak memory of each writer on a 2 GB volume, and that of the cover
// preview of a 20000 × 20000 PNG (each in a fresh process, VmHWM).
// Pages are incompressible bytes, as JPEGs nearly are. Data lives under
// /tmp/covers-bench-<pid> and is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "bench/bench_spawn.h"
#include "bench/page_jpeg.h"
#include "bench/stored_zip.h"
#include "library/image/page_decoders.h"
#include "library/pages/archive.h"
#include "library/pages/page_epoch.h"
#include "page_edit/cover_archive.h"
#include "page_edit/covers.h"
#include "page_edit/undo.h"
#include "sources/cover_insert.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

const std::string kCover = "\xFF\xD8\xFF\xE0" + std::string(200 * 1024, 'c');

fs::path root() {
  static const fs::path r = [] {
    fs::path p = fs::temp_directory_path() / ("covers-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return r;
}

// A stored CBZ of `pages` pages of `page_bytes` each, made once.
fs::path volume(const std::string& name, int pages, std::size_t page_bytes) {
  fs::path v = root() / name / "Vol 01.cbz";
  if (fs::exists(v)) return v;
  fs::create_directories(v.parent_path());
  std::mt19937_64 rng(11);
  std::vector<std::string> bodies;
  for (int i = 0; i < pages; ++i) bodies.push_back(bench::random_bytes(page_bytes, rng));
  bench::write_stored_zip(v, bodies);
  return v;
}

fs::path volume300() { return volume("v300", 300, 1000 * 1000); }

fs::path cover_output(const fs::path& v) { return fs::path(v).replace_extension("cbz.part"); }

// Leaves the new volume at cover_output(v).
Result<void> write_cover(const fs::path& v) {
  auto reader = library::archive::ZipReader::open(v);
  if (!reader) return fail("not a zip");
  page_edit::CoverArchive in{cover_output(v), "!0000_cover_mangadex.jpg", kCover, {}, 0};
  return page_edit::write_cover_archive(in, *reader);
}

// zip -q -r of the extracted pages beside rewrite_cbz_with_cover.
void BM_RewriteBesideZip(benchmark::State& state) {
  const fs::path v = volume300();
  const fs::path pages = root() / "v300-pages";
  if (!fs::exists(pages))
    bench::shell_ok("mkdir -p '" + pages.string() + "' && unzip -q '" + v.string() + "' -d '" + pages.string() + "'");
  const std::string out = (root() / "v300-zip.zip").string();
  bench::interleaved_pair(
      state, [&] { return bool(mangadex::rewrite_cbz_with_cover(v, "!0000_cover_ja.jpg", kCover)); },
      [&] { return bench::shell_ok("cd '" + pages.string() + "' && zip -q -r '" + out + "' ."); },
      [&] { fs::remove(out); });
}
BENCHMARK(BM_RewriteBesideZip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// cp of the volume beside write_cover_archive.
void BM_CoverArchiveBesideCp(benchmark::State& state) {
  const fs::path v = volume300();
  const std::string out = (root() / "v300-copy.cbz").string();
  bench::interleaved_pair(
      state, [&] { return bool(write_cover(v)); },
      [&] { return bench::shell_ok("cp '" + v.string() + "' '" + out + "'"); },
      [&] {
        fs::remove(out);
        fs::remove(cover_output(v));
      });
}
BENCHMARK(BM_CoverArchiveBesideCp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// Runs one writer on `volume` in this process and prints its peak memory.
int peak_child(const std::string& which, const fs::path& v) {
  Result<void> r =
      which == "rewrite" ? mangadex::rewrite_cbz_with_cover(v, "!0000_cover_ja.jpg", kCover) : write_cover(v);
  bench::print_peak_rss_kb();
  std::error_code ec;
  fs::remove(cover_output(v), ec);
  return r ? 0 : 1;
}

void BM_PeakMemory2GB(benchmark::State& state, const char* which) {
  const fs::path v = volume("v2g", 500, 4 * 1000 * 1000);
  for (auto _ : state) {
    const std::string cmd =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --peak " + which + " '" + v.string() + "'";
    auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    double kb = 0;
    if (!p || std::fscanf(p, "%lf", &kb) != 1) state.SkipWithError("the child printed nothing");
    if (p) ::pclose(p);
    state.SetIterationTime(bench::seconds_since(start));
    state.counters["peak_rss_mb"] = kb / 1024.0;
  }
}

BENCHMARK_CAPTURE(BM_PeakMemory2GB, rewrite_cbz_with_cover, "rewrite")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory2GB, write_cover_archive, "write")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// set_cover_impl (the backup, the rewrite with the cover first, the epoch
// and the maps) beside two copies of the volume. Each pass replaces the
// cover of the pass before; its backup is discarded untimed.
void BM_SetVolumeCoverBesideCpTwice(benchmark::State& state) {
  const fs::path v = volume("v500", 500, 1000 * 1000);
  library::set_page_edit_root_for_testing(root() / "store");
  const std::string cover = bench::page_jpeg(1000, 1500);
  const std::string a = (root() / "v500-a.cbz").string(), b = (root() / "v500-b.cbz").string();
  std::string last;
  bench::interleaved_pair(
      state,
      [&] {
        auto r = page_edit::set_cover_impl(v.parent_path(), {0}, cover, "mangadex", "bench");
        if (r) last = r->undoId;
        return bool(r);
      },
      [&] { return bench::shell_ok("cp '" + v.string() + "' '" + a + "' && cp '" + v.string() + "' '" + b + "'"); },
      [&] {
        if (!last.empty()) (void)page_edit::discard_impl(last);
        last.clear();
        fs::remove(a);
        fs::remove(b);
      });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(v)));
}
BENCHMARK(BM_SetVolumeCoverBesideCpTwice)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Previews `png` in this process and prints its peak memory.
int preview_child(const fs::path& png) {
  library::init_decoders();
  auto bytes = page_edit::read_cover_file(png);
  if (!bytes) return 1;
  auto r = page_edit::cover_preview(*bytes);
  bench::print_peak_rss_kb();
  return r ? 0 : 1;
}

// A 20000 × 20000 PNG is a few MB on disk and 1.2 GB as pixels.
void BM_PreviewHugePngPeak(benchmark::State& state) {
  const fs::path png = root() / "huge.png";
  if (!fs::exists(png) && !bench::shell_ok("vips black '" + png.string() + "' 20000 20000 --bands 3"))
    state.SkipWithError("vips could not make the PNG");
  for (auto _ : state) {
    const std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "' --preview '" + png.string() + "'";
    auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    double kb = 0;
    if (!p || std::fscanf(p, "%lf", &kb) != 1) state.SkipWithError("the child printed nothing");
    if (p && ::pclose(p) != 0) state.SkipWithError("the preview failed");
    state.SetIterationTime(bench::seconds_since(start));
    state.counters["peak_rss_mb"] = kb / 1024.0;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(png)) / 1e6;
  }
}
BENCHMARK(BM_PreviewHugePngPeak)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak") return peak_child(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--preview") return preview_child(argv[2]);
  library::init_decoders();
  return bench::run_benchmarks(argc, argv, root());
}
