/*
 * Recognises page images by their first bytes, decodes them to 8-bit pixels in memory and encodes
 * such pixels as JPEG. decode_image sends BMP to GdkPixbuf and the other formats to the libvips
 * loader of that name, whose output becomes grey or sRGB before it is copied out. Both libvips
 * paths call init_vips first, so the loader blocks are set before anything is decoded. Failures
 * come back as text.
 */
#include "tools/organize/page_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace varnel::organize {

namespace {

// The decoders' allocation limit, so that a tiny file cannot claim gigabytes.
constexpr std::uint64_t kMaxPixelBytes = 512ull << 20;

// The body runs once per process; threads that arrive together wait until it is done.
void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    vips_init("varnel");
    // Page images come from the user's downloads: keep every loader but
    // the four page formats out of reach, whatever the content says.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    // The order matters: a block covers a class and its subclasses, so the general one comes first
    // and these four then lift it for their own branch.
    for (const char* name : {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadNsgif", "VipsForeignLoadWebp"})
      vips_operation_block_set(name, FALSE);
  });
}

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using Img = std::unique_ptr<VipsImage, Unref>;

// libvips collects its errors in one buffer, and the last line is used: "a\nb\n" gives "b".
// Clearing it keeps this text out of a later failure.
std::string vips_message(std::string_view fallback) {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (auto nl = msg.rfind('\n'); nl != std::string::npos) msg = msg.substr(nl + 1);
  return msg.empty() ? std::string(fallback) : msg;
}

// substr clamps the length, so input shorter than the magic simply compares unequal.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// Width × height from the header, before GdkPixbuf allocates anything.
std::uint64_t bmp_area(std::string_view b) {
  // Reads n bytes at offset o, least significant first, as BMP stores them: E8 03 gives 1000.
  auto at = [&](std::size_t o, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[o + i]);
    return v;
  };
  // 26 bytes cover the size fields of both header forms. Shorter input counts as area 0 and is
  // left to the decoder.
  if (b.size() < 26) return 0;
  // A header length of 12 marks the old form with 16-bit sides; the others have signed 32-bit
  // sides.
  if (at(14, 4) == 12) return static_cast<std::uint64_t>(at(18, 2)) * at(20, 2);
  // A negative height means rows stored top to bottom, so its magnitude counts. Widening before
  // the negation keeps −2^31 from overflowing.
  auto h = static_cast<std::int32_t>(at(22, 4));
  std::uint64_t ah = h < 0 ? -static_cast<std::int64_t>(h) : h;
  return static_cast<std::uint64_t>(static_cast<std::int32_t>(at(18, 4)) < 0 ? 0 : at(18, 4)) * ah;
}

Result<RawImage> decode_bmp(std::string_view bytes) {
  // At four bytes a pixel, 512 MiB admits 134,217,728 pixels. Even the largest sides a header can
  // hold, 2^31 − 1 by 2^31, times 4 still fit in 64 bits.
  if (bmp_area(bytes) * 4 > kMaxPixelBytes) return fail("the image is too large to decode");
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &err);
  if (!loader) {
    std::string msg = err ? err->message : "no BMP decoder";
    if (err) g_error_free(err);
    return fail(msg);
  }
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  // The loader must be closed even after a failed write, so the call stands left of the &&. It
  // then gets no error slot, because err already holds the first error.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  // The pixbuf belongs to the loader, so it is not released separately, and the loader has to stay
  // until the pixels are copied.
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    std::string msg = err ? err->message : "the BMP image could not be decoded";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail(msg);
  }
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
  // Pixbuf rows may be padded, RawImage rows are not: 3 pixels of 3 channels use 9 bytes of a
  // 12-byte stride.
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + y * row, px + static_cast<std::size_t>(y) * stride, row);
  g_object_unref(loader);
  return out;
}

}  // namespace

