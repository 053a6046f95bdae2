/*
 * Turns encoded image bytes into a JPEG of the size the box rule asks for. The leading bytes pick
 * one loader; load() opens the image and also works out the target size, and render_jpeg_here()
 * then resizes, converts to sRGB, drops extra bands and encodes. libvips builds these steps as a
 * lazy pipeline, so much of the decoding happens during the final save, and the input bytes must
 * stay alive until then. Each step that yields an image goes through op(), so a failure anywhere
 * ends in an empty result.
 */
#include "library/thumbs/thumb_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/gobject.h"
#include "library/image/page_decoders.h"

namespace varnel::library::thumbs {
namespace {

using library::decode_bmp;
using library::ImageFormat;
using library::init_decoders;
using library::sniff_image;

// Decoders may not claim more than this for one image's pixels.
constexpr std::uint64_t kMaxBmpPixelBytes = 512ull << 20;

using Img = base::GObjectPtr<VipsImage>;

// Runs one libvips operation that writes its output image; none on failure.
template <class F>
std::optional<Img> op(F&& f) {
  // `f` gets the address to write its image to and returns 0 on success. The reference it hands
  // over is owned by the returned Img, or dropped here when the operation failed. Clearing the
  // error text keeps libvips's buffer from growing with each bad image.
  VipsImage* out = nullptr;
  if (f(&out) != 0 || !out) {
    if (out) g_object_unref(out);
    vips_error_clear();
    return std::nullopt;
  }
  return Img(out);
}

using Format = ImageFormat;

std::optional<Img> load_bmp(std::string_view bytes) {
  auto px = decode_bmp(bytes, kMaxBmpPixelBytes);
  if (!px) return std::nullopt;
  // The pixels are copied into the new image because `px` is destroyed on return, while the
  // pipeline reads them later.
  return op([&](VipsImage** o) {
    *o = vips_image_new_from_memory_copy(px->pixels.data(), px->pixels.size(), static_cast<int>(px->width),
                                         static_cast<int>(px->height), px->channels, VIPS_FORMAT_UCHAR);
    return *o ? 0 : -1;
  });
}

// The largest JPEG decode-time shrink (1, 2, 4 or 8) that keeps the image
// at least as large as `target` on both sides. The loader sizes its output
// rounding down, so a side narrower than the shrink would come out empty.
int jpeg_shrink(Size image, Size target) {
  // Tries the strongest shrink first. For a 1000×1500 image and a 133×200 target, 8 gives 125×187,
  // which is too small, and 4 gives 250×375, so 4 is returned. Without this floor the resize would
  // have to enlarge an image that had lost detail.
  for (int s : {8, 4, 2}) {
    std::uint64_t w = image.w / s, h = image.h / s;
    if (w >= target.w && h >= target.h) return s;
  }
  return 1;
}

// Opens `bytes` with the loader for `format` and sets `target` to the fitted size. `target` is
// meaningful only when an image is returned.
std::optional<Img> load(std::string_view bytes, Format format, Size box, Size& target) {
  // The loaders take a non-const pointer but only read from it. They do not copy the buffer, so it
  // has to outlive the returned image.
  void* buf = const_cast<char*>(bytes.data());
  const std::size_t len = bytes.size();
  auto seq = VIPS_ACCESS_SEQUENTIAL;
  // A file cut short counts as a failure instead of giving a picture with its missing part filled
  // in.
  auto strict = VIPS_FAIL_ON_TRUNCATED;
  std::optional<Img> img;
  switch (format) {
    case Format::Jpeg: {
      // The header alone gives the size, which picks the decode-time shrink.
      auto head = op([&](VipsImage** o) { return vips_jpegload_buffer(buf, len, o, "access", seq, nullptr); });
      if (!head) return std::nullopt;
      Size full{static_cast<std::uint32_t>((*head)->Xsize), static_cast<std::uint32_t>((*head)->Ysize)};
      // The target comes from the full size, not the shrunk one, whose rounded-down sides could
      // shift the aspect ratio by a pixel.
      target = fit_box(full, box);
      int shrink = jpeg_shrink(full, target);
      head.reset();
      img = op([&](VipsImage** o) {
        return vips_jpegload_buffer(buf, len, o, "access", seq, "shrink", shrink, "fail_on", strict, nullptr);
      });
      return img;
    }
    case Format::Png:
      img = op(
          [&](VipsImage** o) { return vips_pngload_buffer(buf, len, o, "access", seq, "fail_on", strict, nullptr); });
      break;
    case Format::Gif:
      img = op(
          [&](VipsImage** o) { return vips_gifload_buffer(buf, len, o, "access", seq, "fail_on", strict, nullptr); });
      break;
    case Format::Webp:
      img = op(
          [&](VipsImage** o) { return vips_webpload_buffer(buf, len, o, "access", seq, "fail_on", strict, nullptr); });
      break;
    case Format::Bmp:
      img = load_bmp(bytes);
      break;
  }
  // These formats are loaded at full size, so the opened image's own dimensions give the target.
  // JPEG has returned above with its target already set.
  if (img)
    target = fit_box({static_cast<std::uint32_t>((*img)->Xsize), static_cast<std::uint32_t>((*img)->Ysize)}, box);
  return img;
}

}  // namespace

Size fit_box(Size image, Size box) {
  // An empty side would make the divisions below divide by zero.
  if (image.w == 0 || image.h == 0) return {1, 1};
  // The smaller ratio wins so that both sides fit. 1000×1500 into 200×200 gives min(0.2, 0.133),
  // hence 133×200.
  double scale = std::min(static_cast<double>(box.w) / image.w, static_cast<double>(box.h) / image.h);
  auto side = [&](std::uint32_t v) {
    double r = std::round(v * scale);
    // A very thin image keeps one pixel: 10000×10 into 100×100 scales the height to 0.1, which
    // becomes 1. The upper bound keeps the conversion to 32 bits defined.
    return r < 1 ? 1u : r > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
  };
  return {side(image.w), side(image.h)};
}

std::optional<std::string> render_jpeg_here(std::string_view bytes, Size box, int quality) {
  auto format = sniff_image(bytes);
  if (!format || box.w == 0 || box.h == 0) return std::nullopt;
  init_decoders();
  Size target;
  auto img = load(bytes, *format, box, target);
  if (!img) return std::nullopt;

  // Each axis is scaled to its own exact target, so rounding inside the
  // resampler cannot leave the box rule's size off by a pixel.
  const double hscale = static_cast<double>(target.w) / (*img)->Xsize;
  // The scales are relative to the opened image, which may already be shrunk: a 1000×1500 JPEG
  // opened at 250×375 for a 133×200 target gets 133/250 and 200/375.
  const double vscale = static_cast<double>(target.h) / (*img)->Ysize;
  auto sized = op([&](VipsImage** o) {
    return vips_resize(img->get(), o, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR, nullptr);
  });
  if (!sized) return std::nullopt;
  // If the resize still ends a pixel off, the image is anchored at its top left corner and
  // cropped, or extended by repeating its edge pixels, to the exact target.
  if (static_cast<std::uint32_t>((*sized)->Xsize) != target.w ||
      static_cast<std::uint32_t>((*sized)->Ysize) != target.h) {
    sized = op([&](VipsImage** o) {
      return vips_gravity(sized->get(), o, VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(target.w),
                          static_cast<int>(target.h), "extend", VIPS_EXTEND_COPY, nullptr);
    });
    if (!sized) return std::nullopt;
  }
  auto srgb = op([&](VipsImage** o) { return vips_colourspace(sized->get(), o, VIPS_INTERPRETATION_sRGB, nullptr); });
  if (!srgb) return std::nullopt;
  // Bands past the third, such as alpha, are cut off without blending against a background.
  if (vips_image_get_bands(srgb->get()) > 3) {
    srgb = op([&](VipsImage** o) { return vips_extract_band(srgb->get(), o, 0, "n", 3, nullptr); });
    if (!srgb) return std::nullopt;
  }
  auto u8 = op([&](VipsImage** o) { return vips_cast_uchar(srgb->get(), o, nullptr); });
  if (!u8) return std::nullopt;
  void* out = nullptr;
  std::size_t out_len = 0;
  // The save pulls the pixels through the whole pipeline, so damage further into the file can
  // first show up here. The buffer it returns belongs to GLib and is released with g_free() on
  // both paths.
  if (vips_jpegsave_buffer(u8->get(), &out, &out_len, "Q", quality, "strip", TRUE, nullptr) != 0 || !out) {
    vips_error_clear();
    g_free(out);
    return std::nullopt;
  }
  std::string jpeg(static_cast<const char*>(out), out_len);
  g_free(out);
  return jpeg;
}

}  // namespace varnel::library::thumbs
