#include "translate/shape/bubble_shape.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "base/base64.h"

namespace varnel::translate {
namespace {

using i64 = std::int64_t;

// Truncated (or rounded up) toward a signed pixel; not a number gives 0.
i64 trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<i64>(std::clamp(v, -9.2e18, 9.2e18));
}
i64 ceil_i64(double v) { return trunc_i64(std::ceil(v)); }

// The greatest of 0, a and b; a value that is not a number is passed over.
double max0(double a, double b) {
  double r = 0;
  if (a > r) r = a;
  if (b > r) r = b;
  return r;
}

// Squared distance from a point to a rectangle (0 inside).
double distance2(double a0, double b0, double a1, double b1, double cx, double cy) {
  const double dx = max0(a0 - cx, cx - a1), dy = max0(b0 - cy, cy - b1);
  return dx * dx + dy * dy;
}

struct Edges {
  double a0, b0, a1, b1;
};

struct Run {
  i64 l = 0, r = 0;  // [l, r)
};

struct Rect {
  i64 l = 0, t = 0, r = 0, b = 0;
  bool operator==(const Rect&) const = default;
};

Rect shrunk(const Rect& q) {
  const i64 dx = (q.r - q.l) / 20, dy = (q.b - q.t) / 20;
  return {q.l + dx, q.t + dy, q.r - dx, q.b - dy};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Shape& s) {
  j = {{"bbox", s.bbox}, {"mask", s.mask}, {"fit", s.fit},
       {"fits", s.fits}, {"room", s.room}, {"interior", s.interior}};
}

std::optional<std::string> mask_data_url(const std::vector<std::uint8_t>& mask, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0 || mask.size() != std::size_t{w} * h) return std::nullopt;
  std::vector<std::uint8_t> ga(mask.size() * 2);
  auto set = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < w && y < h && mask[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t a = 0;
      if (set(x, y)) a = set(x - 1, y) && set(x + 1, y) && set(x, y - 1) && set(x, y + 1) ? 255 : 190;
      ga[(static_cast<std::size_t>(y) * w + x) * 2 + 1] = a;
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_GA;
  img.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, ga.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&img, png.data(), &size, 0, ga.data(), 0, nullptr)) {
    png_image_free(&img);
    return std::nullopt;
  }
  png.resize(size);
  return "data:image/png;base64," + base::base64_encode(png);
}

namespace {

std::optional<Shape> analyse(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark, bool whole) {
  const i64 W = grey.width, H = grey.height;
  const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);

  // Box in pixels; the right and bottom edges round up.
  const i64 x0 = std::max<i64>(trunc_i64(box.x * Wd), 0), y0 = std::max<i64>(trunc_i64(box.y * Hd), 0);
  const i64 x1 = std::min(ceil_i64((box.x + box.w) * Wd), W), y1 = std::min(ceil_i64((box.y + box.h) * Hd), H);
  const i64 bw = x1 - x0, bh = y1 - y0;
  if (bw < 4 || bh < 4) return std::nullopt;

  // Search window.
  const i64 pad = (3 * std::max(bw, bh)) / 2 + 40;
  const i64 wx0 = std::max<i64>(x0 - pad, 0), wy0 = std::max<i64>(y0 - pad, 0);
  const i64 wx1 = std::min(x1 + pad, W), wy1 = std::min(y1 + pad, H);
  const i64 ww = wx1 - wx0, wh = wy1 - wy0;
  const Edges own{box.x * Wd - static_cast<double>(wx0), box.y * Hd - static_cast<double>(wy0),
                  (box.x + box.w) * Wd - static_cast<double>(wx0), (box.y + box.h) * Hd - static_cast<double>(wy0)};
  const i64 bl = x0 - wx0, bt = y0 - wy0, br = std::min(x1 - wx0, ww), bb = std::min(y1 - wy0, wh);

  // Neighbouring boxes that reach into the window.
  std::vector<Edges> others;
  for (const Box& b : boxes) {
    const Edges e{b.x * Wd - static_cast<double>(wx0), b.y * Hd - static_cast<double>(wy0),
                  (b.x + b.w) * Wd - static_cast<double>(wx0), (b.y + b.h) * Hd - static_cast<double>(wy0)};
    if (!(e.a1 > 0 && e.b1 > 0 && e.a0 < static_cast<double>(ww) && e.b0 < static_cast<double>(wh))) continue;
    if (e.a0 == own.a0 && e.b0 == own.b0 && e.a1 == own.a1 && e.b1 == own.b1) continue;
    others.push_back(e);
  }

