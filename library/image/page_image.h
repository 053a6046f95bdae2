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

// Baseline JPEG of a grey (1) or RGB (3) image, without metadata
// (libjpeg, on the calling thread).
Result<std::string> encode_jpeg(const RawImage& image, int quality);

}  // namespace varnel::library
