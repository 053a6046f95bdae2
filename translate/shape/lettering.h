// Measurements of a bubble's printed lettering on the page, in page pixels
// of the bubble's box only: whether it is light lettering on a dark ground,
// the ink and paper colours, the height and spacing of its text lines, the
// italic slant and the stroke width. Pure functions over images the caller
// keeps; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "library/image/page_image.h"

namespace varnel::translate {

// 8-bit pixels, rows top to bottom: 1 channel (grey) or 3 (RGB).
using Image = library::RawImage;

// A box in page units: x and w fractions of the page width, y and h of its
// height, y downwards from the top.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};

struct Lettering {
  double ink_h = 0;  // text-line (or letter) height / page height; 0 when not measured
  double pitch = 0;  // distance of successive line centres / page height; 0 when not measured
  float slant = 0;   // horizontal shift per row: 0, or 0.15 … 0.45
  float stroke = 0;  // median stroke width / line height; 0 when not measured
  std::array<std::uint8_t, 3> ink{};
  std::array<std::uint8_t, 3> paper{};
};

// A page-unit coordinate times the image side, clamped to 0 … 2³² − 1 and
// truncated (not a number gives 0).
std::uint32_t to_pixel(double v);

// The box's pixels: columns [x0, x1), rows [y0, y1); every edge through
// to_pixel, the right and bottom ones limited to the image.
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t w() const { return x1 > x0 ? x1 - x0 : 0; }
  std::uint32_t h() const { return y1 > y0 ? y1 - y0 : 0; }
};
PixelBox pixel_box(const Image& img, const Box& box);

// More than 58 % of the box's pixels are darker than 100. An empty box is
// not dark.
bool dark_background(const Image& grey, const Box& box);

// The lettering inside `box`; `line_h` is the bubble's median line height
// in page units. `rgb` and `grey` are the same page, same size.
Lettering lettering(const Image& rgb, const Image& grey, const Box& box, double line_h);

// The text lines of a box, from rows holding at least two ink pixels.
struct LineMetrics {
  double ink_height = 0;  // pixels; 0 when the lines do not look like text
  double pitch = 0;       // pixels; 0 unless two or more lines are evenly spaced
};
// `ink` is one flag per box pixel, row-major, bw × bh; `lh` the line height in pixels.
LineMetrics line_metrics(const std::vector<std::uint8_t>& ink, std::uint32_t bw, std::uint32_t bh, double lh);

}  // namespace varnel::translate
