/*
 * Turns the bytes of one page into WebP or AVIF and decides whether the new bytes or the source
 * are kept. best_optimized_bytes first offers the page to a direct route from JPEG samples to
 * AVIF; a page that route does not take is decoded, shrunk to the limits, made grey if asked, and
 * encoded. Failures travel up as a Result until optimized_or_passthrough turns them into the
 * source bytes. The code treats RawImage pixels as rows without padding, one byte per channel,
 * with 1 to 4 channels: grey, grey with alpha, RGB, RGBA.
 */
#include "tools/optimize/reencode.h"

#include <avif/avif.h>
#include <vips/vips.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "base/gobject.h"
#include "library/image/page_decoders.h"
#include "library/image/page_image.h"

namespace varnel::optimize {

using library::RawImage;

namespace {

// The grey test runs on a copy fitted into this box, so it looks at 65,536 pixels at most,
// whatever the page size.
constexpr std::uint32_t kGreyThumbBox = 256;
// Largest gap between a pixel's colour channels before it counts as colourful: (120, 100, 92) has
// a gap of 28 and still passes as grey.
constexpr int kChannelSpread = 28;

using Img = base::GObjectPtr<VipsImage>;

// libvips appends its messages to one buffer. It is emptied here after the copy, or the next
// failure would repeat this text too.
std::string vips_text(const char* fallback) {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg.empty() ? fallback : msg;
}

bool has_alpha(const RawImage& img) { return img.channels == 2 || img.channels == 4; }

// Grey widened to RGB(A); RGB and RGBA unchanged. Points at `img` itself
// when it needs no change.
const RawImage& as_colour(const RawImage& img, RawImage& scratch) {
  // The result refers to img or to scratch, so the caller keeps both alive and unchanged while
  // using it.
  if (img.channels >= 3) return img;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  const std::size_t in = img.channels, out = in + 2;
  scratch.width = img.width;
  scratch.height = img.height;
  scratch.channels = static_cast<std::uint8_t>(out);
  scratch.format = img.format;
  scratch.pixels.resize(n * out);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* s = &img.pixels[i * in];
    std::uint8_t* d = &scratch.pixels[i * out];
    d[0] = d[1] = d[2] = s[0];
    if (in == 2) d[3] = s[1];
  }
  return scratch;
}

}  // namespace

// Shrinks only, and a limit of 0 means no limit. A page of 1600 × 2400 with limits 1000 and 1200
// compares 1000 · 2400 with 1200 · 1600; the first is larger, so the height binds and the result
// is 800 × 1200.
Size fit_within(Size image, std::uint32_t max_width, std::uint32_t max_height) {
  const bool wide = max_width != 0 && image.w > max_width;
  const bool tall = max_height != 0 && image.h > max_height;
  if (!(wide || tall) || image.w == 0 || image.h == 0) return image;
  const std::uint64_t bw = max_width ? max_width : UINT32_MAX, bh = max_height ? max_height : UINT32_MAX;
  // The width limit binds when bw / w <= bh / h.
  const bool by_width = static_cast<unsigned __int128>(bw) * image.h <= static_cast<unsigned __int128>(bh) * image.w;
  if (by_width) {
    // Division rounds down, so a very flat page would reach 0: 5000 × 3 at width 1000 gives 0.6,
    // held at 1.
    auto h = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{image.h} * bw / image.w));
    return {static_cast<std::uint32_t>(bw), h};
  }
  auto w = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{image.w} * bh / image.h));
  return {w, static_cast<std::uint32_t>(bh)};
}

