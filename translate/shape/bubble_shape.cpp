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

// The box on the page and the window searched around it, in pixels.
struct Frame {
  i64 W, H;              // page size
  i64 x0, y0, x1, y1;    // the box; right and bottom edges rounded up
  i64 bw, bh, pad;       // box size and the window's margin
  i64 wx0, wy0, ww, wh;  // the window
  i64 bl, bt, br, bb;    // the box in window pixels
  Edges own;             // the box's exact edges in window pixels

  Edges edges_of(const Box& b) const {
    const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);
    return {b.x * Wd - static_cast<double>(wx0), b.y * Hd - static_cast<double>(wy0),
            (b.x + b.w) * Wd - static_cast<double>(wx0), (b.y + b.h) * Hd - static_cast<double>(wy0)};
  }
};

// None for a box under 4 pixels on a side.
std::optional<Frame> frame_of(const Image& grey, const Box& box) {
  Frame f;
  f.W = grey.width, f.H = grey.height;
  const double Wd = static_cast<double>(f.W), Hd = static_cast<double>(f.H);
  f.x0 = std::max<i64>(trunc_i64(box.x * Wd), 0), f.y0 = std::max<i64>(trunc_i64(box.y * Hd), 0);
  f.x1 = std::min(ceil_i64((box.x + box.w) * Wd), f.W), f.y1 = std::min(ceil_i64((box.y + box.h) * Hd), f.H);
  f.bw = f.x1 - f.x0, f.bh = f.y1 - f.y0;
  if (f.bw < 4 || f.bh < 4) return std::nullopt;
  f.pad = (3 * std::max(f.bw, f.bh)) / 2 + 40;
  f.wx0 = std::max<i64>(f.x0 - f.pad, 0), f.wy0 = std::max<i64>(f.y0 - f.pad, 0);
  f.ww = std::min(f.x1 + f.pad, f.W) - f.wx0, f.wh = std::min(f.y1 + f.pad, f.H) - f.wy0;
  f.own = f.edges_of(box);
  f.bl = f.x0 - f.wx0, f.bt = f.y0 - f.wy0, f.br = std::min(f.x1 - f.wx0, f.ww), f.bb = std::min(f.y1 - f.wy0, f.wh);
  return f;
}

// Neighbouring boxes that reach into the window, the box itself left out.
std::vector<Edges> neighbours(const Frame& f, const std::vector<Box>& boxes) {
  std::vector<Edges> others;
  for (const Box& b : boxes) {
    const Edges e = f.edges_of(b);
    if (!(e.a1 > 0 && e.b1 > 0 && e.a0 < static_cast<double>(f.ww) && e.b0 < static_cast<double>(f.wh))) continue;
    if (e.a0 == f.own.a0 && e.b0 == f.own.b0 && e.a1 == f.own.a1 && e.b1 == f.own.b1) continue;
    others.push_back(e);
  }
  return others;
}

// One bubble's analysis, stage by stage over the window's pixels: the paper
// region grown from the inner box, the tight mask M around the lettering,
// the wide mask N, then the text rectangles, room rows and mask image. A
// stage that answers false ends the analysis with no shape.
class Analysis {
 public:
  Analysis(const Image& grey, const Frame& f, std::vector<Edges> others, bool dark)
      : grey_(grey),
        f_(f),
        others_(std::move(others)),
        dark_(dark),
        threshold_(dark ? 227 : 200),
        px_(static_cast<std::size_t>(f.ww * f.wh)),
        least_(static_cast<std::size_t>(f.wh), kEmpty),
        greatest_(static_cast<std::size_t>(f.wh), -1) {}

  // Seeds: the paper of the inner box; then the region fill, where a region
  // reaching an inner window edge on all four sides leaks.
  bool fill_region() {
    const i64 sj0 = f_.y0 + f_.bh / 5 - f_.wy0, sj1 = f_.y1 - f_.bh / 5 - f_.wy0;
    const i64 si0 = f_.x0 + f_.bw / 5 - f_.wx0, si1 = f_.x1 - f_.bw / 5 - f_.wx0;
    for (i64 j = sj0; j < sj1; ++j)
      for (i64 i = si0; i < si1; ++i)
        if (paper(i, j)) push(i, j);
    if (stack_.empty()) return false;
    const bool leak_left = f_.x0 - f_.pad > 0, leak_top = f_.y0 - f_.pad > 0, leak_right = f_.x1 + f_.pad < f_.W,
               leak_bottom = f_.y1 + f_.pad < f_.H;
    int leaks = 0;
    while (!stack_.empty()) {
      const Px p = stack_.back();
      stack_.pop_back();
      const i64 i = p.i, j = p.j;
      ++area_;
      least_[j] = std::min(least_[j], i);
      greatest_[j] = std::max(greatest_[j], i);
      if ((leak_left && i == 0) || (leak_top && j == 0) || (leak_right && i == f_.ww - 1) ||
          (leak_bottom && j == f_.wh - 1))
        if (++leaks == 4) return false;
      visit(i - 1, j);
      visit(i + 1, j);
      visit(i, j - 1);
      visit(i, j + 1);
    }
    return true;
  }

