/*
 * Measures how each bubble sits on the page and merges that with its text and lettering into the
 * records sent to the reader. Boxes arrive as fractions of the page, are worked on in pixels, and
 * the free area goes back to fractions. assemble drives the rest: it measures on several threads,
 * waits for them, then fills in texts and styles on its own thread, where the measured tone stands
 * in for missing lettering.
 */
#include "translate/translated_bubble.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <future>
#include <string>

namespace varnel::translate {
namespace {

// A 32-bit value as the double its shortest text reads back as, so 0.15f
// is written "0.15" rather than with the digits of its binary widening.
double json_f32(float v) {
  // Infinities and NaN skip the text round trip; nlohmann writes them as null.
  if (!std::isfinite(v)) return v;
  // to_chars adds no terminator, so one byte is kept back for the NUL that strtod needs.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf - 1, v).ptr;
  *end = '\0';
  return std::strtod(buf, nullptr);
}

// Decides whether a rectangle may grow into a strip: it must miss the other bubbles and hold
// hardly anything but the paper tone. Strips are half-open pixel ranges. `grey` is a reference and
// must outlive this object.
struct Grower {
  const Image& grey;
  std::uint8_t tone;
  std::vector<std::array<double, 4>> obstacles;  // x0, y0, x1, y1 in pixels

