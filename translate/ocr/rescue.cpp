// The short-line rescue: each bubble's balloon read again at twice the
// scale, and the lone capital I above a bubble.
#include <algorithm>
#include <cmath>

#include "library/image/page_pixels.h"
#include "translate/ocr/chars.h"
#include "translate/ocr/crew.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/page.h"
#include "translate/ocr/text_rules.h"

namespace varnel::ocr {
namespace {

using translate::to_pixel;

// Alphabetic characters (ASCII letters and alphabetic ones from U+00AA).
std::size_t letters(std::string_view text) {
  const auto s = to_u32(text);
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_letter));
}

// Languages without spaces count letters and digits instead of words: 9 of them make a text long,
// against 4 words elsewhere. A long text is never dropped as a sound effect in `reread`.
bool long_text(std::string_view text) {
  if (unspaced()) {
    const auto s = to_u32(text);
    return std::count_if(s.begin(), s.end(), is_alnum) >= 9;
  }
  return words(to_u32(text)).size() >= 4;
}

Box box_of(const Bubble& b) { return {b.x, b.y, b.w, b.h}; }
Box box_of(const TextLine& l) { return {l.x, l.y, l.w, l.h}; }

// The smallest box around both. The far edges are compared as sums, since the wider box need not
// reach furthest.
Box cover(const Box& a, const Box& b) {
  const double x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
  return {x0, y0, std::fmax(a.x + a.w, b.x + b.w) - x0, std::fmax(a.y + a.h, b.y + b.h) - y0};
}

// The overlap area of two boxes, 0 unless they overlap along both axes.
double overlap_area(const Box& a, const Box& b) {
  const double ow = std::fmin(a.x + a.w, b.x + b.w) - std::fmax(a.x, b.x);
  const double oh = std::fmin(a.y + a.h, b.y + b.h) - std::fmax(a.y, b.y);
  return ow > 0 && oh > 0 ? ow * oh : 0;
}

using PixelReader = std::function<Result<std::vector<TextLine>>(const Image&)>;

// The outer optional of `interior` tells whether a lookup still holds for the box, and the inner
// one whether that lookup found a balloon. The bool is the dark-background flag used for it.
struct Rescued {
  Bubble bubble;
  bool rescued = false;
  // The balloon interior of the bubble's box as it came, while that box holds.
  std::optional<std::pair<bool, std::optional<Box>>> interior;
};

