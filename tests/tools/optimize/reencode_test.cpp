// One page re-encoded: the size box, the keep rule, the near-grey test,
// alpha, both encoders and the passthrough on failure.
#include "tools/optimize/reencode.h"

#include <avif/avif.h>
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <webp/encode.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>

#include "library/image/page_image.h"
#include "tests/tools/optimize/fixture.h"

namespace varnel::optimize {

using library::RawImage;
namespace {

using namespace varnel::testing;

// Checks single pages on their way through best_optimized_bytes and optimized_or_passthrough, and
// the size, grey and encoder helpers on their own. Sources are computed pages, noise or ramps,
// with fixed seeds so that comparisons of encoded sizes repeat from run to run. Results are judged
// from outside the code under test where possible: libvips reads back sizes, bands and JPEG
// pixels, libwebp supplies reference bytes, and libavif exposes the stored planes. The helpers
// stand just before the tests that need them.
EncodeSettings webp(std::uint8_t q = 80, bool grey = false, std::uint32_t w = 0, std::uint32_t h = 0) {
  return {"webp", w, h, q, grey};
}

// Width, height and bands as libvips decodes the bytes.
struct Decoded {
  // All zero when libvips cannot open the bytes, so a failed decode shows up as a wrong size in
  // the caller's expectation.
  int w = 0, h = 0, bands = 0;
};
Decoded decoded(const std::string& bytes) {
  Decoded d;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) {
    // libvips gathers its messages in a shared buffer; clearing it keeps this one out of later
    // errors.
    vips_error_clear();
    return d;
  }
  // These values come from the header, as libvips decodes pixels only on demand. The image refers
  // to the caller's bytes, so it is released before returning.
  d = {vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img)};
  g_object_unref(img);
  return d;
}

TEST(Reencode, SizeBox) {
  struct Case {
    Size image;
    // A limit of 0 leaves that side free. When both are set the tighter one decides: 1000×4000 in
    // 2000×1000 is held by its height and becomes 1000 × 1000 / 4000 = 250 wide.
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
  // The rounding cases by number: 1500 × 1000 / 1001 is 1498.5 and becomes 1498, while 1 × 100 /
  // 5000 is 0.02 and is lifted to 1, since no image can have a side of zero.
  for (const auto& c : cases)
    EXPECT_EQ(fit_within(c.image, c.mw, c.mh), c.want)
        << c.image.w << "×" << c.image.h << " in " << c.mw << "×" << c.mh;
}

TEST(Reencode, ResizesIntoTheBoxWithLanczos) {
  // Only the width is limited, so the height has to follow the proportions: 1200 × 200 / 400 =
  // 600.
  auto r = best_optimized_bytes(colour_page(400, 1200), "jpg", webp(80, false, 200, 0));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->reencoded);
  auto d = decoded(r->bytes);
  EXPECT_EQ(d.w, 200);
  EXPECT_EQ(d.h, 600);
}

TEST(Reencode, NearGreyNeedsFewerThanFiveColourfulPixelsInAThousand) {
  // One row of mid-grey pixels, the first few with red raised by `spread`, which makes the gap
  // between a pixel's largest and smallest channel exactly that number.
  auto strip = [](std::uint32_t n, int colourful, int spread) {
    RawImage img;
    img.width = n;
    img.height = 1;
    img.channels = 3;
    img.pixels.assign(n * 3, 100);
    for (int i = 0; i < colourful; ++i) img.pixels[i * 3] = static_cast<std::uint8_t>(100 + spread);
    return img;
  };
  // One in 201 is 4.98 per thousand and passes; one in 200 is exactly 5 and does not, so the limit
  // itself is already too many.
  EXPECT_TRUE(is_near_grey(strip(201, 1, 60)));   // 1 in 201
  EXPECT_FALSE(is_near_grey(strip(200, 1, 60)));  // 1 in 200 is 5 in 1000
  EXPECT_TRUE(is_near_grey(strip(200, 1, 28)));   // a spread of 28 is not colourful
  EXPECT_FALSE(is_near_grey(strip(200, 1, 29)));
  // With no pixels at all a bare "fewer than" test would compare 0 with 0 and say no; the empty
  // image must still count as grey.
  EXPECT_TRUE(is_near_grey(strip(0, 0, 0)));
  RawImage grey = strip(10, 0, 0);
  // With one channel there is nothing to compare within a pixel. The buffer shrinks to one byte
  // per pixel to match.
  grey.channels = 1;
  grey.pixels.assign(10, 3);
  EXPECT_TRUE(is_near_grey(grey));
}

