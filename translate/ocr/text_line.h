// One recognized line of a page image, and the float rules shared by the
// page geometry. Plain values; any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace varnel::ocr {

// Boxes are fractions of the recognized image: x and w of its width, y and
// h of its height, y measured downwards from the top edge.
struct TextLine {
  std::string text;  // never empty or all white space; may carry spaces around it
  double x = 0, y = 0, w = 0, h = 0;
  float confidence = 0;  // 0 to 1
};

// IEEE total order (-NaN < -inf < … < -0 < +0 < … < +inf < +NaN), for stable
// sorts by a coordinate that may not be a number.
inline bool total_less(double a, double b) {
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

}  // namespace varnel::ocr