  // The comparisons are strict, so touching is allowed: a strip from 10 to 12 does not overlap a
  // box that starts at 12.
  bool overlaps(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const {
    const double a0 = static_cast<double>(x0), b0 = static_cast<double>(y0);
    const double a1 = static_cast<double>(x1), b1 = static_cast<double>(y1);
    for (const auto& o : obstacles)
      if (a0 < o[2] && o[0] < a1 && b0 < o[3] && o[1] < b1) return true;
    return false;
  }

  // Does no bounds check; the caller must keep the strip within the page.
  bool clean(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const {
    std::uint64_t ink = 0;
    for (auto y = y0; y < y1; ++y) {
      const std::uint8_t* row = grey.pixels.data() + static_cast<std::size_t>(y) * grey.width;
      // With tone 255, a value of 195 still counts as paper and 194 as ink.
      for (auto x = x0; x < x1; ++x) ink += std::abs(int{row[x]} - int{tone}) > 60;
    }
    // At most one pixel in a hundred may be ink. A strip of 2 by 40 has 80 pixels, so a single ink
    // pixel already rejects it.
    return 100 * ink <= static_cast<std::uint64_t>((x1 - x0) * (y1 - y0));
  }

  bool free_strip(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) const {
    return !overlaps(x0, y0, x1, y1) && clean(x0, y0, x1, y1);
  }
};

// A pixel coordinate from a page-unit product: saturating, a non-number 0.
std::int64_t pixel_of(double v) { return to_pixel(v); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const TranslatedBubble& b) {
  j = nlohmann::ordered_json::object();
  j["text"] = b.text;
  j["original"] = b.original;
  j["x"] = b.x;
  j["y"] = b.y;
  j["w"] = b.w;
  j["h"] = b.h;
  // An absent shape or free area is written as null, so the reader finds the same keys in every
  // record.
  j["shape"] = b.shape ? nlohmann::ordered_json(*b.shape) : nlohmann::ordered_json(nullptr);
  j["dark"] = b.dark;
  j["tone"] = b.tone;
  j["line_h"] = b.line_h;
  j["ink"] = b.ink;
  j["paper"] = b.paper;
  j["slant"] = json_f32(b.slant);
  j["weight"] = b.weight;
  j["caps"] = b.caps;
  j["ink_h"] = b.ink_h;
  j["pitch"] = b.pitch;
  j["free"] = b.free ? nlohmann::ordered_json(*b.free) : nlohmann::ordered_json(nullptr);
}

float stroke_median(const std::vector<std::optional<Lettering>>& letterings) {
  std::vector<float> strokes;
  for (const auto& l : letterings)
    if (l && l->stroke > 0) strokes.push_back(l->stroke);
  if (strokes.empty()) return 0;
  std::sort(strokes.begin(), strokes.end());
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return strokes[strokes.size() / 2];
}

std::uint16_t weight_for(float stroke, float median) {
  // Written as negations so that NaN also gets the normal weight, as does the median 0 of a page
  // without strokes.
  if (!(stroke > 0) || !(median > 0)) return 700;
  // With a median of 10, a stroke of 7 gives 500, 10 gives 700 and 15 gives 900.
  const float r = stroke / median;
  if (r < 0.72f) return 500;
  if (r > 1.4f) return 900;
  return 700;
}

// Takes the median grey of the pixels on the paper's side, up to 99 on a dark background and from
// 155 on a light one, so ink and the mid greys of its edges do not shift it.
std::uint8_t paper_tone(const Image& grey, const Box& box, bool dark) {
  const PixelBox b = pixel_box(grey, box);
  std::array<std::uint64_t, 256> bins{};
  std::uint64_t total = 0;
  for (auto y = b.y0; y < b.y0 + b.h(); ++y) {
    const std::uint8_t* row = grey.pixels.data() + static_cast<std::size_t>(y) * grey.width;
    for (auto x = b.x0; x < b.x0 + b.w(); ++x) {
      const std::uint8_t v = row[x];
      if (dark ? v <= 99 : v >= 155) {
        ++bins[v];
        ++total;
      }
    }
  }
  // No pixel on the paper's side: fall back to pure black or white.
  if (total == 0) return dark ? 0 : 255;
  std::uint64_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    sum += bins[v];
    // Stops at the first value that covers half the pixels: three of 200 and two of 250 give 200,
    // since 2 * 3 >= 5.
    if (2 * sum >= total) return static_cast<std::uint8_t>(v);
  }
  return 255;
}

// Grows the bubble's box outwards strip by strip until no side can move, and returns the result as
// page fractions.
Rect4 free_area(const Image& grey, const Box& box, std::uint8_t tone, const std::vector<Box>& boxes) {
  const std::int64_t W = grey.width, H = grey.height;
  const double fw = static_cast<double>(W), fh = static_cast<double>(H);
  std::int64_t x0 = pixel_of(box.x * fw), y0 = pixel_of(box.y * fh);
  // The far edges round up and are then cut to the page, so a partly covered pixel belongs to the
  // box.
  std::int64_t x1 = std::min(pixel_of(std::ceil((box.x + box.w) * fw)), W);
  std::int64_t y1 = std::min(pixel_of(std::ceil((box.y + box.h) * fh)), H);

  std::int64_t bw = x1 - x0, bh = y1 - y0;
  if (bw < 2) bw = 1;
  if (bh < 2) bh = 1;
  // The limits come from the starting size. A box of 100 by 40 may reach 160 by 60; its step is 40
  // / 25 = 1, raised to 2. A box of 100 by 200 moves 4 pixels at a time.
  const auto width_limit = static_cast<std::int64_t>(std::floor(1.6 * static_cast<double>(bw)));
  const auto height_limit = static_cast<std::int64_t>(std::floor(1.5 * static_cast<double>(bh)));
  std::int64_t step = std::min(bw, bh) / 25;
  if (step < 3) step = 2;

  Grower g{grey, tone, {}};
  // A box equal to this one, its own entry included, is no obstacle to its growth.
  for (const Box& o : boxes)
    if (!(o == box)) g.obstacles.push_back({o.x * fw, o.y * fh, (o.x + o.w) * fw, (o.y + o.h) * fh});

  // Each round tries left, right, top and bottom, and every test sees the edges already moved.
  // Opposite sides share one limit. The loop ends because each move adds a positive step towards a
  // fixed limit.
  for (bool moved = true; moved;) {
    moved = false;
    // An empty rectangle must not grow: a strip along a side without length holds no pixels and
    // would pass as clean.
    const auto open = [&] { return x1 > x0 && y1 > y0; };
    if ((x1 - x0) + step <= width_limit && x0 - step >= 0 && open() && g.free_strip(x0 - step, y0, x0, y1)) {
      x0 -= step;
      moved = true;
    }
    if ((x1 - x0) + step <= width_limit && x1 + step <= W && open() && g.free_strip(x1, y0, x1 + step, y1)) {
      x1 += step;
      moved = true;
    }
    if ((y1 - y0) + step <= height_limit && y0 - step >= 0 && open() && g.free_strip(x0, y0 - step, x1, y0)) {
      y0 -= step;
      moved = true;
    }
    if ((y1 - y0) + step <= height_limit && y1 + step <= H && open() && g.free_strip(x0, y1, x1, y1 + step)) {
      y1 += step;
      moved = true;
    }
  }
  return {static_cast<double>(x0) / fw, static_cast<double>(y0) / fh, static_cast<double>(x1 - x0) / fw,
          static_cast<double>(y1 - y0) / fh};
}

std::vector<TranslatedBubble> assemble(const std::vector<ocr::Bubble>& bubbles, const std::vector<std::string>& texts,
                                       const std::vector<std::optional<Lettering>>& letterings, const Image* grey,
                                       const std::vector<Box>& boxes, float median) {
  // The shortest list sets the number of records; entries beyond it are dropped.
  const std::size_t n = std::min({bubbles.size(), texts.size(), letterings.size()});
  // A page without pixels measures nothing.
  if (grey && (grey->width == 0 || grey->height == 0)) grey = nullptr;
  std::vector<TranslatedBubble> out(n);
  // The page measurements of each bubble read only the page: one thread a
  // bubble, each writing its own record.
  auto measure = [&](std::size_t i) {
    TranslatedBubble& t = out[i];
    const ocr::Bubble& b = bubbles[i];
    const Box box{b.x, b.y, b.w, b.h};
    // The order matters: shape and tone need `dark`, and the free area needs the tone. It is
    // measured just for bubbles without a shape.
    t.dark = dark_background(*grey, box);
    t.shape = bubble_shape(*grey, box, boxes, t.dark);
    t.tone = paper_tone(*grey, box, t.dark);
    if (!t.shape) t.free = free_area(*grey, box, t.tone, boxes);
  };
  if (grey) {
    std::vector<std::future<void>> running;
    for (std::size_t i = 1; i < n; ++i) running.push_back(std::async(std::launch::async, measure, i));
    // Bubble 0 is measured on the calling thread while the others run.
    if (n > 0) measure(0);
    // All threads must be done before the loop below, which reads `dark` and `tone`.
    for (auto& r : running) r.get();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const ocr::Bubble& b = bubbles[i];
    TranslatedBubble& t = out[i];
    t.text = texts[i];
    t.original = b.text;
    t.x = b.x, t.y = b.y, t.w = b.w, t.h = b.h;
    t.line_h = b.line_h;
    t.caps = b.caps;
    if (const auto& l = letterings[i]) {
      t.ink = l->ink;
      t.paper = l->paper;
      t.ink_h = l->ink_h;
      t.pitch = l->pitch;
      t.slant = l->slant;
      t.weight = weight_for(l->stroke, median);
    } else {
      // Without lettering the ink is white on dark and near-black on light, over paper in the
      // bubble's tone.
      t.ink = t.dark ? std::array<std::uint8_t, 3>{255, 255, 255} : std::array<std::uint8_t, 3>{17, 17, 17};
      t.paper = {t.tone, t.tone, t.tone};
    }
  }
  return out;
}

}  // namespace varnel::translate