  // The region's extent, which must reach close to every side of the box.
  bool reaches_the_box() {
    std::uint64_t span = 0;
    for (i64 j = 0; j < f_.wh; ++j) {
      if (least_[j] == kEmpty) continue;
      if (top_ < 0) top_ = j;
      bottom_ = j;
      min_l_ = std::min(min_l_, least_[j]);
      max_r_ = std::max(max_r_, greatest_[j] + 1);
      span += static_cast<std::uint64_t>(greatest_[j] + 1 - least_[j]);
    }
    if (min_l_ > f_.bl + f_.bw / 4 || max_r_ + f_.bw / 4 < f_.br || top_ > f_.bt + f_.bh / 4 ||
        bottom_ + 1 + f_.bh / 4 < f_.bb)
      return false;
    clean_ = span > 0 && !dark_ && 100 * area_ >= 85 * span;
    return true;
  }

  // Tight mask: the region near the box, with the letter holes filled.
  void tight_mask() {
    i64 mx0 = 0, mx1 = f_.ww, my0 = 0, my1 = f_.wh;
    if (!clean_) {
      const i64 mx = trunc_i64(std::fmax(0.4 * static_cast<double>(f_.bw), 0.3 * static_cast<double>(f_.bh))) + 8;
      const i64 my = trunc_i64(0.3 * static_cast<double>(f_.bh)) + 8;
      mx0 = std::max<i64>(f_.bl - mx, 0), mx1 = std::min(f_.br + mx, f_.ww), my0 = std::max<i64>(f_.bt - my, 0),
      my1 = std::min(f_.bb + my, f_.wh);
    }
    for (i64 j = my0; j < my1; ++j) {
      if (least_[j] == kEmpty) continue;
      for (i64 i = std::max(mx0, least_[j]); i < std::min(mx1, greatest_[j] + 1); ++i)
        if (in(i, j, kRegion)) px_[idx(i, j)] |= kTight;
    }
    const i64 rx = f_.bw / 20 + 3, ry = f_.bh / 10 + 3;
    for (i64 j = std::max<i64>(f_.bt - ry, 0); j < std::min(f_.bb + ry, f_.wh); ++j) {
      if (least_[j] == kEmpty) continue;
      const i64 c1 = std::min({greatest_[j], f_.br + rx, f_.ww - 1});
      for (i64 i = std::max(least_[j], f_.bl - rx); i <= c1; ++i) px_[idx(i, j)] |= kTight;
    }
  }

  // The lettering must lie under the mask; whether the bubble is bounded.
  bool lettering_covered() {
    if (coverage(false) >= 0.8) {
      bounded_ = !clean_;
      return true;
    }
    return clean_ && coverage(true) >= 0.8;
  }

  // Wide mask: the tight one plus the region within wider margins. (M and
  // V lie within each row's extent.)
  void wide_mask() {
    if (bounded_) {
      const i64 mx2 = trunc_i64(std::fmax(0.9 * static_cast<double>(f_.bw), 0.6 * static_cast<double>(f_.bh))) + 12;
      const i64 my2 = trunc_i64(0.8 * static_cast<double>(f_.bh)) + 12;
      nx0_ = std::max<i64>(f_.bl - mx2, 0), nx1_ = std::min(f_.br + mx2, f_.ww), ny0_ = std::max<i64>(f_.bt - my2, 0),
      ny1_ = std::min(f_.bb + my2, f_.wh);
    } else {
      nx0_ = 0, nx1_ = f_.ww, ny0_ = 0, ny1_ = f_.wh;
    }
    for (i64 j = 0; j < f_.wh; ++j) {
      if (least_[j] == kEmpty) continue;
      const bool rows = j >= ny0_ && j < ny1_;
      for (i64 i = least_[j]; i <= greatest_[j]; ++i) {
        std::uint8_t& s = px_[idx(i, j)];
        if ((s & kTight) || (rows && i >= nx0_ && i < nx1_ && (s & kRegion))) s |= kWide;
      }
    }
    cx_ = std::min((f_.bl + f_.br) / 2, f_.ww - 1);
    cy_ = std::clamp((f_.bt + f_.bb) / 2, ny0_, ny1_ - 1);
    runs_.assign(static_cast<std::size_t>(f_.wh), std::nullopt);
    run_known_.assign(static_cast<std::size_t>(f_.wh), 0);
  }

