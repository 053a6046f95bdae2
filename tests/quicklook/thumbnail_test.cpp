/*
 * Checks the size and badge arithmetic on plain numbers, then renders thumbnails from generated
 * archives and samples pixels of the decoded PNG. Flat grey levels show which picture was drawn:
 * light covers, a dark logo and, in two tests, a dark cover that must appear or a dark stored
 * thumbnail that must not. The fixture initialises the library before its tests make pictures,
 * which the plain geometry tests do not need. The pixel limits stand well away from the levels
 * used, leaving room for lossy coding and resampling.
 */
#include "quicklook/thumbnail/thumbnail.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace varnel::quicklook;
using namespace varnel::quicklook::test;

namespace {

// A flat-colour picture encoded with the given suffix (".jpg", ".png" …).
Bytes make_image(int w, int h, const char* suffix, double grey = 200) {
  VipsImage* black = nullptr;
  VipsImage* lit = nullptr;
  VipsImage* u8 = nullptr;
  vips_black(&black, w, h, "bands", 3, nullptr);
  // Zero times 1.0 plus grey gives the flat level, but as floating-point pixels, so the result is
  // cast back to 8 bits before it is saved.
  vips_linear1(black, &lit, 1.0, grey, nullptr);
  vips_cast_uchar(lit, &u8, nullptr);
  void* buf = nullptr;
  std::size_t len = 0;
  vips_image_write_to_buffer(u8, suffix, &buf, &len, nullptr);
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  g_object_unref(u8);
  g_object_unref(lit);
  g_object_unref(black);
  return out;
}

// Owns one reference to im, released in the destructor. A copy would release it twice, so it is
// handed around in a unique_ptr.
struct Decoded {
  int w = 0, h = 0, bands = 0;
  VipsImage* im = nullptr;
  std::vector<double> at(int x, int y) const {
    // vips_getpoint allocates an array with one double per band, which the caller frees.
    double* v = nullptr;
    int n = 0;
    vips_getpoint(im, &v, &n, x, y, nullptr);
    std::vector<double> out(v, v + n);
    g_free(v);
    return out;
  }
  ~Decoded() {
    if (im) g_object_unref(im);
  }
};

std::unique_ptr<Decoded> decode(const Bytes& png) {
  auto d = std::make_unique<Decoded>();
  // libvips reads from png without copying and may decode pixels only when at asks for them, so
  // the bytes must outlive the returned object.
  d->im = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  if (!d->im) return nullptr;
  d->w = vips_image_get_width(d->im);
  d->h = vips_image_get_height(d->im);
  d->bands = vips_image_get_bands(d->im);
  return d;
}

Bytes logo() { return make_image(64, 64, ".png", 20); }

// A HEIC whose main picture is `main_grey` and whose stored thumbnail (up to
// 200 px) is `thumb_grey`, made through libheif itself; empty when libheif or
// its HEVC encoder is not at hand.
Bytes heic_with_thumbnail(const fs::path& dir, double main_grey, double thumb_grey) {
  // Matches the layout of the error struct that libheif returns by value; code 0 means success.
  struct Err {
    int code, subcode;
    const char* message;
  };
  using P = void*;
  // Loading the library at run time means the test builds without libheif headers and can be
  // skipped where it is missing.
  void* lib = dlopen("libheif.so.1", RTLD_NOW);
  if (!lib) return {};
  auto sym = [&](const char* name) { return dlsym(lib, name); };
  auto alloc = reinterpret_cast<P (*)()>(sym("heif_context_alloc"));
  auto read_mem =
      reinterpret_cast<Err (*)(P, const void*, std::size_t, P)>(sym("heif_context_read_from_memory_without_copy"));
  auto primary = reinterpret_cast<Err (*)(P, P*)>(sym("heif_context_get_primary_image_handle"));
  auto decode_img = reinterpret_cast<Err (*)(P, P*, int, int, P)>(sym("heif_decode_image"));
  auto encoder = reinterpret_cast<Err (*)(P, int, P*)>(sym("heif_context_get_encoder_for_format"));
  auto encode = reinterpret_cast<Err (*)(P, P, P, P, P*)>(sym("heif_context_encode_image"));
  auto encode_thumb = reinterpret_cast<Err (*)(P, P, P, P, P, int, P*)>(sym("heif_context_encode_thumbnail"));
  auto write = reinterpret_cast<Err (*)(P, const char*)>(sym("heif_context_write_to_file"));
  if (!alloc || !read_mem || !primary || !decode_img || !encoder || !encode || !encode_thumb || !write) return {};
  // Decoded pictures of two plain HEICs, then both encoded into a new file.
  const Bytes main_src = make_image(300, 420, ".heic", main_grey);
  const Bytes thumb_src = make_image(300, 420, ".heic", thumb_grey);
  P pics[2] = {};
  for (int i = 0; i < 2; ++i) {
    const Bytes& src = i == 0 ? main_src : thumb_src;
    P ctx = alloc(), handle = nullptr;
    // The context borrows src instead of copying it, so both source buffers stay alive for the
    // rest of the function.
    if (read_mem(ctx, src.data(), src.size(), nullptr).code || primary(ctx, &handle).code ||
        decode_img(handle, &pics[i], 99, 99, nullptr).code)  // colourspace and chroma as stored
      return {};
  }
  P out = alloc(), enc = nullptr, picture = nullptr, thumb = nullptr;
  const int hevc = 1;
  const fs::path file = dir / "thumbed.heic";
  // The order matters: the thumbnail is attached to the picture handle that encode returns, and
  // the file is written once both are in. The || chain stops at the first error.
  if (encoder(out, hevc, &enc).code || encode(out, pics[0], enc, nullptr, &picture).code ||
      encode_thumb(out, pics[1], picture, enc, nullptr, 200, &thumb).code || write(out, file.c_str()).code)
    return {};
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Thumbnail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(init("thumbnail_test")); }
};

}  // namespace