std::optional<ImageFormat> sniff_image(std::string_view b) {
  if (starts_with(b, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return ImageFormat::Gif;
  // The length test comes first because substr throws when it starts past the end.
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::Webp;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<RawImage> decode_image(std::string_view bytes) {
  auto format = sniff_image(bytes);
  if (!format) {
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") return fail("The image format AVIF/HEIF is not supported");
    return fail("The image format could not be determined");
  }
  if (*format == ImageFormat::Bmp) return decode_bmp(bytes);
  init_vips();
  // The loader of the format found, by name: never one chosen by content.
  // Built outside the operation cache, which would keep every decoded page.
  static constexpr const char* kLoader[] = {"jpegload_buffer", "pngload_buffer", "gifload_buffer", "webpload_buffer"};
  // The enum value is the index, so the names must keep the order of ImageFormat; Bmp has already
  // returned.
  VipsOperation* op = vips_operation_new(kLoader[static_cast<int>(*format)]);
  if (!op) return fail(vips_message("no decoder for this image"));
  // Without a free function the blob only points into bytes. They must stay valid until the pixels
  // are written out below, since sequential access decodes on demand.
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  // A truncated file has to fail instead of yielding a partly filled page.
  g_object_set(op, "buffer", blob, "fail_on", VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  vips_area_unref(VIPS_AREA(blob));
  VipsImage* raw = nullptr;
  int rc = vips_object_build(VIPS_OBJECT(op));
  // g_object_get adds a reference, so raw outlives the operation. The operation's own output
  // references are dropped before it is released, after a failed build too.
  if (rc == 0) g_object_get(op, "out", &raw, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(op));
  g_object_unref(op);
  if (rc != 0 || !raw) return fail(vips_message("the image could not be decoded"));
  Img img(raw);

  // Grey stays grey; everything else (CMYK, 16-bit, palettes) becomes sRGB.
  const int bands = vips_image_get_bands(img.get());
  const VipsInterpretation in = vips_image_guess_interpretation(img.get());
  // Two bands are grey with alpha.
  const bool grey = (in == VIPS_INTERPRETATION_B_W || in == VIPS_INTERPRETATION_GREY16) && bands <= 2;
  VipsImage* conv = nullptr;
  if (vips_colourspace(img.get(), &conv, grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    return fail(vips_message("the image colours could not be read"));
  Img c(conv);
  VipsImage* u8 = nullptr;
  if (vips_cast_uchar(c.get(), &u8, nullptr) != 0) return fail(vips_message("the image could not be decoded"));
  Img u(u8);
  const int out_bands = vips_image_get_bands(u.get());
  if (out_bands < 1 || out_bands > 4) return fail("the image has an unsupported number of channels");
  // Tested on the converted image, before the next call allocates its full size.
  if (static_cast<std::uint64_t>(vips_image_get_width(u.get())) * vips_image_get_height(u.get()) * out_bands >
      kMaxPixelBytes)
    return fail("the image is too large to decode");

  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(u.get(), &size);
  if (!mem) return fail(vips_message("the image could not be decoded"));
  RawImage out;
  out.format = *format;
  out.width = static_cast<std::uint32_t>(vips_image_get_width(u.get()));
  out.height = static_cast<std::uint32_t>(vips_image_get_height(u.get()));
  out.channels = static_cast<std::uint8_t>(out_bands);
  out.pixels.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
  g_free(mem);
  return out;
}

Result<std::string> encode_jpeg(const RawImage& image, int quality) {
  init_vips();
  // Wraps the pixels without copying them, so image has to outlive img. Rows are expected without
  // padding, as the decoders above leave them.
  VipsImage* raw = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                              static_cast<int>(image.height), image.channels, VIPS_FORMAT_UCHAR);
  if (!raw) return fail(vips_message("the image could not be encoded"));
  Img img(raw);
  void* buf = nullptr;
  std::size_t len = 0;
  if (vips_jpegsave_buffer(img.get(), &buf, &len, "Q", quality, "strip", TRUE, nullptr) != 0)
    return fail(vips_message("the image could not be encoded"));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

}  // namespace varnel::organize
