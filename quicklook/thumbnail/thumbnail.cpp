/*
 * Renders an archive's cover as a PNG, with the logo as a badge when there is one and the picture
 * is large enough. init() must run first, since it starts libvips and limits which decoders may
 * open a file. render_thumbnail() then shrinks the cover, decodes it into memory, fits it to the
 * requested box, draws the badge and encodes. The libvips steps mostly build a lazy pipeline
 * through op(), so source buffers have to stay alive until the pixels have been computed.
 */
#include "quicklook/thumbnail/thumbnail.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnel::quicklook {

namespace {

constexpr int kSmallestBadgeSide = 48;
// Used twice: for the badge side as a share of the picture's shorter side, and for the shadow blur
// as a share of the badge side.
constexpr double kBadgeFactor = 0.18;
constexpr double kMarginFactor = 0.045;
constexpr double kShadowOffsetFactor = -0.04;
constexpr double kShadowAlpha = 0.45;

// Owns one VipsImage reference.
class Img {
 public:
  Img() = default;
  explicit Img(VipsImage* im) : im_(im) {}
  Img(const Img&) = delete;
  Img& operator=(const Img&) = delete;
  Img(Img&& o) noexcept : im_(o.im_) { o.im_ = nullptr; }
  Img& operator=(Img&& o) noexcept {
    // The old reference moves to o and is released when o is destroyed.
    std::swap(im_, o.im_);
    return *this;
  }
  ~Img() {
    if (im_) g_object_unref(im_);
  }
  VipsImage* get() const { return im_; }
  // Meant for an empty Img: the operation overwrites the pointer without releasing what it held.
  VipsImage** out() { return &im_; }
  explicit operator bool() const { return im_ != nullptr; }

 private:
  VipsImage* im_ = nullptr;
};

// Runs a vips operation that writes one output image; none on failure.
template <class F>
std::optional<Img> op(F&& f) {
  // The output image keeps its own references to its inputs, so callers may drop theirs once this
  // returns.
  Img out;
  if (f(out.out()) != 0 || !out) {
    vips_error_clear();
    return std::nullopt;
  }
  return out;
}

// 8-bit sRGB with an alpha band.
std::optional<Img> to_srgba(const Img& in) {
  auto srgb = op([&](VipsImage** o) { return vips_colourspace(in.get(), o, VIPS_INTERPRETATION_sRGB, nullptr); });
  if (!srgb) return std::nullopt;
  // Cast only after the conversion, when the values are on the 0 to 255 scale of sRGB.
  auto u8 = op([&](VipsImage** o) { return vips_cast_uchar(srgb->get(), o, nullptr); });
  if (!u8) return std::nullopt;
  if (vips_image_hasalpha(u8->get())) return u8;
  return op([&](VipsImage** o) { return vips_bandjoin_const1(u8->get(), o, 255.0, nullptr); });
}

// Stretches to exactly w x h with a Lanczos kernel.
std::optional<Img> stretch(Img in, int w, int h) {
  const int iw = vips_image_get_width(in.get());
  const int ih = vips_image_get_height(in.get());
  if (iw == w && ih == h) return in;
  auto r = op([&](VipsImage** o) {
    // Width and height have separate factors, as rounding the target size can change the
    // proportions slightly: 200 x 301 to 100 x 150 needs 0.5 and about 0.498.
    return vips_resize(in.get(), o, static_cast<double>(w) / iw, "vscale", static_cast<double>(h) / ih, nullptr);
  });
  if (!r) return std::nullopt;
  // Rounding inside the resize may leave a pixel more or less.
  return op([&](VipsImage** o) {
    // Crops a surplus row or column, or repeats the edge pixels where one is missing, so that no
    // dark line appears.
    return vips_gravity(r->get(), o, VIPS_COMPASS_DIRECTION_CENTRE, w, h, "extend", VIPS_EXTEND_COPY, nullptr);
  });
}

bool is_bmp(const std::vector<std::uint8_t>& b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }

bool is_heif(const std::vector<std::uint8_t>& b) {
  // The loader is picked from the content, not from a file name. Comparing 19 characters matches
  // the class prefix, so the buffer variant of the loader counts too.
  const char* loader = vips_foreign_find_load_buffer(b.data(), b.size());
  if (!loader) vips_error_clear();
  return loader && std::strncmp(loader, "VipsForeignLoadHeif", 19) == 0;
}

// The cover shrunk to fit px x px (never enlarged), its orientation applied.
// A HEIF file's own stored thumbnail is never used: the main image is decoded.
std::optional<Img> shrink_cover(const std::vector<std::uint8_t>& bytes, int px) {
  // The returned image may still read from bytes when it is evaluated, so the caller keeps bytes
  // alive until the pixels are in memory.
  if (is_heif(bytes)) {
    Img full(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "thumbnail", FALSE, "access",
                                        VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!full) {
      vips_error_clear();
      return std::nullopt;
    }
    return op([&](VipsImage** o) {
      return vips_thumbnail_image(full.get(), o, px, "height", px, "size", VIPS_SIZE_DOWN, nullptr);
    });
  }
  return op([&](VipsImage** o) {
    // The buffer is only read; the call is declared without const.
    return vips_thumbnail_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), o, px, "height", px, "size",
                                 VIPS_SIZE_DOWN, nullptr);
  });
}

