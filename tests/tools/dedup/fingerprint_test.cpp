// The difference hash on images whose hashes follow from how they are drawn,
// the triangle resize it rests on, the thumbnails and the cluster rule.
#include "tools/dedup/fingerprint.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/tools/dedup/fixture.h"
#include "tools/dedup/scan.h"
#include "tools/dedup/thumbnail.h"

namespace varnel::dedup {

using library::RawImage;
namespace {

using Shade = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)>;

// Checks the image hashing, resizing, thumbnail and clustering helpers against values worked out
// by hand. Images are drawn pixel by pixel from a shade function and go straight to
// difference_hash or resize_triangle, so an expected hash can be read off the drawing. Encoded
// pages from the fixture pass through decode_image or page_thumbnail first, which brings real
// compression loss into the comparison. The data URL, cluster and pool size tests at the end need
// no image and work on plain values.
RawImage drawn(std::uint32_t w, std::uint32_t h, std::uint8_t channels, const Shade& shade) {
  RawImage img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  // The cast makes the product a size_t, so a large width times height does not wrap in 32 bits;
  // the index below is computed the same way.
  img.pixels.resize(static_cast<std::size_t>(w) * h * channels);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint8_t c = 0; c < channels; ++c)
        img.pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] = shade(x, y);
  return img;
}

// One bit for each of the 64 comparisons: 8 rows with 8 steps between 9 columns.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

TEST(DifferenceHash, ImagesWhoseHashIsKnownByConstruction) {
  struct Case {
    const char* what;
    RawImage img;
    std::uint64_t hash;
  };
  // Columns 0 to 8 give 20 to 220, which fits a byte; from column 10 on the value would pass 255
  // and wrap, and the row would no longer rise throughout.
  auto rising = [](std::uint32_t x, std::uint32_t) { return static_cast<std::uint8_t>(20 + 25 * x); };
  // A step from column x to x + 1 in row r sets bit 8·r + x when the right pixel is brighter. With
  // row 0 rising and row 1 falling, the low byte is FF and the next one 00, which repeats as
  // 0x00FF. The larger drawings keep their shades inside a byte too: at x = 89 the bands reach 218
  // and 42.
  const Case cases[] = {
      {"9 × 8 brightening to the right: every bit", drawn(9, 8, 1, rising), kAll},
      {"9 × 8 darkening to the right: no bit", drawn(9, 8, 1, [](auto x, auto) { return std::uint8_t(240 - 25 * x); }),
       0},
      {"flat grey: equal is not darker", drawn(9, 8, 1, [](auto, auto) { return std::uint8_t(128); }), 0},
      {"only the first step of each row rises: bit 8·r",
       drawn(9, 8, 1, [](auto x, auto) { return std::uint8_t(x == 0 ? 10 : 200); }), 0x0101010101010101ull},
      {"only the last step of each row rises: bit 8·r + 7",
       drawn(9, 8, 1, [](auto x, auto) { return std::uint8_t(x == 8 ? 250 : 100); }), 0x8080808080808080ull},
      {"rows 0, 2, 4, 6 rise, the others fall: the low byte of each pair",
       drawn(9, 8, 1, [](auto x, auto y) { return std::uint8_t(y % 2 == 0 ? 20 + 25 * x : 240 - 25 * x); }),
       0x00FF00FF00FF00FFull},
      {"a large ramp keeps its direction through the resize",
       drawn(900, 1200, 3, [](auto x, auto) { return std::uint8_t(x * 255 / 899); }), kAll},
      {"bands of 10 rows rising and falling by turns",
       drawn(90, 80, 1, [](auto x, auto y) { return std::uint8_t((y / 10) % 2 == 0 ? x * 2 + 40 : 220 - x * 2); }),
       0x00FF00FF00FF00FFull},
      {"grey with alpha: alpha is ignored", drawn(9, 8, 2, rising), kAll},
  };
  for (const auto& c : cases) EXPECT_EQ(difference_hash(c.img), c.hash) << c.what;
}

TEST(DifferenceHash, LumaWeighsTheChannelsByRec709) {
  // Green brightening to the right beats red darkening (0.7152 against 0.2126).
  RawImage img;
  img.width = 9;
  img.height = 8;
  img.channels = 3;
  // Along a row red falls from 240 to 80 and green rises from 20 to 180. A step changes the luma
  // by about 20 × (0.7152 − 0.2126) = 10, so the grey rises although red falls. An equal mean of
  // the channels would stay flat and give no bit.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 9; ++x)
      img.pixels.insert(img.pixels.end(),
                        {static_cast<std::uint8_t>(240 - 20 * x), static_cast<std::uint8_t>(20 + 20 * x), 0});
  EXPECT_EQ(difference_hash(img), kAll);
  // 510240 + 143040 = 653280, which divided by 10000 gives 65. Blue is 0 here, so its weight plays
  // no part.
  EXPECT_EQ(luma(img).pixels[0], (2126u * 240 + 7152u * 20) / 10000u);
}

