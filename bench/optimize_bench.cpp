// The optimizer beside the encoders' own command-line tools, in one run:
//   500 JPEG pages of 1400×2000 to WebP q80 through optimize_images
//       vs  cwebp -q 80 over the same files, xargs -P at the same worker count
//   the same to AVIF  vs  avifenc -s 8 with the same quantizers
//   one preview of five 2400×3400 pages  vs  five cwebp runs, one after another
//   peak resident memory of `varnel --invoke optimize_images` (GNU time -v)
//       on a 200 MB and on a 2 GB CBZ
// The data goes under $TMPDIR and is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/stored_zip.h"
#include "library/image/page_decoders.h"
#include "tools/optimize/queries.h"
#include "tools/optimize/reencode.h"
#include "tools/optimize/run.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

constexpr int kPages = 500;
constexpr unsigned kWorkers = 4;
constexpr int kQuality = 80;

fs::path bench_root() {
  static const fs::path root = bench::scratch_root("optimize-bench");
  return root;
}

// A scanned-looking page: soft shading, hard-edged panels and grain, so
// that neither encoder meets a trivial image.
void write_page(const fs::path& path, int w, int h, unsigned seed, int q = 90) {
  const std::string cmd = "vips gaussnoise '" + path.string() + ".v' " + std::to_string(w) + " " + std::to_string(h) +
                          " --sigma 18 --mean 200 --seed " + std::to_string(seed) + " && vips cast '" + path.string() +
                          ".v' '" + path.string() + ".u.v' uchar && vips gaussblur '" + path.string() + ".u.v' '" +
                          path.string() + "[Q=" + std::to_string(q) + "]' 0.8 && rm -f '" + path.string() + ".v' '" +
                          path.string() + ".u.v'";
  if (!bench::shell_ok(cmd)) std::fprintf(stderr, "could not make %s\n", path.c_str());
}

fs::path pages500() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "Series" / "Chapter 1";
    fs::create_directories(d);
    // A few distinct pages, copied to 500 files.
    for (int i = 0; i < 10; ++i) write_page(d / ("src" + std::to_string(i) + ".jpg"), 1400, 2000, 100 + i);
    for (int i = 0; i < kPages; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.jpg", i);
      fs::copy_file(d / ("src" + std::to_string(i % 10) + ".jpg"), d / name);
    }
    for (int i = 0; i < 10; ++i) fs::remove(d / ("src" + std::to_string(i) + ".jpg"));
    return d.parent_path();
  }();
  return dir;
}

void clear_outputs(const fs::path& series) {
  for (const auto& e : fs::directory_iterator(series))
    if (e.path().filename().string().starts_with("optimized ")) fs::remove_all(e.path());
}

void run_ours(benchmark::State& state, const std::string& format, int quality, const std::string& pair) {
  const fs::path s = pages500();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear_outputs(s);
    state.ResumeTiming();
    optimize::OptimizeRequest r;
    r.path = s;
    r.format = format;
    r.quality = static_cast<std::uint8_t>(quality);
    r.threads = kWorkers;
    const double secs = bench::best_seconds([&] {
      auto out = optimize::optimize_images_impl(r, nullptr);
      if (!out || out->files != kPages) state.SkipWithError(out ? "not every page was written" : out.error().c_str());
    });
    state.SetIterationTime(secs);
    total += secs;
  }
  bench::report_pair(state, pair, false, total / static_cast<double>(state.iterations()));
}

// `tool` run over every page, kWorkers at a time; {} is the page, {out} the output folder.
void run_tool(benchmark::State& state, const std::string& tool, const std::string& pair) {
  const fs::path s = pages500();
  const fs::path out = bench_root() / "tool-out";
  std::string cmd = tool;
  cmd.replace(cmd.find("{out}"), 5, out.string());
  const std::string line = "cd '" + (s / "Chapter 1").string() + "' && ls *.jpg | xargs -P " +
                           std::to_string(kWorkers) + " -I{} sh -c '" + cmd + "'";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const double secs = bench::best_seconds([&] {
      if (!bench::shell_ok(line)) state.SkipWithError("the tool failed");
    });
    state.SetIterationTime(secs);
    total += secs;
  }
  bench::report_pair(state, pair, true, total / static_cast<double>(state.iterations()));
}

