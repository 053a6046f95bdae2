// The optimizer beside the encoders' own command-line tools, in one run:
//   pages of 1400×2000 to WebP q80 through `varnel --invoke optimize_images`
//       vs  cwebp -q 80 over the same files, xargs -P at the same worker count
//   the same to AVIF  vs  avifenc -s 8 with the same quantizers
//   each on grey scans and on colour (4:2:0) pages, the program and the
//       tool in turns, medians and spread, the load at both ends
//   the PSNR of both AVIF outputs against the decoded source pages
//   one preview of five 2400×3400 pages  vs  five cwebp runs, one after another
//   peak resident memory of `varnel --invoke optimize_images` (GNU time -v)
//       on a 200 MB and on a 2 GB CBZ
// VARNEL_EXE runs another build; VARNEL_BENCH_PAGES (200) and
// VARNEL_BENCH_ROUNDS (3) size the runs. The data goes under $TMPDIR and is
// removed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_spawn.h"
#include "bench/stored_zip.h"
#include "library/image/page_decoders.h"
#include "library/image/page_image.h"
#include "tools/optimize/queries.h"
#include "tools/optimize/reencode.h"
#include "tools/optimize/run.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

constexpr unsigned kWorkers = 4;
constexpr int kQuality = 80;
constexpr int kDistinct = 10;

int page_count() {
  const char* env = std::getenv("VARNEL_BENCH_PAGES");
  return env ? std::max(kDistinct, std::atoi(env)) : 200;
}

fs::path bench_root() {
  static const fs::path root = bench::scratch_root("optimize-bench");
  return root;
}

// A scanned-looking page: soft shading, hard-edged panels and grain, so
// that neither encoder meets a trivial image. Grey pages are one-band
// JPEGs at quality `q`; colour pages three bands of grain at quality 85,
// which libvips writes 4:2:0.
void write_page(const fs::path& path, int w, int h, unsigned seed, int q = 90, bool colour = false) {
  // Work files in the scratch root, whose path has no spaces (bandjoin
  // takes a list in one argument).
  const std::string p = (bench_root() / ("page" + std::to_string(seed))).string(),
                    size = std::to_string(w) + " " + std::to_string(h);
  auto noise = [&](const std::string& out, int mean, unsigned s) {
    return "vips gaussnoise '" + out + "' " + size + " --sigma " + (colour ? "30" : "18") + " --mean " +
           std::to_string(mean) + " --seed " + std::to_string(s);
  };
  std::string cmd;
  if (colour)
    cmd = noise(p + ".r.v", 150, seed) + " && " + noise(p + ".g.v", 120, seed + 1000) + " && " +
          noise(p + ".b.v", 90, seed + 2000) + " && vips bandjoin '" + p + ".r.v " + p + ".g.v " + p + ".b.v' '" + p +
          ".v' && vips cast '" + p + ".v' '" + p + ".u.v' uchar && vips copy '" + p + ".u.v' '" + p +
          ".s.v' --interpretation srgb && vips gaussblur '" + p + ".s.v' '" + path.string() + "[Q=85]' 1.5";
  else
    cmd = noise(p + ".v", 200, seed) + " && vips cast '" + p + ".v' '" + p + ".u.v' uchar && vips gaussblur '" + p +
          ".u.v' '" + path.string() + "[Q=" + std::to_string(q) + "]' 0.8";
  cmd += " && rm -f '" + p + "'.*.v '" + p + ".v'";
  if (!bench::shell_ok(cmd)) std::fprintf(stderr, "could not make %s\n", path.c_str());
}

