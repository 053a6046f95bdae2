/*
 * Turns a page's size into the panel cut's thresholds and otherwise passes data straight through:
 * xy_cut leaves its output list as it was, and the remaining functions hand back the boxes,
 * bubbles or lines they received.
 */
#include "translate/ocr/geometry.h"

#include <algorithm>

namespace varnel::ocr {

// Width 2000 gives a gap of 12, a thin gap of 6 and a piece of 80; width 400 gives 3, 3 and 16.
CutParams cut_params(std::uint32_t w, std::uint32_t h) {
  auto at_least_3 = [](double v) { return static_cast<std::uint32_t>(std::max(v, 3.0)); };
  return {.min_gap_x = at_least_3(0.006 * w),
          .min_gap_y = at_least_3(0.006 * h),
          .min_thin_gap_x = at_least_3(0.003 * w),
          .min_thin_gap_y = at_least_3(0.003 * h),
          .min_piece_x = w / 25,
          .min_piece_y = h / 25};
}

void xy_cut(const Image&, const Image&, Rect, bool, const CutParams&, std::uint32_t, std::vector<Rect>&) {}

std::vector<Box> interiors(const Image&, const std::vector<Box>& boxes) { return boxes; }

std::vector<Bubble> linked_order(const Image&, std::vector<Bubble> bubbles, const std::vector<Box>&, bool) {
  return bubbles;
}

std::vector<Bubble> rescue_short(const Image&, const Image&, std::vector<Bubble> bubbles) { return bubbles; }

std::vector<TextLine> split_bridging(std::vector<TextLine> lines) { return lines; }

}  // namespace varnel::ocr