void BM_CwebpQ80Reference(benchmark::State& state) {
  run_tool(state, "cwebp -quiet -q " + std::to_string(kQuality) + " {} -o {out}/{}.webp", "webp500");
}
BENCHMARK(BM_CwebpQ80Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_Optimize500ToWebpQ80(benchmark::State& state) { run_ours(state, "webp", kQuality, "webp500"); }
BENCHMARK(BM_Optimize500ToWebpQ80)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_AvifencS8Reference(benchmark::State& state) {
  const std::string q = std::to_string(optimize::avif_quantizer(kQuality));
  run_tool(state, "avifenc -s 8 -j 1 -y 420 --min " + q + " --max " + q + " {} {out}/{}.avif >/dev/null", "avif500");
}
BENCHMARK(BM_AvifencS8Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Optimize500ToAvifQ80(benchmark::State& state) { run_ours(state, "avif", kQuality, "avif500"); }
BENCHMARK(BM_Optimize500ToAvifQ80)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

fs::path preview_folder() {
  static const fs::path dir = [] {
    fs::path d = bench_root() / "Preview";
    fs::create_directories(d);
    for (int i = 0; i < 5; ++i) write_page(d / ("p" + std::to_string(i) + ".jpg"), 2400, 3400, 300 + i);
    return d;
  }();
  return dir;
}

void BM_FiveCwebpRunsReference(benchmark::State& state) {
  const fs::path d = preview_folder();
  const std::string cmd = "cd '" + d.string() + "' && for f in p*.jpg; do cwebp -quiet -q 80 \"$f\" -o /dev/null; done";
  double total = 0;
  for (auto _ : state) {
    const double secs = bench::best_seconds([&] {
      if (!bench::shell_ok(cmd)) state.SkipWithError("cwebp failed");
    });
    state.SetIterationTime(secs);
    total += secs;
  }
  bench::report_pair(state, "preview5", true, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FiveCwebpRunsReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PreviewFive2400x3400(benchmark::State& state) {
  const fs::path d = preview_folder();
  double total = 0;
  for (auto _ : state) {
    const double secs = bench::best_seconds([&] {
      auto p = optimize::preview_optimization_impl({d, "webp", 0, 0, 80, false});
      if (!p || p->samples.size() != 5) state.SkipWithError(p ? "not five samples" : p.error().c_str());
    });
    state.SetIterationTime(secs);
    total += secs;
  }
  bench::report_pair(state, "preview5", false, total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PreviewFive2400x3400)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A CBZ of about `mb` megabytes of distinct-named stored JPEG pages.
fs::path cbz_of(int mb) {
  const fs::path dir = bench_root() / ("Cbz" + std::to_string(mb));
  const fs::path cbz = dir / "Vol 01.cbz";
  if (fs::exists(cbz)) return dir;
  fs::create_directories(dir);
  std::vector<std::string> distinct;
  for (int i = 0; i < 8; ++i) {
    const fs::path p = bench_root() / ("mem" + std::to_string(i) + ".jpg");
    if (!fs::exists(p)) write_page(p, 1400, 2000, 500 + i, 97);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    std::string bytes;
    char buf[1 << 16];
    for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    if (f) std::fclose(f);
    distinct.push_back(std::move(bytes));
  }
  std::vector<std::string> bodies;
  std::uint64_t total = 0;
  for (int i = 0; total < static_cast<std::uint64_t>(mb) << 20; ++i) {
    bodies.push_back(distinct[i % distinct.size()]);
    total += bodies.back().size();
  }
  bench::write_stored_zip(cbz, bodies);
  return dir;
}

// Peak resident set (kB) of one optimize run in a program of its own.
long peak_kb(const fs::path& series) {
  clear_outputs(series);
  const fs::path log = bench_root() / "time.txt";
  const std::string args = R"({"path":")" + series.string() +
                           R"(","format":"webp","maxWidth":0,"maxHeight":0,"quality":80,"grayscale":false,"threads":)" +
                           std::to_string(kWorkers) + R"(,"only":null})";
  const std::string cmd = "XDG_CACHE_HOME='" + (bench_root() / "xdg").string() + "' /usr/bin/time -v -o '" +
                          log.string() + "' " VARNEL_EXE " --invoke optimize_images '" + args + "' >/dev/null 2>&1";
  if (!bench::shell_ok(cmd)) return -1;
  std::FILE* f = std::fopen(log.c_str(), "r");
  long kb = -1;
  char line[512];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, " Maximum resident set size (kbytes): %ld", &kb) == 1) break;
  if (f) std::fclose(f);
  clear_outputs(series);
  return kb;
}

void BM_PeakMemory200MbVs2GbCbz(benchmark::State& state) {
  for (auto _ : state) {
    const long small = peak_kb(cbz_of(200));
    fs::remove_all(bench_root() / "Cbz200");
    const long large = peak_kb(cbz_of(2048));
    fs::remove_all(bench_root() / "Cbz2048");
    if (small <= 0 || large <= 0) state.SkipWithError("a run failed");
    state.counters["peak_kb_200mb"] = static_cast<double>(small);
    state.counters["peak_kb_2gb"] = static_cast<double>(large);
    state.counters["large_over_small"] = small > 0 ? static_cast<double>(large) / static_cast<double>(small) : 0;
  }
}
BENCHMARK(BM_PeakMemory200MbVs2GbCbz)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  library::init_decoders();
  return bench::run_benchmarks(argc, argv, bench_root());
}