// Pass 1 for one bubble: nothing when it is dropped.
std::optional<Rescued> reread(const Image& rgb, const Image& grey, Bubble b, const std::vector<Box>& page_boxes,
                              const PixelReader& read) {
  const bool is_long = long_text(b.text);
  const Box own = box_of(b);
  std::optional<std::pair<bool, std::optional<Box>>> looked_up;
  // Moves `b` out, so it may only run as the last use of `b`. `looked_up` is captured by reference
  // and therefore carries whatever was found by then.
  auto kept_as_is = [&]() { return Rescued{std::move(b), false, looked_up}; };
  // The way out when the second reading brings nothing better: a short text that looks like a
  // sound effect is dropped, anything else stays unchanged.
  auto rejected = [&]() -> std::optional<Rescued> {
    if (!is_long && looks_like_sfx(b.text)) return std::nullopt;
    return kept_as_is();
  };
  const bool dark = translate::dark_background(grey, own);
  const auto in = translate::bubble_interior(grey, own, page_boxes, dark);
  looked_up = std::pair{dark, in};
  if (!in) return rejected();

  const double W = grey.width, H = grey.height;
  const std::uint32_t px0 = to_pixel(in->x * W), py0 = to_pixel(in->y * H);
  // Four pixels of margin around the interior. The comparison comes first because the subtraction
  // is unsigned: 2 - 4 would wrap to a huge column instead of giving 0.
  const std::uint32_t x0 = px0 >= 4 ? px0 - 4 : 0, y0 = py0 >= 4 ? py0 - 4 : 0;
  const auto x1 =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{to_pixel((in->x + in->w) * W)} + 4, grey.width));
  const auto y1 = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{to_pixel((in->y + in->h) * H)} + 4, grey.height));
  // Only a crop cut off by the image's edge can be this small: an interior starting at column 100
  // of a 100 pixel wide page gives 96 to 100. Such a bubble is kept even if it looks like a sound
  // effect.
  if (std::uint64_t{x1} <= std::uint64_t{x0} + 4 || std::uint64_t{y1} <= std::uint64_t{y0} + 4) return kept_as_is();
  const Image big = twice_the_size(library::cut(rgb, x0, y0, x1 - x0, y1 - y0));
  // A failed reading is not passed on as an error; it counts as one that found nothing.
  auto found = read(big);
  if (!found) return rejected();

  // Page boxes of other bubbles, but not of those directly above or below.
  std::vector<Box> foreign;
  for (const Box& p : page_boxes) {
    if (p == own) continue;
    // The gap is negative when the boxes overlap in height, so a bubble with a nearby centre then
    // adjoins too. Lines over adjoining bubbles stay available here, and `rescue_short_by` later
    // removes a bubble that the grown one mostly covers.
    const double gap = b.y >= p.y ? b.y - (p.y + p.h) : p.y - (b.y + b.h);
    const bool adjoins =
        gap <= 0.9 * b.line_h && std::abs((p.x + p.w / 2) - (b.x + b.w / 2)) <= 0.5 * std::fmax(p.w, b.w);
    if (!adjoins) foreign.push_back(p);
  }
  const double cw = x1 - x0, ch = y1 - y0;
  std::vector<TextLine> lines;
  for (auto& l : *found) {
    // Written as a negation so that a NaN confidence is dropped as well.
    if (!(l.confidence >= 0.3f) || garbled(l.text)) continue;
    // From fractions of the crop to fractions of the page. The doubling cancels out because the
    // reader returns fractions: with x0 = 100, cw = 200 and W = 1000, 0.5 becomes 0.2.
    l.x = (x0 + l.x * cw) / W;
    l.y = (y0 + l.y * ch) / H;
    l.w = l.w * cw / W;
    l.h = l.h * ch / H;
    lines.push_back(std::move(l));
  }
  lines = split_bridging(std::move(lines));
  std::erase_if(lines, [&foreign](const TextLine& l) {
    return std::any_of(foreign.begin(), foreign.end(),
                       [&l](const Box& p) { return overlap_area(p, box_of(l)) > 0.5 * (l.w * l.h); });
  });

  // Grow from the bubble's box over lines above and below it.
  Box grown = own;
  std::vector<TextLine> taken;
  // Capped at 0.03 so that a tall bubble of several lines does not stretch the reach; with the cap
  // it starts at 1.2 × 0.03 = 0.036 of the page height at most.
  double tallest = std::fmin(b.h, 0.03);
  // Takes one line per round and searches again from the start, since a grown box can bring a line
  // passed over earlier within reach. Each round removes a line, so the loop ends.
  for (;;) {
    const double reach = 1.2 * std::fmax(0.008, tallest);
    auto next = std::find_if(lines.begin(), lines.end(), [&](const TextLine& l) {
      const double dx = std::abs((l.x + l.w / 2) - (grown.x + grown.w / 2));
      if (!(dx <= 0.3 * std::fmax(grown.w, l.w) + 0.004)) return false;
      // Stays 0 when the line overlaps the grown box in height.
      double gap = 0;
      if (l.y + l.h < grown.y)
        gap = grown.y - (l.y + l.h);
      else if (l.y > grown.y + grown.h)
        gap = l.y - (grown.y + grown.h);
      return gap <= reach;
    });
    if (next == lines.end()) break;
    grown = cover(grown, box_of(*next));
    tallest = std::fmax(tallest, next->h);
    taken.push_back(std::move(*next));
    lines.erase(next);
  }

  // Lines were taken in the order the box reached them, so they need sorting from top to bottom
  // before joining.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const TextLine& a, const TextLine& c) { return total_less(a.y, c.y); });
  if (!taken.empty()) {
    std::vector<double> heights;
    for (const auto& l : taken) heights.push_back(l.h);
    std::sort(heights.begin(), heights.end(), total_less);
    // The upper median: heights 0.010, 0.020, 0.021, 0.022 give 0.021, and the line below 0.0126
    // goes. Lines without letters, such as lone punctuation, may be smaller and stay.
    const double m = heights[heights.size() / 2];
    std::erase_if(taken, [m](const TextLine& l) { return l.h < 0.6 * m && letters(l.text) > 0; });
  }
  if (taken.size() >= 2 && !unspaced()) drop_lone_tail(taken);
  if (taken.empty()) return rejected();

  Box found_box = box_of(taken.front());
  for (const auto& l : taken) found_box = cover(found_box, box_of(l));
  std::string text;
  if (unspaced()) {
    for (const auto& l : taken) text += trim(l.text);
  } else {
    text = join_lines(taken);
  }
  text = speakable(text);
  const std::size_t now = letters(text), before = letters(b.text);
  // The new text wins only with more letters, or with equally many when the old one looked like a
  // sound effect and the new one does not. A reading that lost letters never replaces the old.
  if (!(now > before || (now == before && looks_like_sfx(b.text) && !looks_like_sfx(text)))) return rejected();
  const Box joined = cover(own, found_box);
  b.text = std::move(text);
  b.x = joined.x, b.y = joined.y, b.w = joined.w, b.h = joined.h;
  // The box has changed, so the interior looked up for the old one is not handed on.
  return Rescued{std::move(b), true, std::nullopt};
}

}  // namespace

