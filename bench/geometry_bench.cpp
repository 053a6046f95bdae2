// The page geometry beside libvips passes over the same pixels:
// - enclosed_panels on a 4000×6000 page of two framed panels split by a
//   slanted gutter, beside libvips labelregions of the page thresholded at
//   170 (the same components, labelled by a library);
// - the geometry of a 2000×3000 page with 15 balloons (interiors, the
//   blanked page, the panel cut, every bubble's shape and lettering, the
//   linked order), beside one libvips avg pass over the page (reading each
//   pixel once: the floor);
// - peak memory of the same geometry on a 24-megapixel page;
// - ocr_page cold on a six-panel 1600×2400 page beside one
//   `tesseract page.png - --psm 3` run; counter: recognizer calls per page.
// Generated data goes to /tmp/geometry-bench-PID and is removed.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_spawn.h"
#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"
#include "tests/translate/ocr/page_drawing.h"
#include "translate/ocr/page.h"
#include "translate/ocr/recognizer.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using ocr::Box;
using ocr::Image;
using testing::Canvas;

fs::path g_root;

Image grey_of(const std::string& png) { return library::with_channels(*library::decode_page(png), 1); }

// Two framed panels side by side; the gutter slants by a twelfth of the
// width from top to bottom; hatching inside both.
Image slanted_page(std::uint32_t w, std::uint32_t h) {
  Image img;
  img.width = w, img.height = h, img.channels = 1;
  img.pixels.assign(std::size_t{w} * h, 255);
  auto ink = [&](std::uint32_t x, std::uint32_t y) { img.pixels[std::size_t{y} * w + x] = 0; };
  const std::uint32_t m = w / 40, t = std::max(w / 400, 2u), g = w / 40;
  for (std::uint32_t y = m; y < h - m; ++y) {
    const std::uint32_t split =
        w / 2 + w / 24 - static_cast<std::uint32_t>(std::uint64_t{w / 12} * (y - m) / (h - 2 * m));
    for (std::uint32_t k = 0; k < t; ++k)
      ink(m + k, y), ink(split - 1 - k, y), ink(split + g + k, y), ink(w - m - 1 - k, y);
    if (y < m + t || y >= h - m - t)
      for (std::uint32_t x = m; x < w - m; ++x)
        if (x < split || x >= split + g) ink(x, y);
    if (y % 24 == 0)
      for (std::uint32_t x = m + 3 * t; x + 3 * t < w - m; ++x)
        if ((x < split - 3 * t || x > split + g + 3 * t) && x % 16 != 0) ink(x, y);
  }
  return img;
}

void BM_EnclosedPanels4000x6000(benchmark::State& state) {
  const Image page = slanted_page(4000, 6000);
  std::size_t found = 0;
  for (auto _ : state) {
    auto panels = ocr::enclosed_panels(page, {0, 0, page.width, page.height}, false);
    found = panels ? panels->size() : 0;
    benchmark::DoNotOptimize(panels);
  }
  state.counters["panels"] = static_cast<double>(found);
}

void BM_VipsLabelregions4000x6000(benchmark::State& state) {
  const Image page = slanted_page(4000, 6000);
  for (auto _ : state) {
    VipsImage* in =
        vips_image_new_from_memory(page.pixels.data(), page.pixels.size(), 4000, 6000, 1, VIPS_FORMAT_UCHAR);
    VipsImage *light = nullptr, *mask = nullptr;
    int segments = 0;
    vips_moreeq_const1(in, &light, 170, nullptr);
    vips_labelregions(light, &mask, "segments", &segments, nullptr);
    benchmark::DoNotOptimize(segments);
    g_object_unref(mask);
    g_object_unref(light);
    g_object_unref(in);
    state.counters["segments"] = segments;
  }
}

// Six panels with 15 balloons of capitals.
struct Page {
  std::string png;
  std::vector<Box> boxes;  // the lettering's boxes, as the first pass finds them
};

Page balloon_page(int w, int h) {
  Canvas c(w, h);
  Page p;
  const char* lines[] = {"WHERE ARE\nYOU GOING?",
                         "OUT.",
                         "AT THIS\nHOUR?",
                         "I NEED\nSOME AIR.",
                         "FINE.",
                         "TAKE YOUR\nKEYS!",
                         "THANKS.",
                         "CALL ME!",
                         "I WILL!",
                         "WAIT...",
                         "WHAT?",
                         "NOTHING.",
                         "GOOD\nNIGHT.",
                         "BYE!",
                         "SEE YOU."};
  int n = 0;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 2; ++col) {
      const int x0 = col * w / 2 + w / 80, y0 = r * h / 3 + h / 120, x1 = (col + 1) * w / 2 - w / 80,
                y1 = (r + 1) * h / 3 - h / 120;
      c.border({x0, y0, x1, y1});
      c.artwork(x0 + w / 40, y0 + (y1 - y0) * 2 / 3, x1 - w / 40, y1 - h / 120);
      for (int b = 0; b < (r * 2 + col < 3 ? 3 : 2) && n < 15; ++b, ++n) {
        const int cx = x0 + (x1 - x0) * (1 + 2 * (b % 2)) / 4, cy = y0 + (y1 - y0) * (1 + b) / 5;
        const int rx = w / 11, ry = h / 30;
        c.balloon({cx, cy, rx, ry});
        c.letter({lines[n], cx, cy, "DejaVu Sans Bold " + std::to_string(w / 60)});
        p.boxes.push_back({(cx - rx * 0.6) / w, (cy - ry * 0.5) / h, rx * 1.2 / w, ry * 1.0 / h});
      }
    }
  p.png = c.encode();
  return p;
}

