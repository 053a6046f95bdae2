// Translated bubbles on pages drawn pixel by pixel: the image-less
// defaults, paper tones, the free area's growth and where it stops, the
// weight from the stroke ratio, and the record's JSON.
#include "translate/translated_bubble.h"

#include <gtest/gtest.h>

#include "tests/translate/shape/synthetic.h"

namespace varnel::translate {
namespace {

using testing::box_px;
using testing::fill;
using testing::frame;
using testing::grey_page;

ocr::Bubble bubble(const Box& b, std::string text = "Hi") {
  ocr::Bubble out;
  out.text = std::move(text);
  out.x = b.x, out.y = b.y, out.w = b.w, out.h = b.h;
  out.line_h = 0.02;
  out.caps = true;
  return out;
}

// A 100 × 100 px box at (450, 450) on a white 1000 × 1000 page.
const Box kMiddle{0.45, 0.45, 0.1, 0.1};

Rect4 px(double x0, double y0, double x1, double y1) {
  return {x0 / 1000, y0 / 1000, (x1 - x0) / 1000, (y1 - y0) / 1000};
}

void expect_rect(const Rect4& got, const Rect4& want) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "[" << i << "]";
}

TEST(TranslatedBubble, WithoutImageEveryRecordTakesTheDefaults) {
  const std::vector<ocr::Bubble> bubbles = {bubble(kMiddle, "A"), bubble({0.1, 0.1, 0.2, 0.1}, "B"), bubble(kMiddle)};
  const std::vector<std::optional<Lettering>> none(3);
  auto out = assemble(bubbles, {"uno", "dos"}, none, nullptr, {}, 0);
  ASSERT_EQ(out.size(), 2u);  // the shortest input sets the length
  for (const auto& t : out) {
    EXPECT_FALSE(t.shape);
    EXPECT_FALSE(t.free);
    EXPECT_FALSE(t.dark);
    EXPECT_EQ(t.tone, 255);
    EXPECT_EQ(t.ink, (std::array<std::uint8_t, 3>{17, 17, 17}));
    EXPECT_EQ(t.paper, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(t.weight, 700);
    EXPECT_EQ(t.slant, 0);
    EXPECT_EQ(t.ink_h, 0);
    EXPECT_TRUE(t.caps);
    EXPECT_EQ(t.line_h, 0.02);
  }
  EXPECT_EQ(out[1].text, "dos");
  EXPECT_EQ(out[1].original, "B");
  EXPECT_EQ(out[1].x, 0.1);
}

TEST(TranslatedBubble, JsonHoldsAllEighteenKeysInOrder) {
  TranslatedBubble t;
  t.slant = 0.15f;
  nlohmann::ordered_json j = t;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "original", "x", "y", "w", "h", "shape", "dark", "tone", "line_h",
                                            "ink", "paper", "slant", "weight", "caps", "ink_h", "pitch", "free"}));
  EXPECT_TRUE(j["shape"].is_null());
  EXPECT_TRUE(j["free"].is_null());
  EXPECT_EQ(j["slant"].dump(), "0.15");
  t.free = Rect4{0.1, 0.2, 0.3, 0.4};
  t.shape = Shape{};
  j = t;
  EXPECT_EQ(j["free"].dump(), "[0.1,0.2,0.3,0.4]");
  EXPECT_TRUE(j["shape"].contains("mask"));
  EXPECT_EQ(j.size(), 18u);
}

TEST(TranslatedBubble, PaperTone) {
  Image img = grey_page(1000, 1000, 200);
  fill(img, 450, 450, 550, 490, 240);  // 40 % lighter rows
  EXPECT_EQ(paper_tone(img, kMiddle, false), 200);
  fill(img, 450, 450, 550, 550, 120);  // nothing at or above 155
  EXPECT_EQ(paper_tone(img, kMiddle, false), 255);
  EXPECT_EQ(paper_tone(img, kMiddle, true), 0);  // nothing at or below 99
  fill(img, 450, 450, 550, 550, 30);
  EXPECT_EQ(paper_tone(img, kMiddle, true), 30);
  // A box that covers no pixel, past the page.
  EXPECT_EQ(paper_tone(img, {1.5, 0.2, 0.1, 0.1}, false), 255);
  auto out = assemble({bubble({1.5, 0.2, 0.1, 0.1})}, {"t"}, {std::nullopt}, &img, {}, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].dark);
  EXPECT_EQ(out[0].tone, 255);
}

TEST(TranslatedBubble, FreeAreaGrowsToItsLimitsOnOpenPaper) {
  const Image img = grey_page(1000, 1000);
  // Step 4 px; width up to 160, height up to 150; left before right, up before down.
  expect_rect(free_area(img, kMiddle, 255, {kMiddle}), px(418, 426, 578, 574));
  // A second bubble with exactly the same box is no obstacle.
  expect_rect(free_area(img, kMiddle, 255, {kMiddle, kMiddle}), px(418, 426, 578, 574));
  // Small boxes step by 2 px.
  const Box small = box_px(img, 500, 500, 540, 540);
  expect_rect(free_area(img, small, 255, {}), px(488, 490, 552, 550));
}

