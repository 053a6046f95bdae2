// Decoded pixels as every page tool hands them around. Plain value; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "library/image/image_sniff.h"

namespace varnel::library {

struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;         // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding
  ImageFormat format = ImageFormat::Jpeg;
};

}  // namespace varnel::library
