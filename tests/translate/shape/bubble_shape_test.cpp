// Bubble shapes on pages drawn pixel by pixel: closed, open, touching and
// dark balloons, tiny boxes, the page edge, and the mask PNG as an outside
// decoder (Python's imaging library) reads it.
#include "translate/shape/bubble_shape.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/translate/shape/synthetic.h"

namespace varnel::translate {
namespace {

using testing::box_px;
using testing::fill;
using testing::frame;
using testing::grey_page;

constexpr const char* kPython = "/usr/bin/python3";

// Stems of lettering inside [x0, x1) × [y0, y1).
void letters(Image& img, long x0, long y0, long x1, long y1, std::uint8_t v = 0) {
  // Stems are 3 pixels wide and 16 high, set every 12 pixels across and 22 down, and only whole
  // ones are drawn. Inside (450, 450)–(550, 510) that gives eight columns from x = 454 and two
  // rows at y = 454 and 476; a third row at 498 would end at 514, past 510.
  for (long y = y0 + 4; y + 16 <= y1; y += 22)
    for (long x = x0 + 4; x + 3 <= x1; x += 12) fill(img, x, y, x + 3, y + 16, v);
}

// A closed rectangular balloon (400, 400)–(600, 560) on a 1000 × 1000 page,
// lettered inside (450, 450)–(550, 510).
Image closed_balloon() {
  Image img = grey_page(1000, 1000);
  frame(img, 400, 400, 600, 560);
  letters(img, 450, 450, 550, 510);
  return img;
}

void expect_rect(const Rect4& got, const Rect4& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " [" << i << "]";
}

// The mask as Python's imaging library decodes it.
nlohmann::json decoded(const std::string& url, const std::vector<std::pair<int, int>>& probes = {}) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  const auto dir = std::filesystem::temp_directory_path();
  const auto b64 = dir / ("varnel-mask-" + std::to_string(getpid()) + ".b64");
  std::ofstream(b64) << url.substr(prefix.size());
  // Reports the mode and size, the grey values used, how often each alpha occurs, whether the
  // whole rim has alpha 190, and the alpha at each probe. Probes are x, y in mask pixels, counted
  // from the mask's own corner.
  std::string script =
      "import base64,io,json,sys\n"
      "from PIL import Image\n"
      "im=Image.open(io.BytesIO(base64.b64decode(open(sys.argv[1]).read())))\n"
      "w,h=im.size\n"
      "px=im.load()\n"
      "alpha=[px[x,y][1] for y in range(h) for x in range(w)]\n"
      "grey=set(px[x,y][0] for y in range(h) for x in range(w))\n"
      "border=all(px[x,y][1]==190 for y in range(h) for x in range(w) if x in (0,w-1) or y in (0,h-1))\n"
      "probes=json.loads(sys.argv[2])\n"
      "print(json.dumps({'mode':im.mode,'w':w,'h':h,'grey':sorted(grey),'border':border,"
      "'counts':{str(a):alpha.count(a) for a in set(alpha)},'at':[px[x,y][1] for x,y in probes]}))\n";
  const auto py = dir / ("varnel-mask-" + std::to_string(getpid()) + ".py");
  std::ofstream(py) << script;
  const std::string cmd =
      std::string(kPython) + " " + py.string() + " " + b64.string() + " '" + nlohmann::json(probes).dump() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  // Deleted before the parse, which throws when python printed nothing.
  std::filesystem::remove(b64);
  std::filesystem::remove(py);
  return nlohmann::json::parse(out);
}

// True only if the interpreter runs and finds the library; the tests skip their mask checks
// otherwise.
bool have_pil() { return std::system((std::string(kPython) + " -c 'import PIL' 2>/dev/null").c_str()) == 0; }

TEST(BubbleShape, ClosedBalloon) {
  const Image img = closed_balloon();
  const Box box = box_px(img, 450, 450, 550, 510);
  const auto s = bubble_shape(img, box, {box}, false);
  ASSERT_TRUE(s);
  // The frame is 4 pixels thick, so the paper is 192 × 152 pixels from (404, 404). The interior is
  // one pixel smaller on each side: 190 × 150 from (405, 405).
  expect_rect(s->interior, {0.405, 0.405, 0.19, 0.15}, "interior");
  expect_rect(s->bbox, s->interior, "bbox");  // a clean region: the mask is the whole region
  EXPECT_EQ(bubble_interior(img, box, {box}, false),
            (Box{s->interior[0], s->interior[1], s->interior[2], s->interior[3]}));
  EXPECT_GE(s->fit[0], s->interior[0]);
  EXPECT_LE(s->fit[0] + s->fit[2], s->interior[0] + s->interior[2] + 1e-12);
  EXPECT_GT(s->fit[2] * s->fit[3], 0.4 * box.w * box.h);
  EXPECT_FALSE(s->fits.empty());
  EXPECT_LE(s->fits.size(), 8u);
  // No two fits may be equal, so each pair is compared once.
  for (std::size_t i = 0; i < s->fits.size(); ++i)
    for (std::size_t j = i + 1; j < s->fits.size(); ++j) EXPECT_NE(s->fits[i], s->fits[j]);
  ASSERT_FALSE(s->room.empty());
  for (const auto& r : s->room) {
    EXPECT_NEAR(r[1], 0.405, 1e-9);
    EXPECT_NEAR(r[2], 0.595, 1e-9);
  }
  // ordered_json keeps the order in which keys were added, so the comparison below also fixes
  // their order; plain json would sort them.
  nlohmann::ordered_json j = *s;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bbox", "mask", "fit", "fits", "room", "interior"}));
  if (!have_pil()) GTEST_SKIP() << "python3-pil is missing";
  // The letters lie under the mask (alpha > 0 at a stem, inside the image).
  const auto m = decoded(s->mask, {{454 - 405, 454 - 405}, {0, 0}, {100, 70}});
  EXPECT_EQ(m["mode"], "LA");
  EXPECT_EQ(m["w"], 190);
  EXPECT_EQ(m["h"], 150);
  EXPECT_EQ(m["grey"], nlohmann::json::array({0}));
  // Probe (49, 49) is page pixel (454, 454), in the first stem; (0, 0) is the mask's corner, on
  // the outline; (100, 70) is page pixel (505, 475), paper between the two rows of stems.
  EXPECT_EQ(m["at"], nlohmann::json::array({255, 190, 255}));
}

TEST(BubbleShape, SolidRegionMaskHasAOnePixelOutline) {
  if (!have_pil()) GTEST_SKIP() << "python3-pil is missing";
  Image img = grey_page(1000, 1000);
  frame(img, 400, 400, 600, 560);
  const auto s = bubble_shape(img, box_px(img, 450, 450, 550, 510), {}, false);
  ASSERT_TRUE(s);
  const auto m = decoded(s->mask);
  EXPECT_EQ(m["w"], 190);
  EXPECT_EQ(m["h"], 150);
  EXPECT_TRUE(m["border"].get<bool>());
  // The outline of 190 × 150 has 676 pixels, each corner counted once, and the inside has 27824.
  // Together they are the 28500 pixels of the mask, so no other alpha occurs.
  EXPECT_EQ(m["counts"], (nlohmann::json{{"190", 2 * (190 + 150) - 4}, {"255", 188 * 148}}));
}

TEST(BubbleShape, BalloonsWithoutAShape) {
  Image open = closed_balloon();
  fill(open, 596, 420, 600, 540, 255);  // the right side left open to the page
  Image blank = grey_page(1000, 1000);
  // img is a reference, and brace initialisation keeps each closed_balloon() temporary alive as
  // long as cases.
  const struct {
    const char* name;
    const Image& img;
    Box box;
  } cases[] = {
      {"open balloon leaks into the page", open, box_px(open, 450, 450, 550, 510)},
      {"white page", blank, box_px(blank, 450, 450, 550, 510)},
      {"box 3 px wide", closed_balloon(), box_px(blank, 500, 450, 503, 510)},
      {"no paper in the inner box", closed_balloon(), box_px(blank, 390, 390, 410, 570)},
      {"not a number", closed_balloon(), {NAN, NAN, NAN, NAN}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(bubble_shape(c.img, c.box, {}, false)) << c.name;
    EXPECT_FALSE(bubble_interior(c.img, c.box, {}, false)) << c.name;
  }
}

TEST(BubbleShape, SmallBoxesAndThePageEdge) {
  Image img = grey_page(1000, 1000);
  frame(img, 480, 480, 524, 524, 2);
  const auto small = bubble_shape(img, box_px(img, 500, 500, 504, 504), {}, false);
  ASSERT_TRUE(small);  // 4 × 4 is processed
  expect_rect(small->interior, {0.483, 0.483, 0.038, 0.038}, "small interior");
  EXPECT_LE(small->fits.size(), 8u);
  // Divided by 0.9 × 0.9, each fit must still cover half the box, so its own area is at least
  // 0.405 of the box: 6.48 of 16 square pixels.
  for (const auto& f : small->fits) EXPECT_GE(f[2] * f[3] / (0.9 * 0.9), 0.5 * 0.004 * 0.004);

  // A balloon cut by the page's top edge: the region on the edge is no leak.
  Image edge = grey_page(1000, 1000);
  frame(edge, 400, -10, 600, 160);
  letters(edge, 450, 40, 550, 100);
  const auto s = bubble_shape(edge, box_px(edge, 450, 40, 550, 100), {}, false);
  ASSERT_TRUE(s);
  // The frame's top side lies above row 0, where put drops it, so the interior starts at row 0
  // with no inset. The bottom side starts at row 156, and one pixel less leaves 155 rows.
  expect_rect(s->interior, {0.405, 0, 0.19, 0.155}, "edge interior");
}

TEST(BubbleShape, TouchingBubblesStopAtTheMidLine) {
  Image img = grey_page(1000, 1000);
  frame(img, 300, 400, 700, 560);
  letters(img, 350, 450, 450, 510);
  letters(img, 550, 450, 650, 510);
  const Box a = box_px(img, 350, 450, 450, 510), b = box_px(img, 550, 450, 650, 510);
  // Alone, its paper runs on past the search window.
  EXPECT_FALSE(bubble_shape(img, a, {a}, false));
  // One box ends at 450 and the other starts at 550, so the line between them is x = 500. The left
  // interior runs from 305 to 500, 195 pixels, and the right one from 500 to 695.
  const auto left = bubble_shape(img, a, {a, b}, false);
  ASSERT_TRUE(left);
  expect_rect(left->interior, {0.305, 0.405, 0.195, 0.15}, "left");
  const auto without_own = bubble_shape(img, a, {b}, false);  // its own box in the list is ignored
  ASSERT_TRUE(without_own);
  EXPECT_EQ(without_own->mask, left->mask);
  const auto right = bubble_shape(img, b, {a, b}, false);
  ASSERT_TRUE(right);
  expect_rect(right->interior, {0.5, 0.405, 0.195, 0.15}, "right");
}

TEST(BubbleShape, DarkBalloon) {
  Image img = grey_page(1000, 1000);
  fill(img, 400, 400, 600, 560, 20);
  letters(img, 450, 450, 550, 510, 240);
  const Box box = box_px(img, 450, 450, 550, 510);
  // The case needs a box that counts as dark; otherwise the true passed below would not match the
  // page.
  ASSERT_TRUE(dark_background(img, box));
  const auto s = bubble_shape(img, box, {}, true);
  ASSERT_TRUE(s);
  // There is no frame here: the dark ground itself is the region, 200 × 160 pixels, again less one
  // pixel on each side.
  expect_rect(s->interior, {0.401, 0.401, 0.198, 0.158}, "interior");
  // Never clean: the mask keeps to the margins around the box.
  EXPECT_GE(s->bbox[0], 0.401 - 1e-12);
  EXPECT_LE(s->bbox[2], 0.198 + 1e-12);
  // Read as a light bubble, the dark ground is no paper.
  EXPECT_FALSE(bubble_shape(img, box, {}, false));
}

}  // namespace
}  // namespace varnel::translate
