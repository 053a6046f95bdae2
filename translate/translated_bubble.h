// What the reader draws over a page: one bubble's recognized text and its
// translation, its box, the paper shape the translation may fill (or, with
// no shape, a free area grown around the box) and lettering hints, and how
// the last step of a page translation assembles it. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "translate/ocr/bubble.h"
#include "translate/shape/bubble_shape.h"
#include "translate/shape/lettering.h"

namespace varnel::translate {

struct TranslatedBubble {
  std::string text;      // the translation
  std::string original;  // the recognized text
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<Shape> shape;
  bool dark = false;
  std::uint8_t tone = 255;  // paper tone, 0 black to 255 white
  double line_h = 0;
  std::array<std::uint8_t, 3> ink{17, 17, 17};
  std::array<std::uint8_t, 3> paper{255, 255, 255};
  float slant = 0;
  std::uint16_t weight = 700;  // 500, 700 or 900
  bool caps = false;
  double ink_h = 0;
  double pitch = 0;
  std::optional<Rect4> free;  // only on a bubble without shape, on a page with image
};

// All eighteen keys in record order; `shape` and `free` null when absent.
void to_json(nlohmann::ordered_json& j, const TranslatedBubble& b);

// One record per bubble, paired in order with `texts` and `letterings`
// (as long as the shortest of the three). `grey` is the page or none;
// `boxes` are all the page's bubble boxes; `stroke_median` is the page's.
std::vector<TranslatedBubble> assemble(const std::vector<ocr::Bubble>& bubbles, const std::vector<std::string>& texts,
                                       const std::vector<std::optional<Lettering>>& letterings, const Image* grey,
                                       const std::vector<Box>& boxes, float stroke_median);

// The median of the strokes above 0 (the upper one of an even count), 0
// for none.
float stroke_median(const std::vector<std::optional<Lettering>>& letterings);

// 500 for a stroke under 0.72 of the page median, 900 above 1.4 of it,
// else (and whenever either is not above 0) 700.
std::uint16_t weight_for(float stroke, float median);

// The median grey of the box counting only values ≤ 99 (dark) or ≥ 155
// (light); 0 or 255 when none count.
std::uint8_t paper_tone(const Image& grey, const Box& box, bool dark);

// The box's pixel rectangle grown one step at a time (left, right, up,
// down) over strips that stay on the page, miss every other bubble box and
// hold at most 1 % ink (grey more than 60 from `tone`), up to 1.6 × the
// box's width and 1.5 × its height; in page units.
Rect4 free_area(const Image& grey, const Box& box, std::uint8_t tone, const std::vector<Box>& boxes);

}  // namespace varnel::translate