  const auto idx = [ww](i64 i, i64 j) { return static_cast<std::size_t>(j * ww + i); };
  auto v = [&](i64 i, i64 j) -> int {
    const std::uint8_t p =
        grey.pixels[static_cast<std::size_t>(j + wy0) * grey.width + static_cast<std::size_t>(i + wx0)];
    return dark ? 255 - p : p;
  };

  // Per window pixel: whether the paper test ran and its answer, and
  // membership of the region V, the tight mask M and the wide mask N.
  enum : std::uint8_t { kTested = 1, kPaper = 2, kRegion = 4, kTight = 8, kWide = 16 };
  std::vector<std::uint8_t> px(static_cast<std::size_t>(ww * wh));

  // Paper: light here and at the neighbours inside the window, and not
  // nearer to another bubble's box than to this one. Tested only where the
  // fill looks.
  const int threshold = dark ? 227 : 200;
  auto light = [&](i64 i, i64 j) { return v(i, j) >= threshold; };
  auto paper = [&](i64 i, i64 j) {
    std::uint8_t& s = px[idx(i, j)];
    if (!(s & kTested)) {
      bool p = light(i, j) && (i == 0 || light(i - 1, j)) && (i + 1 == ww || light(i + 1, j)) &&
               (j == 0 || light(i, j - 1)) && (j + 1 == wh || light(i, j + 1));
      if (p && !others.empty()) {
        const double cx = static_cast<double>(i) + 0.5, cy = static_cast<double>(j) + 0.5;
        const double mine = distance2(own.a0, own.b0, own.a1, own.b1, cx, cy);
        p = std::none_of(others.begin(), others.end(),
                         [&](const Edges& e) { return distance2(e.a0, e.b0, e.a1, e.b1, cx, cy) < mine; });
      }
      s |= kTested | (p ? kPaper : 0);
    }
    return (s & kPaper) != 0;
  };
  auto in = [&](i64 i, i64 j, std::uint8_t bit) { return (px[idx(i, j)] & bit) != 0; };