// Pixel noise in two colours: small as PNG, costly for a lossy encoder at
// high quality.
std::string two_colour_noise(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b) {
  // The standard fixes the output of mt19937 for a given seed, so the noise is the same on every
  // platform.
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
  // Quality 100 makes the noise expensive for WebP, so the source wins and comes back unchanged
  // under its own extension.
  auto kept = best_optimized_bytes(flat_png, "png", webp(100));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->reencoded);
  EXPECT_EQ(kept->ext, "png");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
  EXPECT_TRUE(kept->bytes == flat_png);
  // Without an extension the kept bytes take the format's.
  auto unnamed = best_optimized_bytes(flat_png, "", webp(100));
  ASSERT_TRUE(unnamed);
  // The extension does not prove the content here: these are still PNG bytes, and only `reencoded`
  // tells that nothing was converted.
  EXPECT_EQ(unnamed->ext, "webp");
  EXPECT_TRUE(unnamed->bytes == flat_png);

  const std::string page = colour_page(300, 400);
  auto smaller = best_optimized_bytes(page, "jpg", webp(60));
  ASSERT_TRUE(smaller);
  EXPECT_TRUE(smaller->reencoded);
  EXPECT_EQ(smaller->ext, "webp");
  EXPECT_LT(smaller->bytes.size(), page.size());
  // A WebP file is a RIFF container: four bytes "RIFF", four bytes of length, then this tag.
  EXPECT_EQ(smaller->bytes.substr(8, 4), "WEBP");
}

TEST(Reencode, GreyscaleKeepsGreyScansAndConvertsColourPages) {
  // Sharp PNG sources, so a grey WebP at 100 is larger.
  const std::string colour = two_colour_noise({220, 30, 30}, {30, 30, 220});
  // The source is a PNG passed as "jpg", so decoding has to go by the content.
  auto c = best_optimized_bytes(colour, "jpg", webp(100, true));
  ASSERT_TRUE(c) << c.error();
  // Confirms the premise of the test: the grey copy is no smaller, so the size rule alone would
  // have kept the source.
  EXPECT_GE(c->bytes.size(), colour.size());
  EXPECT_TRUE(c->reencoded) << "a colour page becomes grey even when that is larger";
  EXPECT_EQ(c->ext, "webp");

  // Both colours have equal channels, so the page is already near-grey and the ordinary size rule
  // applies again.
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
  // Random pixels hardly compress as PNG, which leaves the lossy WebP room to be smaller and so to
  // be chosen.
  for (auto& v : px) v = static_cast<std::uint8_t>(rng());
  // RGBA through libvips: a ramp with a transparent half.
  VipsImage* rgb = vips_image_new_from_memory_copy(px.data(), px.size(), 64, 64, 3, VIPS_FORMAT_UCHAR);
  VipsImage* alpha = nullptr;
  VipsImage* rgba = nullptr;
  vips_black(&alpha, 64, 64, nullptr);
  VipsImage* a8 = nullptr;
  // The black band becomes 0 × 1.0 + 128 = 128 at each pixel. An alpha that is neither 0 nor 255
  // cannot be dropped as fully opaque.
  vips_linear1(alpha, &a8, 1.0, 128, "uchar", TRUE, nullptr);
  vips_bandjoin2(rgb, a8, &rgba, nullptr);
  void* buf = nullptr;
  size_t len = 0;
  // Saving is what runs the chain of operations, since libvips evaluates lazily.
  ASSERT_EQ(vips_pngsave_buffer(rgba, &buf, &len, nullptr), 0);
  const std::string png(static_cast<const char*>(buf), len);
  // The buffer belongs to the caller and comes from GLib's allocator, so it is copied into a
  // string and then freed with g_free.
  g_free(buf);
  for (VipsImage* i : {rgb, alpha, a8, rgba}) g_object_unref(i);
  for (bool grey : {false, true}) {
    auto r = best_optimized_bytes(png, "png", webp(80, grey));
    ASSERT_TRUE(r) << r.error();
    // Must stop the test: a kept source would be the four-band PNG itself, and the band check
    // below would pass without proving anything.
    ASSERT_TRUE(r->reencoded) << r->bytes.size() << " vs " << png.size();
    // Four bands in grey as well, because WebP has no grey mode and decodes to RGB plus alpha.
    EXPECT_EQ(decoded(r->bytes).bands, 4) << "grey " << grey;
  }
}

