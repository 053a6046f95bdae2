// Page image decoding for the volume writers: JPEG, PNG, GIF, WebP and BMP
// only, told apart by their leading bytes.
//
// JPEG, PNG, GIF and WebP go through libvips' own loaders for those four,
// called by name, and BMP through GdkPixbuf's BMP loader, so no other
// decoder (SVG, PDF, HEIF, ImageMagick …) is ever reached; the first use
// also blocks every other libvips loader in the process. Pixels come out as
// 8-bit grey, grey + alpha, RGB or RGBA. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/image/page_decoders.h"
#include "shell/result.h"

namespace varnel::library {

// Fails with the decoder's message (or says the format is not one of the
// five).
Result<RawImage> decode_image(std::string_view bytes);

// An image decoded for a smaller picture, with the size of the whole image.
struct ShrunkImage {
  RawImage image;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
};

// The same for an image about to be fitted into box_w × box_h: a JPEG is
// decoded by libjpeg at 1/2, 1/4 or 1/8 of its size where both sides stay at
// least as large as the fitted image; other formats come out whole. The
// caller still scales the result to its own size.
Result<ShrunkImage> decode_image_for_box(std::string_view bytes, std::uint32_t box_w, std::uint32_t box_h);

// A YCbCr or grey JPEG as RGB or grey pixels, decoded by libjpeg alone with
// its defaults, as libvips' loader decodes it. None for any other JPEG,
// past the decoders' size limit, or on any error or warning.
std::optional<RawImage> decode_jpeg_pixels(std::string_view bytes);

// A JPEG's own samples as libjpeg decodes them, before upsampling and
// colour conversion: Y, Cb and Cr, or Y alone for a grey JPEG.
struct JpegPlanes {
  struct Plane {
    std::vector<std::uint8_t> samples;  // `stride` bytes a row, padded to whole blocks
    std::size_t stride = 0;
    std::uint32_t width = 0;  // the samples that hold the picture
    std::uint32_t height = 0;
    int h = 1;  // sampling factors
    int v = 1;
  };
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int max_h = 1;
  int max_v = 1;
  std::vector<Plane> planes;
};

// The planes of a YCbCr or grey JPEG when `wanted` accepts its header (the
// planes' sizes and factors, no samples yet). None for any other JPEG
// (CMYK, RGB, a declined header), past the decoders' size limit, or on any
// error or warning of the decoder, which leaves the page to decode_image
// and its message.
std::optional<JpegPlanes> decode_jpeg_planes(std::string_view bytes,
                                             const std::function<bool(const JpegPlanes&)>& wanted);

// Baseline JPEG of a grey (1) or RGB (3) image, without metadata
// (libjpeg, on the calling thread).
Result<std::string> encode_jpeg(const RawImage& image, int quality);

}  // namespace varnel::library
