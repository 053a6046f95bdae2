/*
 * Measures the printed lettering inside one box of a page. The grey pixels first settle whether
 * the ground is dark, then a median grey level for the paper, and each pixel's distance from that
 * level marks it as ink, paper or neither. The resulting row-major ink flags feed the slant,
 * stroke and line measurements, which depend on the polarity and paper level being settled first.
 * Where the row profile yields no believable line height, the height of connected ink components
 * stands in.
 */
#include "translate/shape/lettering.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace varnel::translate {
namespace {

// The element at n / 2 of the sorted values.
template <typename T>
T median(std::vector<T>& v) {
  // Reorders the caller's vector and needs at least one element. An even count gives the upper
  // middle: of four values, the third smallest.
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

std::array<std::uint8_t, 3> colour(std::vector<std::uint8_t> (&channels)[3]) {
  return {median(channels[0]), median(channels[1]), median(channels[2])};
}

// Halves away from zero, as an integer.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Sum over bands of `win` rows of the squared counts of a profile of ink
// columns sheared by `s`.
double shear_score(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, std::int64_t win, float s) {
  const std::int64_t bins = win + bw + 2;
  std::vector<std::uint64_t> hist(static_cast<std::size_t>(bins));
  double score = 0;
  for (std::int64_t a = 0; a < bh; a += win) {
    const std::int64_t b = std::min(a + win, bh);
    const std::int64_t mid = (a + b) / 2;
    std::fill(hist.begin(), hist.end(), 0);
    for (std::int64_t r = a; r < b; ++r) {
      // The shift is counted from the band's middle row: at s = 0.2, a row 10 above it moves 2
      // columns left and a row 10 below moves 2 right, which stands right-leaning strokes upright.
      const std::int64_t d = static_cast<std::int64_t>(std::round(static_cast<float>(r - mid) * s));
      const std::uint8_t* row = ink.data() + r * bw;
      for (std::int64_t i = 0; i < bw; ++i) {
        if (!row[i]) continue;
        const std::int64_t k = i + win / 2 + 1 + d;
        if (k >= 0 && k < bins) ++hist[static_cast<std::size_t>(k)];
      }
    }
    // Squaring rewards ink gathered in few columns: 10 pixels in one column score 100, split
    // evenly over two only 50.
    for (auto c : hist) score += static_cast<double>(c) * static_cast<double>(c);
  }
  return score;
}

float slant_of(const std::vector<std::uint8_t>& ink, std::int64_t bw, std::int64_t bh, double lh) {
  std::int64_t win = round_half_away(lh);
  // The floor of 4 also keeps the band loop in shear_score advancing when the line height rounds
  // to 0.
  win = win < 4 ? 4 : std::min(win, bh);
  const double s0 = std::max(shear_score(ink, bw, bh, win, 0.0f), 1.0);
  double best = s0;
  float shear = 0;
  for (float s : {0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f}) {
    const double score = shear_score(ink, bw, bh, win, s);
    if (score > best) {
      best = score;
      shear = s;
    }
  }
  // A shear must beat the upright score by more than 5 %: against 1000, a best of 1040 still gives
  // 0. A win by 0.1 also counts as upright.
  return best > 1.05 * s0 && shear >= 0.15f ? shear : 0.0f;
}

float stroke_of(const std::vector<std::uint8_t>& ink, std::uint32_t bw, std::uint32_t bh, double lh) {
  std::vector<std::uint32_t> kept;
  for (std::uint32_t r = 0; r < bh; ++r) {
    const std::uint8_t* row = ink.data() + static_cast<std::size_t>(r) * bw;
    std::uint32_t run = 0;
    // One step past the last column closes a run that touches the right edge.
    for (std::uint32_t i = 0; i <= bw; ++i) {
      if (i < bw && row[i]) {
        ++run;
        continue;
      }
      // Long horizontal runs, such as crossbars, would distort the stroke width; at a line height
      // of 30, runs of 12 pixels or more are dropped.
      if (run > 0 && run < 0.4 * lh) kept.push_back(run);
      run = 0;
    }
  }
  if (kept.empty()) return 0;
  return static_cast<float>(median(kept) / lh);
}

// The 70th-percentile height of letter-sized ink components, when there
// are at least eight and they are small beside the line height.
double letter_height(const std::vector<std::uint8_t>& ink, std::uint32_t bw, std::uint32_t bh, double lh) {
  std::vector<std::uint8_t> seen(ink.size());
  std::vector<std::uint32_t> stack;
  std::vector<std::uint32_t> heights;
  for (std::uint32_t start = 0; start < ink.size(); ++start) {
    if (!ink[start] || seen[start]) continue;
    seen[start] = 1;
    stack.push_back(start);
    std::uint32_t n = 0, c0 = bw, c1 = 0, r0 = bh, r1 = 0;
    while (!stack.empty()) {
      const std::uint32_t p = stack.back();
      stack.pop_back();
      const std::uint32_t c = p % bw, r = p / bw;
      ++n;
      c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
      auto visit = [&](std::uint32_t q) {
        if (ink[q] && !seen[q]) {
          // Marked when pushed, not when popped, so a pixel enters the stack once.
          seen[q] = 1;
          stack.push_back(q);
        }
      };
      if (c > 0) visit(p - 1);
      if (c + 1 < bw) visit(p + 1);
      if (r > 0) visit(p - bw);
      if (r + 1 < bh) visit(p + bw);
    }
    const std::uint64_t w = c1 - c0 + 1, h = r1 - r0 + 1;
    // Drops specks and large shapes: in a box 90 wide, a component may span at most 30 columns.
    // The 12 lets components 4 rows high pass in very low boxes.
    if (n >= 6 && h >= 4 && 3 * w <= bw && 3 * h <= std::max<std::uint64_t>(bh, 12)) heights.push_back(r1 - r0 + 1);
  }
  if (heights.size() < 8) return 0;
  std::sort(heights.begin(), heights.end());
  const double h70 = heights[(7 * heights.size()) / 10];
  return 4 * h70 < lh ? h70 : 0;
}

}  // namespace

std::uint32_t to_pixel(double v) {
  // Written as a negation so that not a number also gives 0; converting it, or a value out of
  // range, would be undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

PixelBox pixel_box(const Image& img, const Box& b) {
  const double W = img.width, H = img.height;
  // Left and top edges are not limited to the image; a box starting beyond it gets x0 > x1 or y0 >
  // y1, which w() and h() turn into 0.
  return {to_pixel(b.x * W), to_pixel(b.y * H), std::min(to_pixel((b.x + b.w) * W), img.width),
          std::min(to_pixel((b.y + b.h) * H), img.height)};
}

bool dark_background(const Image& grey, const Box& box) {
  const PixelBox b = pixel_box(grey, box);
  const std::uint64_t n = std::uint64_t{b.w()} * b.h();
  if (n == 0) return false;
  std::uint64_t dark = 0;
  for (std::uint32_t y = b.y0; y < b.y0 + b.h(); ++y) {
    const std::uint8_t* row = grey.pixels.data() + static_cast<std::size_t>(y) * grey.width;
    for (std::uint32_t x = b.x0; x < b.x0 + b.w(); ++x) dark += row[x] < 100;
  }
  return 100 * dark > 58 * n;
}

LineMetrics line_metrics(const std::vector<std::uint8_t>& ink, std::uint32_t bw, std::uint32_t bh, double lh) {
  struct Line {
    std::uint32_t start, end;
  };
  std::vector<Line> lines;
  std::uint32_t start = 0;
  bool open = false;
  // The extra pass at r == bh counts as a blank row and closes a line that reaches the bottom.
  for (std::uint32_t r = 0; r <= bh; ++r) {
    bool text = false;
    if (r < bh) {
      const std::uint8_t* row = ink.data() + static_cast<std::size_t>(r) * bw;
      text = std::count(row, row + bw, std::uint8_t{1}) >= 2;
    }
    if (text && !open) start = r, open = true;
    if (!text && open) {
      if (r - start >= 0.3 * lh) lines.push_back({start, r});
      open = false;
    }
  }
  LineMetrics m;
  if (lines.empty()) return m;
  std::vector<std::uint32_t> lengths;
  for (const auto& l : lines) lengths.push_back(l.end - l.start);
  const double hmed = median(lengths);
  // At a line height of 40, median heights from 18 to 42 pass; others leave both metrics at 0,
  // which sends lettering() to letter_height.
  if (!(0.45 * lh <= hmed && hmed <= 1.05 * lh)) return m;
  m.ink_height = hmed;
  if (lines.size() >= 2) {
    auto centre = [](const Line& l) { return (static_cast<double>(l.start) + l.end) / 2; };
    // Mean spacing: the distance from first to last centre over the number of gaps.
    const double pitch = (centre(lines.back()) - centre(lines.front())) / static_cast<double>(lines.size() - 1);
    if (hmed <= pitch && pitch <= 2.2 * hmed) m.pitch = pitch;
  }
  return m;
}

Lettering lettering(const Image& rgb, const Image& grey, const Box& box, double line_h) {
  const bool light = !dark_background(grey, box);
  const PixelBox b = pixel_box(grey, box);
  const std::uint32_t bw = b.w(), bh = b.h();
  auto at = [&](std::uint32_t i, std::uint32_t r) {
    return grey.pixels[static_cast<std::size_t>(b.y0 + r) * grey.width + b.x0 + i];
  };

  std::uint64_t hist[256] = {};
  std::uint64_t counted = 0;
  for (std::uint32_t r = 0; r < bh; ++r)
    for (std::uint32_t i = 0; i < bw; ++i) {
      const std::uint8_t g = at(i, r);
      // Only levels on the paper's side of the scale are counted, so ink cannot pull the median.
      if (light ? g >= 155 : g <= 99) ++hist[g], ++counted;
    }
  int m = light ? 255 : 0;
  if (counted > 0) {
    std::uint64_t below = 0;
    for (int g = 0; g < 256; ++g) {
      below += hist[g];
      if (2 * below >= counted) {
        m = g;
        break;
      }
    }
  }
  // On light paper of level 240 the tolerance is 120, so greys up to 120 are ink; on dark paper of
  // level 20 it is 117, so ink starts at 137.
  const int tol = std::max(light ? m / 2 : (255 - m) / 2, 40);

  Lettering out;
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(bw) * bh);
  std::vector<std::uint8_t> ink_rgb[3], paper_rgb[3];
  for (std::uint32_t r = 0; r < bh; ++r)
    for (std::uint32_t i = 0; i < bw; ++i) {
      const int d = std::abs(at(i, r) - m);
      const std::uint8_t* c = rgb.pixels.data() + (static_cast<std::size_t>(b.y0 + r) * rgb.width + b.x0 + i) * 3;
      if (d >= tol) {
        // Levels between the two tests join neither colour list, keeping blurred letter edges out
        // of both medians.
        ink[static_cast<std::size_t>(r) * bw + i] = 1;
        for (int k = 0; k < 3; ++k) ink_rgb[k].push_back(c[k]);
      } else if (d <= 25) {
        for (int k = 0; k < 3; ++k) paper_rgb[k].push_back(c[k]);
      }
    }
  // median() needs a value, so a box without ink takes a fixed contrasting colour.
  out.ink = ink_rgb[0].empty()
                ? (light ? std::array<std::uint8_t, 3>{17, 17, 17} : std::array<std::uint8_t, 3>{255, 255, 255})
                : colour(ink_rgb);
  const auto mm = static_cast<std::uint8_t>(m);
  out.paper = paper_rgb[0].empty() ? std::array<std::uint8_t, 3>{mm, mm, mm} : colour(paper_rgb);

  const double H = grey.height;
  // At least one pixel, since stroke_of divides by it.
  const double lh = std::fmax(line_h * H, 1.0);
  if (bw < 8 || bh < 8) return out;
  out.slant = slant_of(ink, bw, bh, lh);
  out.stroke = stroke_of(ink, bw, bh, lh);
  LineMetrics lines = line_metrics(ink, bw, bh, lh);
  if (lines.ink_height == 0) lines = {letter_height(ink, bw, bh, lh), 0};
  out.ink_h = lines.ink_height / H;
  out.pitch = lines.pitch / H;
  return out;
}

}  // namespace varnel::translate