// A series folder of page_count() pages, a few distinct ones copied.
fs::path pages(bool colour) {
  const fs::path series = bench_root() / (colour ? "Colour" : "Grey");
  const fs::path d = series / "Chapter 1";
  if (fs::exists(d)) return series;
  fs::create_directories(d);
  for (int i = 0; i < kDistinct; ++i)
    write_page(d / ("src" + std::to_string(i) + ".jpg"), 1400, 2000, 100 + i, 90, colour);
  for (int i = 0; i < page_count(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d.jpg", i);
    fs::copy_file(d / ("src" + std::to_string(i % kDistinct) + ".jpg"), d / name);
  }
  for (int i = 0; i < kDistinct; ++i) fs::remove(d / ("src" + std::to_string(i) + ".jpg"));
  return series;
}

void clear_outputs(const fs::path& series) {
  for (const auto& e : fs::directory_iterator(series))
    if (e.path().filename().string().starts_with("optimized ")) fs::remove_all(e.path());
}

std::string request(const fs::path& series, const std::string& format) {
  return R"({"path":")" + series.string() + R"(","format":")" + format + R"(","maxWidth":0,"maxHeight":0,"quality":)" +
         std::to_string(kQuality) + R"(,"grayscale":false,"threads":)" + std::to_string(kWorkers) + R"(,"only":null})";
}

// The shipped program over the folder, as a user's run starts it.
bool run_program(const fs::path& series, const std::string& format) {
  return bench::run_all({{bench::program(VARNEL_EXE), "--invoke", "optimize_images", request(series, format)}});
}

fs::path tool_out() { return bench_root() / "tool-out"; }

// `tool` over every page, kWorkers at a time; {} is the page, {out} the
// output folder.
bool run_tool(const fs::path& series, const std::string& tool) {
  std::string cmd = tool;
  cmd.replace(cmd.find("{out}"), 5, tool_out().string());
  return bench::shell_ok("cd '" + (series / "Chapter 1").string() + "' && ls *.jpg | xargs -P " +
                         std::to_string(kWorkers) + " -I{} sh -c '" + cmd + "'");
}

std::string cwebp_line() { return "cwebp -quiet -q " + std::to_string(kQuality) + " {} -o {out}/{}.webp"; }

std::string avifenc_line() {
  const std::string q = std::to_string(optimize::avif_quantizer(kQuality));
  return "avifenc -s 8 -j 1 -y 420 --min " + q + " --max " + q + " {} {out}/{}.avif >/dev/null";
}

void pair(benchmark::State& state, bool colour, const std::string& format, const std::string& tool) {
  const fs::path s = pages(colour);
  bench::interleaved_pair(
      state, [&] { return run_program(s, format); }, [&] { return run_tool(s, tool); },
      [&] {
        clear_outputs(s);
        fs::remove_all(tool_out());
        fs::create_directories(tool_out());
      });
  state.counters["pages"] = page_count();
}

void BM_GreyPagesToWebpVsCwebp(benchmark::State& state) { pair(state, false, "webp", cwebp_line()); }
void BM_ColourPagesToWebpVsCwebp(benchmark::State& state) { pair(state, true, "webp", cwebp_line()); }
void BM_GreyPagesToAvifVsAvifenc(benchmark::State& state) { pair(state, false, "avif", avifenc_line()); }
void BM_ColourPagesToAvifVsAvifenc(benchmark::State& state) { pair(state, true, "avif", avifenc_line()); }
BENCHMARK(BM_GreyPagesToWebpVsCwebp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::rounds(3));
BENCHMARK(BM_ColourPagesToWebpVsCwebp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::rounds(3));
BENCHMARK(BM_GreyPagesToAvifVsAvifenc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::rounds(3));
BENCHMARK(BM_ColourPagesToAvifVsAvifenc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::rounds(3));

// PSNR (dB, over the RGB samples) of an AVIF file against the source page
// as the shared decoders read it; 0 when either does not decode.
double psnr_db(const fs::path& source, const fs::path& avif) {
  auto read = [](const fs::path& p) {
    std::string bytes;
    if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
      char buf[1 << 16];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      std::fclose(f);
    }
    return bytes;
  };
  auto a = library::decode_image(read(source));
  auto b = library::decode_avif(read(avif), 1u << 30);
  if (!a || !b) return 0;
  if (a->channels == 1) {
    library::RawImage rgb = *a;
    rgb.channels = 3;
    rgb.pixels.resize(a->pixels.size() * 3);
    for (std::size_t i = 0; i < a->pixels.size(); ++i)
      rgb.pixels[i * 3] = rgb.pixels[i * 3 + 1] = rgb.pixels[i * 3 + 2] = a->pixels[i];
    *a = std::move(rgb);
  }
  if (a->pixels.size() != b->pixels.size()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a->pixels.size(); ++i) {
    const double d = static_cast<double>(a->pixels[i]) - b->pixels[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a->pixels.size()) / std::max(sum, 1.0));
}

// Both AVIF outputs of the distinct pages, mean PSNR and bytes.
void avif_quality(benchmark::State& state, bool colour) {
  const fs::path s = pages(colour);
  for (auto _ : state) {
    clear_outputs(s);
    fs::remove_all(tool_out());
    fs::create_directories(tool_out());
    if (!run_program(s, "avif") || !run_tool(s, avifenc_line())) state.SkipWithError("a run failed");
    double ours = 0, theirs = 0, ours_bytes = 0, theirs_bytes = 0;
    for (int i = 0; i < kDistinct; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d", i);
      const fs::path src = s / "Chapter 1" / (std::string(name) + ".jpg");
      const fs::path mine = s / "optimized images (avif)" / "Chapter 1" / (std::string(name) + ".avif");
      const fs::path tool = tool_out() / (std::string(name) + ".jpg.avif");
      ours += psnr_db(src, mine) / kDistinct;
      theirs += psnr_db(src, tool) / kDistinct;
      std::error_code ec;
      ours_bytes += static_cast<double>(fs::file_size(mine, ec)) / kDistinct;
      theirs_bytes += static_cast<double>(fs::file_size(tool, ec)) / kDistinct;
    }
    state.counters["ours_psnr_db"] = ours;
    state.counters["avifenc_psnr_db"] = theirs;
    state.counters["ours_kb"] = ours_bytes / 1024;
    state.counters["avifenc_kb"] = theirs_bytes / 1024;
  }
}
void BM_ColourAvifPsnrVsAvifenc(benchmark::State& state) { avif_quality(state, true); }
void BM_GreyAvifPsnrVsAvifenc(benchmark::State& state) { avif_quality(state, false); }
BENCHMARK(BM_ColourAvifPsnrVsAvifenc)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_GreyAvifPsnrVsAvifenc)->Unit(benchmark::kSecond)->Iterations(1);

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
                          log.string() + "' " + bench::program(VARNEL_EXE) + " --invoke optimize_images '" + args +
                          "' >/dev/null 2>&1";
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
  ::setenv("XDG_CACHE_HOME", (bench_root() / "xdg").c_str(), 1);
  return bench::run_benchmarks(argc, argv, bench_root());
}