  // Text rectangles grown from the centre over sampled rows: the largest,
  // and the widest of each height; false when the largest is too small.
  bool text_rects() {
    const i64 s = std::max<i64>((ny1_ - ny0_) / 48, 1);
    i64 best = 0;
    i64 L = 0, R = f_.ww;
    for (i64 t = cy_; t >= ny0_; t -= s) {
      const auto rt = run(t);
      if (!rt) break;
      L = std::max(L, rt->l), R = std::min(R, rt->r);
      if (R <= L) break;
      i64 L2 = L, R2 = R;
      for (i64 b = cy_; b < ny1_; b += s) {
        const auto rb = run(b);
        if (!rb) break;
        L2 = std::max(L2, rb->l), R2 = std::min(R2, rb->r);
        if (R2 <= L2) break;
        const i64 height = b + 1 - t, area2 = (R2 - L2) * height;
        const Rect q{L2, t, R2, b + 1};
        if (area2 > best) best = area2, best_rect_ = q;
        auto it = by_height_.find(height);
        if (it == by_height_.end())
          by_height_.emplace(height, q);
        else if (it->second.r - it->second.l < R2 - L2)
          it->second = q;
      }
    }
    return 5 * best >= 2 * f_.bw * f_.bh;
  }

  // The fit and up to eight fits of other heights.
  void fits(Shape& out) const {
    out.fit = page_rect(shrunk(best_rect_));
    std::vector<Rect> table;
    for (const auto& [h, q] : by_height_) table.push_back(q);
    std::vector<Rect> listed;
    const i64 n = static_cast<i64>(table.size());
    for (i64 i = 0; i < 8; ++i) {
      const Rect& q = table[static_cast<std::size_t>(((n - 1) * i) / 7)];
      if (2 * (q.b - q.t) * (q.r - q.l) >= f_.bw * f_.bh && std::find(listed.begin(), listed.end(), q) == listed.end())
        listed.push_back(q);
    }
    for (const Rect& q : listed) out.fits.push_back(page_rect(shrunk(q)));
  }

  // Room rows through the centre column.
  void room(Shape& out) {
    i64 tr = cy_, br2 = cy_;
    for (i64 r = cy_ - 1; r >= ny0_ && wide(cx_, r); --r) tr = r;
    for (i64 r = cy_ + 1; r < ny1_ && wide(cx_, r); ++r) br2 = r;
    const i64 s2 = std::max<i64>((br2 + 1 - tr) / 60, 1);
    for (i64 r = tr; r <= br2; r += s2)
      if (const auto q = run(r)) out.room.push_back({Y(r), X(q->l), X(q->r)});
  }

  // The tight mask's bounding box and image; false for an empty mask or
  // an image that cannot be written.
  bool mask(Shape& out) const {
    i64 c0 = f_.ww, c1 = -1, r0 = f_.wh, r1 = -1;
    for (i64 j = 0; j < f_.wh; ++j) {
      if (least_[j] == kEmpty) continue;
      for (i64 i = least_[j]; i <= greatest_[j]; ++i)
        if (in(i, j, kTight)) c0 = std::min(c0, i), c1 = std::max(c1, i), r0 = std::min(r0, j), r1 = std::max(r1, j);
    }
    if (c1 < 0) return false;
    const auto mw = static_cast<std::uint32_t>(c1 + 1 - c0), mh = static_cast<std::uint32_t>(r1 + 1 - r0);
    std::vector<std::uint8_t> cut(std::size_t{mw} * mh);
    for (std::uint32_t j = 0; j < mh; ++j)
      for (std::uint32_t i = 0; i < mw; ++i) cut[std::size_t{j} * mw + i] = in(c0 + i, r0 + j, kTight);
    auto url = mask_data_url(cut, mw, mh);
    if (!url) return false;
    out.mask = std::move(*url);
    out.bbox = {X(c0), Y(r0), X(c1 + 1) - X(c0), Y(r1 + 1) - Y(r0)};
    return true;
  }

  // The whole paper region's bounding box.
  Rect4 interior() const { return {X(min_l_), Y(top_), X(max_r_) - X(min_l_), Y(bottom_ + 1) - Y(top_)}; }

 private:
  // Per window pixel: whether the paper test ran and its answer, and
  // membership of the region V, the tight mask M and the wide mask N.
  enum : std::uint8_t { kTested = 1, kPaper = 2, kRegion = 4, kTight = 8, kWide = 16 };
  static constexpr i64 kEmpty = std::numeric_limits<i64>::max();
  struct Px {
    std::uint32_t i, j;
  };

  std::size_t idx(i64 i, i64 j) const { return static_cast<std::size_t>(j * f_.ww + i); }
  int v(i64 i, i64 j) const {
    const std::uint8_t p =
        grey_.pixels[static_cast<std::size_t>(j + f_.wy0) * grey_.width + static_cast<std::size_t>(i + f_.wx0)];
    return dark_ ? 255 - p : p;
  }
  bool in(i64 i, i64 j, std::uint8_t bit) const { return (px_[idx(i, j)] & bit) != 0; }
  bool wide(i64 i, i64 j) const { return in(i, j, kWide); }
  bool light(i64 i, i64 j) const { return v(i, j) >= threshold_; }

