// Page thumbnails of the duplicate report, and data URLs.
//
// A thumbnail is the page fitted into 160 × 160 (aspect kept, each side
// rounded and at least 1, small pages enlarged) with the triangle filter,
// as 8-bit RGB, encoded by libwebp as lossy WebP at quality 70. Nothing is
// cached. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/dedup/fingerprint.h"

namespace varnel::dedup {

using library::RawImage;

inline constexpr std::uint32_t kThumbBox = 160;
inline constexpr float kThumbQuality = 70;

// "data:{mime};base64,{standard Base64 with padding}".
std::string data_url(std::string_view mime, std::string_view bytes);

// Lossy WebP of a grey, RGB or RGBA image (default preset, alpha
// compressed); empty when the encoder fails.
std::string encode_webp(const RawImage& img, float quality);

// The thumbnail's data URL; empty when the bytes do not decode.
std::string page_thumbnail(std::string_view bytes);

}  // namespace varnel::dedup
