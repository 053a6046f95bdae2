// One page re-encoded: the size box, the keep rule, the near-grey test,
// alpha, both encoders and the passthrough on failure.
#include "tools/optimize/reencode.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <random>

#include "tests/tools/optimize/fixture.h"

namespace varnel::optimize {

using library::RawImage;
namespace {

using namespace varnel::testing;

EncodeSettings webp(std::uint8_t q = 80, bool grey = false, std::uint32_t w = 0, std::uint32_t h = 0) {
  return {"webp", w, h, q, grey};
}

// Width, height and bands as libvips decodes the bytes.
struct Decoded {
  int w = 0, h = 0, bands = 0;
};
Decoded decoded(const std::string& bytes) {
  Decoded d;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) {
    vips_error_clear();
    return d;
  }
  d = {vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img)};
  g_object_unref(img);
  return d;
}

TEST(Reencode, SizeBox) {
  struct Case {
    Size image;
    std::uint32_t mw, mh;
    Size want;
  } cases[] = {
      {{2000, 6000}, 1000, 0, {1000, 3000}},   {{1000, 1500}, 1000, 0, {1000, 1500}},  // exactly as wide: untouched
      {{1001, 1500}, 1000, 0, {1000, 1498}},  // one pixel wider: shrunk, rounded down
      {{800, 600}, 1600, 1600, {800, 600}},   // never enlarged
      {{3000, 2000}, 0, 1000, {1500, 1000}},   {{3000, 3000}, 1000, 2000, {1000, 1000}},
      {{1000, 4000}, 2000, 1000, {250, 1000}}, {{5000, 1}, 100, 0, {100, 1}},  // at least one pixel
      {{1234, 5678}, 0, 0, {1234, 5678}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_within(c.image, c.mw, c.mh), c.want)
        << c.image.w << "×" << c.image.h << " in " << c.mw << "×" << c.mh;
}

TEST(Reencode, ResizesIntoTheBoxWithLanczos) {
  auto r = best_optimized_bytes(colour_page(400, 1200), "jpg", webp(80, false, 200, 0));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->reencoded);
  auto d = decoded(r->bytes);
  EXPECT_EQ(d.w, 200);
  EXPECT_EQ(d.h, 600);
}

TEST(Reencode, NearGreyNeedsFewerThanFiveColourfulPixelsInAThousand) {
  auto strip = [](std::uint32_t n, int colourful, int spread) {
    RawImage img;
    img.width = n;
    img.height = 1;
    img.channels = 3;
    img.pixels.assign(n * 3, 100);
    for (int i = 0; i < colourful; ++i) img.pixels[i * 3] = static_cast<std::uint8_t>(100 + spread);
    return img;
  };
  EXPECT_TRUE(is_near_grey(strip(201, 1, 60)));   // 1 in 201
  EXPECT_FALSE(is_near_grey(strip(200, 1, 60)));  // 1 in 200 is 5 in 1000
  EXPECT_TRUE(is_near_grey(strip(200, 1, 28)));   // a spread of 28 is not colourful
  EXPECT_FALSE(is_near_grey(strip(200, 1, 29)));
  EXPECT_TRUE(is_near_grey(strip(0, 0, 0)));
  RawImage grey = strip(10, 0, 0);
  grey.channels = 1;
  grey.pixels.assign(10, 3);
  EXPECT_TRUE(is_near_grey(grey));
}

// Pixel noise in two colours: small as PNG, costly for a lossy encoder at
// high quality.
std::string two_colour_noise(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> px(128 * 128 * 3);
  for (std::size_t i = 0; i < 128 * 128; ++i) {
    const auto& c = rng() & 1 ? a : b;
    for (int k = 0; k < 3; ++k) px[i * 3 + k] = c[k];
  }
  return encode_rgb(px, 128, 128, ".png");
}

TEST(Reencode, KeepRule) {
  // A sharp black-and-white PNG is tiny; its WebP at quality 100 is not smaller.
  const std::string flat_png = two_colour_noise({0, 0, 0}, {255, 255, 255});
  auto kept = best_optimized_bytes(flat_png, "png", webp(100));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->reencoded);
  EXPECT_EQ(kept->ext, "png");
  EXPECT_TRUE(kept->bytes == flat_png);
  // Without an extension the kept bytes take the format's.
  auto unnamed = best_optimized_bytes(flat_png, "", webp(100));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->ext, "webp");
  EXPECT_TRUE(unnamed->bytes == flat_png);

  const std::string page = colour_page(300, 400);
  auto smaller = best_optimized_bytes(page, "jpg", webp(60));
  ASSERT_TRUE(smaller);
  EXPECT_TRUE(smaller->reencoded);
  EXPECT_EQ(smaller->ext, "webp");
  EXPECT_LT(smaller->bytes.size(), page.size());
  EXPECT_EQ(smaller->bytes.substr(8, 4), "WEBP");
}

