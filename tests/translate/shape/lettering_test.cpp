// Lettering measurements on boxes drawn pixel by pixel: polarity, colours,
// slant, stroke, line height and pitch, and the letter fallback.
#include "translate/shape/lettering.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/translate/shape/synthetic.h"

namespace varnel::translate {
namespace {

using testing::fill;
using testing::grey_page;
using testing::put;
using testing::rgb_of;

// A 256 × 256 page; the box is pixels (32, 32)–(160, 128), so its fractions
// are exact: 128 × 96 pixels, three bands of 32 rows for a 32-pixel line.
constexpr Box kBox{0.125, 0.125, 0.5, 0.375};
constexpr double kLine = 32.0 / 256;

struct Text {
  int stem = 3;       // stem width
  float shear = 0;    // top of each stem shifted right by this per row
  int lines = 3;      // text lines, one per 32-row band, 24 rows of ink each
  int first_row = 0;  // offset of the first line's band
  int line_gap = 32;  // band to band
  std::uint8_t ink = 0;
  std::uint8_t ground = 255;
};

Image draw(const Text& t) {
  Image img = grey_page(256, 256, 255);
  fill(img, 32, 32, 160, 128, t.ground);
  for (int l = 0; l < t.lines; ++l) {
    const int a = t.first_row + l * t.line_gap, b = a + 32, mid = (a + b) / 2;
    for (int r = a + 4; r < b - 4; ++r) {
      const int shift = -static_cast<int>(std::round(static_cast<float>(r - mid) * t.shear));
      for (int c = 12; c + t.stem < 118; c += 20)
        for (int k = 0; k < t.stem; ++k) put(img, 32 + c + shift + k, 32 + r, t.ink);
    }
  }
  return img;
}

Lettering measure(const Image& grey, double line_h = kLine, Box box = kBox) {
  return lettering(rgb_of(grey), grey, box, line_h);
}

TEST(DarkBackground, MoreThan58PercentDarkerThan100) {
  Image img = grey_page(100, 100, 255);
  const Box box{0, 0, 1, 1};
  fill(img, 0, 0, 100, 58, 99);
  EXPECT_FALSE(dark_background(img, box));  // exactly 58 %
  fill(img, 0, 58, 1, 59, 99);
  EXPECT_TRUE(dark_background(img, box));
  fill(img, 0, 0, 100, 100, 100);  // 100 is not darker than 100
  EXPECT_FALSE(dark_background(img, box));
  EXPECT_FALSE(dark_background(img, {0.5, 0.5, 0, 0}));
  EXPECT_FALSE(dark_background(img, {NAN, 0.5, NAN, 0.2}));
}

TEST(Lettering, ColoursAndDefaults) {
  {  // A box of zero size: a light bubble with every default.
    const Lettering m = measure(draw({}), kLine, {0.5, 0.5, 0, 0});
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{17, 17, 17}));
    EXPECT_EQ(m.paper, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(m.ink_h, 0);
    EXPECT_EQ(m.slant, 0);
  }
  {  // Coloured ink on cream paper: per-channel medians.
    const Image grey = draw({.ink = 40, .ground = 250});
    Image rgb = rgb_of(grey);
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
      const bool ink = grey.pixels[i] == 40;
      rgb.pixels[i * 3] = ink ? 200 : 250, rgb.pixels[i * 3 + 1] = ink ? 0 : 250, rgb.pixels[i * 3 + 2] = ink ? 0 : 240;
    }
    const Lettering m = lettering(rgb, grey, kBox, kLine);
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{200, 0, 0}));
    EXPECT_EQ(m.paper, (std::array<std::uint8_t, 3>{250, 250, 240}));
  }
  {  // A dark bubble: paper from pixels ≤ 99, light lettering.
    const Lettering m = measure(draw({.ink = 255, .ground = 10}));
    EXPECT_EQ(m.paper, (std::array<std::uint8_t, 3>{10, 10, 10}));
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_NEAR(m.ink_h, 24.0 / 256, 1e-12);
  }
  {  // A dark box without ink: the default ink is white.
    const Lettering m = measure(grey_page(256, 256, 0));
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(m.paper, (std::array<std::uint8_t, 3>{0, 0, 0}));
  }
  {  // Light but no pixel ≥ 155: paper level 255, no pixel near it.
    const Lettering m = measure(grey_page(256, 256, 130));
    EXPECT_EQ(m.paper, (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{17, 17, 17}));
  }
  {  // 7 pixels wide: colours measured, the rest 0.
    const Lettering m = measure(draw({.ink = 40}), kLine, {44.0 / 256, 0.125, 7.0 / 256, 0.375});
    EXPECT_EQ(m.ink, (std::array<std::uint8_t, 3>{40, 40, 40}));
    EXPECT_EQ(m.ink_h, 0);
    EXPECT_EQ(m.pitch, 0);
    EXPECT_EQ(m.stroke, 0);
    EXPECT_EQ(m.slant, 0);
  }
}