  // Seeds: the paper of the inner box.
  struct Px {
    std::uint32_t i, j;
  };
  std::vector<Px> stack;
  const i64 sj0 = y0 + bh / 5 - wy0, sj1 = y1 - bh / 5 - wy0, si0 = x0 + bw / 5 - wx0, si1 = x1 - bw / 5 - wx0;
  for (i64 j = sj0; j < sj1; ++j)
    for (i64 i = si0; i < si1; ++i)
      if (paper(i, j)) {
        px[idx(i, j)] |= kRegion;
        stack.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
  if (stack.empty()) return std::nullopt;

  // Region fill; a region reaching an inner window edge leaks.
  constexpr i64 kEmpty = std::numeric_limits<i64>::max();
  std::vector<i64> least(static_cast<std::size_t>(wh), kEmpty), greatest(static_cast<std::size_t>(wh), -1);
  const bool leak_left = x0 - pad > 0, leak_top = y0 - pad > 0, leak_right = x1 + pad < W, leak_bottom = y1 + pad < H;
  int leaks = 0;
  std::uint64_t area = 0;
  while (!stack.empty()) {
    const Px p = stack.back();
    stack.pop_back();
    const i64 i = p.i, j = p.j;
    ++area;
    least[j] = std::min(least[j], i);
    greatest[j] = std::max(greatest[j], i);
    if ((leak_left && i == 0) || (leak_top && j == 0) || (leak_right && i == ww - 1) || (leak_bottom && j == wh - 1))
      if (++leaks == 4) return std::nullopt;
    auto visit = [&](i64 a, i64 b) {
      if (a < 0 || b < 0 || a >= ww || b >= wh || in(a, b, kRegion) || !paper(a, b)) return;
      px[idx(a, b)] |= kRegion;
      stack.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
    };
    visit(i - 1, j);
    visit(i + 1, j);
    visit(i, j - 1);
    visit(i, j + 1);
  }

  i64 top = -1, bottom = -1, min_l = kEmpty, max_r = -1;
  std::uint64_t span = 0;
  for (i64 j = 0; j < wh; ++j) {
    if (least[j] == kEmpty) continue;
    if (top < 0) top = j;
    bottom = j;
    min_l = std::min(min_l, least[j]);
    max_r = std::max(max_r, greatest[j] + 1);
    span += static_cast<std::uint64_t>(greatest[j] + 1 - least[j]);
  }

  // The region must reach close to every side of the box.
  if (min_l > bl + bw / 4 || max_r + bw / 4 < br || top > bt + bh / 4 || bottom + 1 + bh / 4 < bb) return std::nullopt;
  const bool clean = span > 0 && !dark && 100 * area >= 85 * span;

  // Tight mask: the region near the box, with the letter holes filled.
  i64 mx0 = 0, mx1 = ww, my0 = 0, my1 = wh;
  if (!clean) {
    const i64 mx = trunc_i64(std::fmax(0.4 * static_cast<double>(bw), 0.3 * static_cast<double>(bh))) + 8;
    const i64 my = trunc_i64(0.3 * static_cast<double>(bh)) + 8;
    mx0 = std::max<i64>(bl - mx, 0), mx1 = std::min(br + mx, ww), my0 = std::max<i64>(bt - my, 0),
    my1 = std::min(bb + my, wh);
  }
  for (i64 j = my0; j < my1; ++j) {
    if (least[j] == kEmpty) continue;
    for (i64 i = std::max(mx0, least[j]); i < std::min(mx1, greatest[j] + 1); ++i)
      if (in(i, j, kRegion)) px[idx(i, j)] |= kTight;
  }
  const i64 rx = bw / 20 + 3, ry = bh / 10 + 3;
  for (i64 j = std::max<i64>(bt - ry, 0); j < std::min(bb + ry, wh); ++j) {
    if (least[j] == kEmpty) continue;
    const i64 c1 = std::min({greatest[j], br + rx, ww - 1});
    for (i64 i = std::max(least[j], bl - rx); i <= c1; ++i) px[idx(i, j)] |= kTight;
  }

  // The lettering must lie under the mask.
  auto coverage = [&](bool use_rows) {
    std::uint64_t ink = 0, covered = 0;
    for (i64 j = bt; j < bb; ++j) {
      i64 c0 = bl, c1 = std::min(br, ww);
      if (use_rows && least[j] != kEmpty) c0 = std::max(least[j], bl), c1 = std::min(greatest[j] + 1, c1);
      for (i64 i = c0; i < c1; ++i)
        if (v(i, j) <= 99) {
          ++ink;
          covered += in(i, j, kTight);
        }
    }
    return ink == 0 ? 1.0 : static_cast<double>(covered) / static_cast<double>(ink);
  };
  bool bounded = false;
  if (coverage(false) >= 0.8) {
    bounded = !clean;
  } else if (!(clean && coverage(true) >= 0.8)) {
    return std::nullopt;
  }

  // Wide mask: the tight one plus the region within wider margins.
  i64 nx0 = 0, nx1 = ww, ny0 = 0, ny1 = wh;
  if (bounded) {
    const i64 mx2 = trunc_i64(std::fmax(0.9 * static_cast<double>(bw), 0.6 * static_cast<double>(bh))) + 12;
    const i64 my2 = trunc_i64(0.8 * static_cast<double>(bh)) + 12;
    nx0 = std::max<i64>(bl - mx2, 0), nx1 = std::min(br + mx2, ww), ny0 = std::max<i64>(bt - my2, 0),
    ny1 = std::min(bb + my2, wh);
  }
  // (M and V lie within each row's extent.)
  for (i64 j = 0; j < wh; ++j) {
    if (least[j] == kEmpty) continue;
    const bool rows = j >= ny0 && j < ny1;
    for (i64 i = least[j]; i <= greatest[j]; ++i) {
      std::uint8_t& s = px[idx(i, j)];
      if ((s & kTight) || (rows && i >= nx0 && i < nx1 && (s & kRegion))) s |= kWide;
    }
  }
  auto wide = [&](i64 i, i64 j) { return in(i, j, kWide); };

  // Text rectangles grown from the centre over sampled rows.
  const i64 cx = std::min((bl + br) / 2, ww - 1);
  const i64 cy = std::clamp((bt + bb) / 2, ny0, ny1 - 1);
  std::vector<std::optional<Run>> runs(static_cast<std::size_t>(wh));
  std::vector<std::uint8_t> run_known(static_cast<std::size_t>(wh));
  auto run = [&](i64 r) -> std::optional<Run> {
    if (!run_known[r]) {
      run_known[r] = 1;
      if (wide(cx, r)) {
        i64 l = cx;
        while (l > 0 && wide(l - 1, r)) --l;
        i64 e = cx + 1;
        while (e < ww && wide(e, r)) ++e;
        runs[r] = Run{l, e};
      }
    }
    return runs[r];
  };
  const i64 s = std::max<i64>((ny1 - ny0) / 48, 1);
  i64 best = 0;
  Rect best_rect;
  std::map<i64, Rect> by_height;
  i64 L = 0, R = ww;
  for (i64 t = cy; t >= ny0; t -= s) {
    const auto rt = run(t);
    if (!rt) break;
    L = std::max(L, rt->l), R = std::min(R, rt->r);
    if (R <= L) break;
    i64 L2 = L, R2 = R;
    for (i64 b = cy; b < ny1; b += s) {
      const auto rb = run(b);
      if (!rb) break;
      L2 = std::max(L2, rb->l), R2 = std::min(R2, rb->r);
      if (R2 <= L2) break;
      const i64 height = b + 1 - t, area2 = (R2 - L2) * height;
      const Rect q{L2, t, R2, b + 1};
      if (area2 > best) best = area2, best_rect = q;
      auto it = by_height.find(height);
      if (it == by_height.end())
        by_height.emplace(height, q);
      else if (it->second.r - it->second.l < R2 - L2)
        it->second = q;
    }
  }
  if (5 * best < 2 * bw * bh) return std::nullopt;

  const auto X = [&](i64 i) { return static_cast<double>(i + wx0) / Wd; };
  const auto Y = [&](i64 j) { return static_cast<double>(j + wy0) / Hd; };
  const auto page_rect = [&](const Rect& q) { return Rect4{X(q.l), Y(q.t), X(q.r) - X(q.l), Y(q.b) - Y(q.t)}; };

  Shape out;
  out.fit = page_rect(shrunk(best_rect));
  std::vector<Rect> table;
  for (const auto& [h, q] : by_height) table.push_back(q);
  std::vector<Rect> listed;
  const i64 n = static_cast<i64>(table.size());
  for (i64 i = 0; i < 8; ++i) {
    const Rect& q = table[static_cast<std::size_t>(((n - 1) * i) / 7)];
    if (2 * (q.b - q.t) * (q.r - q.l) >= bw * bh && std::find(listed.begin(), listed.end(), q) == listed.end())
      listed.push_back(q);
  }
  for (const Rect& q : listed) out.fits.push_back(page_rect(shrunk(q)));

  if (!whole) {
    out.interior = {X(min_l), Y(top), X(max_r) - X(min_l), Y(bottom + 1) - Y(top)};
    return out;
  }

  // Room rows through the centre column.
  i64 tr = cy, br2 = cy;
  for (i64 r = cy - 1; r >= ny0 && wide(cx, r); --r) tr = r;
  for (i64 r = cy + 1; r < ny1 && wide(cx, r); ++r) br2 = r;
  const i64 s2 = std::max<i64>((br2 + 1 - tr) / 60, 1);
  for (i64 r = tr; r <= br2; r += s2)
    if (const auto q = run(r)) out.room.push_back({Y(r), X(q->l), X(q->r)});

  // The tight mask's bounding box and image.
  i64 c0 = ww, c1 = -1, r0 = wh, r1 = -1;
  for (i64 j = 0; j < wh; ++j) {
    if (least[j] == kEmpty) continue;
    for (i64 i = least[j]; i <= greatest[j]; ++i)
      if (in(i, j, kTight)) c0 = std::min(c0, i), c1 = std::max(c1, i), r0 = std::min(r0, j), r1 = std::max(r1, j);
  }
  if (c1 < 0) return std::nullopt;
  const auto mw = static_cast<std::uint32_t>(c1 + 1 - c0), mh = static_cast<std::uint32_t>(r1 + 1 - r0);
  std::vector<std::uint8_t> cut(std::size_t{mw} * mh);
  for (std::uint32_t j = 0; j < mh; ++j)
    for (std::uint32_t i = 0; i < mw; ++i) cut[std::size_t{j} * mw + i] = in(c0 + i, r0 + j, kTight);
  auto url = mask_data_url(cut, mw, mh);
  if (!url) return std::nullopt;
  out.mask = std::move(*url);
  out.bbox = {X(c0), Y(r0), X(c1 + 1) - X(c0), Y(r1 + 1) - Y(r0)};
  out.interior = {X(min_l), Y(top), X(max_r) - X(min_l), Y(bottom + 1) - Y(top)};
  return out;
}

}  // namespace

std::optional<Shape> bubble_shape(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark) {
  return analyse(grey, box, boxes, dark, true);
}

std::optional<Box> bubble_interior(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark) {
  const auto s = analyse(grey, box, boxes, dark, false);
  if (!s) return std::nullopt;
  return Box{s->interior[0], s->interior[1], s->interior[2], s->interior[3]};
}

}  // namespace varnel::translate
