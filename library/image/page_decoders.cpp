/*
 * Sets up libvips for the process and decodes BMP through GdkPixbuf and AVIF through libavif into
 * 8-bit pixels with no padding between rows. Both decoders take the size from the header and hold
 * it against the caller's limit before decoding pixels. The two AVIF functions share one parsing
 * step: avif_size stops there, while decode_avif goes on to the first image.
 */
#include "library/image/page_decoders.h"

#include <avif/avif.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "base/gobject.h"
#include "base/little_endian.h"

namespace varnel::library {

void init_decoders() {
  // Concurrent callers wait here until the first has finished, so none returns before the loader
  // block is in place.
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("varnel");
    // Each page is decoded once; cached operations would only keep their
    // pixels alive.
    vips_cache_set_max(0);
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Blocking a class also blocks everything below it, so the base class goes first and the four
    // loaders are reopened after it; the other way round they would end up blocked too.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp"})
      vips_operation_block_set(name, FALSE);
  });
}

std::uint64_t bmp_pixel_count(std::string_view b) {
  auto at = [&](std::size_t o, int n) { return static_cast<std::uint32_t>(base::le_bytes(b.data() + o, n)); };
  // 14 bytes of file header and the shortest, 12-byte info header make 26, which also covers the
  // 32-bit height at offset 22.
  if (b.size() < 26) return 0;
  // An info header of 12 bytes stores 16-bit sizes; the longer ones store signed 32-bit sizes.
  if (at(14, 4) == 12) return static_cast<std::uint64_t>(at(18, 2)) * at(20, 2);
  auto w = static_cast<std::int32_t>(at(18, 4));
  auto h = static_cast<std::int32_t>(at(22, 4));
  // A negative height marks rows stored top-down, so its magnitude counts: 800 × -600 gives
  // 480000. Widening before the negation keeps the lowest 32-bit value from overflowing.
  std::uint64_t ah = h < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint64_t>(h);
  return (w < 0 ? 0 : static_cast<std::uint64_t>(w)) * ah;
}

Result<RawImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixel_bytes) {
  // Four bytes a pixel is the RGBA worst case. Even the largest count, (2^31 - 1) × 2^31, stays
  // below 2^64 when multiplied by four.
  if (bmp_pixel_count(bytes) * 4 > max_pixel_bytes) return fail("the image is too large to decode");
  base::GErrorGuard err;
  base::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("bmp", err.out()));
  if (!loader) return fail(err.message("no BMP decoder"));
  bool ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), err.out());
  // The loader must be closed before its release, even after a failed write, so the close call
  // stands left of `&& ok`. After a failure it gets no error slot, which keeps the write's
  // message.
  ok = gdk_pixbuf_loader_close(loader.get(), ok ? err.out() : nullptr) && ok;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pb || gdk_pixbuf_get_bits_per_sample(pb) != 8) return fail(err.message("the BMP image could not be decoded"));
  RawImage out;
  out.format = ImageFormat::Bmp;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
  const int n = gdk_pixbuf_get_n_channels(pb);
  out.channels = static_cast<std::uint8_t>(n);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  const std::size_t row = static_cast<std::size_t>(out.width) * n;
  out.pixels.resize(row * out.height);
  // GdkPixbuf may pad its rows, so they are copied one by one: three RGB pixels fill 9 bytes,
  // though the next row may start at 12.
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + y * row, px + static_cast<std::size_t>(y) * stride, row);
  return out;
}

bool looks_like_avif(std::string_view bytes) {
  avifROData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  return bytes.size() >= 12 && avifPeekCompatibleFileType(&data);
}

namespace {

using AvifDecoder = std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)>;

// A decoder that has read the file's boxes (sizes known, nothing decoded).
Result<AvifDecoder> parsed_avif(std::string_view bytes) {
  AvifDecoder dec(avifDecoderCreate(), avifDecoderDestroy);
  if (!dec) return fail("no AVIF decoder");
  dec->maxThreads = 1;
  dec->strictFlags = AVIF_STRICT_DISABLED;
  // libavif reads from this memory without copying it, so `bytes` must outlive the returned
  // decoder.
  avifResult r = avifDecoderSetIOMemory(dec.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(dec.get());
  if (r != AVIF_RESULT_OK) return fail(avifResultToString(r));
  return dec;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> avif_size(std::string_view bytes) {
  auto dec = parsed_avif(bytes);
  if (!dec || (*dec)->image->width == 0 || (*dec)->image->height == 0) return std::nullopt;
  return std::pair{(*dec)->image->width, (*dec)->image->height};
}

Result<RawImage> decode_avif(std::string_view bytes, std::uint64_t max_pixel_bytes) {
  auto parsed = parsed_avif(bytes);
  if (!parsed) return fail(parsed.error());
  AvifDecoder dec = std::move(*parsed);
  avifResult r = AVIF_RESULT_OK;
  const std::uint64_t w = dec->image->width, h = dec->image->height;
  const bool alpha = dec->alphaPresent;
  // The limit is checked with the channel count used below: 8000 × 6000 with alpha needs
  // 192,000,000 bytes.
  if (w == 0 || h == 0 || w * h * (alpha ? 4 : 3) > max_pixel_bytes) return fail("the image is too large to decode");
  r = avifDecoderNextImage(dec.get());
  if (r != AVIF_RESULT_OK) return fail(avifResultToString(r));
  RawImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.channels = alpha ? 4 : 3;
  out.pixels.resize(static_cast<std::size_t>(w * h * out.channels));
  avifRGBImage rgb;
  // The defaults follow the source image, its depth included, so they come before the overrides; a
  // 10-bit image is then converted to 8 bits straight into `out.pixels`.
  avifRGBImageSetDefaults(&rgb, dec->image);
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  rgb.pixels = out.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(w * out.channels);
  r = avifImageYUVToRGB(dec->image, &rgb);
  if (r != AVIF_RESULT_OK) return fail(avifResultToString(r));
  return out;
}

}  // namespace varnel::library