// What recognition does with the page's pixels, without the recognizer.
std::size_t geometry(const Image& rgb, const Image& grey, const std::vector<Box>& boxes) {
  const auto inner = ocr::interiors(grey, boxes);
  const Image blanked = ocr::without_bubbles(grey, inner);
  std::vector<ocr::Rect> panels;
  ocr::xy_cut(grey, blanked, {0, 0, grey.width, grey.height}, false, ocr::cut_params(grey.width, grey.height), 0,
              panels);
  std::vector<ocr::Bubble> bubbles;
  std::size_t shaped = 0;
  for (const Box& b : boxes) {
    const bool dark = translate::dark_background(grey, b);
    shaped += translate::bubble_shape(grey, b, boxes, dark).has_value();  // with its mask, as for a translation
    benchmark::DoNotOptimize(translate::lettering(rgb, grey, b, b.h / 2));
    ocr::Bubble bb;
    bb.x = b.x, bb.y = b.y, bb.w = b.w, bb.h = b.h, bb.line_h = b.h / 2;
    bubbles.push_back(bb);
  }
  benchmark::DoNotOptimize(ocr::linked_order(grey, std::move(bubbles), boxes, false));
  return panels.size() * 1000 + shaped;
}

void BM_Geometry2000x3000(benchmark::State& state) {
  const Page p = balloon_page(2000, 3000);
  const Image rgb = library::with_channels(*library::decode_page(p.png), 3), grey = library::with_channels(rgb, 1);
  std::size_t r = 0;
  for (auto _ : state) r = geometry(rgb, grey, p.boxes);
  state.counters["panels"] = static_cast<double>(r / 1000);
  state.counters["shapes"] = static_cast<double>(r % 1000);
}

void BM_VipsAvg2000x3000(benchmark::State& state) {
  const Page p = balloon_page(2000, 3000);
  const Image grey = grey_of(p.png);
  for (auto _ : state) {
    VipsImage* in =
        vips_image_new_from_memory(grey.pixels.data(), grey.pixels.size(), 2000, 3000, 1, VIPS_FORMAT_UCHAR);
    double avg = 0;
    vips_avg(in, &avg, nullptr);
    benchmark::DoNotOptimize(avg);
    g_object_unref(in);
  }
}

std::uint64_t peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  return 0;
}

// Run alone (--benchmark_filter=PeakMemory) for a figure of its own.
void BM_PeakMemory24Megapixels(benchmark::State& state) {
  const Page p = balloon_page(4000, 6000);
  const std::uint64_t before = peak_rss_kb();
  for (auto _ : state) {
    const Image rgb = library::with_channels(*library::decode_page(p.png), 3), grey = library::with_channels(rgb, 1);
    benchmark::DoNotOptimize(geometry(rgb, grey, p.boxes));
    benchmark::DoNotOptimize(ocr::enclosed_panels(grey, {0, 0, grey.width, grey.height}, false));
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kb()) / 1024.0;
  state.counters["before_mb"] = static_cast<double>(before) / 1024.0;
}

void BM_OcrPageSixPanels(benchmark::State& state) {
  const auto before = ocr::recognizer_testing::calls();
  std::int64_t pages = 0;
  for (auto _ : state) {
    ocr::page_cache_testing::clear();
    auto r = ocr::ocr_page_impl((g_root / "Series").string(), 0, 0, false, "en");
    if (!r)
      state.SkipWithError(r.error().c_str());
    else
      state.counters["bubbles"] = static_cast<double>(r->size());
    ++pages;
  }
  state.counters["calls_per_page"] = static_cast<double>(ocr::recognizer_testing::calls() - before) /
                                     static_cast<double>(std::max<std::int64_t>(pages, 1));
}

void BM_TesseractCliPsm3SixPanels(benchmark::State& state) {
  const auto file = g_root / "Series/Ch 1/001.png";
  for (auto _ : state)
    if (!bench::run_all({{"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "-", "--psm", "3"}}))
      state.SkipWithError("tesseract did not run");
}

BENCHMARK(BM_EnclosedPanels4000x6000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsLabelregions4000x6000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Geometry2000x3000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VipsAvg2000x3000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OcrPageSixPanels)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_TesseractCliPsm3SixPanels)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PeakMemory24Megapixels)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  library::init_decoders();
  vips_concurrency_set(1);
  g_root = fs::path("/tmp") / ("geometry-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_root / "Series/Ch 1");
  std::ofstream(g_root / "Series/Ch 1/001.png", std::ios::binary) << balloon_page(1600, 2400).png;
  // Engines warm: the language data loads once, outside the timings.
  (void)ocr::ocr_page_impl((g_root / "Series").string(), 0, 0, false, "en");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(g_root);
}
