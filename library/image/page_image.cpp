#include "library/image/page_image.h"

#include <jpeglib.h>
#include <vips/vips.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/gobject.h"

namespace varnel::library {

namespace {

// The decoders' allocation limit, so that a tiny file cannot claim gigabytes.
constexpr std::uint64_t kMaxPixelBytes = 512ull << 20;

using Img = base::GObjectPtr<VipsImage>;

std::string vips_message(std::string_view fallback) {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (auto nl = msg.rfind('\n'); nl != std::string::npos) msg = msg.substr(nl + 1);
  return msg.empty() ? std::string(fallback) : msg;
}

// Runs one libvips operation outside its operation cache, which would keep
// every page's decoder and buffers alive; the output image or null.
template <class Set>
VipsImage* run_uncached(const char* name, Set set) {
  VipsOperation* op = vips_operation_new(name);
  if (!op) return nullptr;
  set(op);
  VipsImage* out = nullptr;
  if (vips_object_build(VIPS_OBJECT(op)) == 0) g_object_get(op, "out", &out, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(op));
  g_object_unref(op);
  return out;
}

}  // namespace

Result<RawImage> decode_image(std::string_view bytes) {
  auto format = sniff_image(bytes);
  if (!format) {
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return fail("The image format AVIF/HEIF is not supported");
    return fail("The image format could not be determined");
  }
  if (*format == ImageFormat::Bmp) return decode_bmp(bytes, kMaxPixelBytes);
  init_decoders();
  // The loader of the format found, by name: never one chosen by content.
  static constexpr const char* kLoader[] = {"jpegload_buffer", "pngload_buffer", "gifload_buffer", "webpload_buffer"};
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  VipsImage* raw = run_uncached(kLoader[static_cast<int>(*format)], [blob](VipsOperation* op) {
    g_object_set(op, "buffer", blob, "fail_on", VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  });
  vips_area_unref(VIPS_AREA(blob));
  const int rc = raw ? 0 : -1;
  if (rc != 0 || !raw) return fail(vips_message("the image could not be decoded"));
  Img img(raw);

  // Grey stays grey; everything else (CMYK, 16-bit, palettes) becomes sRGB.
  const int bands = vips_image_get_bands(img.get());
  const VipsInterpretation in = vips_image_guess_interpretation(img.get());
  const bool grey = (in == VIPS_INTERPRETATION_B_W || in == VIPS_INTERPRETATION_GREY16) && bands <= 2;
  const VipsInterpretation want = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  Img u = std::move(img);
  if (in != want || vips_image_get_format(u.get()) != VIPS_FORMAT_UCHAR) {
    VipsImage* conv = run_uncached("colourspace",
                                   [&](VipsOperation* op) { g_object_set(op, "in", u.get(), "space", want, nullptr); });
    if (!conv) return fail(vips_message("the image colours could not be read"));
    Img c(conv);
    VipsImage* u8 = run_uncached(
        "cast", [&](VipsOperation* op) { g_object_set(op, "in", c.get(), "format", VIPS_FORMAT_UCHAR, nullptr); });
    if (!u8) return fail(vips_message("the image could not be decoded"));
    u = Img(u8);
  }
  const int out_bands = vips_image_get_bands(u.get());
  if (out_bands < 1 || out_bands > 4) return fail("the image has an unsupported number of channels");
  if (static_cast<std::uint64_t>(vips_image_get_width(u.get())) * vips_image_get_height(u.get()) * out_bands >
      kMaxPixelBytes)
    return fail("the image is too large to decode");

  // Pixels are pulled strip by strip on this thread: the writers decode a
  // few pages at once themselves, and libvips' own worker threads would
  // each hold buffers of their own.
  RawImage out;
  out.format = *format;
  out.width = static_cast<std::uint32_t>(vips_image_get_width(u.get()));
  out.height = static_cast<std::uint32_t>(vips_image_get_height(u.get()));
  out.channels = static_cast<std::uint8_t>(out_bands);
  const std::size_t row = static_cast<std::size_t>(out.width) * out_bands;
  out.pixels.resize(row * out.height);
  base::GObjectPtr<VipsRegion> region(vips_region_new(u.get()));
  constexpr int kStrip = 64;
  const int w = static_cast<int>(out.width), h = static_cast<int>(out.height);
  for (int top = 0; top < h; top += kStrip) {
    VipsRect strip{0, top, w, std::min(kStrip, h - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return fail(vips_message("the image could not be decoded"));
    for (int y = top; y < top + strip.height; ++y)
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * row, VIPS_REGION_ADDR(region.get(), 0, y), row);
  }
  return out;
}

Result<std::string> encode_jpeg(const RawImage& image, int quality) {
  if (image.channels != 1 && image.channels != 3) return fail("the image must be grey or RGB to be encoded");
  // libjpeg reports errors through a jump out of its calls.
  struct Error {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
  } err{};
  jpeg_compress_struct c{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr info) {
    auto* e = reinterpret_cast<Error*>(info->err);
    e->mgr.format_message(info, e->text);
    std::longjmp(e->jump, 1);
  };
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buf);
    return fail(err.text);
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = image.channels;
  c.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const std::size_t row = static_cast<std::size_t>(image.width) * image.channels;
  while (c.next_scanline < c.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(image.pixels.data() + c.next_scanline * row);
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), len);
  std::free(buf);
  return out;
}

}  // namespace varnel::library
