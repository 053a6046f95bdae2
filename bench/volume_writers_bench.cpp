// Volume writers beside the outside tools that do the same job:
//   CBZ of 200 pages of 400 KB    vs  zip -0 -q -r of the same files
//   PDF of 200 colour pages        vs  img2pdf of the same pages
//   EPUB of 200 colour pages       vs  zip -6 -q -r of the same files
// and the peak memory of writing a 2 GB CBZ volume and the PDF (a fresh
// process each, so the peak is the writer's own).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_spawn.h"
#include "library/model/chapters.h"
#include "tools/organize/cbz_writer.h"
#include "tools/organize/epub_writer.h"
#include "tools/organize/page_collect.h"
#include "tools/organize/pdf_writer.h"

namespace fs = std::filesystem;
using namespace varnel;

namespace {

fs::path bench_root() {
  static const fs::path root = bench::scratch_root("volumes-bench");
  return root;
}

// A chapter folder of `n` files of `size` incompressible bytes.
fs::path byte_pages(const std::string& name, int n, std::size_t size) {
  fs::path dir = bench_root() / name;
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  std::mt19937_64 rng(42);
  std::string buf(size, '\0');
  for (int i = 0; i < n; ++i) {
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
      auto v = rng();
      std::memcpy(buf.data() + k, &v, 8);
    }
    char file[32];
    std::snprintf(file, sizeof file, "%04d.jpg", i + 1);
    std::ofstream(dir / file, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  return dir;
}

// A chapter folder of `n` colour JPEG pages of 1200 × 1800 pixels.
fs::path colour_pages(int n) {
  fs::path dir = bench_root() / "colour";
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  VipsImage *raw = nullptr, *noise = nullptr, *rgb = nullptr;
  vips_gaussnoise(&raw, 1200, 1800, "mean", 128.0, "sigma", 60.0, nullptr);
  vips_gaussblur(raw, &noise, 1.2, nullptr);  // about 500 KB a page, like a scanned colour page
  VipsImage* bands[3] = {noise, noise, noise};
  VipsImage *g = nullptr, *b = nullptr, *u = nullptr;
  vips_linear1(noise, &g, 0.5, 30.0, nullptr);
  vips_linear1(noise, &b, -0.8, 230.0, nullptr);
  bands[1] = g, bands[2] = b;
  vips_bandjoin(bands, &rgb, 3, nullptr);
  vips_cast_uchar(rgb, &u, nullptr);
  for (int i = 0; i < n; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "%04d.jpg", i + 1);
    vips_jpegsave(u, (dir / file).c_str(), "Q", 90, nullptr);
  }
  for (VipsImage* im : {raw, noise, g, b, rgb, u}) g_object_unref(im);
  return dir;
}

library::Chapter chapter(const fs::path& dir) {
  library::Chapter c;
  c.path = dir;
  c.label = dir.filename().string();
  return c;
}

void shell(benchmark::State& state, const std::string& cmd) {
  if (!bench::shell_ok(cmd)) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_CbzVolume(benchmark::State& state) {
  fs::path dir = byte_pages("cbz", 200, 400 * 1000);
  fs::path out = bench_root() / "v.cbz";
  for (auto _ : state) {
    auto pages = organize::collect_volume_pages(
        {chapter(dir)}, [](std::uint32_t) {}, bench_root());
    auto r = organize::write_cbz(out, pages, [](std::uint32_t) {});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * 200 * 400 * 1000);
}
BENCHMARK(BM_CbzVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ZipStoredReference(benchmark::State& state) {
  fs::path dir = byte_pages("cbz", 200, 400 * 1000);
  fs::path out = bench_root() / "ref.zip";
  for (auto _ : state) {
    fs::remove(out);
    shell(state, "cd '" + dir.string() + "' && zip -0 -q -r '" + out.string() + "' .");
  }
  state.SetBytesProcessed(state.iterations() * 200 * 400 * 1000);
}
BENCHMARK(BM_ZipStoredReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_PdfVolume(benchmark::State& state) {
  fs::path dir = colour_pages(200);
  fs::path out = bench_root() / "v.pdf";
  for (auto _ : state) {
    auto pages = organize::collect_volume_pages(
        {chapter(dir)}, [](std::uint32_t) {}, bench_root());
    auto r = organize::write_pdf(out, "Bench VOL.01", pages, [](std::uint32_t) {});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["pdf_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_PdfVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Img2pdfReference(benchmark::State& state) {
  fs::path dir = colour_pages(200);
  fs::path out = bench_root() / "ref.pdf";
  for (auto _ : state) shell(state, "cd '" + dir.string() + "' && img2pdf -o '" + out.string() + "' *.jpg");
  state.counters["pdf_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_Img2pdfReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EpubVolume(benchmark::State& state) {
  fs::path dir = colour_pages(200);
  fs::path out = bench_root() / "v.epub";
  for (auto _ : state) {
    auto pages = organize::collect_volume_pages(
        {chapter(dir)}, [](std::uint32_t) {}, bench_root());
    auto r = organize::write_epub(out, "Bench VOL.01", pages, [](std::uint32_t) {});
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["epub_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_EpubVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Zip6Reference(benchmark::State& state) {
  fs::path dir = colour_pages(200);
  fs::path out = bench_root() / "ref6.zip";
  for (auto _ : state) {
    fs::remove(out);
    shell(state, "cd '" + dir.string() + "' && zip -6 -q -r '" + out.string() + "' .");
  }
  state.counters["zip_mb"] = static_cast<double>(fs::file_size(out)) / 1e6;
}
BENCHMARK(BM_Zip6Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Collects one chapter folder and writes it as a CBZ or PDF (the child's
// job), then prints its own peak resident set in kB (VmHWM, which starts
// afresh at exec, unlike the rusage figure that keeps the parent's).
int write_volume(const std::string& format, const fs::path& dir, const fs::path& out) {
  auto pages = organize::collect_volume_pages(
      {chapter(dir)}, [](std::uint32_t) {}, out.parent_path());
  auto none = [](std::uint32_t) {};
  bool ok = format == "pdf" ? organize::write_pdf(out, "Bench VOL.01", pages, none).ok()
                            : organize::write_cbz(out, pages, none).ok();
  bench::print_peak_rss_kb();
  return ok ? 0 : 1;
}

// The peak resident set of a fresh process of this program writing `out`.
double peak_rss_mb(benchmark::State& state, const char* format, const fs::path& dir, const fs::path& out) {
  const std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "' --write " + format + " '" +
                          dir.string() + "' '" + out.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double kb = 0;
  if (!p || std::fscanf(p, "%lf", &kb) != 1) state.SkipWithError("no peak memory figure");
  if (p && ::pclose(p) != 0) state.SkipWithError("writing the volume failed");
  return kb / 1024.0;
}

// 2,000 pages of 1 MB written by a fresh process of this program, so that
// the peak resident set reported is the writer's alone.
void BM_CbzVolume2GBPeakMemory(benchmark::State& state) {
  fs::path dir = byte_pages("big", 2000, 1000 * 1000);
  fs::path out = bench_root() / "big.cbz";
  for (auto _ : state) state.counters["peak_rss_mb"] = peak_rss_mb(state, "cbz", dir, out);
  state.counters["volume_gb"] = static_cast<double>(fs::file_size(out)) / 1e9;
}
BENCHMARK(BM_CbzVolume2GBPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PdfVolumePeakMemory(benchmark::State& state) {
  fs::path dir = colour_pages(200);
  for (auto _ : state) state.counters["peak_rss_mb"] = peak_rss_mb(state, "pdf", dir, bench_root() / "peak.pdf");
}
BENCHMARK(BM_PdfVolumePeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--write") return write_volume(argv[2], argv[3], argv[4]);
  if (VIPS_INIT(argv[0]) != 0) return 1;
  return bench::run_benchmarks(argc, argv, bench_root());
}