Result<RawImage> resize_lanczos3(const RawImage& img, Size to) {
  if (to.w == img.width && to.h == img.height) return img;
  library::init_decoders();
  // libvips reads these pixels in place without a copy, and the pipeline below runs lazily, so img
  // has to outlive the copying loop.
  Img in(vips_image_new_from_memory(img.pixels.data(), img.pixels.size(), static_cast<int>(img.width),
                                    static_cast<int>(img.height), img.channels, VIPS_FORMAT_UCHAR));
  if (!in) return fail(vips_text("the image could not be resized"));
  VipsImage* raw = nullptr;
  // Each side has its own scale, since the target sides were rounded separately and one common
  // factor could miss one of them by a pixel.
  const double hscale = static_cast<double>(to.w) / img.width, vscale = static_cast<double>(to.h) / img.height;
  if (vips_resize(in.get(), &raw, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0 || !raw)
    return fail(vips_text("the image could not be resized"));
  Img sized(raw);
  VipsImage* cast_raw = nullptr;
  if (vips_cast_uchar(sized.get(), &cast_raw, nullptr) != 0 || !cast_raw)
    return fail(vips_text("the image could not be resized"));
  Img u8(cast_raw);
  // Pulled strip by strip on this thread: a sink would start libvips'
  // own workers beside the optimizer's.
  RawImage out;
  out.format = img.format;
  out.width = static_cast<std::uint32_t>(vips_image_get_width(u8.get()));
  out.height = static_cast<std::uint32_t>(vips_image_get_height(u8.get()));
  out.channels = img.channels;
  const std::size_t row = static_cast<std::size_t>(out.width) * out.channels;
  out.pixels.resize(row * out.height);
  base::GObjectPtr<VipsRegion> region(vips_region_new(u8.get()));
  constexpr int kStrip = 64;
  const int w = static_cast<int>(out.width), h = static_cast<int>(out.height);
  for (int top = 0; top < h; top += kStrip) {
    // The last strip is cut to the rows left: a height of 200 gives strips of 64, 64, 64 and 8.
    VipsRect strip{0, top, w, std::min(kStrip, h - top)};
    // This call computes the pixels, as the steps above mainly set up the pipeline; a resize error
    // may first show here.
    if (vips_region_prepare(region.get(), &strip) != 0) return fail(vips_text("the image could not be resized"));
    // Copied row by row because the region's rows may lie further apart than `row` bytes.
    for (int y = top; y < top + strip.height; ++y)
      std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * row, VIPS_REGION_ADDR(region.get(), 0, y), row);
  }
  return out;
}

RawImage to_luma(const RawImage& img) {
  if (img.channels <= 2) return img;
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height, c = img.channels;
  const std::size_t out_c = c == 4 ? 2 : 1;
  RawImage out;
  out.width = img.width;
  out.height = img.height;
  out.format = img.format;
  out.channels = static_cast<std::uint8_t>(out_c);
  out.pixels.resize(n * out_c);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &img.pixels[i * c];
    // Rec. 709 weights in 1/65536ths.
    const std::uint32_t y = (13933u * p[0] + 46871u * p[1] + 4732u * p[2] + 32768u) >> 16;
    out.pixels[i * out_c] = static_cast<std::uint8_t>(std::min(y, 255u));
    if (out_c == 2) out.pixels[i * 2 + 1] = p[3];
  }
  return out;
}

bool is_near_grey(const RawImage& img) {
  const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::uint64_t colourful = 0;
  if (img.channels >= 3)
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &img.pixels[i * img.channels];
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo > kChannelSpread) ++colourful;
    }
  // Near grey means fewer than 5 colourful pixels per 1000. Of 40,960 pixels, 204 colourful ones
  // pass and 205 do not; the max makes an image without pixels count as grey instead of comparing
  // 0 with 0.
  return colourful * 1000 < std::max<std::uint64_t>(n, 1) * 5;
}

namespace {

// Y of a grey pixel as libwebp's RGB import computes it (BT.601, limited
// range, in 1/65536ths); U and V of grey are 128. Filling the picture's
// planes from this gives the bytes the RGB import gives, without the RGB
// copy or the conversion.
bool import_grey(WebPPicture& pic, const RawImage& img) {
  // Has to be set before the allocation, which uses it to choose between ARGB and YUV planes; the
  // caller must have set width and height.
  pic.use_argb = 0;
  pic.colorspace = WEBP_YUV420;
  if (!WebPPictureAlloc(&pic)) return false;
  std::array<std::uint8_t, 256> luma{};
  // Grey 0 maps to 16 and 255 to 235; the table spares the arithmetic per pixel.
  for (int g = 0; g < 256; ++g)
    luma[g] = static_cast<std::uint8_t>(((16839 + 33059 + 6420) * g + (1 << 15) + (16 << 16)) >> 16);
  const std::uint8_t* src = img.pixels.data();
  for (int y = 0; y < pic.height; ++y) {
    std::uint8_t* row = pic.y + static_cast<std::size_t>(y) * pic.y_stride;
    const std::uint8_t* in = src + static_cast<std::size_t>(y) * img.width;
    for (int x = 0; x < pic.width; ++x) row[x] = luma[in[x]];
  }
  // Chroma is halved and rounded up, so an odd last column or row keeps a sample: width 1601 needs
  // 801.
  const int uv_h = (pic.height + 1) / 2, uv_w = (pic.width + 1) / 2;
  for (int y = 0; y < uv_h; ++y) {
    std::memset(pic.u + static_cast<std::size_t>(y) * pic.uv_stride, 128, uv_w);
    std::memset(pic.v + static_cast<std::size_t>(y) * pic.uv_stride, 128, uv_w);
  }
  return true;
}

}  // namespace