// A one-component JPEG of a w × h ramp.
std::string grey_jpeg(std::uint32_t w, std::uint32_t h) {
  RawImage grey;
  grey.width = w;
  grey.height = h;
  grey.channels = 1;
  // The cast wraps at 256, so the ramp starts over about every twenty pixels: i = 20 gives 260,
  // stored as 4.
  for (std::uint32_t i = 0; i < w * h; ++i) grey.pixels.push_back(static_cast<std::uint8_t>(i * 13));
  return *library::encode_jpeg(grey, 90);
}

// Pixels of `bytes` as libvips' own JPEG loader gives them.
RawImage vips_pixels(const std::string& bytes) {
  RawImage out;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  // An image that does not open comes back empty, with zero size.
  if (!img) return out;
  out.width = vips_image_get_width(img);
  out.height = vips_image_get_height(img);
  out.channels = static_cast<std::uint8_t>(vips_image_get_bands(img));
  std::size_t len = 0;
  // Forces the full decode and returns a new buffer that this function has to free with g_free.
  void* px = vips_image_write_to_memory(img, &len);
  out.pixels.assign(static_cast<std::uint8_t*>(px), static_cast<std::uint8_t*>(px) + len);
  g_free(px);
  g_object_unref(img);
  return out;
}

TEST(Reencode, JpegPagesDecodeToTheLoadersPixels) {
  // libvips drops chroma subsampling from quality 90 upwards, so Q picks the layout as well as the
  // size. Most of the sides are odd, which leaves partly filled blocks and half-covered chroma
  // samples at the edges.
  const std::pair<const char*, std::string> cases[] = {
      {"4:2:0", colour_page(201, 151, ".jpg[Q=85]")},
      {"4:4:4", colour_page(203, 150, ".jpg[Q=95]")},
      {"progressive", colour_page(160, 121, ".jpg[Q=80,interlace]")},
      {"grey", grey_jpeg(45, 31)},
  };
  for (const auto& [name, jpeg] : cases) {
    SCOPED_TRACE(name);
    auto ours = library::decode_jpeg_pixels(jpeg);
    ASSERT_TRUE(ours);
    const RawImage want = vips_pixels(jpeg);
    EXPECT_EQ(ours->width, want.width);
    EXPECT_EQ(ours->height, want.height);
    EXPECT_EQ(ours->channels, want.channels);
    // Equality to the byte, so any difference in the inverse transform, chroma upsampling or
    // colour rounding fails.
    EXPECT_TRUE(ours->pixels == want.pixels);
  }
  // A truncated page is left to the loader, which refuses it.
  const std::string& whole = cases[0].second;
  // Half a file still has a valid header, so the refusal has to come from the missing image data.
  EXPECT_FALSE(library::decode_jpeg_pixels(whole.substr(0, whole.size() / 2)));
  EXPECT_FALSE(library::decode_image(whole.substr(0, whole.size() / 2)));
}

