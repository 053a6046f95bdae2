// The page geometry that recognition calls: the panel cut by recursive
// projection cuts and framed panels, bubble interiors, reading order by
// linked balloons and rows, the short-line rescue and the split of lines
// that bridge two balloons. All are functions of their arguments (the
// rescue also runs the recognizer, with the calling thread's LANG) and
// only read the page images; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "translate/ocr/bubble.h"
#include "translate/ocr/text_line.h"
#include "translate/shape/bubble_shape.h"

namespace varnel::ocr {

// 8-bit pixels, rows top to bottom: 3 channels (RGB) or 1 (grey).
using Image = translate::Image;
// A box in page units.
using Box = translate::Box;

// A page rectangle in pixels, x1 and y1 exclusive.
struct Rect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Rect&) const = default;
};

// The panel cut's thresholds, from the whole page's size.
struct CutParams {
  std::uint32_t min_gap_x = 0, min_gap_y = 0, min_thin_gap_x = 0, min_thin_gap_y = 0, min_piece_x = 0, min_piece_y = 0;
};
CutParams cut_params(std::uint32_t w, std::uint32_t h);

// Appends the panels of `region`, in reading order, to `out`: strips top
// to bottom, columns left to right (right to left when `rtl`), down to
// depth 8. Ink is grey below 170; `blanked` is the page with the bubble
// interiors painted white.
void xy_cut(const Image& grey, const Image& blanked, Rect region, bool rtl, const CutParams& params,
            std::uint32_t depth, std::vector<Rect>& out);

// [start, end) into a profile.
struct Piece {
  std::uint32_t start = 0, end = 0;
  bool operator==(const Piece&) const = default;
};
// Where one projection profile splits: empty gaps, then ruled gutters,
// then (with `blanked`) gutters hidden by lettering.
std::vector<Piece> cuts(const std::vector<std::uint32_t>& profile, const std::vector<bool>& edge_clear,
                        std::uint32_t extent, std::uint32_t gap, std::uint32_t piece,
                        const std::vector<std::uint32_t>* blanked, std::uint32_t thin_gap);
// Content pieces between runs of at least `gap` gap flags.
std::vector<Piece> segments(const std::vector<bool>& gaps, std::uint32_t gap);
// Pieces shorter than `piece` merged into a neighbour.
std::vector<Piece> merge_small(std::vector<Piece> pieces, std::uint32_t piece);

// The framed panels of a region no straight cut divides, in rows; nothing
// when the region is not made of at least two panels covering 85 % of it.
std::optional<std::vector<Rect>> enclosed_panels(const Image& grey, Rect region, bool rtl);

// One balloon-interior box per bubble box (the box itself where no balloon
// is found), same order.
std::vector<Box> interiors(const Image& grey, const std::vector<Box>& boxes);

// The grey page with an ellipse over each interior box painted white, so
// the panel cut sees artwork and borders but no lettering.
Image without_bubbles(const Image& grey, const std::vector<Box>& interiors);

// The bubbles of one panel (or page) in reading order: balloons that touch
// read one after the other; `page_boxes` are obstacles for the shapes.
std::vector<Bubble> linked_order(const Image& grey, std::vector<Bubble> bubbles, const std::vector<Box>& page_boxes,
                                 bool rtl);
std::vector<Box> boxes_of(const std::vector<Bubble>& bubbles);
// Positions into `boxes` in row order: top to bottom, then left to right
// (right to left when `rtl`).
std::vector<std::size_t> rows_order(const std::vector<Box>& boxes, bool rtl);

// Bubbles re-read from their balloons at twice the scale where lines were
// missed, sound effects and covered bubbles dropped, outlines set and a
// lone "I" above an English bubble restored. Runs `read` (recognize() of
// page.h unless given) on the calling thread.
std::vector<Bubble> rescue_short(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles);
using Reader = std::function<Result<std::vector<TextLine>>(std::string_view)>;
std::vector<Bubble> rescue_short_with(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles,
                                      const Reader& read);

// The image at twice its width and height, Catmull-Rom filtered with the
// edges repeated: the pixels of libvips' cubic resize by 2, where output
// pixel 2i + 1 lies on input pixel i.
Image twice_the_size(const Image& image);

// Whether one upright letter-sized stroke stands just above the bubble's
// first line inside its balloon `interior`.
bool lone_i_above(const Image& grey, const Bubble& bubble, const Box& interior, bool dark);

// Lines running across two side-by-side balloons cut in two at a word
// boundary.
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
