// The page geometry that recognition calls: the panel cut, bubble
// interiors, reading order, the short-line rescue and the split of lines
// that bridge two balloons. Each is one seam with its least form for now:
// no panel, interior = the box, order as grouped, no rescue, no split.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "tools/organize/page_image.h"
#include "translate/ocr/bubble.h"
#include "translate/ocr/text_line.h"

namespace varnel::ocr {

// 8-bit pixels, rows top to bottom: 3 channels (RGB) or 1 (grey).
using Image = organize::RawImage;

// A page rectangle in pixels, x1 and y1 exclusive.
struct Rect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Rect&) const = default;
};

// A box in page units.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The panel cut's thresholds, from the whole page's size.
struct CutParams {
  std::uint32_t min_gap_x = 0, min_gap_y = 0, min_thin_gap_x = 0, min_thin_gap_y = 0, min_piece_x = 0, min_piece_y = 0;
};
CutParams cut_params(std::uint32_t w, std::uint32_t h);

// Appends the panels of `region`, in reading order, to `out`.
void xy_cut(const Image& grey, const Image& blanked, Rect region, bool rtl, const CutParams& params, std::uint32_t depth,
            std::vector<Rect>& out);
// One balloon-interior box per bubble box, same order.
std::vector<Box> interiors(const Image& grey, const std::vector<Box>& boxes);
// The bubbles of one panel (or page) in reading order.
std::vector<Bubble> linked_order(const Image& grey, std::vector<Bubble> bubbles, const std::vector<Box>& page_boxes,
                                 bool rtl);
// Bubbles re-read where short lines were missed.
std::vector<Bubble> rescue_short(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles);
// Lines running across two side-by-side balloons cut in two.
std::vector<TextLine> split_bridging(std::vector<TextLine> lines);

// The seams one page goes through, replaceable in tests.
struct Seams {
  std::function<void(const Image&, const Image&, Rect, bool, const CutParams&, std::uint32_t, std::vector<Rect>&)>
      xy_cut = ocr::xy_cut;
  std::function<std::vector<Box>(const Image&, const std::vector<Box>&)> interiors = ocr::interiors;
  std::function<std::vector<Bubble>(const Image&, std::vector<Bubble>, const std::vector<Box>&, bool)> linked_order =
      ocr::linked_order;
  std::function<std::vector<Bubble>(const Image&, const Image&, std::vector<Bubble>)> rescue_short = ocr::rescue_short;
  // recognize() of page.h unless a test scripts the recognizer's answers.
  std::function<Result<std::vector<TextLine>>(std::string_view)> recognize;
};

}  // namespace varnel::ocr
