// Framed panels, bubble interiors and lines that bridge two balloons.
#include <algorithm>
#include <cmath>

#include "translate/ocr/chars.h"
#include "translate/ocr/geometry.h"

namespace varnel::ocr {
namespace {

std::uint64_t area(const Rect& r) { return std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0); }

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
  std::vector<std::uint32_t> label(static_cast<std::size_t>(n), 0);
  struct At {
    Index x, y;
  };
  std::vector<At> stack;

  // The light background reached from the border: margins and gutters.
  auto outside = [&](Index x, Index y) {
    const Index p = y * w + x;
    if (label[p] == 0 && light[p]) {
      label[p] = 1;
      stack.push_back({x, y});
    }
  };
  for (Index x = 0; x < w; ++x) outside(x, 0), outside(x, h - 1);
  for (Index y = 0; y < h; ++y) outside(0, y), outside(w - 1, y);
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x > 0) outside(x - 1, y);
    if (x + 1 < w) outside(x + 1, y);
    if (y > 0) outside(x, y - 1);
    if (y + 1 < h) outside(x, y + 1);
  }

  // Everything else in 4-connected components: a frame with its contents.
  const double least = 0.08 * static_cast<double>(w) * static_cast<double>(h);
  std::vector<Rect> found;
  std::uint32_t next = 2;
  for (Index sy = 0; sy < h; ++sy)
    for (Index sx = 0; sx < w; ++sx) {
      if (label[sy * w + sx] != 0) continue;
      const std::uint32_t id = next++;
      label[sy * w + sx] = id;
      stack.push_back({sx, sy});
      Index x0 = w, x1 = 0, y0 = h, y1 = 0;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        auto join = [&](Index qx, Index qy) {
          const Index q = qy * w + qx;
          if (label[q] == 0) {
            label[q] = id;
            stack.push_back({qx, qy});
          }
        };
        if (x > 0) join(x - 1, y);
        if (x + 1 < w) join(x + 1, y);
        if (y > 0) join(x, y - 1);
        if (y + 1 < h) join(x, y + 1);
      }
      const Rect r{region.x0 + static_cast<std::uint32_t>(x0), region.y0 + static_cast<std::uint32_t>(y0),
                   region.x0 + static_cast<std::uint32_t>(x1) + 1, region.y0 + static_cast<std::uint32_t>(y1) + 1};
      if (static_cast<double>(area(r)) >= least) found.push_back(r);
    }
  return found;
}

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

std::optional<std::vector<Rect>> enclosed_panels(const Image& grey, Rect region, bool rtl) {
  if (region.x0 >= region.x1 || region.y0 >= region.y1) return std::nullopt;
  const std::uint64_t pixels = area(region);
  auto found =
      pixels < 0xFFFFFFFFull ? candidates<std::uint32_t>(grey, region) : candidates<std::uint64_t>(grey, region);
  if (found.size() < 2) return std::nullopt;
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
      const std::uint64_t ca = std::uint64_t{a.x0} + a.x1, cb = std::uint64_t{b.x0} + b.x1;
      return rtl ? cb < ca : ca < cb;
    });
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

Image without_bubbles(const Image& grey, const std::vector<Box>& boxes) {
  Image out = grey;
  const double W = grey.width, H = grey.height;
  const double pad = std::max(0.006 * std::max(W, H), 3.0);
  for (const auto& b : boxes) {
    const double cx = (b.x + 0.5 * b.w) * W, cy = (b.y + 0.5 * b.h) * H;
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

std::vector<Box> interiors(const Image& grey, const std::vector<Box>& boxes) {
  std::vector<Box> out;
  out.reserve(boxes.size());
  for (const Box& b : boxes) {
    out.push_back(translate::bubble_interior(grey, b, boxes, translate::dark_background(grey, b)).value_or(b));
  }
  return out;
}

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
      const double sx = L.x + (static_cast<double>(c) - 0.5) * L.w / n;
      int left = 0, right = 0;
      bool left_close = false, right_close = false, crossing = false;
      for (const TextLine* o : near) {
        if (o->x + o->w <= sx + tol) ++left, left_close |= close(*o);
        if (o->x >= sx - tol) ++right, right_close |= close(*o);
        if (o->x + o->w > sx + tol && o->x < sx - tol) crossing = true;
      }
      if (left < 2 || right < 2 || !left_close || !right_close || crossing) continue;
      const double d = std::abs(sx - centre);
      if (d < best_d) best_d = d, best_k = k, best_sx = sx;
    }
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
