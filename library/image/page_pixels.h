// Page pixels for the editor: any page format the shared decoders read
// (JPEG, PNG, GIF, WebP, BMP and AVIF) decoded to 8-bit grey, grey + alpha,
// RGB or RGBA, and simple pixel operations on the result. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/image/page_image.h"
#include "shell/result.h"

namespace varnel::library {

// Fails with the decoder's message.
Result<RawImage> decode_page(std::string_view bytes);

// The rectangle (x, y, w, h), which must lie inside the image.
RawImage cut(const RawImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// Turned clockwise by 90, 180 or 270 degrees; other values copy nothing
// and return the image unchanged.
RawImage turn(RawImage img, int degrees);

// The same pixels with `channels` channels (1 to 4): grey is replicated
// into colour, colour becomes Rec. 709 luma, alpha is dropped or set opaque.
RawImage with_channels(const RawImage& img, std::uint8_t channels);

}  // namespace varnel::library
