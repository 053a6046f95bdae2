// Framed panels, bubble interiors and lines that bridge two balloons.
#include <algorithm>
#include <cmath>

#include "translate/ocr/chars.h"
#include "translate/ocr/geometry.h"

namespace varnel::ocr {
namespace {

// Widened before the multiplication, so large regions do not overflow 32 bits. The corners must be
// in order, as the differences are unsigned.
std::uint64_t area(const Rect& r) { return std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0); }

// The far edges are exclusive, so rectangles that merely touch share 0.
std::uint64_t overlap(const Rect& a, const Rect& b) {
  const std::uint32_t x0 = std::max(a.x0, b.x0), x1 = std::min(a.x1, b.x1);
  const std::uint32_t y0 = std::max(a.y0, b.y0), y1 = std::min(a.y1, b.y1);
  return x1 > x0 && y1 > y0 ? std::uint64_t{x1 - x0} * (y1 - y0) : 0;
}

// Labels of one region, with positions as `Index` (32 bits whenever the
// region has fewer than 2³² pixels).
template <typename Index>
std::vector<Rect> candidates(const Image& grey, Rect region) {
  const Index w = region.x1 - region.x0, h = region.y1 - region.y0;
  const Index n = w * h;
  std::vector<std::uint8_t> light(static_cast<std::size_t>(n));
  for (Index y = 0; y < h; ++y) {
    const std::uint8_t* row = grey.pixels.data() + static_cast<std::size_t>(region.y0 + y) * grey.width + region.x0;
    std::uint8_t* out = light.data() + static_cast<std::size_t>(y * w);
    for (Index x = 0; x < w; ++x) out[x] = row[x] >= 170;
  }
  // 0 is unlabelled, 1 the background reached from the border, and 2 upwards the remaining
  // components.
  std::vector<std::uint32_t> label(static_cast<std::size_t>(n), 0);
  struct At {
    Index x, y;
  };
  // An explicit stack in place of recursion, so a page-sized area cannot exhaust the call stack.
  // Each fill leaves it empty for the next.
  std::vector<At> stack;
  // Labels the 4-connected pixels `open` accepts around (sx, sy) with `id`,
  // a run along the row at a time; widens the box to what it labels.
  struct Box {
    // These corners are inclusive, unlike those of Rect.
    Index x0, y0, x1, y1;
  };
  // `open` has to reject a pixel once it is labelled, otherwise the fill would not end; both
  // predicates below do so by testing for label 0.
  auto fill = [&](Index sx, Index sy, std::uint32_t id, auto open, Box& box) {
    stack.push_back({sx, sy});
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      const Index base = y * w;
      // Another run may have labelled this seed since it was pushed.
      if (!open(base + x)) continue;
      Index l = x, r = x;
      while (l > 0 && open(base + l - 1)) --l;
      while (r + 1 < w && open(base + r + 1)) ++r;
      for (Index i = l; i <= r; ++i) label[base + i] = id;
      box.x0 = std::min(box.x0, l), box.x1 = std::max(box.x1, r);
      box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y);
      for (const Index ny : {y - 1, y + 1}) {
        // With an unsigned Index, y - 1 wraps at row 0, so the row is tested before ny is used as
        // a position.
        if ((ny == y - 1 && y == 0) || (ny == y + 1 && y + 1 >= h)) continue;
        const Index nb = ny * w;
        // Pushes one seed per open stretch, at its left end: open pixels 3, 4, 5 and 9 under the
        // run give seeds 3 and 9.
        for (Index i = l; i <= r; ++i)
          if (open(nb + i) && (i == l || !open(nb + i - 1))) stack.push_back({i, ny});
      }
    }
  };

  // The light background reached from the border: margins and gutters.
  auto background = [&](Index p) { return label[p] == 0 && light[p]; };
  // Starts inverted, so the first labelled run sets the corners through min and max.
  Box ignored{w, h, 0, 0};
  for (Index x = 0; x < w; ++x) fill(x, 0, 1, background, ignored), fill(x, h - 1, 1, background, ignored);
  for (Index y = 0; y < h; ++y) fill(0, y, 1, background, ignored), fill(w - 1, y, 1, background, ignored);

  // Everything else in 4-connected components: a frame with its contents.
  const double least = 0.08 * static_cast<double>(w) * static_cast<double>(h);
  std::vector<Rect> found;
  std::uint32_t next = 2;
  // Takes dark and light alike, which joins a closed frame to the light area inside it. Through a
  // gap in the frame the background would already have claimed that area.
  auto rest = [&](Index p) { return label[p] == 0; };
  for (Index sy = 0; sy < h; ++sy)
    for (Index sx = 0; sx < w; ++sx) {
      if (label[sy * w + sx] != 0) continue;
      Box b{w, h, 0, 0};
      fill(sx, sy, next++, rest, b);
      // The added 1 turns inclusive corners into exclusive ones: columns 10 to 19 become 10 to 20,
      // a width of 10.
      const Rect r{region.x0 + static_cast<std::uint32_t>(b.x0), region.y0 + static_cast<std::uint32_t>(b.y0),
                   region.x0 + static_cast<std::uint32_t>(b.x1) + 1, region.y0 + static_cast<std::uint32_t>(b.y1) + 1};
      if (static_cast<double>(area(r)) >= least) found.push_back(r);
    }
  return found;
}

