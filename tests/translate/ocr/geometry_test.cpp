// The page geometry on pages drawn pixel by pixel: the panel cut and its
// helpers, framed panels, reading order, lone capital I, bridging lines
// and the short-line rescue with the recognizer scripted.
#include "translate/ocr/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/translate/shape/synthetic.h"
#include "translate/ocr/lang.h"

namespace varnel::ocr {
namespace {

using testing::box_px;
using testing::fill;
using testing::frame;
using testing::grey_page;
using testing::rgb_of;

using Rects = std::vector<Rect>;

Rects panels_of(const Image& page, bool rtl = false, const Image* blanked = nullptr, std::uint32_t depth = 0) {
  Rects out;
  xy_cut(page, blanked ? *blanked : page, {0, 0, page.width, page.height}, rtl, cut_params(page.width, page.height),
         depth, out);
  return out;
}

// Vertical hatching: ink that no component of it frames.
void hatch(Image& img, long x0, long y0, long x1, long y1) {
  for (long x = x0; x < x1; x += 10) fill(img, x, y0, x + 1, y1);
}

// Two panels split by a gutter slanting from x 560–580 at the top to
// 460–480 at the bottom, on a 1000 × 1000 page.
Image slanted_page() {
  Image img = grey_page(1000, 1000);
  for (long y = 50; y < 950; ++y) {
    const long xr = 560 - 100 * (y - 50) / 900;
    for (long x = 50; x < xr; ++x)
      if (x < 54 || x >= xr - 4 || y < 54 || y >= 946) testing::put(img, x, y, 0);
    fill(img, xr + 20, y, 950, y + 1, 60);
  }
  return img;
}

TEST(PanelCut, CutParamsFromThePageSize) {
  const CutParams p = cut_params(1000, 2000);
  EXPECT_EQ(p.min_gap_x, 6u);
  EXPECT_EQ(p.min_gap_y, 12u);
  EXPECT_EQ(p.min_thin_gap_x, 3u);
  EXPECT_EQ(p.min_thin_gap_y, 6u);
  EXPECT_EQ(p.min_piece_x, 40u);
  EXPECT_EQ(p.min_piece_y, 80u);
  EXPECT_EQ(cut_params(100, 100).min_gap_x, 3u);
}

TEST(PanelCut, Pages) {
  Image blank = grey_page(1000, 1000);
  Image square = blank, narrow = blank;
  fill(square, 100, 100, 112, 112);
  fill(narrow, 100, 100, 111, 112);
  Image stacked = blank;
  frame(stacked, 50, 50, 950, 450);
  frame(stacked, 50, 500, 950, 950);
  Image sides = blank;
  frame(sides, 50, 50, 480, 950);
  frame(sides, 520, 50, 950, 950);
  // Hatching split by a band of 5 rows (below min_gap_y = 6) and of 6.
  Image band5 = blank, band6 = blank;
  hatch(band5, 50, 50, 950, 450), hatch(band5, 50, 455, 950, 950);
  hatch(band6, 50, 50, 950, 450), hatch(band6, 50, 456, 950, 950);
  // A caption strip lower than min_piece_y between two panels: merged
  // across the smaller gap; above the first panel: merged into it.
  Image caption = blank, top_caption = blank;
  frame(caption, 50, 50, 950, 600);
  hatch(caption, 300, 620, 700, 640);
  frame(caption, 50, 700, 950, 950);
  hatch(top_caption, 300, 20, 700, 40);
  frame(top_caption, 50, 100, 950, 500);
  frame(top_caption, 50, 560, 950, 950);
  // A ruled gutter (480–500) crossed by a white balloon with lettering.
  Image ruled = blank;
  frame(ruled, 50, 50, 950, 480);
  frame(ruled, 50, 500, 950, 950);
  fill(ruled, 400, 440, 600, 540, 255);
  frame(ruled, 400, 440, 600, 540, 3);
  hatch(ruled, 420, 460, 580, 520);
  const Image slanted = slanted_page();

  const struct {
    const char* name;
    const Image& page;
    bool rtl;
    Rects want;
  } cases[] = {
      {"blank page", blank, false, {}},
      {"12 × 12 square", square, false, {{100, 100, 112, 112}}},
      {"11 px wide", narrow, false, {}},
      {"stacked", stacked, false, {{50, 50, 950, 450}, {50, 500, 950, 950}}},
      {"stacked rtl", stacked, true, {{50, 50, 950, 450}, {50, 500, 950, 950}}},
      {"side by side", sides, false, {{50, 50, 480, 950}, {520, 50, 950, 950}}},
      {"side by side rtl", sides, true, {{520, 50, 950, 950}, {50, 50, 480, 950}}},
      {"band of 5 rows", band5, false, {{50, 50, 941, 950}}},
      {"band of 6 rows", band6, false, {{50, 50, 941, 450}, {50, 456, 941, 950}}},
      {"caption strip", caption, false, {{50, 50, 950, 640}, {50, 700, 950, 950}}},
      {"caption on top", top_caption, false, {{50, 20, 950, 500}, {50, 560, 950, 950}}},
      {"ruled gutter under a balloon", ruled, false, {{50, 50, 950, 480}, {50, 500, 950, 950}}},
      {"slanted gutter", slanted, false, {{50, 50, 560, 950}, {481, 50, 950, 950}}},
      {"slanted gutter rtl", slanted, true, {{481, 50, 950, 950}, {50, 50, 560, 950}}},
  };
  for (const auto& c : cases) EXPECT_EQ(panels_of(c.page, c.rtl), c.want) << c.name;
}

TEST(PanelCut, GutterHiddenByLetteringSplitsThroughTheBlankedPage) {
  Image page = grey_page(1000, 1000);
  frame(page, 50, 50, 950, 480);
  frame(page, 50, 500, 950, 950);
  fill(page, 300, 470, 700, 510, 255);
  // Lettering over the gutter, joined to both frames and inking more than
  // a quarter of each gutter row.
  for (long x = 300; x < 700; x += 3) fill(page, x, 470, x + 2, 510);
  Image blanked = page;
  fill(blanked, 300, 470, 700, 510, 255);
  // Without the blanked page the lettering holds the panels together.
  EXPECT_EQ(panels_of(page).size(), 1u);
  EXPECT_EQ(panels_of(page, false, &blanked), (Rects{{50, 50, 950, 480}, {50, 500, 950, 950}}));
}

TEST(PanelCut, DepthEightEmitsTheTightBox) {
  Image page = grey_page(1000, 1000);
  frame(page, 50, 50, 950, 450);
  frame(page, 50, 500, 950, 950);
  EXPECT_EQ(panels_of(page, false, nullptr, 8), (Rects{{50, 50, 950, 950}}));
  EXPECT_EQ(panels_of(page, false, nullptr, 7).size(), 2u);
}

TEST(Cuts, Segments) {
  auto flags = [](const char* s) {
    std::vector<bool> out;
    for (; *s; ++s) out.push_back(*s == '.');
    return out;
  };
  const struct {
    const char* flags;
    std::uint32_t gap;
    std::vector<Piece> want;
  } cases[] = {
      {"", 2, {}},
      {"....", 2, {}},
      {"..##..##..", 2, {{2, 4}, {6, 8}}},
      {"##.##", 2, {{0, 5}}},  // a gap shorter than 2 stays inside
      {"##..##...", 2, {{0, 2}, {4, 6}}},
      {"#", 3, {{0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segments(flags(c.flags), c.gap), c.want) << c.flags;
}

TEST(Cuts, MergeSmall) {
  const struct {
    const char* name;
    std::vector<Piece> in;
    std::vector<Piece> want;
  } cases[] = {
      {"first into second", {{0, 2}, {5, 20}, {30, 50}}, {{0, 20}, {30, 50}}},
      {"last into previous", {{0, 20}, {30, 50}, {55, 57}}, {{0, 20}, {30, 57}}},
      {"smaller gap after", {{0, 20}, {30, 32}, {34, 60}}, {{0, 20}, {30, 60}}},
      {"smaller gap before", {{0, 20}, {22, 24}, {34, 60}}, {{0, 24}, {34, 60}}},
      {"equal gaps: previous", {{0, 20}, {25, 27}, {32, 60}}, {{0, 27}, {32, 60}}},
      {"one piece stays", {{0, 2}}, {{0, 2}}},
      {"all small", {{0, 2}, {4, 6}, {8, 9}}, {{0, 9}}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_small(c.in, 10), c.want) << c.name;
}

TEST(Cuts, RuledGutterNeedsHeavyFramesAndClearEnds) {
  // Extent 100: light ≤ 25, heavy ≥ 50; gap 3, piece 10.
  std::vector<std::uint32_t> p(30, 5);
  for (int i = 8; i < 12; ++i) p[i] = 80;   // frame rows
  for (int i = 12; i < 17; ++i) p[i] = 20;  // the gutter, crossed
  for (int i = 17; i < 19; ++i) p[i] = 80;
  std::vector<bool> clear(30, true);
  EXPECT_EQ(cuts(p, clear, 100, 3, 10, nullptr, 3), (std::vector<Piece>{{0, 12}, {17, 30}}));
  // Only 2 of 5 rows clear at both ends: under 60 %.
  for (int i = 12; i < 15; ++i) clear[i] = false;
  EXPECT_EQ(cuts(p, clear, 100, 3, 10, nullptr, 3).size(), 1u);
  clear.assign(30, true);
  p[17] = p[18] = 20;  // no heavy entry within 4 after the run
  p[19] = p[20] = 20;
  EXPECT_EQ(cuts(p, clear, 100, 3, 10, nullptr, 3).size(), 1u);
}

TEST(EnclosedPanels, Cases) {
  Image one = grey_page(200, 100), two = one, small = one, row_tops = one;
  frame(one, 0, 0, 200, 100);
  frame(two, 0, 0, 99, 100), frame(two, 101, 0, 200, 100);
  frame(small, 0, 0, 60, 100), frame(small, 140, 0, 200, 100);
  fill(small, 70, 40, 130, 60);  // a word: under 8 %, never a panel
  frame(row_tops, 0, 6, 99, 100), frame(row_tops, 101, 0, 200, 94);
  const struct {
    const char* name;
    const Image& img;
    bool rtl;
    std::optional<Rects> want;
  } cases[] = {
      {"one framed panel", one, false, std::nullopt},
      {"two side by side", two, false, Rects{{0, 0, 99, 100}, {101, 0, 200, 100}}},
      {"two side by side rtl", two, true, Rects{{101, 0, 200, 100}, {0, 0, 99, 100}}},
      {"under 85 % covered", small, false, std::nullopt},
      {"tops differ a little: by centres", row_tops, false, Rects{{0, 6, 99, 100}, {101, 0, 200, 94}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(enclosed_panels(c.img, {0, 0, c.img.width, c.img.height}, c.rtl), c.want) << c.name;
  // Two interlocking L shapes whose boxes overlap by 46 % of the smaller.
  Image over = grey_page(200, 100);
  fill(over, 0, 0, 60, 100), fill(over, 0, 0, 130, 20);
  fill(over, 140, 0, 200, 100), fill(over, 70, 80, 200, 100);
  EXPECT_FALSE(enclosed_panels(over, {0, 0, 200, 100}, false));
  // Rows: a lower candidate starts a row of its own, even further left.
  Image grid = grey_page(200, 200);
  frame(grid, 0, 0, 99, 99), frame(grid, 101, 0, 200, 99), frame(grid, 0, 101, 200, 200);
  EXPECT_EQ(enclosed_panels(grid, {0, 0, 200, 200}, true),
            (Rects{{101, 0, 200, 99}, {0, 0, 99, 99}, {0, 101, 200, 200}}));
}

TEST(Interiors, BoxWithoutShapeKeepsItself) {
  Image img = grey_page(1000, 1000);
  frame(img, 400, 400, 600, 560);
  const Box inside = box_px(img, 450, 450, 550, 510), outside = box_px(img, 100, 100, 200, 150);
  const auto got = interiors(img, {inside, outside});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0].x, 0.405, 1e-9);
  EXPECT_NEAR(got[0].w, 0.19, 1e-9);
  EXPECT_EQ(got[1], outside);
}

Bubble bubble(const char* text, const Box& b, double line_h = 0.02) {
  Bubble out;
  out.text = text;
  out.x = b.x, out.y = b.y, out.w = b.w, out.h = b.h;
  out.line_h = line_h;
  return out;
}

std::vector<std::string> texts(const std::vector<Bubble>& bubbles) {
  std::vector<std::string> out;
  for (const auto& b : bubbles) out.push_back(b.text);
  return out;
}

TEST(RowsOrder, Cases) {
  const std::vector<Box> rows = {{0.5, 0.1, 0.1, 0.1}, {0.1, 0.12, 0.1, 0.1}, {0.3, 0.3, 0.1, 0.1}};
  EXPECT_EQ(rows_order(rows, false), (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_EQ(rows_order(rows, true), (std::vector<std::size_t>{0, 1, 2}));
  // Overlap exactly 0.4 of the smaller height: a new row (0.25 and 0.125
  // are exact, so is their difference).
  EXPECT_EQ(rows_order({{0.5, 0, 0.25, 0.25}, {0.1, 0.15, 0.25, 0.25}}, false), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rows_order({{0.5, 0, 0.25, 0.25}, {0.1, 0.125, 0.25, 0.25}}, false), (std::vector<std::size_t>{1, 0}));
  // Equal x keep their top-down order either way.
  const std::vector<Box> same_x = {{0.2, 0.11, 0.1, 0.1}, {0.2, 0.1, 0.1, 0.1}};
  EXPECT_EQ(rows_order(same_x, false), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(rows_order(same_x, true), (std::vector<std::size_t>{1, 0}));
  // A box joins an earlier row when it overlaps a member of it enough.
  const std::vector<Box> earlier = {{0.1, 0, 0.1, 0.5}, {0.3, 0.48, 0.1, 0.1}, {0.5, 0.485, 0.1, 0.01}};
  EXPECT_EQ(rows_order(earlier, false), (std::vector<std::size_t>{0, 2, 1}));
}

TEST(LinkedOrder, TouchingBalloonsReadTogether) {
  // A and B share a thin wall (interiors 6 px apart, within 8 px) and come
  // out together; C sits in A's row on the right.
  Image img = grey_page(1000, 1000);
  frame(img, 100, 100, 300, 200, 2), frame(img, 300, 150, 500, 260, 2), frame(img, 700, 100, 900, 200, 2);
  frame(img, 100, 600, 300, 700, 2), frame(img, 320, 720, 520, 820, 2);  // D and E diagonal
  const Box a = box_px(img, 130, 130, 270, 170), b = box_px(img, 330, 180, 470, 230),
            c = box_px(img, 730, 140, 870, 180);
  const Box d = box_px(img, 130, 630, 270, 670), e = box_px(img, 350, 750, 490, 790);
  const Box none = box_px(img, 600, 400, 700, 440);  // no balloon: never linked
  const std::vector<Bubble> bubbles = {bubble("A", a), bubble("C", c), bubble("B", b),
                                       bubble("D", d), bubble("E", e), bubble("N", none)};
  std::vector<std::string> rows;
  for (std::size_t i : rows_order(boxes_of(bubbles), false)) rows.push_back(bubbles[i].text);
  EXPECT_EQ(rows, (std::vector<std::string>{"A", "C", "B", "N", "D", "E"}));
  EXPECT_EQ(texts(linked_order(img, bubbles, {}, false)), (std::vector<std::string>{"A", "B", "C", "N", "D", "E"}));
  EXPECT_EQ(texts(linked_order(img, bubbles, {}, true)), (std::vector<std::string>{"C", "A", "B", "N", "D", "E"}));
  // One bubble, or none, comes back as it was.
  EXPECT_EQ(texts(linked_order(img, {bubble("A", a)}, {}, false)), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(linked_order(img, {}, {}, false).empty());
}

TEST(LoneI, Cases) {
  // Line height 20 px; bubble box (150, 200)–(250, 260): the window is
  // columns 172–227, rows 166–196, inside the interior with room to spare.
  const Image page = grey_page(400, 400);
  const Box interior = box_px(page, 100, 120, 300, 300), own = box_px(page, 150, 200, 250, 260);
  const Bubble b = bubble("WILL!", own, 20.0 / 400);
  struct Case {
    const char* name;
    std::vector<std::array<long, 4>> ink;  // rectangles x0, y0, x1, y1
    bool want;
    Box interior = {};
    Bubble bubble = {};
  };
  const Case cases[] = {
      {"one stroke", {{197, 172, 204, 192}}, true},
      {"with specks", {{197, 172, 204, 192}, {180, 170, 182, 171}}, true},
      {"shifted by more than 0.6 lh", {{210, 172, 217, 192}}, false},
      {"two strokes", {{187, 172, 194, 192}, {207, 172, 214, 192}}, false},
      {"a stroke and a dot", {{197, 172, 204, 192}, {180, 170, 183, 171}}, false},
      {"reaching the window edge", {{197, 166, 204, 186}}, false},
      {"too short", {{197, 172, 204, 183}}, false},
      {"too tall", {{197, 167, 204, 196}}, false},
      {"too wide", {{194, 172, 206, 192}}, false},
      {"interior too small", {{197, 172, 204, 192}}, false, box_px(page, 171, 120, 300, 300)},
      {"line under 6 px", {{197, 172, 204, 192}}, false, {}, bubble("WILL!", own, 5.0 / 400)},
      {"too near the page top",
       {{197, 172, 204, 192}},
       false,
       {},
       bubble("WILL!", {own.x, 30.0 / 400, own.w, own.h}, 20.0 / 400)},
  };
  for (const auto& c : cases) {
    Image img = grey_page(400, 400);
    for (const auto& r : c.ink) fill(img, r[0], r[1], r[2], r[3]);
    const Box in = c.interior.w > 0 ? c.interior : interior;
    const Bubble& bb = c.bubble.line_h > 0 ? c.bubble : b;
    EXPECT_EQ(lone_i_above(img, bb, in, false), c.want) << c.name;
  }
  // Light lettering on a dark balloon.
  Image dark = grey_page(400, 400, 20);
  fill(dark, 197, 172, 204, 192, 240);
  EXPECT_TRUE(lone_i_above(dark, b, interior, true));
  EXPECT_FALSE(lone_i_above(dark, b, interior, false));
}

TextLine line(const char* text, double x, double y, double w, double h = 0.02) { return {text, x, y, w, h, 0.9f}; }

TEST(SplitBridging, Cases) {
  const std::vector<TextLine> left = {line("ONE", 0.1, 0.47, 0.2), line("TWO", 0.1, 0.44, 0.2)};
  const std::vector<TextLine> right = {line("SIX", 0.45, 0.47, 0.2), line("TEN", 0.45, 0.53, 0.2)};
  auto with = [&](std::vector<TextLine> lines, const TextLine& l) {
    lines.insert(lines.begin() + 1, l);
    return lines;
  };
  auto both = left;
  both.insert(both.end(), right.begin(), right.end());

  // "HELLO THERE": the space is the 6th of 11 characters.
  auto split = split_bridging(with(both, line("HELLO THERE", 0.1, 0.5, 0.55)));
  ASSERT_EQ(split.size(), 6u);
  EXPECT_EQ(split[1].text, "HELLO");
  EXPECT_EQ(split[2].text, "THERE");
  EXPECT_NEAR(split[1].x, 0.1, 1e-12);
  EXPECT_NEAR(split[1].w, 5.5 * 0.55 / 11, 1e-12);
  EXPECT_NEAR(split[2].x, 0.1 + 5.5 * 0.55 / 11, 1e-12);
  EXPECT_NEAR(split[2].x + split[2].w, 0.65, 1e-12);
  EXPECT_EQ(split[2].y, 0.5);
  EXPECT_EQ(split[2].confidence, 0.9f);

  // Several spaces collapse into one in the parts.
  split = split_bridging(with(both, line("HELLO THERE  NOW", 0.1, 0.5, 0.55)));
  ASSERT_EQ(split.size(), 6u);
  EXPECT_EQ(split[2].text, "THERE NOW");

  // One word, or neighbours on one side only: unchanged.
  EXPECT_EQ(split_bridging(with(both, line("HELLOTHERE", 0.1, 0.5, 0.55))).size(), 5u);
  EXPECT_EQ(split_bridging(with(left, line("HELLO THERE", 0.1, 0.5, 0.55))).size(), 3u);
  // A neighbour crossing the gap prevents the split.
  auto crossed = both;
  crossed.push_back(line("LONG", 0.25, 0.56, 0.3));
  EXPECT_EQ(split_bridging(with(crossed, line("HELLO THERE", 0.1, 0.5, 0.55))).size(), 6u);

  // Two valid points: the nearer to the centre wins; at equal distance the earlier.
  // (Binary fractions, so the two distances are exactly equal.)
  const std::vector<TextLine> edges = {line("A", 0, 0.47, 0.0625), line("B", 0, 0.44, 0.0625),
                                       line("C", 0.875, 0.47, 0.125), line("D", 0.875, 0.53, 0.125)};
  split = split_bridging(with(edges, line("AB CD EF", 0, 0.5, 1)));
  ASSERT_EQ(split.size(), 6u);
  EXPECT_EQ(split[1].text, "AB");
  split = split_bridging(with(edges, line("AB CD EFGHIJ", 0, 0.5, 1)));
  ASSERT_EQ(split.size(), 6u);
  EXPECT_EQ(split[1].text, "AB CD");
}

// The recognizer's answers per call, given in page pixels and handed over
// in fractions of the crop the rescue reads: the bubble's balloon interior
// (found with the page's boxes, as the rescue finds it) plus 4 px.
struct Rereads {
  struct Call {
    std::size_t bubble;
    std::vector<std::pair<const char*, std::array<double, 4>>> lines;  // text, x0, y0, x1, y1
  };
  std::vector<Call> calls;
  std::size_t made = 0;

  Reader reader(const Image& grey, const std::vector<Bubble>& bubbles) {
    return [this, &grey, boxes = boxes_of(bubbles)](std::string_view) -> Result<std::vector<TextLine>> {
      if (made >= calls.size()) return fail("no more answers");
      const Call& c = calls[made++];
      const auto shape = translate::bubble_shape(grey, boxes[c.bubble], boxes, false);
      if (!shape) return fail("no balloon");
      const auto& in = shape->interior;
      const double x0 = std::max(std::floor(in[0] * grey.width) - 4, 0.0);
      const double y0 = std::max(std::floor(in[1] * grey.height) - 4, 0.0);
      const double x1 = std::min(std::floor((in[0] + in[2]) * grey.width) + 4, double(grey.width));
      const double y1 = std::min(std::floor((in[1] + in[3]) * grey.height) + 4, double(grey.height));
      std::vector<TextLine> out;
      for (const auto& [text, r] : c.lines)
        out.push_back({text, (r[0] - x0) / (x1 - x0), (r[1] - y0) / (y1 - y0), (r[2] - r[0]) / (x1 - x0),
                       (r[3] - r[1]) / (y1 - y0), 0.9f});
      return out;
    };
  }
};

TEST(RescueShort, RereadsGrowFilterAndCover) {
  Image grey = grey_page(1000, 1000);
  frame(grey, 300, 100, 700, 300), frame(grey, 300, 400, 700, 600), frame(grey, 300, 700, 700, 950);
  const std::vector<Bubble> bubbles = {
      bubble("Where are", box_px(grey, 350, 150, 650, 170)),
      bubble("Hi!", box_px(grey, 600, 220, 680, 240)),  // further than 0.9 line heights: a foreign box
      bubble("Hello there.", box_px(grey, 400, 450, 600, 470)),
      bubble("Wait for", box_px(grey, 400, 750, 600, 770)),
      bubble("Okay.", box_px(grey, 400, 785, 600, 805)),                // straight under: not foreign
      bubble("I need some air, okay?", box_px(grey, 50, 50, 250, 70)),  // no balloon: long, kept
      bubble("Bam boom", box_px(grey, 750, 50, 950, 70)),               // no balloon: a sound effect
  };
  Rereads r;
  r.calls = {
      // Its line, one centred just under it, a tiny line, one over the box
      // of "Hi!" and one out of reach.
      {0,
       {{"WHERE ARE", {350, 150, 650, 170}},
        {"YOU GOING?", {420, 180, 580, 200}},
        {"(sigh)", {450, 202, 550, 204}},
        {"HI!", {600, 220, 680, 240}},
        {"FAR BELOW.", {420, 260, 580, 280}}}},
      {1, {}},
      {2, {{"HELLO THERE.", {400, 450, 600, 470}}}},  // the same letters: rejected
      {3, {{"WAIT FOR", {400, 750, 600, 770}}, {"ME, OKAY.", {400, 785, 600, 805}}}},
      {4, {}},
  };
  const auto out = rescue_short_with(rgb_of(grey), grey, bubbles, r.reader(grey, bubbles));
  EXPECT_EQ(r.made, 5u);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Where are you going?", "Hi!", "Hello there.", "Wait for me, okay.",
                                                  "I need some air, okay?"}));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_NEAR(out[0].y, 0.15, 1e-9);
  EXPECT_NEAR(out[0].h, 0.05, 1e-9);
  EXPECT_NEAR(out[3].h, 0.055, 1e-9);
  EXPECT_EQ(out[2].x, bubbles[2].x);
  // Every bubble in a balloon carries its interior; the one outside none.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(out[i].outline) << out[i].text;
  EXPECT_NEAR((*out[2].outline)[0], 0.305, 1e-9);
  EXPECT_FALSE(out[4].outline);
}

TEST(RescueShort, LoneCapitalIRestoredOnEnglishPages) {
  Image grey = grey_page(400, 400);
  frame(grey, 60, 100, 340, 320);
  fill(grey, 197, 172, 204, 192);
  const std::vector<Bubble> bubbles = {bubble("Will come back later.", box_px(grey, 150, 200, 250, 260), 20.0 / 400)};
  Rereads none;
  auto out = rescue_short_with(rgb_of(grey), grey, bubbles, none.reader(grey, bubbles));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "I Will come back later.");
  EXPECT_NEAR(out[0].y, 0.5 - 1.3 * 0.05, 1e-12);
  EXPECT_NEAR(out[0].h, 0.15 + 1.3 * 0.05, 1e-12);
  // Text that already begins with "I " is left alone, and so is a page in
  // another language.
  auto again = rescue_short_with(rgb_of(grey), grey, out, none.reader(grey, out));
  EXPECT_EQ(again[0].text, "I Will come back later.");
  LANG = "en-US";
  auto other = rescue_short_with(rgb_of(grey), grey, bubbles, none.reader(grey, bubbles));
  LANG = "en";
  EXPECT_EQ(other[0].text, "Will come back later.");
}

}  // namespace
}  // namespace varnel::ocr