std::optional<Img> decode_logo(const std::vector<std::uint8_t>& bytes) {
  // Random access, because draw_badge() uses the logo twice, once for the shadow and once for the
  // badge itself.
  Img im(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_RANDOM, nullptr));
  if (!im) {
    vips_error_clear();
    return std::nullopt;
  }
  return to_srgba(im);
}

// Draws the badge with its soft shadow over `base` (sRGB + alpha).
std::optional<Img> draw_badge(const Img& base, const Badge& b, const Img& logo_src) {
  const int h = vips_image_get_height(base.get());
  // stretch() takes over the image it is given, while logo_src is only borrowed, so it gets a
  // reference of its own.
  auto logo = op([&](VipsImage** o) { return vips_copy(logo_src.get(), o, nullptr); });
  if (!logo) return std::nullopt;
  logo = stretch(std::move(*logo), b.side, b.side);
  if (!logo) return std::nullopt;

  const int left = b.x;
  const int top = h - b.y - b.side;  // the badge's y counts from the bottom
  const double sigma = std::max(b.shadow_blur / 2.0, 0.3);
  // The blur spreads about three sigma, and the padding keeps it from being cut off. A side of 31
  // has a blur of 5.58, so sigma is 2.79 and pad is 9 + 1 = 10.
  const int pad = static_cast<int>(std::ceil(sigma * 3)) + 1;

  // Band 3 is the alpha band, as decode_logo() went through to_srgba(). The shadow thus takes the
  // logo's shape, not its square.
  auto alpha = op([&](VipsImage** o) { return vips_extract_band(logo->get(), o, 3, nullptr); });
  if (!alpha) return std::nullopt;
  auto faded = op([&](VipsImage** o) { return vips_linear1(alpha->get(), o, kShadowAlpha, 0.0, nullptr); });
  if (!faded) return std::nullopt;
  auto padded = op([&](VipsImage** o) {
    return vips_embed(faded->get(), o, pad, pad, b.side + 2 * pad, b.side + 2 * pad, nullptr);
  });
  if (!padded) return std::nullopt;
  auto blurred = op([&](VipsImage** o) { return vips_gaussblur(padded->get(), o, sigma, nullptr); });
  if (!blurred) return std::nullopt;
  auto shadow_a = op([&](VipsImage** o) { return vips_cast_uchar(blurred->get(), o, nullptr); });
  if (!shadow_a) return std::nullopt;
  auto black =
      op([&](VipsImage** o) { return vips_black(o, b.side + 2 * pad, b.side + 2 * pad, "bands", 3, nullptr); });
  if (!black) return std::nullopt;
  auto black8 = op([&](VipsImage** o) { return vips_cast_uchar(black->get(), o, nullptr); });
  if (!black8) return std::nullopt;
  auto shadow = op([&](VipsImage** o) { return vips_bandjoin2(black8->get(), shadow_a->get(), o, nullptr); });
  if (!shadow) return std::nullopt;
  // Changes only the tag, not the pixels, so that the blend reads the joined bands as sRGB with
  // alpha like the other layers.
  auto shadow_rgb = op(
      [&](VipsImage** o) { return vips_copy(shadow->get(), o, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr); });
  if (!shadow_rgb) return std::nullopt;

  VipsImage* layers[] = {base.get(), shadow_rgb->get(), logo->get()};
  int modes[] = {VIPS_BLEND_MODE_OVER, VIPS_BLEND_MODE_OVER};
  // A negative offset moves the shadow down the picture.
  const int shadow_down = static_cast<int>(std::lround(-b.shadow_dy));
  // Positions for the two upper layers only; the base stays at the origin. The shadow image is
  // larger by pad on each side and moves back by that much to line up with the logo.
  int xs[] = {left - pad, left};
  int ys[] = {top - pad + shadow_down, top};
  VipsArrayInt* ax = vips_array_int_new(xs, 2);
  VipsArrayInt* ay = vips_array_int_new(ys, 2);
  auto out = op([&](VipsImage** o) { return vips_composite(layers, o, 3, modes, "x", ax, "y", ay, nullptr); });
  // Released before the result is checked, so a failed blend frees the arrays as well.
  vips_area_unref(VIPS_AREA(ax));
  vips_area_unref(VIPS_AREA(ay));
  if (!out) return std::nullopt;
  return op([&](VipsImage** o) { return vips_cast_uchar(out->get(), o, nullptr); });
}

}  // namespace

