/*
 * Decodes one page to raw pixels, works out a single rectangle from the half and the crop, cuts
 * and turns it, then encodes it in a format chosen from the input. The rectangle is kept in
 * coordinates of the whole decoded image, so there is one cut, and the turn comes last. Each
 * encoder copies its result into a string and frees the library's buffer, so no foreign memory
 * leaves here.
 */
#include "page_edit/transform.h"

#include <vips/vips.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/gobject.h"
#include "library/image/page_decoders.h"
#include "library/image/page_pixels.h"

namespace varnel::page_edit {

using library::cut;
using library::decode_page;
using library::RawImage;
using library::turn;
using library::with_channels;

namespace {

// round-half-away-from-zero, saturating into 0 … 2^32 − 1.
std::uint32_t to_u32(float v) {
  float r = std::round(v);
  // Written as a negated comparison so that NaN gives 0 as well; casting NaN to an integer would
  // be undefined.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// Expects three or four channels with rows packed without padding, as the stride passed is width
// times channels.
Result<std::string> encode_webp_lossless(const RawImage& img) {
  std::uint8_t* out = nullptr;
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  std::size_t len = img.channels == 4 ? WebPEncodeLosslessRGBA(img.pixels.data(), w, h, w * 4, &out)
                                      : WebPEncodeLosslessRGB(img.pixels.data(), w, h, w * 3, &out);
  if (len == 0 || !out) {
    WebPFree(out);
    return fail("the WebP encoder failed");
  }
  std::string bytes(reinterpret_cast<const char*>(out), len);
  WebPFree(out);
  return bytes;
}

// The libvips error text is one buffer for the whole process that grows until cleared, so it is
// copied and then cleared to keep it out of the next failure's message.
std::string vips_text(const char* fallback) {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg.empty() ? fallback : msg;
}

Result<std::string> encode_png(const RawImage& img) {
  library::init_decoders();
  // The image refers to the pixels in `img` without copying them, so `img` must outlive it.
  base::GObjectPtr<VipsImage> v(vips_image_new_from_memory(img.pixels.data(), img.pixels.size(),
                                                           static_cast<int>(img.width), static_cast<int>(img.height),
                                                           img.channels, VIPS_FORMAT_UCHAR));
  if (!v) return fail(vips_text("the PNG encoder failed"));
  v->Type = img.channels <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  void* buf = nullptr;
  std::size_t len = 0;
  if (vips_pngsave_buffer(v.get(), &buf, &len, nullptr) != 0 || !buf) {
    g_free(buf);
    return fail(vips_text("the PNG encoder failed"));
  }
  std::string bytes(static_cast<const char*>(buf), len);
  g_free(buf);
  return bytes;
}

}  // namespace

Result<Transformed> transform_page(std::string_view bytes, std::optional<Half> half, std::optional<Crop> crop,
                                   std::int32_t rotate) {
  const auto format = library::sniff_image(bytes);
  auto decoded = decode_page(bytes);
  if (!decoded) return fail("Can't decode page: " + decoded.error());
  RawImage img = std::move(*decoded);

  std::uint32_t x = 0, y = 0, w = img.width, h = img.height;
  if (half) {
    const std::uint32_t left = img.width / 2;
    if (*half == Half::Left) {
      w = left;
    } else {
      // The right half takes the odd column: a width of 101 gives 50 on the left and 51 on the
      // right.
      x = left;
      w = img.width - left;
    }
  }
  if (crop) {
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    const auto [l, t, r, b] = *crop;
    // The start is held to the last pixel and the size to what remains after it. Rounding start
    // and size separately can overshoot: for w = 101 and l = 0.5, both come to 51, and the size is
    // cut to 50.
    std::uint32_t cx = std::min(to_u32(l * W), w - std::min<std::uint32_t>(w, 1));
    std::uint32_t cy = std::min(to_u32(t * H), h - std::min<std::uint32_t>(h, 1));
    std::uint32_t cw = std::clamp<std::uint32_t>(to_u32((1.0f - l - r) * W), 1, std::max<std::uint32_t>(1, w - cx));
    std::uint32_t ch = std::clamp<std::uint32_t>(to_u32((1.0f - t - b) * H), 1, std::max<std::uint32_t>(1, h - cy));
    // Added to x and y, not assigned, because the crop is relative to the half chosen above.
    x += cx, y += cy, w = cw, h = ch;
  }
  if (w == 0 || h == 0) return fail("Can't decode page: the image is empty");
  img = turn(cut(img, x, y, w, h), rotate);

  if (format == library::ImageFormat::Jpeg) {
    // JPEG has no alpha, so two or four channels become three.
    if (img.channels != 1 && img.channels != 3) img = with_channels(img, 3);
    auto out = library::encode_jpeg(img, 92);
    if (!out) return fail(out.error());
    return Transformed{std::move(*out), "jpg"};
  }
  if (format == library::ImageFormat::Webp) {
    const bool alpha = img.channels == 2 || img.channels == 4;
    img = with_channels(img, alpha ? 4 : 3);
    auto out = encode_webp_lossless(img);
    if (!out) return fail(out.error());
    return Transformed{std::move(*out), "webp"};
  }
  auto out = encode_png(img);
  if (!out) return fail(out.error());
  return Transformed{std::move(*out), "png"};
}

}  // namespace varnel::page_edit