Result<std::string> encode_webp(const RawImage& img, std::uint8_t quality) {
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
    return fail("Could not encode WebP: libwebp version mismatch");
  config.lossless = 0;
  config.quality = static_cast<float>(quality);
  config.alpha_compression = 1;
  if (!WebPValidateConfig(&config)) return fail("Could not encode WebP: invalid configuration");
  pic.width = static_cast<int>(img.width);
  pic.height = static_cast<int>(img.height);
  // Pixels go straight to the YUV planes the lossy encoder reads, as cwebp
  // imports them: an ARGB picture would be converted to the same planes
  // after a copy of its own.
  pic.use_argb = 0;
  RawImage scratch;
  bool imported = false;
  // Only plain grey takes the direct route; grey with alpha is widened to RGBA, as import_grey
  // fills no alpha plane.
  if (img.channels == 1) {
    imported = import_grey(pic, img);
  } else {
    const RawImage& src = as_colour(img, scratch);
    const int stride = static_cast<int>(src.width * src.channels);
    imported = src.channels == 4 ? WebPPictureImportRGBA(&pic, src.pixels.data(), stride)
                                 : WebPPictureImportRGB(&pic, src.pixels.data(), stride);
  }
  if (!imported) {
    WebPPictureFree(&pic);
    return fail("Could not encode WebP: the picture could not be imported");
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool ok = WebPEncode(&config, &pic) != 0;
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    // The writer may already hold part of the output when encoding fails, so its memory is
    // released on this path too.
    WebPFree(writer.mem);
    return fail("Could not encode WebP: error " + std::to_string(code) +
                (code == VP8_ENC_ERROR_BAD_DIMENSION ? " (the page is larger than WebP allows)" : ""));
  }
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPFree(writer.mem);
  return out;
}