TEST(ThumbnailGeometry, FitContext) {
  // Both sides share one scale, the smaller of the two ratios: 100 × 150 grows by 256 / 150, and
  // 100 · 1.7067 = 170.67 rounds to 171.
  struct Case {
    int w, h;
    double max;
    Size want;
  } cases[] = {
      {341, 512, 256, {171, 256}},  // 170.5 rounds up
      {100, 150, 256, {171, 256}},  // enlarged to fit
      {512, 341, 256, {256, 171}}, {256, 256, 256, {256, 256}}, {181, 256, 256, {181, 256}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_context(c.w, c.h, c.max, c.max), c.want) << c.w << "x" << c.h;
}

TEST(ThumbnailGeometry, Badge) {
  EXPECT_FALSE(badge_for({47, 70}));
  auto small = badge_for({48, 72});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->side, 9);
  EXPECT_EQ(small->margin, 2);
  EXPECT_EQ(small->x, 37);
  EXPECT_EQ(small->y, 2);
  // The side follows the shorter edge: 18 % of 171 is 30.78, rounded to 31. Then x = 256 − 31 − 8
  // = 217 leaves the margin of 8 at the right.
  auto wide = badge_for({256, 171});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->side, 31);
  EXPECT_EQ(wide->margin, 8);
  EXPECT_EQ(wide->x, 217);
  EXPECT_EQ(wide->y, 8);
  EXPECT_DOUBLE_EQ(wide->shadow_dy, -1.24);
  EXPECT_DOUBLE_EQ(wide->shadow_blur, 5.58);
}

TEST_F(Thumbnail, DrawsTheFittedCoverWithBadge) {
  struct Case {
    // max already bounds the output pixels: scale 2 still leaves 341 × 512 at 171 × 256.
    int w, h;
    double max, scale;
    Size want;
  } cases[] = {
      {2480, 3508, 256, 1, {181, 256}},
      {341, 512, 256, 2, {171, 256}},
      {100, 150, 256, 1, {171, 256}},
  };
  for (const auto& c : cases) {
    auto a = ComicArchive::open_bytes(build_zip({{"001.jpg", body(make_image(c.w, c.h, ".jpg"))}}));
    ASSERT_TRUE(a);
    auto png = render_thumbnail(*a, c.max, c.max, c.scale, logo());
    ASSERT_TRUE(png) << c.w;
    auto d = decode(*png);
    ASSERT_TRUE(d);
    EXPECT_EQ(Size({d->w, d->h}), c.want) << c.w;
    EXPECT_EQ(d->bands, 3);
    // The badge (dark logo) sits in the bottom-right corner over the light cover.
    auto b = *badge_for(c.want);
    // Badge y counts upward from the bottom edge and pixel rows downward from the top, so it is
    // flipped: for 171 × 256, cx = 132 + 15 = 147 and cy = 256 − 8 − 15 = 233.
    const int cx = b.x + b.side / 2, cy = d->h - b.y - b.side / 2;
    EXPECT_LT(d->at(cx, cy)[0], 60) << c.w;
    EXPECT_GT(d->at(5, 5)[0], 180) << c.w;
  }
}