// Doubles each side by cubic interpolation, one axis at a time. Input pixel i lands unchanged on
// output 2i + 1, and output 2i is computed from inputs i - 2 to i + 1.
Image twice_the_size(const Image& in) {
  const std::size_t w = in.width, h = in.height, c = in.channels, W = 2 * w;
  Image out;
  out.width = static_cast<std::uint32_t>(W);
  out.height = static_cast<std::uint32_t>(2 * h);
  out.channels = in.channels;
  out.format = in.format;
  if (w == 0 || h == 0) return out;
  // Weights in 1/4096: an odd output pixel lies on an input pixel, an even
  // one halfway between two.
  constexpr int kHalf[4] = {-256, 2304, 2304, -256};
  // Repeats the border pixel for positions outside the image.
  auto at = [](std::ptrdiff_t i, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1));
  };
  // Adds half of 4096 before the shift, to round to nearest. Neighbours 10, 10, 20, 20 give 15,
  // while 0, 255, 255, 0 give 287, which is why the row pass is held in ints and clipped only on
  // output.
  auto round = [](int v) { return (v + 2048) >> 12; };
  // Along the rows first, kept unclipped and rounded, then down the columns.
  std::vector<int> rows(w * 2 * c * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = in.pixels.data() + y * w * c;
    int* dst = rows.data() + y * W * c;
    for (std::size_t i = 0; i < w; ++i) {
      int* even = dst + 2 * i * c;
      int* odd = even + c;
      const bool inside = i >= 2 && i + 1 < w;
      const std::uint8_t* t[4];
      for (int k = 0; k < 4; ++k)
        t[k] = src + (inside ? i - 2 + static_cast<std::size_t>(k) : at(static_cast<std::ptrdiff_t>(i) - 2 + k, w)) * c;
      for (std::size_t b = 0; b < c; ++b) {
        even[b] = round(kHalf[0] * t[0][b] + kHalf[1] * t[1][b] + kHalf[2] * t[2][b] + kHalf[3] * t[3][b]);
        odd[b] = src[i * c + b];
      }
    }
  }
  out.pixels.resize(W * 2 * h * c);
  const std::size_t line = W * c;
  for (std::size_t Y = 0; Y < 2 * h; ++Y) {
    std::uint8_t* dst = out.pixels.data() + Y * line;
    if (Y % 2) {
      const int* src = rows.data() + (Y / 2) * line;
      for (std::size_t x = 0; x < line; ++x) dst[x] = static_cast<std::uint8_t>(std::clamp(src[x], 0, 255));
      continue;
    }
    const auto i = static_cast<std::ptrdiff_t>(Y / 2);
    const int* r[4];
    for (int k = 0; k < 4; ++k) r[k] = rows.data() + at(i - 2 + k, h) * line;
    for (std::size_t x = 0; x < line; ++x) {
      const int v = round(kHalf[0] * r[0][x] + kHalf[1] * r[1][x] + kHalf[2] * r[2][x] + kHalf[3] * r[3][x]);
      dst[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return out;
}

// Looks in a window just above the bubble for exactly one upright stroke of about a line's height,
// centred over the text.
bool lone_i_above(const Image& grey, const Bubble& bubble, const Box& interior, bool dark) {
  const double W = grey.width, H = grey.height;
  const double lh = bubble.line_h * H, cx = (bubble.x + bubble.w / 2) * W, top = bubble.y * H;
  if (!(lh >= 6)) return false;
  // For a line height of 20, centre 200 and top 100, the window spans columns 172 to 228 and rows
  // 66 to 97.
  const double left = cx - 1.4 * lh, right = cx + 1.4 * lh, wtop = top - 1.7 * lh, wbottom = top - 0.15 * lh;
  if (wtop < 0) return false;
  // The window must lie inside the interior with two pixels to spare, or the balloon's outline
  // could count as ink.
  if (interior.x * W + 2 > left || interior.y * H + 2 > wtop || right > (interior.x + interior.w) * W - 2 ||
      wbottom > (interior.y + interior.h) * H - 2)
    return false;
  const std::uint32_t c0 = to_pixel(left), r0 = to_pixel(wtop);
  const std::uint32_t c1 = std::min(to_pixel(right), grey.width), r1 = std::min(to_pixel(wbottom), grey.height);
  if (c1 <= c0 || r1 <= r0) return false;
  const std::uint32_t ww = c1 - c0, wh = r1 - r0;

  std::vector<std::uint8_t> ink(std::size_t{ww} * wh);
  for (std::uint32_t j = 0; j < wh; ++j)
    for (std::uint32_t i = 0; i < ww; ++i) {
      const std::uint8_t p = grey.pixels[std::size_t{r0 + j} * grey.width + c0 + i];
      // 1 marks ink not yet visited, 0 none; the fill below turns 1 into 2. Mid greys between the
      // two thresholds are not ink on either background.
      ink[std::size_t{j} * ww + i] = dark ? p > 155 : p < 110;
    }

  struct Group {
    std::uint32_t c0, c1, r0, r1;
  };
  std::vector<Group> strokes;
  std::vector<std::uint32_t> stack;
  for (std::uint32_t start = 0; start < ink.size(); ++start) {
    if (ink[start] != 1) continue;
    ink[start] = 2;
    stack.push_back(start);
    // Starts with inverted bounds so that the first pixel sets all four. They are inclusive and
    // relative to the window.
    Group g{ww, 0, wh, 0};
    std::size_t n = 0;
    bool edge = false;
    while (!stack.empty()) {
      const std::uint32_t p = stack.back();
      stack.pop_back();
      const std::uint32_t i = p % ww, j = p / ww;
      ++n;
      g.c0 = std::min(g.c0, i), g.c1 = std::max(g.c1, i), g.r0 = std::min(g.r0, j), g.r1 = std::max(g.r1, j);
      edge |= i == 0 || j == 0 || i + 1 == ww || j + 1 == wh;
      auto visit = [&](std::uint32_t q) {
        // Marked when pushed, not when popped, so no pixel enters the stack twice.
        if (ink[q] == 1) ink[q] = 2, stack.push_back(q);
      };
      if (i > 0) visit(p - 1);
      if (i + 1 < ww) visit(p + 1);
      if (j > 0) visit(p - ww);
      if (j + 1 < wh) visit(p + ww);
    }
    // Specks under 3 pixels and shapes cut by the window's edge are ignored; they do not rule out
    // a stroke elsewhere in the window.
    if (n >= 3 && !edge) strokes.push_back(g);
  }
  if (strokes.size() != 1) return false;
  const Group& s = strokes.front();
  const double hc = s.r1 - s.r0 + 1, wc = s.c1 - s.c0 + 1;
  const double centre = c0 + (static_cast<double>(s.c0) + s.c1) / 2;
  // At a line height of 20 the stroke must be 12 to 28 pixels high, at most 0.55 of its height
  // wide, and centred within 12 pixels of the bubble's middle.
  return 0.6 * lh <= hc && hc <= 1.4 * lh && wc <= 0.55 * hc && std::abs(centre - cx) <= 0.6 * lh;
}

namespace {

// `together`: the bubbles may be read at once on the page's crew.
std::vector<Bubble> rescue_short_by(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles,
                                    const PixelReader& read, bool together) {
  // Taken before the bubbles are moved from below. Both passes use these original boxes, also
  // after some bubbles have grown.
  const std::vector<Box> page_boxes = boxes_of(bubbles);

  std::vector<std::optional<Rescued>> reread_ones(bubbles.size());
  // Bubble i writes only slot i, so the results keep the page's order whichever reading finishes
  // first.
  const auto one = [&](std::size_t i) { reread_ones[i] = reread(rgb, grey, std::move(bubbles[i]), page_boxes, read); };
  if (together) {
    each(bubbles.size(), one);
  } else {
    for (std::size_t i = 0; i < bubbles.size(); ++i) one(i);
  }
  std::vector<Rescued> kept;
  for (auto& r : reread_ones)
    if (r) kept.push_back(std::move(*r));

  // Bubbles mostly under a rescued one go.
  if (std::any_of(kept.begin(), kept.end(), [](const Rescued& r) { return r.rescued; })) {
    std::vector<Box> rescued;
    for (const auto& r : kept)
      if (r.rescued) rescued.push_back(box_of(r.bubble));
    std::erase_if(kept, [&rescued](const Rescued& r) {
      // Rescued bubbles never remove each other, even when they overlap.
      if (r.rescued) return false;
      const Box own = box_of(r.bubble);
      return std::any_of(rescued.begin(), rescued.end(),
                         [&own](const Box& p) { return overlap_area(p, own) > 0.6 * (own.w * own.h); });
    });
  }

  std::vector<Bubble> out;
  out.reserve(kept.size());
  for (auto& r : kept) {
    Bubble& b = r.bubble;
    // Only rescued bubbles arrive without a lookup; the rest reuse the one made in `reread`.
    if (!r.interior) {
      const Box own = box_of(b);
      const bool dark = translate::dark_background(grey, own);
      r.interior = std::pair{dark, translate::bubble_interior(grey, own, page_boxes, dark)};
    }
    const bool dark = r.interior->first;
    if (const auto& inner = r.interior->second) {
      if (english() && !b.text.starts_with("I ") && lone_i_above(grey, b, *inner, dark)) {
        b.text = "I " + b.text;
        // Moves the top up and adds the same to the height, so the bottom stays: y 0.50 and h 0.10
        // with a line height of 0.02 become 0.474 and 0.126.
        b.y -= 1.3 * b.line_h;
        b.h += 1.3 * b.line_h;
      }
      b.outline = std::array<double, 4>{inner->x, inner->y, inner->w, inner->h};
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// Reads through the caller's reader, which gets each crop as PNG bytes, one bubble after another.
// A crop that cannot be encoded counts as a failed reading.
std::vector<Bubble> rescue_short_with(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles,
                                      const Reader& read) {
  return rescue_short_by(
      rgb, grey, std::move(bubbles),
      [&read](const Image& big) -> Result<std::vector<TextLine>> {
        auto png = encode_png(big);
        if (!png) return fail(png.error());
        return read(*png);
      },
      false);
}

// Hands the enlarged pixels straight to `recognize`, without a PNG in between, and lets several
// bubbles be read at once.
std::vector<Bubble> rescue_short(const Image& rgb, const Image& grey, std::vector<Bubble> bubbles) {
  return rescue_short_by(
      rgb, grey, std::move(bubbles), [](const Image& big) { return recognize(big); }, true);
}

}  // namespace varnel::ocr
