// Reading order: balloons that touch are read as one unit; units and the
// bubbles inside each unit go in rows.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "translate/ocr/geometry.h"

namespace varnel::ocr {
namespace {

// Finds the representative of i's set, pointing entries at their grandparent on the way so that
// later lookups are shorter.
std::size_t root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The gap between [a0, a0 + aw) and [b0, b0 + bw); 0 when they overlap or touch.
double gap(double a0, double aw, double b0, double bw) {
  return std::fmax(std::fmax(a0, b0) - std::fmin(a0 + aw, b0 + bw), 0.0);
}

}  // namespace

std::vector<Box> boxes_of(const std::vector<Bubble>& bubbles) {
  std::vector<Box> out;
  out.reserve(bubbles.size());
  for (const auto& b : bubbles) out.push_back({b.x, b.y, b.w, b.h});
  return out;
}

// Boxes are taken by top edge, and each joins the first row where it overlaps some member by more
// than 40 % of the smaller height. Heights of 0.10 at y 0.20 and 0.25 overlap by 0.05, above 0.04,
// and share a row. Stable sorting keeps input order on ties.
std::vector<std::size_t> rows_order(const std::vector<Box>& boxes, bool rtl) {
  std::vector<std::size_t> by_top(boxes.size());
  std::iota(by_top.begin(), by_top.end(), std::size_t{0});
  std::stable_sort(by_top.begin(), by_top.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(boxes[a].y, boxes[b].y); });
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t p : by_top) {
    const Box& b = boxes[p];
    auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<std::size_t>& r) {
      return std::any_of(r.begin(), r.end(), [&](std::size_t q) {
        const Box& o = boxes[q];
        return std::fmin(b.y + b.h, o.y + o.h) - std::fmax(b.y, o.y) > 0.4 * std::fmin(b.h, o.h);
      });
    });
    // emplace may move the rows in memory, so the iterator it returns replaces the old one.
    if (row == rows.end()) row = rows.emplace(rows.end());
    row->push_back(p);
  }
  std::vector<std::size_t> out;
  out.reserve(boxes.size());
  for (auto& r : rows) {
    std::stable_sort(r.begin(), r.end(), [&](std::size_t a, std::size_t b) {
      return rtl ? total_less(boxes[b].x, boxes[a].x) : total_less(boxes[a].x, boxes[b].x);
    });
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::vector<Bubble> linked_order(const Image& grey, std::vector<Bubble> bubbles, const std::vector<Box>& page_boxes,
                                 bool rtl) {
  const std::size_t n = bubbles.size();
  if (n < 2) return bubbles;
  const std::vector<Box> own = boxes_of(bubbles);
  // The panel's own boxes are added unless already present, so no box stands twice among the
  // obstacles.
  std::vector<Box> obstacles = page_boxes;
  for (const Box& b : own)
    if (std::find(obstacles.begin(), obstacles.end(), b) == obstacles.end()) obstacles.push_back(b);

  std::vector<Box> inner;
  // NAN marks a bubble without a found balloon; the linking loop skips it, and it stays a unit of
  // its own.
  for (const Box& b : own) {
    inner.push_back(translate::bubble_interior(grey, b, obstacles, translate::dark_background(grey, b))
                        .value_or(Box{NAN, NAN, 0, 0}));
  }

  const double W = grey.width, H = grey.height;
  // The tolerance is 0.8 % of the longer side, at least 4 pixels, then scaled per axis: a 1000 ×
  // 1500 page gives 12 pixels, so gx is 0.012 and gy 0.008.
  const double g = std::fmax(0.008 * std::fmax(W, H), 4.0), gx = g / W, gy = g / H;
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t m = k + 1; m < n; ++m) {
      const Box &a = inner[k], &b = inner[m];
      if (std::isnan(a.x) || std::isnan(b.x)) continue;
      const double across = gap(a.x, a.w, b.x, b.w), down = gap(a.y, a.h, b.y, b.h);
      // Balloons link when close on one axis and overlapping or touching on the other; diagonal
      // neighbours, apart on both, do not.
      if ((across <= gx && down == 0) || (across == 0 && down <= gy)) {
        const std::size_t ra = root(parent, k), rb = root(parent, m);
        // The lower position becomes the root, so a unit's root is its first member.
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
      }
    }

  // Units by their lowest position, members ascending.
  std::vector<std::vector<std::size_t>> units;
  std::vector<std::size_t> slot(n, SIZE_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = root(parent, i);
    if (slot[r] == SIZE_MAX) slot[r] = units.size(), units.emplace_back();
    units[slot[r]].push_back(i);
  }
  // Units are placed by the bubbles' own boxes, not by the balloon interiors that linked them.
  std::vector<Box> unit_boxes;
  for (const auto& u : units) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (std::size_t i : u) {
      x0 = std::fmin(x0, own[i].x), y0 = std::fmin(y0, own[i].y);
      x1 = std::fmax(x1, own[i].x + own[i].w), y1 = std::fmax(y1, own[i].y + own[i].h);
    }
    unit_boxes.push_back({x0, y0, x1 - x0, y1 - y0});
  }

  std::vector<Bubble> out;
  out.reserve(n);
  for (std::size_t u : rows_order(unit_boxes, rtl)) {
    std::vector<Box> member_boxes;
    for (std::size_t i : units[u]) member_boxes.push_back(own[i]);
    // k is a position within the unit, which units[u] maps back to a bubble. Each bubble belongs
    // to one unit, so it is moved out once.
    for (std::size_t k : rows_order(member_boxes, rtl)) out.push_back(std::move(bubbles[units[u][k]]));
  }
  return out;
}

}  // namespace varnel::ocr