// The distance between two vertical spans, negative where they overlap.
double vertical_gap(double ay, double ah, double by, double bh) { return ay >= by ? ay - (by + bh) : by - (ay + ah); }

std::string joined(const std::vector<std::u32string>& words, std::size_t from, std::size_t to) {
  std::u32string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += U' ';
    out += words[i];
  }
  return to_utf8(out);
}

}  // namespace

// Gives panels in reading order, or none unless at least two candidates are found, no pair
// overlaps by more than a quarter of the smaller, and together they cover 85 % of the region.
std::optional<std::vector<Rect>> enclosed_panels(const Image& grey, Rect region, bool rtl) {
  if (region.x0 >= region.x1 || region.y0 >= region.y1) return std::nullopt;
  const std::uint64_t pixels = area(region);
  auto found =
      pixels < 0xFFFFFFFFull ? candidates<std::uint32_t>(grey, region) : candidates<std::uint64_t>(grey, region);
  if (found.size() < 2) return std::nullopt;
  // Sum of the areas less the pairwise overlaps. Where three rectangles meet, the shared part is
  // taken off too often, so the figure can be low but not high.
  double covered = 0;
  for (std::size_t a = 0; a < found.size(); ++a) {
    covered += static_cast<double>(area(found[a]));
    for (std::size_t b = a + 1; b < found.size(); ++b) {
      const std::uint64_t o = overlap(found[a], found[b]);
      if (static_cast<double>(o) > 0.25 * static_cast<double>(std::min(area(found[a]), area(found[b]))))
        return std::nullopt;
      covered -= static_cast<double>(o);
    }
  }
  if (covered < 0.85 * static_cast<double>(pixels)) return std::nullopt;

  std::stable_sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.y0 < b.y0; });
  std::vector<std::vector<Rect>> rows;
  for (const Rect& r : found) {
    // Only the last row is compared, which relies on the sort by top edge. Spans 0 to 400 and 150
    // to 450 share 250, more than half of 300, and so form one row.
    const bool joins = !rows.empty() && std::any_of(rows.back().begin(), rows.back().end(), [&r](const Rect& o) {
      const double shared = static_cast<double>(std::min(r.y1, o.y1)) - static_cast<double>(std::max(r.y0, o.y0));
      return shared > 0.5 * static_cast<double>(std::min(r.y1 - r.y0, o.y1 - o.y0));
    });
    if (!joins) rows.emplace_back();
    rows.back().push_back(r);
  }
  std::vector<Rect> out;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(), [rtl](const Rect& a, const Rect& b) {
      // The sum of both edges is twice the centre, which orders the same without halving.
      const std::uint64_t ca = std::uint64_t{a.x0} + a.x1, cb = std::uint64_t{b.x0} + b.x1;
      return rtl ? cb < ca : ca < cb;
    });
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Paints an ellipse over each box in a copy. The index arithmetic assumes one channel per pixel.
Image without_bubbles(const Image& grey, const std::vector<Box>& boxes) {
  Image out = grey;
  const double W = grey.width, H = grey.height;
  const double pad = std::max(0.006 * std::max(W, H), 3.0);
  for (const auto& b : boxes) {
    const double cx = (b.x + 0.5 * b.w) * W, cy = (b.y + 0.5 * b.h) * H;
    // On a 1000 by 2000 page the pad is 12, so a box 0.1 wide gets a horizontal radius of 50 * 1.2
    // + 12 = 72.
    const double rx = 0.5 * b.w * W * 1.2 + pad, ry = 0.5 * b.h * H * 1.2 + pad;
    const std::uint32_t px0 = translate::to_pixel(cx - rx), px1 = std::min(translate::to_pixel(cx + rx), grey.width);
    const std::uint32_t py0 = translate::to_pixel(cy - ry), py1 = std::min(translate::to_pixel(cy + ry), grey.height);
    for (std::uint32_t py = py0; py < py1; ++py)
      for (std::uint32_t px = px0; px < px1; ++px) {
        const double dx = (px - cx) / rx, dy = (py - cy) / ry;
        if (dx * dx + dy * dy <= 1) out.pixels[static_cast<std::size_t>(py) * out.width + px] = 255;
      }
  }
  return out;
}