// WebP through libwebp's own RGB import, the reference for the encoder's
// shortcuts.
std::string webp_via_rgb(const RawImage& grey, std::uint8_t quality) {
  std::vector<std::uint8_t> rgb(grey.pixels.size() * 3);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey.pixels[i];
  WebPConfig config;
  WebPConfigInit(&config);
  // Quality and alpha compression have to match what encode_webp uses, or the byte comparison in
  // the next test loses its meaning.
  config.quality = quality;
  config.alpha_compression = 1;
  WebPPicture pic;
  WebPPictureInit(&pic);
  // Set before the import, as are width and height: it makes libwebp keep the pixels as ARGB and
  // leave the conversion to YUV to WebPEncode.
  pic.use_argb = 1;
  pic.width = static_cast<int>(grey.width);
  pic.height = static_cast<int>(grey.height);
  WebPPictureImportRGB(&pic, rgb.data(), pic.width * 3);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  // WebPMemoryWrite finds its buffer through custom_ptr, so both must be set together before
  // encoding.
  pic.custom_ptr = &writer;
  WebPEncode(&config, &pic);
  // Frees the picture's pixels only. The encoded bytes belong to the writer and are released
  // separately, after they have been copied.
  WebPPictureFree(&pic);
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPFree(writer.mem);
  return out;
}

TEST(Reencode, GreyWebpIsTheBytesOfTheRgbImport) {
  std::mt19937 rng(11);
  // An even size, an odd one whose last chroma column and row are only half covered, and the
  // smallest possible image.
  for (auto [w, h] : {std::pair{64, 48}, {33, 17}, {1, 1}}) {
    RawImage grey;
    grey.width = w;
    grey.height = h;
    grey.channels = 1;
    grey.pixels.resize(static_cast<std::size_t>(w) * h);
    // A ramp with every seventh pixel random, so that both smooth and abrupt changes reach the
    // encoder.
    for (std::size_t i = 0; i < grey.pixels.size(); ++i)
      grey.pixels[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : (i * 5) & 0xFF);
    auto ours = encode_webp(grey, 80);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_TRUE(*ours == webp_via_rgb(grey, 80)) << w << "×" << h;
  }
}

// An AVIF file decoded to its YUV planes.
using AvifPtr = std::unique_ptr<avifImage, decltype(&avifImageDestroy)>;
AvifPtr avif_planes(const std::string& bytes) {
  AvifPtr img(avifImageCreateEmpty(), avifImageDestroy);
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> dec(avifDecoderCreate(), avifDecoderDestroy);
  // Decodes into planes without any conversion to RGB, so the tests can look at the stored samples
  // themselves.
  const avifResult r =
      avifDecoderReadMemory(dec.get(), img.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(r, AVIF_RESULT_OK) << avifResultToString(r);
  return img;
}

double psnr(const RawImage& a, const RawImage& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  // Peak signal to noise in decibels, higher meaning closer: 255² divided by the mean squared
  // error, written with the sample count on top. If each sample is off by one, sum equals the
  // count and the result is about 48.1.
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
    const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  // The floor of 1 keeps the result finite for identical images.
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.pixels.size()) / std::max(sum, 1.0));
}