TEST(DifferenceHash, SurvivesEncodingAndRecompression) {
  auto png = library::decode_image(testing::credits_page(240, 320, ".png"));
  auto rough = library::decode_image(testing::credits_page(240, 320, ".jpg[Q=35]"));
  auto small = library::decode_image(testing::credits_page(180, 240, ".jpg[Q=92]"));
  auto other = library::decode_image(testing::noise_page(7));
  // Decoding can fail, so the four results are checked before they are dereferenced.
  ASSERT_TRUE(png && rough && small && other);
  const auto h = difference_hash(*png);
  // Lower quality and a smaller size may flip a few bits near flat spots. The gap between at most
  // 5 here and more than 12 for the unrelated page keeps the two kinds apart at a threshold of 5.
  EXPECT_LE(hash_distance(h, difference_hash(*rough)), 5);
  EXPECT_LE(hash_distance(h, difference_hash(*small)), 5);
  EXPECT_GT(hash_distance(h, difference_hash(*other)), 12);
}

TEST(TriangleResize, KeepsFlatImagesAndAverages) {
  // Neither 37 to 5 nor 23 to 9 is a whole ratio, so the filter weights differ from pixel to
  // pixel. If they did not add up to one, or rounding lost a step, 77 would drift.
  auto flat = resize_triangle(drawn(37, 23, 3, [](auto, auto) { return std::uint8_t(77); }), 5, 9);
  EXPECT_EQ(flat.width, 5u);
  EXPECT_EQ(flat.height, 9u);
  for (auto v : flat.pixels) EXPECT_EQ(v, 77);
  // Halving two columns of 0 and 200 everywhere gives their mean.
  auto half = resize_triangle(drawn(2, 2, 1, [](auto x, auto) { return std::uint8_t(x ? 200 : 0); }), 1, 1);
  EXPECT_EQ(half.pixels[0], 100);
  // Enlarging interpolates between neighbours.
  auto big = resize_triangle(drawn(2, 1, 1, [](auto x, auto) { return std::uint8_t(x ? 200 : 0); }), 4, 1);
  // The centres of the four new pixels fall at −0.25, 0.25, 0.75 and 1.25 in source columns. The
  // outer two are held at the edge values 0 and 200, the inner two give 50 and 150.
  EXPECT_EQ(big.pixels, (std::vector<std::uint8_t>{0, 50, 150, 200}));
}

TEST(Thumbnail, FitsTheBoxAsWebp) {
  struct Case {
    int w, h, tw, th;
  };
  // The longer side becomes 160 and the other follows: 400 × 100 is scaled by 0.4 to 160 × 40. A
  // small page is enlarged, 40 × 30 by 4. For 2000 × 3 the height would be 0.24, so it is held at
  // 1.
  for (const Case c :
       {Case{240, 320, 120, 160}, Case{400, 100, 160, 40}, Case{40, 30, 160, 120}, Case{2000, 3, 160, 1}}) {
    const std::string url = page_thumbnail(testing::credits_page(c.w, c.h, ".png"));
    ASSERT_TRUE(url.starts_with("data:image/webp;base64,")) << c.w << "×" << c.h;
    const std::string webp = testing::data_url_bytes(url);
    ASSERT_EQ(webp.substr(0, 4), "RIFF");
    ASSERT_EQ(webp.substr(8, 4), "WEBP");
    EXPECT_EQ(testing::dims(webp), (std::pair<int, int>{c.tw, c.th})) << c.w << "×" << c.h;
  }
  // Bytes that do not decode give an empty string rather than an error.
  EXPECT_EQ(page_thumbnail("not an image"), "");
}

TEST(DataUrl, StandardBase64WithPadding) {
  EXPECT_EQ(data_url("image/png", ""), "data:image/png;base64,");
  EXPECT_EQ(data_url("image/png", "f"), "data:image/png;base64,Zg==");
  // The three bytes split into the values 62, 63, 62, 63, the two digits in which the standard
  // alphabet differs from the URL-safe one. Three bytes fill four digits, so no padding follows.
  EXPECT_EQ(data_url("image/jpeg", "\xfb\xff\xbf"), "data:image/jpeg;base64,+/+/");
}

TEST(Clusters, FullPathCompressionAndTransitiveClusters) {
  Clusters c(6);
  c.join(0, 1);  // A near B
  c.join(1, 2);  // B near C: A and C join without being near
  c.join(4, 5);
  EXPECT_EQ(c.find(0), c.find(2));
  EXPECT_NE(c.find(0), c.find(3));
  // An element that was never joined still forms a group of its own.
  EXPECT_EQ(c.groups(), (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3}, {4, 5}}));
  // The root of the first gets the root of the second as its parent.
  Clusters d(3);
  d.join(0, 1);
  EXPECT_EQ(d.find(0), 1u);
  // 0 is no longer a root here, so join has to look up its root 1 and hang 2 below that.
  d.join(2, 0);
  EXPECT_EQ(d.find(2), 1u);
}

TEST(PoolSize, ProcessorsLessOneOrFewerWhenAsked) {
  struct Case {
    unsigned cpus;
    std::optional<unsigned> threads;
    unsigned size;
  };
  // One processor is left free, so 8 give 7. A request for 0 counts as no request, 12 is cut to 7,
  // and with one or no processor reported the size still is 1.
  for (const Case c : {Case{8, std::nullopt, 7}, Case{8, 0, 7}, Case{8, 3, 3}, Case{8, 7, 7}, Case{8, 12, 7},
                       Case{1, std::nullopt, 1}, Case{2, 1, 1}, Case{0, std::nullopt, 1}})
    EXPECT_EQ(pool_size(c.cpus, c.threads), c.size) << c.cpus << " cpus";
}

}  // namespace
}  // namespace varnel::dedup
