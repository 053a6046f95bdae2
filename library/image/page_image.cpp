#include "library/image/page_image.h"

#include <jpeglib.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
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

// The largest JPEG decode-time shrink (1, 2, 4 or 8) that keeps a w × h
// image at least as large as its fit into the box on both sides. The loader
// rounds its output size down, so each side is checked after the division.
int jpeg_shrink(std::uint64_t w, std::uint64_t h, std::uint32_t box_w, std::uint32_t box_h) {
  if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return 1;
  const double scale = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
  const double need_w = 2 * std::ceil(w * scale), need_h = 2 * std::ceil(h * scale);
  for (int s : {8, 4, 2})
    if (static_cast<double>(w / s) >= need_w && static_cast<double>(h / s) >= need_h) return s;
  return 1;
}

// libjpeg reports errors through a jump out of its calls.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];

  jpeg_error_mgr* install() {
    jpeg_error_mgr* m = jpeg_std_error(&mgr);
    mgr.error_exit = [](j_common_ptr info) {
      auto* e = reinterpret_cast<JpegError*>(info->err);
      e->mgr.format_message(info, e->text);
      std::longjmp(e->jump, 1);
    };
    return m;
  }
};

// `box` of 0 × 0 decodes whole.
Result<ShrunkImage> decode(std::string_view bytes, std::uint32_t box_w, std::uint32_t box_h) {
  auto format = sniff_image(bytes);
  if (!format) {
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return fail("The image format AVIF/HEIF is not supported");
    return fail("The image format could not be determined");
  }
  if (*format == ImageFormat::Bmp) {
    auto bmp = decode_bmp(bytes, kMaxPixelBytes);
    if (!bmp) return fail(bmp.error());
    const std::uint32_t w = bmp->width, h = bmp->height;
    return ShrunkImage{std::move(*bmp), w, h};
  }
  init_decoders();
  // The loader of the format found, by name: never one chosen by content.
  static constexpr const char* kLoader[] = {"jpegload_buffer", "pngload_buffer", "gifload_buffer", "webpload_buffer"};
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  int shrink = 1;
  std::uint32_t full_w = 0, full_h = 0;
  if (*format == ImageFormat::Jpeg && box_w > 0 && box_h > 0) {
    // The header alone gives the size; nothing is decoded yet.
    VipsImage* head = run_uncached("jpegload_buffer", [blob](VipsOperation* op) {
      g_object_set(op, "buffer", blob, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    });
    if (head) {
      full_w = static_cast<std::uint32_t>(vips_image_get_width(head));
      full_h = static_cast<std::uint32_t>(vips_image_get_height(head));
      shrink = jpeg_shrink(full_w, full_h, box_w, box_h);
      g_object_unref(head);
    }
    vips_error_clear();
  }
  VipsImage* raw = run_uncached(kLoader[static_cast<int>(*format)], [blob, shrink](VipsOperation* op) {
    g_object_set(op, "buffer", blob, "fail_on", VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (shrink > 1) g_object_set(op, "shrink", shrink, nullptr);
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
  ShrunkImage shrunk;
  RawImage& out = shrunk.image;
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
  shrunk.full_width = shrink > 1 ? full_w : out.width;
  shrunk.full_height = shrink > 1 ? full_h : out.height;
  return shrunk;
}

}  // namespace

Result<RawImage> decode_image(std::string_view bytes) {
  // A plain JPEG straight from libjpeg into the pixels: the pixels libvips'
  // loader gives, without its strip buffers and copy.
  if (auto jpeg = decode_jpeg_pixels(bytes)) return std::move(*jpeg);
  auto d = decode(bytes, 0, 0);
  if (!d) return fail(d.error());
  return std::move(d->image);
}

Result<ShrunkImage> decode_image_for_box(std::string_view bytes, std::uint32_t box_w, std::uint32_t box_h) {
  return decode(bytes, box_w, box_h);
}

Result<std::string> encode_jpeg(const RawImage& image, int quality) {
  if (image.channels != 1 && image.channels != 3) return fail("the image must be grey or RGB to be encoded");
  JpegError err{};
  jpeg_compress_struct c{};
  c.err = err.install();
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

namespace {

// Reads the header of `bytes` and runs `body(d)` on the decompressor; false
// when `body` declines, on any libjpeg error, or on any warning (a
// truncated or damaged stream). A jump out of libjpeg skips `body`'s
// frame, so what it allocates lives in its caller's.
template <class Body>
bool read_jpeg(std::string_view bytes, Body&& body) {
  JpegError err{};
  jpeg_decompress_struct d{};
  d.err = err.install();
  err.mgr.emit_message = [](j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
  };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  const bool ok = body(d) && err.mgr.num_warnings == 0;
  jpeg_destroy_decompress(&d);
  return ok;
}

// A YCbCr or grey JPEG within the decoders' size limit.
bool plain_samples(const jpeg_decompress_struct& d) {
  const bool ycc = d.jpeg_color_space == JCS_YCbCr && d.num_components == 3;
  const bool grey = d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1;
  return (ycc || grey) &&
         static_cast<std::uint64_t>(d.image_width) * d.image_height * d.num_components <= kMaxPixelBytes;
}

}  // namespace

std::optional<RawImage> decode_jpeg_pixels(std::string_view bytes) {
  if (sniff_image(bytes) != ImageFormat::Jpeg) return std::nullopt;
  RawImage out;
  const bool ok = read_jpeg(bytes, [&](jpeg_decompress_struct& d) {
    if (!plain_samples(d)) return false;
    d.out_color_space = d.num_components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    out.format = ImageFormat::Jpeg;
    out.width = d.output_width;
    out.height = d.output_height;
    out.channels = static_cast<std::uint8_t>(d.output_components);
    const std::size_t row = static_cast<std::size_t>(out.width) * out.channels;
    out.pixels.resize(row * out.height);
    constexpr int kLines = 16;
    JSAMPROW lines[kLines];
    while (d.output_scanline < d.output_height) {
      const JDIMENSION n = std::min<JDIMENSION>(kLines, d.output_height - d.output_scanline);
      for (JDIMENSION i = 0; i < n; ++i) lines[i] = out.pixels.data() + (d.output_scanline + i) * row;
      if (jpeg_read_scanlines(&d, lines, n) == 0) return false;
    }
    jpeg_finish_decompress(&d);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<JpegPlanes> decode_jpeg_planes(std::string_view bytes,
                                             const std::function<bool(const JpegPlanes&)>& wanted) {
  if (sniff_image(bytes) != ImageFormat::Jpeg) return std::nullopt;
  JpegPlanes out;
  const bool ok = read_jpeg(bytes, [&](jpeg_decompress_struct& d) {
    if (!plain_samples(d)) return false;
    // The header gives the sizes and factors; nothing is decoded yet.
    out.width = d.image_width;
    out.height = d.image_height;
    out.max_h = d.max_h_samp_factor;
    out.max_v = d.max_v_samp_factor;
    const std::size_t mcu_w = static_cast<std::size_t>(d.max_h_samp_factor) * DCTSIZE;
    const std::size_t mcus_across = (d.image_width + mcu_w - 1) / mcu_w;
    for (int c = 0; c < d.num_components; ++c) {
      const jpeg_component_info& ci = d.comp_info[c];
      JpegPlanes::Plane p;
      p.h = ci.h_samp_factor;
      p.v = ci.v_samp_factor;
      p.width = ci.downsampled_width;
      p.height = ci.downsampled_height;
      // Whole MCUs across: the most libjpeg writes into a row.
      p.stride = mcus_across * ci.h_samp_factor * DCTSIZE;
      out.planes.push_back(std::move(p));
    }
    if (!wanted(out)) return false;
    d.raw_data_out = TRUE;
    d.out_color_space = d.jpeg_color_space;
    jpeg_start_decompress(&d);
    // Sampling factors are at most 4, so a call's rows fit these.
    JSAMPROW rows[3][4 * DCTSIZE];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    for (int c = 0; c < d.num_components; ++c) {
      JpegPlanes::Plane& p = out.planes[c];
      p.samples.resize(p.stride * static_cast<std::size_t>(p.v) * DCTSIZE * d.total_iMCU_rows);
    }
    for (std::size_t band = 0; d.output_scanline < d.output_height; ++band) {
      for (int c = 0; c < d.num_components; ++c) {
        JpegPlanes::Plane& p = out.planes[c];
        const std::size_t n = static_cast<std::size_t>(p.v) * DCTSIZE;
        for (std::size_t r = 0; r < n; ++r) rows[c][r] = p.samples.data() + (band * n + r) * p.stride;
      }
      if (jpeg_read_raw_data(&d, arrays, static_cast<JDIMENSION>(d.max_v_samp_factor * DCTSIZE)) == 0) return false;
    }
    jpeg_finish_decompress(&d);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace varnel::library