// JPEG pages to AVIF keep the JPEG's own samples: lossless AVIF holds them
// exactly, and at a working quality the page is closer to its source than
// through RGB and back.
TEST(Reencode, AvifOfAJpegKeepsItsOwnSamples) {
  const struct {
    const char* name;
    std::string jpeg;
  } cases[] = {
      {"4:2:0", colour_page(201, 151, ".jpg[Q=85]")},
      {"4:4:4", colour_page(201, 151, ".jpg[Q=95]")},
      {"grey", grey_jpeg(37, 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = library::decode_jpeg_planes(c.jpeg, [](const library::JpegPlanes&) { return true; });
    ASSERT_TRUE(jpeg);
    // Quality 100 maps to quantizer 0, which is lossless in AV1, so samples can be compared for
    // equality instead of closeness.
    auto lossless = encode_avif_planes(*jpeg, 100);
    ASSERT_TRUE(lossless) << lossless.error();
    AvifPtr out = avif_planes(*lossless);
    // The output is 4:2:0 whatever the source, including the 4:4:4 and the grey page.
    ASSERT_EQ(out->yuvFormat, AVIF_PIXEL_FORMAT_YUV420);
    // Ordinary JPEGs store full-range BT.601 samples. Since they are copied rather than converted,
    // the AVIF has to declare the same range and matrix, or a viewer would show shifted colours.
    EXPECT_EQ(out->yuvRange, AVIF_RANGE_FULL);
    EXPECT_EQ(out->matrixCoefficients, AVIF_MATRIX_COEFFICIENTS_BT601);
    // Chroma sides round up, so 201×151 has 101×76 chroma samples.
    const std::uint32_t cw = (jpeg->width + 1) / 2, ch = (jpeg->height + 1) / 2;
    // Mismatches are counted over the whole plane and checked once, which avoids one message per
    // pixel. Rows are addressed by stride on both sides, as they may be padded.
    int y_off = 0, uv_off = 0;
    for (std::uint32_t y = 0; y < jpeg->height; ++y)
      for (std::uint32_t x = 0; x < jpeg->width; ++x)
        y_off +=
            out->yuvPlanes[0][y * out->yuvRowBytes[0] + x] != jpeg->planes[0].samples[y * jpeg->planes[0].stride + x];
    // 4:2:0 chroma as it is; finer chroma averaged over what each 4:2:0
    // sample covers; grey has neutral chroma.
    for (int p = 1; p <= 2; ++p)
      for (std::uint32_t y = 0; y < ch; ++y)
        for (std::uint32_t x = 0; x < cw; ++x) {
          int want = 128;
          if (jpeg->planes.size() == 3) {
            const auto& src = jpeg->planes[p];
            // The step is 2 only where the source is finer than the output: 201 is more than 101,
            // so 4:4:4 averages pairs, while 4:2:0 already has 101 and is taken one to one.
            const std::uint32_t sx = src.width > cw ? 2 : 1, sy = src.height > ch ? 2 : 1;
            int sum = 0, n = 0;
            // The clamp matters at the odd edges: output column 100 would cover source columns 200
            // and 201, but only 200 exists, so n is 2 there and 1 in the corner.
            for (std::uint32_t j = y * sy; j < std::min((y + 1) * sy, src.height); ++j)
              for (std::uint32_t i = x * sx; i < std::min((x + 1) * sx, src.width); ++i, ++n)
                sum += src.samples[j * src.stride + i];
            // Integer mean with halves rounded up: a sum of 10 over 4 samples gives (10 + 2) / 4 =
            // 3.
            want = (sum + n / 2) / n;
          }
          uv_off += out->yuvPlanes[p][y * out->yuvRowBytes[p] + x] != want;
        }
    EXPECT_EQ(y_off, 0);
    EXPECT_EQ(uv_off, 0);
  }

  // At quality 80 the page is nearer its source than the same encoder fed
  // with the decoded RGB pixels.
  const std::string page = colour_page(400, 560, ".jpg[Q=85]");
  // The decoded JPEG is the yardstick for both encodings, and also the input of the RGB route.
  auto source = library::decode_image(page);
  ASSERT_TRUE(source);
  auto ours = best_optimized_bytes(page, "jpg", {"avif", 0, 0, 80, false});
  ASSERT_TRUE(ours) << ours.error();
  // If the JPEG had been kept, its bytes would not be AVIF and there would be nothing to compare.
  ASSERT_TRUE(ours->reencoded);
  auto via_rgb = encode_avif(*source, 80);
  ASSERT_TRUE(via_rgb);
  auto ours_px = library::decode_avif(ours->bytes, 1u << 30), rgb_px = library::decode_avif(*via_rgb, 1u << 30);
  ASSERT_TRUE(ours_px && rgb_px);
  // The 0.3 dB margin asks for a real gain rather than a difference in the last digits.
  EXPECT_GT(psnr(*source, *ours_px), psnr(*source, *rgb_px) + 0.3)
      << psnr(*source, *ours_px) << " " << psnr(*source, *rgb_px);

  // A page shrunk into the size box, or made grey, still decodes first.
  auto boxed = best_optimized_bytes(page, "jpg", {"avif", 200, 0, 80, false});
  ASSERT_TRUE(boxed) << boxed.error();
  auto boxed_px = library::decode_avif(boxed->bytes, 1u << 30);
  ASSERT_TRUE(boxed_px);
  EXPECT_EQ(boxed_px->width, 200u);
  // The height follows the width: 560 × 200 / 400 = 280.
  EXPECT_EQ(boxed_px->height, 280u);
}

TEST(Reencode, AvifAndFailures) {
  const std::string page = colour_page(300, 400);
  auto a = best_optimized_bytes(page, "jpg", {"avif", 0, 0, 60, false});
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->reencoded);
  EXPECT_EQ(a->ext, "avif");
  // The file opens with a four-byte box length, followed by the box type "ftyp" and the brand
  // "avif".
  EXPECT_EQ(a->bytes.substr(4, 8), "ftypavif");

  auto other = best_optimized_bytes(page, "jpg", {"jpeg", 0, 0, 60, false});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Choose WebP or AVIF output");

  // An AVIF page (never decoded), a damaged and a truncated JPEG pass
  // through, whichever the output.
  const std::string truncated = page.substr(0, page.size() / 2);
  // The length is given explicitly: four marker bytes and eleven characters of text. Such a page
  // starts like a JPEG but holds no image.
  for (const std::string& bad : {a->bytes, std::string("\xFF\xD8\xFF\xE0 not really", 15), truncated})
    for (const EncodeSettings& to : {webp(), EncodeSettings{"avif", 0, 0, 60, false}}) {
      auto r = best_optimized_bytes(bad, "avif", to);
      ASSERT_FALSE(r) << to.format;
      EXPECT_TRUE(r.error().starts_with("Could not decode image: ")) << r.error();
      // The same failure becomes a usable result here: the input bytes and extension come back
      // untouched, and `failed` sets this apart from a page kept for its size.
      Reencoded p = optimized_or_passthrough(bad, "avif", to);
      EXPECT_TRUE(p.failed);
      EXPECT_FALSE(p.reencoded);
      EXPECT_EQ(p.bytes, bad);
      EXPECT_EQ(p.ext, "avif");
    }
  // With no extension to keep, the name of the output format is used even though the bytes were
  // not converted.
  EXPECT_EQ(optimized_or_passthrough("junk", "", webp()).ext, "webp");

  // A side past what WebP holds fails to encode.
  RawImage tall;
  tall.width = 1;
  // WebP allows at most 16383 pixels per side, so the encoder has to return an error here.
  tall.height = 17000;
  tall.channels = 1;
  tall.pixels.assign(17000, 9);
  EXPECT_FALSE(encode_webp(tall, 80));
}

TEST(Reencode, AvifQuantizerFollowsQuality) {
  // The scale runs backwards, from 63 for the worst quality to 0 for lossless. The pairs fit (100
  // - q) × 63 / 100 rounded to nearest: 80 gives 12.6 and so 13, 50 gives 31.5 and so 32, and 1
  // gives 62.37 and so 62.
  const std::pair<int, int> cases[] = {{100, 0}, {80, 13}, {50, 32}, {1, 62}, {0, 63}};
  for (auto [q, want] : cases) EXPECT_EQ(avif_quantizer(static_cast<std::uint8_t>(q)), want) << q;
}

}  // namespace
}  // namespace varnel::optimize