TEST(Reencode, GreyscaleKeepsGreyScansAndConvertsColourPages) {
  // Sharp PNG sources, so a grey WebP at 100 is larger.
  const std::string colour = two_colour_noise({220, 30, 30}, {30, 30, 220});
  auto c = best_optimized_bytes(colour, "jpg", webp(100, true));
  ASSERT_TRUE(c) << c.error();
  EXPECT_GE(c->bytes.size(), colour.size());
  EXPECT_TRUE(c->reencoded) << "a colour page becomes grey even when that is larger";
  EXPECT_EQ(c->ext, "webp");

  const std::string scan = two_colour_noise({10, 10, 10}, {240, 240, 240});
  auto s = best_optimized_bytes(scan, "png", webp(100, true));
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->reencoded) << "a grey scan whose grey copy is not smaller keeps its bytes";
  EXPECT_TRUE(s->bytes == scan);
  EXPECT_EQ(s->ext, "png");
}

TEST(Reencode, AlphaSurvivesColourAndGrey) {
  std::vector<std::uint8_t> px(64 * 64 * 3);
  std::mt19937 rng(3);
  for (auto& v : px) v = static_cast<std::uint8_t>(rng());
  // RGBA through libvips: a ramp with a transparent half.
  VipsImage* rgb = vips_image_new_from_memory_copy(px.data(), px.size(), 64, 64, 3, VIPS_FORMAT_UCHAR);
  VipsImage* alpha = nullptr;
  VipsImage* rgba = nullptr;
  vips_black(&alpha, 64, 64, nullptr);
  VipsImage* a8 = nullptr;
  vips_linear1(alpha, &a8, 1.0, 128, "uchar", TRUE, nullptr);
  vips_bandjoin2(rgb, a8, &rgba, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  ASSERT_EQ(vips_pngsave_buffer(rgba, &buf, &len, nullptr), 0);
  const std::string png(static_cast<const char*>(buf), len);
  g_free(buf);
  for (VipsImage* i : {rgb, alpha, a8, rgba}) g_object_unref(i);
  for (bool grey : {false, true}) {
    auto r = best_optimized_bytes(png, "png", webp(80, grey));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->reencoded) << r->bytes.size() << " vs " << png.size();
    EXPECT_EQ(decoded(r->bytes).bands, 4) << "grey " << grey;
  }
}

TEST(Reencode, AvifAndFailures) {
  const std::string page = colour_page(300, 400);
  auto a = best_optimized_bytes(page, "jpg", {"avif", 0, 0, 60, false});
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->reencoded);
  EXPECT_EQ(a->ext, "avif");
  EXPECT_EQ(a->bytes.substr(4, 8), "ftypavif");

  auto other = best_optimized_bytes(page, "jpg", {"jpeg", 0, 0, 60, false});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Choose WebP or AVIF output");

  // An AVIF page (never decoded) and a damaged one pass through.
  for (const std::string& bad : {a->bytes, std::string("\xFF\xD8\xFF\xE0 not really", 15)}) {
    auto r = best_optimized_bytes(bad, "avif", webp());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not decode image: ")) << r.error();
    Reencoded p = optimized_or_passthrough(bad, "avif", webp());
    EXPECT_TRUE(p.failed);
    EXPECT_FALSE(p.reencoded);
    EXPECT_EQ(p.bytes, bad);
    EXPECT_EQ(p.ext, "avif");
  }
  EXPECT_EQ(optimized_or_passthrough("junk", "", webp()).ext, "webp");

  // A side past what WebP holds fails to encode.
  RawImage tall;
  tall.width = 1;
  tall.height = 17000;
  tall.channels = 1;
  tall.pixels.assign(17000, 9);
  EXPECT_FALSE(encode_webp(tall, 80));
}

TEST(Reencode, AvifQuantizerFollowsQuality) {
  const std::pair<int, int> cases[] = {{100, 0}, {80, 13}, {50, 32}, {1, 62}, {0, 63}};
  for (auto [q, want] : cases) EXPECT_EQ(avif_quantizer(static_cast<std::uint8_t>(q)), want) << q;
}

}  // namespace
}  // namespace varnel::optimize
