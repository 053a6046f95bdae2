// Walk-through of the page geometry on the generated test pages: for each
// page, the page PNG and a JSON of what recognition found (panels, bubbles
// in reading order with their outlines, and each bubble's shape with its
// mask), written to the folder given; bench/geometry_walk.py draws them.
// Usage: geometry_walk OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"
#include "tests/translate/ocr/geometry_pages.h"
#include "translate/ocr/page.h"
#include "translate/ocr/recognizer.h"

using namespace varnel;

// Each page goes through recognition twice, left to right and then right to left, and each run
// that succeeds gets its own JSON beside the one shared PNG. A wrong argument count returns 2
// before anything is created.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: geometry_walk OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  library::init_decoders();
  const std::pair<const char*, testing::TestPage> pages[] = {
      {"grid", testing::grid_page()},     {"slanted", testing::slanted_page()},
      {"across", testing::across_page()}, {"hidden", testing::hidden_page()},
      {"bridge", testing::bridge_page()}, {"small", testing::small_line_page()},
      {"lone-i", testing::lone_i_page()}, {"artwork", {testing::artwork_page(), {}, {}}},
  };
  for (const auto& [name, page] : pages) {
    std::ofstream(out / (std::string(name) + ".png")) << page.png;
    for (bool rtl : {false, true}) {
      std::vector<ocr::Rect> panels;
      ocr::Seams seams;
      // The wrapper runs the real cut and then copies its output list, since read_page hands back
      // only bubbles. Assigning rather than appending means a later call replaces the earlier
      // copy. The lambda holds panels by reference, so panels must outlive the read_page call.
      seams.xy_cut = [&panels](const ocr::Image& g, const ocr::Image& b, ocr::Rect r, bool rl, const ocr::CutParams& p,
                               std::uint32_t depth, std::vector<ocr::Rect>& o) {
        ocr::xy_cut(g, b, r, rl, p, depth, o);
        panels = o;
      };
      // The counter is a running total, so it is read before the run and subtracted afterwards to
      // get this run's calls alone.
      const auto calls = ocr::recognizer_testing::calls();
      auto bubbles = ocr::read_page(page.png, rtl, "en", seams);
      if (!bubbles) {
        std::printf("%s: %s\n", name, bubbles.error().c_str());
        // A failed run loses only its own JSON; the other direction and the remaining pages still
        // go ahead, and the exit code stays 0.
        continue;
      }
      const auto grey = library::with_channels(*library::decode_page(page.png), 1);
      nlohmann::ordered_json j;
      j["calls"] = ocr::recognizer_testing::calls() - calls;
      // The key appears with the first push, so a run without panels has no "panels" entry at all,
      // not an empty array; "bubbles" below behaves the same.
      for (const auto& p : panels) j["panels"].push_back({p.x0, p.y0, p.x1, p.y1});
      const auto boxes = ocr::boxes_of(*bubbles);
      std::printf("%s %s: %zu panels, %llu recognizer calls\n", name, rtl ? "rtl" : "ltr", panels.size(),
                  static_cast<unsigned long long>(j["calls"].get<std::uint64_t>()));
      for (std::size_t i = 0; i < bubbles->size(); ++i) {
        const auto& b = (*bubbles)[i];
        nlohmann::ordered_json e = b;
        // boxes[i] belongs to bubble i, so the two lists must keep the same order.
        const auto shape = translate::bubble_shape(grey, boxes[i], boxes, translate::dark_background(grey, boxes[i]));
        if (shape) e["shape"] = *shape;
        j["bubbles"].push_back(e);
        std::printf("  %zu %s%s\n", i + 1, b.text.c_str(), b.outline ? "  [outline]" : "");
      }
      std::ofstream(out / (std::string(name) + (rtl ? "-rtl" : "-ltr") + ".json")) << j.dump(1);
    }
  }
}