// The smaller ratio wins, so both sides fit: 1200 x 1800 in 256 x 256 gives 171 x 256. Unlike
// shrink_cover() this may enlarge, and 100 x 100 becomes 256 x 256.
Size fit_context(int w, int h, double max_w, double max_h) {
  if (w <= 0 || h <= 0) return {};
  const double f = std::min(max_h / h, max_w / w);
  return {static_cast<int>(std::round(w * f)), static_cast<int>(std::round(h * f))};
}

// For 171 x 256 the shorter side gives a side of 31 and a margin of 8, so x is 171 - 31 - 8 = 132
// and y is 8, counted from the bottom. draw_badge() turns that into row 256 - 8 - 31 = 217.
std::optional<Badge> badge_for(Size c) {
  const int s = std::min(c.w, c.h);
  if (s < kSmallestBadgeSide) return std::nullopt;
  Badge b;
  b.side = static_cast<int>(std::round(s * kBadgeFactor));
  b.margin = static_cast<int>(std::round(s * kMarginFactor));
  b.x = c.w - b.side - b.margin;
  b.y = b.margin;
  b.shadow_dy = kShadowOffsetFactor * b.side;
  b.shadow_blur = kBadgeFactor * b.side;
  return b;
}

bool init(const char* argv0) {
  g_setenv("VIPS_WARNING", "0", TRUE);  // the thumbnailer prints nothing
  if (VIPS_INIT(argv0) != 0) return false;
  // Covers come from downloaded files: only the page decoders we read.
  vips_operation_block_set("VipsForeignLoad", TRUE);
  // The order matters: blocking the base class covers its subclasses, so the wanted ones must be
  // reopened after it.
  for (const char* name : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp",
                           "VipsForeignLoadHeif"})
    vips_operation_block_set(name, FALSE);
  vips_concurrency_set(1);
  return true;
}

std::optional<std::vector<std::uint8_t>> render_thumbnail(const ComicArchive& archive, double max_w, double max_h,
                                                          double scale,
                                                          const std::optional<std::vector<std::uint8_t>>& logo) {
  const ComicArchive::Entry* cover = archive.cover();
  if (!cover) return std::nullopt;
  auto bytes = archive.bytes(*cover);
  if (!bytes || bytes->empty()) return std::nullopt;
  const double limit = scale * std::max(max_w, max_h);
  // Written as a negation so that NaN is refused too. The upper bound keeps the conversion to int
  // in range.
  if (!(limit >= 1) || limit > 1 << 15) return std::nullopt;
  const int px = static_cast<int>(limit);

  // ImageMagick is let in for BMP alone, which the other decoders lack.
  if (is_bmp(*bytes)) vips_operation_block_set("VipsForeignLoadMagick", FALSE);
  auto thumb = shrink_cover(*bytes, px);
  // The block is process-wide, so it is restored before the failure check can return. The loader
  // has been chosen by then.
  if (is_bmp(*bytes)) vips_operation_block_set("VipsForeignLoadMagick", TRUE);
  if (!thumb) return std::nullopt;
  // Decode now, so a broken picture fails here rather than in the encoder.
  auto pixels = op([&](VipsImage** o) {
    *o = vips_image_copy_memory(thumb->get());
    // The copy call returns an image instead of a status, so its result is translated into the
    // code op() tests.
    return *o ? 0 : -1;
  });
  if (!pixels) return std::nullopt;

  const int w = vips_image_get_width(pixels->get());
  const int h = vips_image_get_height(pixels->get());
  const Size ctx = fit_context(w, h, max_w, max_h);
  if (ctx.w < 1 || ctx.h < 1) return std::nullopt;
  auto rgba = to_srgba(*pixels);
  if (!rgba) return std::nullopt;
  // Asked of the decoded picture, because to_srgba() has by now given rgba an alpha band in any
  // case.
  const bool opaque = !vips_image_hasalpha(pixels->get());
  auto picture = stretch(std::move(*rgba), ctx.w, ctx.h);
  if (!picture) return std::nullopt;

  // The badge is optional: if the logo cannot be decoded or drawn, the plain picture goes on to
  // the encoder.
  if (auto badge = badge_for(ctx); badge && logo) {
    if (auto logo_img = decode_logo(*logo)) {
      if (auto drawn = draw_badge(*picture, *badge, *logo_img)) picture = std::move(drawn);
    }
  }
  // A cover that came without transparency loses the added alpha band again, leaving three bands
  // for the PNG.
  if (opaque) {
    picture = op([&](VipsImage** o) { return vips_extract_band(picture->get(), o, 0, "n", 3, nullptr); });
    if (!picture) return std::nullopt;
  }

  void* buf = nullptr;
  std::size_t len = 0;
  if (vips_pngsave_buffer(picture->get(), &buf, &len, "compression", 6, nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  // libvips allocated the buffer, so it is copied out and handed back to g_free().
  std::vector<std::uint8_t> png(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return png;
}

}  // namespace varnel::quicklook
