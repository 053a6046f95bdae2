// The page geometry end to end on generated multi-panel pages: through
// `varnel --invoke ocr_page` (panel order in both directions, outlines,
// bridging lines, the rescue and the lone capital I), and in process for
// the number of recognizer calls a page costs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"
#include "tests/library/fixture.h"
#include "tests/translate/ocr/geometry_pages.h"
#include "translate/ocr/page.h"
#include "translate/ocr/recognizer.h"

namespace varnel::ocr {
namespace {

using testing::TempDir;

class GeometryPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const testing::TestPage pages[] = {testing::grid_page(),   testing::slanted_page(), testing::across_page(),
                                       testing::hidden_page(), testing::bridge_page(),  testing::small_line_page(),
                                       testing::lone_i_page()};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Series/Ch 1/%03zu.png", i + 1);
      dir_->file(name, pages[i].png);
      expected_.push_back(pages[i]);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    expected_.clear();
  }

  // The bubbles of page `index` as the program answers them.
  static nlohmann::json invoke(int index, bool rtl) {
    const std::string args = "'{\"path\":\"" + (*dir_ / "Series").string() +
                             "\",\"chapterIndex\":0,\"pageIndex\":" + std::to_string(index) +
                             ",\"rtl\":" + (rtl ? "true" : "false") + "}'";
    const std::string cmd = "env XDG_CACHE_HOME='" + (*dir_ / "cache").string() + "' XDG_DATA_HOME='" +
                            (*dir_ / "data").string() + "' " + VARNEL_EXE + " --invoke ocr_page " + args +
                            " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    return nlohmann::json::parse(out);
  }

  static std::vector<std::string> texts(const nlohmann::json& bubbles) {
    std::vector<std::string> out;
    for (const auto& b : bubbles) out.push_back(b["text"]);
    return out;
  }

  static TempDir* dir_;
  static std::vector<testing::TestPage> expected_;
};
TempDir* GeometryPages::dir_ = nullptr;
std::vector<testing::TestPage> GeometryPages::expected_;

TEST_F(GeometryPages, BubblesComePanelByPanel) {
  // grid, slanted gutter, balloon across a ruled gutter, gutter hidden by lettering
  for (int page = 0; page < 4; ++page) {
    EXPECT_EQ(texts(invoke(page, false)), expected_[page].ltr) << "page " << page + 1;
    if (!expected_[page].rtl.empty()) EXPECT_EQ(texts(invoke(page, true)), expected_[page].rtl) << "page " << page + 1;
  }
}

TEST_F(GeometryPages, ClosedBalloonsCarryTheirOutline) {
  const auto grid = invoke(0, false);
  ASSERT_EQ(grid.size(), 5u);
  for (const auto& b : grid) {
    ASSERT_TRUE(b.contains("outline")) << b.dump();
    // The interior lies around the bubble's box.
    const auto& o = b["outline"];
    EXPECT_LE(o[0].get<double>(), b["x"].get<double>());
    EXPECT_GE(o[0].get<double>() + o[2].get<double>(), b["x"].get<double>() + b["w"].get<double>());
  }
}

TEST_F(GeometryPages, ALineAcrossTwoBalloonsBecomesTwoBubbles) {
  EXPECT_EQ(texts(invoke(4, false)),
            (std::vector<std::string>{"I think that is not me.", "You are so wrong about it!"}));
  EXPECT_EQ(texts(invoke(4, true)),
            (std::vector<std::string>{"You are so wrong about it!", "I think that is not me."}));
}

TEST_F(GeometryPages, ShortLinesAndALoneIAreRestored) {
  // The small line reads below the first pass's confidence floor; twice
  // the size it is read.
  EXPECT_EQ(texts(invoke(5, false)), (std::vector<std::string>{"LOOK OUT! it's a trap!"}));
  EXPECT_EQ(texts(invoke(6, false)), (std::vector<std::string>{"I Will come back later!"}));
}

// 1 for the page, P for the panels when there are two or more, 4 per panel
// larger than a third of the page and 1 per bubble with a balloon shape.
TEST_F(GeometryPages, RecognizerCallsPerPage) {
  library::init_decoders();
  for (int page : {0, 1, 2, 5}) {
    const std::string& png = expected_[page].png;
    std::uint64_t panels = 0, large = 0, shaped = 0;
    Seams seams;
    seams.xy_cut = [&](const Image& g, const Image& b, Rect r, bool rtl, const CutParams& p, std::uint32_t depth,
                       std::vector<Rect>& out) {
      xy_cut(g, b, r, rtl, p, depth, out);
      panels = out.size();
      for (const Rect& q : out) large += 3ull * (q.x1 - q.x0) * (q.y1 - q.y0) > std::uint64_t{g.width} * g.height;
    };
    seams.rescue_short = [&](const Image& rgb, const Image& grey, std::vector<Bubble> bubbles) {
      const auto boxes = boxes_of(bubbles);
      for (const Box& b : boxes)
        shaped += translate::bubble_shape(grey, b, boxes, translate::dark_background(grey, b)).has_value();
      return rescue_short(rgb, grey, std::move(bubbles));
    };
    const auto before = recognizer_testing::calls();
    ASSERT_TRUE(read_page(png, false, "en", seams)) << page;
    EXPECT_GE(panels, 1u);
    EXPECT_GE(shaped, 1u);
    EXPECT_EQ(recognizer_testing::calls() - before, 1 + (panels >= 2 ? panels : 0) + 4 * large + shaped)
        << "page " << page + 1;
  }
}

// The rescue's enlargement is libvips' cubic resize by 2 to the pixel, so
// what the recognizer reads stays as it was when libvips made it.
TEST(TwiceTheSize, IsLibvipsCubicResizeByTwo) {
  library::init_decoders();
  std::mt19937 rng(5);
  const struct {
    std::uint32_t w, h, channels;
    bool binary;  // black and white only: the largest overshoots
  } cases[] = {{1, 1, 3, false}, {2, 3, 1, false}, {5, 4, 3, true}, {37, 23, 3, false}, {344, 226, 3, true}};
  for (const auto& c : cases) {
    Image in;
    in.width = c.w, in.height = c.h, in.channels = c.channels;
    in.pixels.resize(std::size_t{c.w} * c.h * c.channels);
    for (auto& v : in.pixels) v = static_cast<std::uint8_t>(c.binary ? (rng() % 3 ? 255 : 0) : rng() % 256);
    VipsImage* src = vips_image_new_from_memory(in.pixels.data(), in.pixels.size(), static_cast<int>(c.w),
                                                static_cast<int>(c.h), static_cast<int>(c.channels), VIPS_FORMAT_UCHAR);
    VipsImage* big = nullptr;
    ASSERT_EQ(vips_resize(src, &big, 2.0, "kernel", VIPS_KERNEL_CUBIC, nullptr), 0);
    std::size_t len = 0;
    auto* bytes = static_cast<std::uint8_t*>(vips_image_write_to_memory(big, &len));
    const Image mine = twice_the_size(in);
    EXPECT_EQ(mine.width, static_cast<std::uint32_t>(vips_image_get_width(big)));
    EXPECT_EQ(mine.height, static_cast<std::uint32_t>(vips_image_get_height(big)));
    EXPECT_TRUE(mine.pixels == std::vector<std::uint8_t>(bytes, bytes + len)) << c.w << " x " << c.h;
    g_free(bytes);
    g_object_unref(big);
    g_object_unref(src);
  }
}

}  // namespace
}  // namespace varnel::ocr