// AVIF quantizers run the other way, from 0 for best to 63 for worst. Quality 100 gives 0, 80
// gives (20 · 63 + 50) / 100 = 13, and 0 gives 63; input above 100 is clamped.
int avif_quantizer(std::uint8_t quality) {
  const int q = std::clamp<int>(quality, 0, 100);
  return ((100 - q) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

namespace {

using AvifImage = std::unique_ptr<avifImage, decltype(&avifImageDestroy)>;

Result<std::string> avif_failed(avifResult r) {
  return fail(std::string("Could not encode AVIF: ") + avifResultToString(r));
}

// A 4:2:0 picture in the BT.601 matrix, as avifenc writes by default: the
// matrix libavif converts RGB with anyway, and the one its fast (libyuv)
// conversion takes, about 40 times quicker than its own loop.
AvifImage new_avif_image(std::uint32_t width, std::uint32_t height) {
  AvifImage image(avifImageCreate(width, height, 8, AVIF_PIXEL_FORMAT_YUV420), avifImageDestroy);
  if (image) {
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  }
  return image;
}

Result<std::string> write_avif(const avifImage* image, std::uint8_t quality) {
  std::unique_ptr<avifEncoder, decltype(&avifEncoderDestroy)> enc(avifEncoderCreate(), avifEncoderDestroy);
  if (!enc) return avif_failed(AVIF_RESULT_OUT_OF_MEMORY);
  enc->speed = 8;
  // One thread per encode, as pages are already encoded side by side.
  enc->maxThreads = 1;
  // Equal limits leave the encoder no range to choose from, so the quality alone sets the
  // quantizer.
  enc->minQuantizer = enc->maxQuantizer = avif_quantizer(quality);
  avifRWData out = AVIF_DATA_EMPTY;
  if (avifResult r = avifEncoderWrite(enc.get(), image, &out); r != AVIF_RESULT_OK) {
    avifRWDataFree(&out);
    return avif_failed(r);
  }
  std::string bytes(reinterpret_cast<const char*>(out.data), out.size);
  avifRWDataFree(&out);
  return bytes;
}

// How many samples of a plane across (x) and down (y) make one 4:2:0
// chroma sample: 1 or 2 each; 0 for a layout that has no such mapping.
int chroma_span(int max, int factor) { return factor * 2 == max ? 1 : factor == max ? 2 : 0; }

}  // namespace

bool avif_takes_planes(const library::JpegPlanes& jpeg) {
  // Luma must be at full resolution, as its rows are copied unchanged.
  if (jpeg.planes.empty() || jpeg.planes[0].h != jpeg.max_h || jpeg.planes[0].v != jpeg.max_v) return false;
  // 4:2:0 has maximum 2 and chroma factor 1, a span of 1; 4:4:4 has 1 and 1, a span of 2; 4:1:1
  // has 4 and 1 across, a span of 0, and is refused.
  for (std::size_t c = 1; c < jpeg.planes.size(); ++c)
    if (!chroma_span(jpeg.max_h, jpeg.planes[c].h) || !chroma_span(jpeg.max_v, jpeg.planes[c].v)) return false;
  return true;
}

Result<std::string> encode_avif_planes(const library::JpegPlanes& jpeg, std::uint8_t quality) {
  if (!avif_takes_planes(jpeg)) return fail("Could not encode AVIF: the JPEG's sampling has no 4:2:0 form");
  AvifImage image = new_avif_image(jpeg.width, jpeg.height);
  if (!image) return avif_failed(AVIF_RESULT_OUT_OF_MEMORY);
  avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV);
  if (!image->yuvPlanes[AVIF_CHAN_Y]) return avif_failed(AVIF_RESULT_OUT_OF_MEMORY);
  const library::JpegPlanes::Plane& y = jpeg.planes[0];
  for (std::uint32_t row = 0; row < jpeg.height; ++row)
    std::memcpy(image->yuvPlanes[AVIF_CHAN_Y] + row * image->yuvRowBytes[AVIF_CHAN_Y],
                y.samples.data() + row * y.stride, jpeg.width);
  const std::uint32_t cw = (jpeg.width + 1) / 2, ch = (jpeg.height + 1) / 2;
  for (int c = 1; c <= 2; ++c) {
    std::uint8_t* dst = image->yuvPlanes[c];
    const std::uint32_t dst_stride = image->yuvRowBytes[c];
    // A grey JPEG has no chroma planes; 128 is the neutral value.
    if (jpeg.planes.size() == 1) {
      for (std::uint32_t row = 0; row < ch; ++row) std::memset(dst + row * dst_stride, 128, cw);
      continue;
    }
    const library::JpegPlanes::Plane& p = jpeg.planes[c];
    const std::uint32_t sx = chroma_span(jpeg.max_h, p.h), sy = chroma_span(jpeg.max_v, p.v);
    if (sx == 1 && sy == 1) {
      // 4:2:0 already: the JPEG's own samples.
      for (std::uint32_t row = 0; row < ch; ++row)
        std::memcpy(dst + row * dst_stride, p.samples.data() + row * p.stride, cw);
      continue;
    }
    // Finer chroma (4:4:4, 4:2:2, 4:4:0): the mean of the samples each
    // 4:2:0 one covers, clipped at the edges.
    for (std::uint32_t row = 0; row < ch; ++row) {
      const std::uint32_t top = row * sy, rows = std::min(sy, p.height - top);
      for (std::uint32_t col = 0; col < cw; ++col) {
        // At an odd edge fewer samples remain: with a plane 1601 wide and a span of 2, column 800
        // starts at 1600 and takes 1 sample across instead of 2.
        const std::uint32_t left = col * sx, cols = std::min(sx, p.width - left);
        std::uint32_t sum = 0;
        for (std::uint32_t j = 0; j < rows; ++j)
          for (std::uint32_t i = 0; i < cols; ++i) sum += p.samples[(top + j) * p.stride + left + i];
        const std::uint32_t n = rows * cols;
        // Adding n / 2 rounds to nearest: samples 10, 11, 11, 11 sum to 43, and (43 + 2) / 4 gives
        // 11.
        dst[row * dst_stride + col] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
  }
  return write_avif(image.get(), quality);
}

Result<std::string> encode_avif(const RawImage& img, std::uint8_t quality) {
  RawImage scratch;
  const RawImage& src = as_colour(img, scratch);
  AvifImage image = new_avif_image(src.width, src.height);
  if (!image) return avif_failed(AVIF_RESULT_OUT_OF_MEMORY);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = src.channels == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  // The struct serves both directions of conversion and so has a pointer to non-const; converting
  // RGB to YUV only reads the pixels.
  rgb.pixels = const_cast<std::uint8_t*>(src.pixels.data());
  rgb.rowBytes = src.width * src.channels;
  if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK) return avif_failed(r);
  return write_avif(image.get(), quality);
}

namespace {

// A JPEG that keeps its size goes to AVIF from its own Y, Cb and Cr
// samples, with no trip through RGB and back; none for any other page.
std::optional<Result<std::string>> avif_from_jpeg_planes(std::string_view source, const EncodeSettings& s) {
  // An empty optional means the page is not for this route and gets decoded instead; a filled one
  // that holds a failure is final and is not tried again through RGB.
  if (s.format != "avif" || s.grayscale) return std::nullopt;
  // Taken only if the limits leave the size as it is, because the samples are encoded without
  // resizing.
  auto planes = library::decode_jpeg_planes(source, [&](const library::JpegPlanes& head) {
    return fit_within({head.width, head.height}, s.max_width, s.max_height) == Size{head.width, head.height} &&
           avif_takes_planes(head);
  });
  if (!planes) return std::nullopt;
  return encode_avif_planes(*planes, s.quality);
}

Result<std::string> decoded_and_encoded(std::string_view source, const EncodeSettings& s) {
  auto decoded = library::decode_image(source);
  if (!decoded) return fail("Could not decode image: " + decoded.error());
  RawImage img = std::move(*decoded);
  const Size to = fit_within({img.width, img.height}, s.max_width, s.max_height);
  if (to != Size{img.width, img.height}) {
    auto sized = resize_lanczos3(img, to);
    if (!sized) return fail(sized.error());
    img = std::move(*sized);
  }
  if (s.grayscale) img = to_luma(img);
  return s.format == "webp"   ? encode_webp(img, s.quality)
         : s.format == "avif" ? encode_avif(img, s.quality)
                              : Result<std::string>(fail("Choose WebP or AVIF output"));
}

}  // namespace

Result<Reencoded> best_optimized_bytes(std::string_view source, std::string_view source_ext, const EncodeSettings& s) {
  auto from_planes = avif_from_jpeg_planes(source, s);
  Result<std::string> encoded = from_planes ? std::move(*from_planes) : decoded_and_encoded(source, s);
  if (!encoded) return fail(encoded.error());

  // A new file of equal size loses, so the source stays.
  bool keep_new = encoded->size() < source.size();
  if (!keep_new && s.grayscale) {
    // A grey copy that is not smaller is still wanted for a colour page;
    // a page that already looks grey keeps its own bytes.
    auto again = library::decode_image(source);
    // A source that cannot be decoded for this test cannot be judged, so the new copy wins; the
    // same goes for a failed resize below.
    if (!again) {
      keep_new = true;
    } else {
      const Size thumb = fit_within({again->width, again->height}, kGreyThumbBox, kGreyThumbBox);
      auto small = resize_lanczos3(*again, thumb);
      keep_new = !small || !is_near_grey(*small);
    }
  }
  if (keep_new) return Reencoded{std::move(*encoded), s.format, true, false};
  return Reencoded{std::string(source), source_ext.empty() ? s.format : std::string(source_ext), false, false};
}

// Returns no failure: an error from best_optimized_bytes yields the source bytes unchanged with
// the last flag set, which is its only trace, since the error text is dropped.
Reencoded optimized_or_passthrough(std::string_view source, std::string_view source_ext, const EncodeSettings& s) {
  auto r = best_optimized_bytes(source, source_ext, s);
  if (r) return std::move(*r);
  return Reencoded{std::string(source), source_ext.empty() ? s.format : std::string(source_ext), false, true};
}

}  // namespace varnel::optimize