  // Paper: light here and at the neighbours inside the window, and not
  // nearer to another bubble's box than to this one. Tested only where the
  // fill looks.
  bool paper(i64 i, i64 j) {
    std::uint8_t& s = px_[idx(i, j)];
    if (!(s & kTested)) {
      bool p = light(i, j) && (i == 0 || light(i - 1, j)) && (i + 1 == f_.ww || light(i + 1, j)) &&
               (j == 0 || light(i, j - 1)) && (j + 1 == f_.wh || light(i, j + 1));
      if (p && !others_.empty()) {
        const double cx = static_cast<double>(i) + 0.5, cy = static_cast<double>(j) + 0.5;
        const Edges& o = f_.own;
        const double mine = distance2(o.a0, o.b0, o.a1, o.b1, cx, cy);
        p = std::none_of(others_.begin(), others_.end(),
                         [&](const Edges& e) { return distance2(e.a0, e.b0, e.a1, e.b1, cx, cy) < mine; });
      }
      s |= kTested | (p ? kPaper : 0);
    }
    return (s & kPaper) != 0;
  }
  void push(i64 i, i64 j) {
    px_[idx(i, j)] |= kRegion;
    stack_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
  }
  void visit(i64 a, i64 b) {
    if (a < 0 || b < 0 || a >= f_.ww || b >= f_.wh || in(a, b, kRegion) || !paper(a, b)) return;
    push(a, b);
  }

  double coverage(bool use_rows) const {
    std::uint64_t ink = 0, covered = 0;
    for (i64 j = f_.bt; j < f_.bb; ++j) {
      i64 c0 = f_.bl, c1 = std::min(f_.br, f_.ww);
      if (use_rows && least_[j] != kEmpty) c0 = std::max(least_[j], f_.bl), c1 = std::min(greatest_[j] + 1, c1);
      for (i64 i = c0; i < c1; ++i)
        if (v(i, j) <= 99) {
          ++ink;
          covered += in(i, j, kTight);
        }
    }
    return ink == 0 ? 1.0 : static_cast<double>(covered) / static_cast<double>(ink);
  }

  // The wide mask's run through the centre column on row r, if any.
  std::optional<Run> run(i64 r) {
    if (!run_known_[r]) {
      run_known_[r] = 1;
      if (wide(cx_, r)) {
        i64 l = cx_;
        while (l > 0 && wide(l - 1, r)) --l;
        i64 e = cx_ + 1;
        while (e < f_.ww && wide(e, r)) ++e;
        runs_[r] = Run{l, e};
      }
    }
    return runs_[r];
  }

  double X(i64 i) const { return static_cast<double>(i + f_.wx0) / static_cast<double>(f_.W); }
  double Y(i64 j) const { return static_cast<double>(j + f_.wy0) / static_cast<double>(f_.H); }
  Rect4 page_rect(const Rect& q) const { return Rect4{X(q.l), Y(q.t), X(q.r) - X(q.l), Y(q.b) - Y(q.t)}; }

  const Image& grey_;
  const Frame& f_;
  const std::vector<Edges> others_;
  const bool dark_;
  const int threshold_;
  std::vector<std::uint8_t> px_;
  std::vector<i64> least_, greatest_;  // each row's region extent
  std::vector<Px> stack_;
  std::uint64_t area_ = 0;
  i64 top_ = -1, bottom_ = -1, min_l_ = kEmpty, max_r_ = -1;
  bool clean_ = false, bounded_ = false;
  i64 nx0_ = 0, nx1_ = 0, ny0_ = 0, ny1_ = 0;  // the wide mask's margins
  i64 cx_ = 0, cy_ = 0;                        // the centre the text rectangles grow from
  std::vector<std::optional<Run>> runs_;
  std::vector<std::uint8_t> run_known_;
  Rect best_rect_;
  std::map<i64, Rect> by_height_;
};

std::optional<Shape> analyse(const Image& grey, const Box& box, const std::vector<Box>& boxes, bool dark, bool whole) {
  const auto frame = frame_of(grey, box);
  if (!frame) return std::nullopt;
  Analysis a(grey, *frame, neighbours(*frame, boxes), dark);
  if (!a.fill_region() || !a.reaches_the_box()) return std::nullopt;
  a.tight_mask();
  if (!a.lettering_covered()) return std::nullopt;
  a.wide_mask();
  if (!a.text_rects()) return std::nullopt;
  Shape out;
  a.fits(out);
  if (whole) {
    a.room(out);
    if (!a.mask(out)) return std::nullopt;
  }
  out.interior = a.interior();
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
