// The paper of one speech bubble: the connected light region around its
// lettering, found by a seeded fill inside a search window around the box
// (the box grown by 1.5 × its larger side plus 40 px, clipped to the page;
// every buffer covers that window only). From it come the mask that hides
// the printed lettering, text rectangles that fit inside, the free span of
// sampled rows and the region's bounding box. Pure; any thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "translate/shape/lettering.h"

namespace varnel::translate {

using Rect4 = std::array<double, 4>;  // [x, y, w, h] in page units

struct Shape {
  Rect4 bbox{};             // the tight mask's bounding box; the mask image covers it
  std::string mask;         // "data:image/png;base64,…": grey 0, alpha 255 inside, 190 on the outline, 0 outside
  Rect4 fit{};              // the largest text rectangle, shrunk by a twentieth on each side
  std::vector<Rect4> fits;  // up to 8 rectangles of other heights, shrunk the same way
  std::vector<std::array<double, 3>> room;  // sampled rows [y, left, right) through the centre column
  Rect4 interior{};                         // bounding box of the whole paper region
};

// {"bbox", "mask", "fit", "fits", "room", "interior"}.
void to_json(nlohmann::ordered_json& j, const Shape& s);

// Nothing when the bubble has no usable closed paper interior: a box under
// 4 px, no paper in the inner box, a fill leaking out of the window, a
// region missing a side of the box, lettering left uncovered, too little
// room for text, or a mask that cannot be encoded. `boxes` are all the
// page's bubble boxes (the bubble's own is skipped); `dark` is
// dark_background() of the box.
std::optional<Shape> bubble_shape(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark);

// The `interior` of bubble_shape() alone, without the mask image and room
// rows (same tests, same answer, except that an encoder failure cannot
// happen here).
std::optional<Box> bubble_interior(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark);

// A mask (one byte per pixel, non-zero set, w × h) as the grey + alpha PNG
// data URL above; nothing when the encoder fails.
std::optional<std::string> mask_data_url(const std::vector<std::uint8_t>& mask, std::uint32_t w, std::uint32_t h);

}  // namespace varnel::translate
