// File-manager thumbnails and archive listing beside their references:
// varnel-thumbnailer vs vipsthumbnail on a 2480x3508 JPEG cover, and opening
// a 20,000-entry CBZ and listing its pages vs zipinfo -1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quicklook/archive/comic_archive.h"
#include "quicklook/thumbnail/thumbnail.h"
#include "tests/quicklook/zip_builder.h"

namespace fs = std::filesystem;
using namespace varnel::quicklook;
using namespace varnel::quicklook::test;

// Times the same jobs done by Varnel and by an outside tool, in pairs: a 256-pixel thumbnail and a
// listing of a large archive. Inputs are built on first use by functions that keep a static path,
// so each is made once and shared by the benchmarks that need it. Outside programs go through one
// spawn-and-wait helper, while the in-process cases call the library directly. All files sit in
// one scratch directory, which main removes after the last benchmark.
extern char** environ;

namespace {

// The static is filled on the first call, so the directory is created once; the process id in its
// name keeps two runs at the same time apart.
const fs::path& dir() {
  static const fs::path d = [] {
    auto p = fs::temp_directory_path() / ("ql-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// Takes the arguments by value because argv needs writable char pointers, which stay valid only
// while the strings in args are left alone. posix_spawn does not search PATH, so args[0] must be a
// path to the program. Only stdout is discarded; stderr still shows. A failed spawn, a non-zero
// exit or death by a signal aborts the whole run, so a broken command is not timed as a fast one.
void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// A scanned-page-like cover: smooth shading plus grain, so the JPEG carries
// real detail.
const fs::path& cover_jpeg() {
  static const fs::path p = [] {
    VipsImage *xyz = nullptr, *grad = nullptr, *noise = nullptr, *sum = nullptr, *u8 = nullptr;
    vips_xyz(&xyz, 2480, 3508, nullptr);
    VipsImage* x = nullptr;
    vips_extract_band(xyz, &x, 0, nullptr);
    // Band 0 of the coordinate image is the column, so brightness climbs from 10 at the left edge
    // to 0.09 * 2479 + 10, about 233, at the right.
    vips_linear1(x, &grad, 0.09, 10.0, nullptr);
    vips_gaussnoise(&noise, 2480, 3508, "sigma", 18.0, "mean", 0.0, nullptr);
    vips_add(grad, noise, &sum, nullptr);
    VipsImage* rgb = nullptr;
    VipsImage* bands[] = {sum, sum, sum};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    // Grain can push values outside 0 to 255, and this cast clips them.
    vips_cast_uchar(rgb, &u8, nullptr);
    auto out = dir() / "cover.jpg";
    vips_jpegsave(u8, out.c_str(), "Q", 90, nullptr);
    // The pixels are computed during the save above, so the references are dropped only now; sum
    // fills three bands but is one reference, released once.
    for (VipsImage* im : {xyz, x, grad, noise, sum, rgb, u8}) g_object_unref(im);
    return out;
  }();
  return p;
}

const fs::path& cover_cbz() {
  static const fs::path p = [] {
    std::ifstream in(cover_jpeg(), std::ios::binary);
    std::string jpg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ZipEntry> entries = {{"001.jpg", jpg}, {"002.jpg", jpg}};
    auto out = dir() / "cover.cbz";
    write_file(out, build_zip(entries));
    return out;
  }();
  return p;
}

const fs::path& big_cbz() {
  static const fs::path p = [] {
    std::vector<ZipEntry> entries;
    entries.reserve(20000);
    // 200 chapters of 100 pages give the 20,000 entries; one-byte bodies keep the cost in the
    // names and directory records.
    for (int c = 1; c <= 200; ++c)
      for (int i = 1; i <= 100; ++i)
        entries.push_back({"Chapter " + std::to_string(c) + "/page " + std::to_string(i) + ".jpg", "x"});
    auto out = dir() / "big.cbz";
    write_file(out, build_zip(entries));
    return out;
  }();
  return p;
}

void BM_Thumbnail256_Varnel(benchmark::State& state) {
  // Both paths are resolved before the loop, so building the cover is not timed.
  const auto in = cover_cbz().string();
  const auto out = (dir() / "out.png").string();
  for (auto _ : state) run({QL_THUMBNAILER, "-s", "256", in, out});
}
// The work happens in a child process, which this process's CPU time would miss, hence real time.
BENCHMARK(BM_Thumbnail256_Varnel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Thumbnail256_Vipsthumbnail(benchmark::State& state) {
  const auto in = cover_jpeg().string();
  // vipsthumbnail replaces %s with the input's base name, giving tn_cover.jpg.
  const auto out = (dir() / "tn_%s.jpg").string();
  for (auto _ : state) run({QL_VIPSTHUMBNAIL, "-s", "256", in, "-o", out});
}
BENCHMARK(BM_Thumbnail256_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_Thumbnail256_InProcess(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps init to one call.
  static bool ready = init("quicklook_bench");
  if (!ready) state.SkipWithError("vips");
  auto archive = ComicArchive::open(cover_cbz());
  for (auto _ : state) benchmark::DoNotOptimize(render_thumbnail(*archive, 256, 256, 1, std::nullopt));
}
BENCHMARK(BM_Thumbnail256_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_List20000_Varnel(benchmark::State& state) {
  const auto path = big_cbz();
  for (auto _ : state) {
    auto archive = ComicArchive::open(path);
    std::size_t bytes = 0;
    // Adding up the name lengths touches every page name, so the listing can't be skipped as
    // unused work.
    for (const auto& p : archive->pages()) bytes += p.name.size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_List20000_Varnel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_List20000_Zipinfo(benchmark::State& state) {
  const auto path = big_cbz().string();
  for (auto _ : state) run({QL_ZIPINFO, "-1", path});
}
BENCHMARK(BM_List20000_Zipinfo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir());
  return 0;
}