TEST(TranslatedBubble, FreeAreaStopsAtTheBorderOtherBubblesAndInk) {
  Image img = grey_page(1000, 1000);
  // The page's left edge.
  const Box edge = box_px(img, 0, 450, 100, 550);
  EXPECT_EQ(free_area(img, edge, 255, {})[0], 0);
  // Another bubble 10 px to the right.
  const Box neighbour = box_px(img, 560, 300, 700, 700);
  auto r = free_area(img, kMiddle, 255, {kMiddle, neighbour});
  EXPECT_NEAR(r[0] + r[2], 0.558, 1e-12);
  // An inked column at x = 430 stops the left side.
  fill(img, 430, 0, 431, 1000, 0);
  EXPECT_NEAR(free_area(img, kMiddle, 255, {})[0], 0.434, 1e-12);
  // Above the box, the first upward strip is 108 × 4 px: 4 ink pixels (under 1 %) let it move...
  Image dots = grey_page(1000, 1000);
  fill(dots, 460, 448, 464, 449, 0);
  EXPECT_NEAR(free_area(dots, kMiddle, 255, {})[1], 0.426, 1e-12);
  // ... 7 (over 1 % of even the widest strip) never do, and the bottom grows alone.
  fill(dots, 470, 448, 473, 449, 0);
  r = free_area(dots, kMiddle, 255, {});
  EXPECT_NEAR(r[1], 0.45, 1e-12);
  EXPECT_NEAR(r[3], 0.148, 1e-12);
  // Ink is measured from the bubble's tone: on grey paper, grey is not ink.
  Image grey = grey_page(1000, 1000, 150);
  expect_rect(free_area(grey, kMiddle, 150, {}), px(418, 426, 578, 574));
  expect_rect(free_area(grey, kMiddle, 255, {}), px(450, 450, 550, 550));
}

TEST(TranslatedBubble, AShapeMeansNoFreeAreaAndNoShapeAFreeArea) {
  Image img = grey_page(1000, 1000);
  frame(img, 400, 400, 600, 560);
  for (long y = 454; y + 16 <= 510; y += 22)
    for (long x = 454; x + 3 <= 550; x += 12) fill(img, x, y, x + 3, y + 16, 0);
  const Box inside = box_px(img, 450, 450, 550, 510);
  const Box open = box_px(img, 100, 100, 200, 140);
  fill(img, 110, 110, 113, 126, 0);
  auto out =
      assemble({bubble(inside), bubble(open)}, {"a", "b"}, {std::nullopt, std::nullopt}, &img, {inside, open}, 0);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].shape);
  EXPECT_FALSE(out[0].free);
  EXPECT_FALSE(out[1].shape);
  ASSERT_TRUE(out[1].free);
  EXPECT_LE((*out[1].free)[0], open.x);
  EXPECT_GE((*out[1].free)[2], open.w);
  EXPECT_EQ(out[0].paper, (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(TranslatedBubble, DarkBubblesTakeLightInk) {
  Image img = grey_page(1000, 1000, 20);
  auto out = assemble({bubble(kMiddle)}, {"t"}, {std::nullopt}, &img, {kMiddle}, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].dark);
  EXPECT_EQ(out[0].tone, 20);
  EXPECT_EQ(out[0].ink, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(out[0].paper, (std::array<std::uint8_t, 3>{20, 20, 20}));
}

TEST(TranslatedBubble, WeightFromTheStrokeRatio) {
  struct Case {
    float stroke, median;
    std::uint16_t weight;
  };
  for (const Case& c :
       {Case{0.72f, 1, 700}, Case{1.4f, 1, 700}, Case{0.7f, 1, 500}, Case{1.41f, 1, 900}, Case{0.1f, 0.2f, 500},
        Case{0.3f, 0.2f, 900}, Case{0, 1, 700}, Case{-1, 1, 700}, Case{1, 0, 700}})
    EXPECT_EQ(weight_for(c.stroke, c.median), c.weight) << c.stroke << " / " << c.median;

  auto with_stroke = [](float s) {
    Lettering l;
    l.stroke = s;
    return std::optional<Lettering>(l);
  };
  EXPECT_EQ(stroke_median({}), 0);
  EXPECT_EQ(stroke_median({std::nullopt, with_stroke(0), with_stroke(0.3f), with_stroke(0.1f), with_stroke(0.2f)}),
            0.2f);
  EXPECT_EQ(stroke_median({with_stroke(0.4f)}), 0.4f);
  EXPECT_EQ(stroke_median({with_stroke(0.1f), with_stroke(0.3f)}), 0.3f);

  // Measured lettering is copied over.
  Lettering l;
  l.stroke = 0.1f, l.ink = {1, 2, 3}, l.paper = {250, 251, 252}, l.ink_h = 0.01, l.pitch = 0.03, l.slant = 0.2f;
  auto out = assemble({bubble(kMiddle)}, {"t"}, {l}, nullptr, {}, 0.2f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].weight, 500);
  EXPECT_EQ(out[0].ink, l.ink);
  EXPECT_EQ(out[0].paper, l.paper);
  EXPECT_EQ(out[0].ink_h, 0.01);
  EXPECT_EQ(out[0].pitch, 0.03);
  EXPECT_EQ(out[0].slant, 0.2f);
}

}  // namespace
}  // namespace varnel::translate