TEST_F(Thumbnail, NoBadgeBelowSmallestSideOrWithoutLogo) {
  auto a = ComicArchive::open_bytes(build_zip({{"p.png", body(make_image(470, 700, ".png"))}}));
  ASSERT_TRUE(a);
  // 470 × 700 fitted into 70 becomes 47 × 70, one pixel under the smallest side for a badge, so
  // the logo must change nothing and the files match byte for byte.
  auto tiny_logo = render_thumbnail(*a, 70, 70, 1, logo());
  auto tiny_bare = render_thumbnail(*a, 70, 70, 1, std::nullopt);
  ASSERT_TRUE(tiny_logo && tiny_bare);
  EXPECT_EQ(decode(*tiny_logo)->w, 47);
  EXPECT_EQ(*tiny_logo, *tiny_bare);

  auto big_bare = render_thumbnail(*a, 256, 256, 1, std::nullopt);
  ASSERT_TRUE(big_bare);
  auto d = decode(*big_bare);
  EXPECT_GT(d->at(d->w - 10, d->h - 10)[0], 180);
  // A logo that cannot be decoded costs only the badge, not the thumbnail.
  auto broken_logo = render_thumbnail(*a, 256, 256, 1, text("not a png"));
  EXPECT_EQ(broken_logo, big_bare);
}

TEST_F(Thumbnail, CoverChoiceAndFailures) {
  const Bytes jpg = make_image(60, 90, ".jpg", 200);
  const Bytes dark = make_image(60, 90, ".png", 10);
  std::vector<ZipEntry> with_cover;
  for (int i = 1; i <= 120; ++i)
    with_cover.push_back({(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".jpg", body(jpg)});
  with_cover.push_back({"Cover.png", body(dark)});
  auto a = ComicArchive::open_bytes(build_zip(with_cover));
  auto png = render_thumbnail(*a, 40, 40, 1, std::nullopt);
  ASSERT_TRUE(png);
  EXPECT_LT(decode(*png)->at(5, 5)[0], 40);  // drawn from Cover.png

  // Each archive opens, and the failure comes from rendering. There is no second try: 002.jpg is
  // readable, yet the unreadable first page ends the attempt. A TIFF is refused by its content
  // although its name says .png.
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  } cases[] = {
      {"first page unreadable, no cover by name", {{"001.jpg", body(jpg), 14}, {"002.jpg", body(jpg)}}},
      {"cover bytes not a picture", {{"001.jpg", "definitely not a jpeg"}}},
      {"cover in a format we do not decode", {{"001.png", body(make_image(20, 20, ".tif"))}}},
      {"no pages", {{"ComicInfo.xml", "<x/>"}}},
  };
  for (const auto& c : cases) {
    auto bad = ComicArchive::open_bytes(build_zip(c.entries));
    ASSERT_TRUE(bad) << c.what;
    EXPECT_FALSE(render_thumbnail(*bad, 256, 256, 1, logo())) << c.what;
  }
}

TEST_F(Thumbnail, DecodesEveryPageFormatWeList) {
  for (const char* suffix : {".jpg", ".png", ".webp", ".gif", ".avif", ".bmp", ".heic"}) {
    auto a = ComicArchive::open_bytes(build_zip({{std::string("c") + suffix, body(make_image(300, 400, suffix))}}));
    auto png = render_thumbnail(*a, 128, 128, 1, std::nullopt);
    ASSERT_TRUE(png) << suffix;
    EXPECT_EQ(Size({decode(*png)->w, decode(*png)->h}), Size({96, 128})) << suffix;
  }
}

TEST_F(Thumbnail, HeifCoverIsDrawnFromItsMainPicture) {
  const fs::path dir = fs::temp_directory_path() / ("ql-heif-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes heic = heic_with_thumbnail(dir, 200, 20);
  // The bytes are already in memory, so the directory can go before the skip below.
  fs::remove_all(dir);
  if (heic.empty()) GTEST_SKIP() << "libheif with an HEVC encoder is not available";
  auto a = ComicArchive::open_bytes(build_zip({{"cover.heic", body(heic)}}));
  ASSERT_TRUE(a);
  // The 128-pixel result is smaller than the 200-pixel stored thumbnail, so a decoder could have
  // used that one. 300 · 128 / 420 = 91.4 gives the width 91.
  auto png = render_thumbnail(*a, 128, 128, 1, std::nullopt);
  ASSERT_TRUE(png);
  auto d = decode(*png);
  EXPECT_EQ(Size({d->w, d->h}), Size({91, 128}));
  EXPECT_GT(d->at(5, 5)[0], 180);  // not the darker stored thumbnail
}