// Keeps one result per input box in the same order; a box without a detected interior stands for
// itself.
std::vector<Box> interiors(const Image& grey, const std::vector<Box>& boxes) {
  std::vector<Box> out;
  out.reserve(boxes.size());
  for (const Box& b : boxes) {
    out.push_back(translate::bubble_interior(grey, b, boxes, translate::dark_background(grey, b)).value_or(b));
  }
  return out;
}

// Cuts a line in two at a word gap when its neighbours form separate groups on either side.
// Neighbours are looked up in the unsplit input, so one cut does not influence the next decision.
std::vector<TextLine> split_bridging(std::vector<TextLine> lines) {
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const TextLine& L = lines[li];
    const auto text = to_u32(L.text);
    const auto ws = words(text);
    if (ws.size() < 2) {
      out.push_back(L);
      continue;
    }
    std::vector<const TextLine*> near;
    for (std::size_t oi = 0; oi < lines.size(); ++oi) {
      const TextLine& o = lines[oi];
      if (oi == li) continue;
      const double shared = std::fmin(o.y + o.h, L.y + L.h) - std::fmax(o.y, L.y);
      // A neighbour lies above or below: it shares under half the smaller height, starts within
      // four line heights and overlaps the line horizontally.
      if (shared < 0.5 * std::fmin(o.h, L.h) && std::abs(o.y - L.y) < 4 * L.h && o.x + o.w > L.x && o.x < L.x + L.w)
        near.push_back(&o);
    }
    const double n = static_cast<double>(text.size()), tol = 0.15 * L.w, centre = L.x + 0.5 * L.w;
    auto close = [&L](const TextLine& o) { return vertical_gap(L.y, L.h, o.y, o.h) <= 0.9 * std::fmax(L.h, o.h); };
    std::size_t best_k = 0;
    double best_sx = 0, best_d = INFINITY;
    std::size_t c = 0;
    for (std::size_t k = 1; k < ws.size(); ++k) {
      c += ws[k - 1].size() + 1;
      // Estimates the middle of the space before word k, treating characters as equally wide. In
      // "AB CDE" c is 3, so the cut falls at 2.5 / 6 of the width.
      const double sx = L.x + (static_cast<double>(c) - 0.5) * L.w / n;
      int left = 0, right = 0;
      bool left_close = false, right_close = false, crossing = false;
      for (const TextLine* o : near) {
        // A narrow neighbour within the tolerance may count on both sides; one that counts on
        // neither is crossing and rules the gap out.
        if (o->x + o->w <= sx + tol) ++left, left_close |= close(*o);
        if (o->x >= sx - tol) ++right, right_close |= close(*o);
        if (o->x + o->w > sx + tol && o->x < sx - tol) crossing = true;
      }
      // Each side needs two neighbours, at least one of them close. Among the gaps that qualify,
      // the one nearest the line's centre wins.
      if (left < 2 || right < 2 || !left_close || !right_close || crossing) continue;
      const double d = std::abs(sx - centre);
      if (d < best_d) best_d = d, best_k = k, best_sx = sx;
    }
    // k starts at 1, so 0 means no gap qualified.
    if (best_k == 0) {
      out.push_back(L);
      continue;
    }
    out.push_back({joined(ws, 0, best_k), L.x, L.y, best_sx - L.x, L.h, L.confidence});
    out.push_back({joined(ws, best_k, ws.size()), best_sx, L.y, L.x + L.w - best_sx, L.h, L.confidence});
  }
  return out;
}

}  // namespace varnel::ocr
