// Grey and RGB pages drawn pixel by pixel for the geometry tables: frames,
// filled rectangles, ellipse outlines and stems of "lettering".
#pragma once

#include <cmath>
#include <cstdint>

#include "translate/shape/lettering.h"

namespace varnel::testing {

using translate::Box;
using translate::Image;

inline Image grey_page(std::uint32_t w, std::uint32_t h, std::uint8_t v = 255) {
  Image img;
  img.width = w;
  img.height = h;
  img.channels = 1;
  img.pixels.assign(std::size_t{w} * h, v);
  return img;
}

// The same pixels as RGB.
inline Image rgb_of(const Image& grey) {
  Image img = grey;
  img.channels = 3;
  img.pixels.resize(grey.pixels.size() * 3);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i)
    img.pixels[i * 3] = img.pixels[i * 3 + 1] = img.pixels[i * 3 + 2] = grey.pixels[i];
  return img;
}

inline void put(Image& img, long x, long y, std::uint8_t v) {
  if (x >= 0 && y >= 0 && x < long(img.width) && y < long(img.height)) img.pixels[std::size_t(y) * img.width + x] = v;
}

// [x0, x1) × [y0, y1).
inline void fill(Image& img, long x0, long y0, long x1, long y1, std::uint8_t v = 0) {
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) put(img, x, y, v);
}

// A frame `t` pixels thick on the inside of [x0, x1) × [y0, y1).
inline void frame(Image& img, long x0, long y0, long x1, long y1, long t = 4, std::uint8_t v = 0) {
  fill(img, x0, y0, x1, y0 + t, v);
  fill(img, x0, y1 - t, x1, y1, v);
  fill(img, x0, y0, x0 + t, y1, v);
  fill(img, x1 - t, y0, x1, y1, v);
}

// An ellipse outline 3 pixels thick, optionally with a gap of `open` radians
// around the angle 0 (its right end).
inline void ellipse(Image& img, double cx, double cy, double rx, double ry, double open = 0, std::uint8_t v = 0) {
  for (int a = 0; a < 7200; ++a) {
    const double t = a * M_PI / 3600;
    if (open > 0 && (t < open / 2 || t > 2 * M_PI - open / 2)) continue;
    for (int k = 0; k < 3; ++k) put(img, long(cx + (rx + k) * std::cos(t)), long(cy + (ry + k) * std::sin(t)), v);
  }
}

// A box in page units from pixels.
inline Box box_px(const Image& img, double x0, double y0, double x1, double y1) {
  return {x0 / img.width, y0 / img.height, (x1 - x0) / img.width, (y1 - y0) / img.height};
}

}  // namespace varnel::testing