TEST(Lettering, SlantOfShearedStems) {
  const struct { float drawn, slant; } cases[] = {{0, 0}, {0.1f, 0}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.45f, 0.45f}};
  for (const auto& c : cases) EXPECT_EQ(measure(draw({.shear = c.drawn})).slant, c.slant) << c.drawn;
}

TEST(Lettering, StrokeTellsBoldFromRegular) {
  EXPECT_FLOAT_EQ(measure(draw({.stem = 3})).stroke, 3.0f / 32);
  EXPECT_FLOAT_EQ(measure(draw({.stem = 8})).stroke, 8.0f / 32);
  // line_h 0: lh = 1, no run is shorter than 0.4 px.
  EXPECT_EQ(measure(draw({}), 0).stroke, 0);
  EXPECT_EQ(measure(draw({}), NAN).stroke, 0);
}

TEST(Lettering, LineHeightAndPitch) {
  const struct {
    const char* name;
    Text text;
    double line_h, ink_h, pitch;
  } cases[] = {
      {"three lines", {}, kLine, 24, 32},
      {"one line", {.lines = 1}, kLine, 24, 0},
      // Centres 3 × 32 = 96 rows apart: more than 2.2 line heights.
      {"far apart", {.lines = 2, .line_gap = 64}, kLine, 24, 0},
      // Lines lower than 0.45 of the line height: not text.
      {"line height too large", {}, 60.0 / 256, 0, 0},
  };
  for (const auto& c : cases) {
    const Lettering m = measure(draw(c.text), c.line_h);
    EXPECT_NEAR(m.ink_h, c.ink_h / 256, 1e-12) << c.name;
    EXPECT_NEAR(m.pitch, c.pitch / 256, 1e-12) << c.name;
  }
}

TEST(Lettering, LetterFallbackOnAMergedRun) {
  // Marks 3 × 5 in two staggered column sets: every row of the box holds
  // ink, so the profile sees one run of 96 rows, taller than 1.05 lines.
  Image img = grey_page(256, 256, 255);
  for (int y = 0; y < 96; y += 10)
    for (int x = 8; x < 120; x += 24)
      fill(img, 32 + x, 32 + y, 32 + x + 3, 32 + y + 5, 0), fill(img, 44 + x, 37 + y, 44 + x + 3, 37 + y + 5, 0);
  // h70 = 5: 4 × 5 < 22 gives 5, not below 18.
  EXPECT_NEAR(measure(img, 22.0 / 256).ink_h, 5.0 / 256, 1e-12);
  EXPECT_EQ(measure(img, 18.0 / 256).ink_h, 0);
  EXPECT_EQ(measure(img, 22.0 / 256).pitch, 0);
  // Fewer than 8 letters: nothing.
  Image few = grey_page(256, 256, 255);
  fill(few, 40, 32, 43, 128, 0);
  for (int y = 0; y < 7; ++y) fill(few, 60, 32 + 12 * y, 63, 37 + 12 * y, 0);
  EXPECT_EQ(measure(few, 22.0 / 256).ink_h, 0);
}

TEST(LineMetrics, RowsWithTwoInkPixels) {
  // One ink pixel per row is not a text row.
  std::vector<std::uint8_t> ink(10 * 20, 0);
  for (int r = 2; r < 12; ++r) ink[r * 10 + 3] = 1;
  EXPECT_EQ(line_metrics(ink, 10, 20, 10).ink_height, 0);
  for (int r = 2; r < 12; ++r) ink[r * 10 + 5] = 1;
  EXPECT_EQ(line_metrics(ink, 10, 20, 10).ink_height, 10);
  EXPECT_EQ(line_metrics(ink, 10, 20, 9.6).ink_height, 10);
  EXPECT_EQ(line_metrics(ink, 10, 20, 9.4).ink_height, 0);  // above 1.05 lines
}

}  // namespace
}  // namespace varnel::translate
