// One page image cut to a half, cropped, turned by quarter turns and
// encoded again. Pure: nothing is cached or written. Any thread.
//
// The format is taken from the leading bytes: JPEG comes back as baseline
// JPEG at quality 92 (grey stays grey), WebP as lossless WebP, everything
// else (PNG, GIF, BMP, AVIF) as PNG. The whole image is decoded, so one
// call holds about two copies of its pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::page_edit {

enum class Half { Left, Right };
// Fractions cut away from the left, top, right and bottom.
using Crop = std::array<float, 4>;

struct Transformed {
  std::string bytes;
  const char* ext;  // "jpg", "webp" or "png"
};

// Half first, then the crop of the halved image, then the clockwise turn
// (90, 180 or 270; any other value turns nothing). Fails with "Can't decode
// page: {}" or the encoder's text.
Result<Transformed> transform_page(std::string_view bytes, std::optional<Half> half, std::optional<Crop> crop,
                                   std::int32_t rotate);

}  // namespace varnel::page_edit
