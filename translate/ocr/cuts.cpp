// The panel cut: recursive projection cuts over the grey page and the
// blanked page, with framed panels where no straight cut divides a region.
#include <algorithm>

#include "translate/ocr/geometry.h"

namespace varnel::ocr {
namespace {

constexpr std::uint8_t kInk = 170;  // grey below this is ink

const std::uint8_t* row_of(const Image& img, std::uint32_t y) {
  return img.pixels.data() + static_cast<std::size_t>(y) * img.width;
}

// The bounding box of the ink inside `r`; nothing when there is none.
std::optional<Rect> tight_box(const Image& grey, Rect r) {
  // The box starts inside out, so the first inked row sets all four sides; if none is found, y0
  // stays at or below no row and the test after the loop reports it.
  std::uint32_t x0 = r.x1, x1 = r.x0, y0 = r.y1, y1 = r.y0;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const std::uint8_t* row = row_of(grey, y);
    std::uint32_t a = r.x0;
    while (a < r.x1 && row[a] >= kInk) ++a;
    if (a == r.x1) continue;
    // Needs no lower bound: the pixel at a is known to be ink, so the scan stops there at the
    // latest.
    std::uint32_t b = r.x1;
    while (row[b - 1] >= kInk) --b;
    x0 = std::min(x0, a), x1 = std::max(x1, b);
    y0 = std::min(y0, y), y1 = y + 1;
  }
  if (y0 >= y1) return std::nullopt;
  return Rect{x0, y0, x1, y1};
}

struct Profiles {
  std::vector<std::uint32_t> page, blanked;
  std::vector<bool> edge_clear;
};

// Ink per row (or per column) of the tight box `t`, in the page and in the
// blanked page, and whether each row (column) is clear of ink near both ends.
Profiles profiles(const Image& grey, const Image& blanked, Rect t, bool rows) {
  const std::uint32_t tw = t.x1 - t.x0, th = t.y1 - t.y0;
  Profiles p;
  p.page.assign(rows ? th : tw, 0);
  p.blanked.assign(p.page.size(), 0);
  p.edge_clear.assign(p.page.size(), true);
  // One percent of the line's length, at least 2 pixels: a row 1000 pixels wide is checked over 10
  // pixels at both ends.
  const std::uint32_t k = std::max<std::uint32_t>((rows ? tw : th) / 100, 2);
  // Columns within k of either end of a row; rows within k of either end.
  const std::uint32_t near_end = tw > k ? tw - k : 0;
  for (std::uint32_t y = t.y0; y < t.y1; ++y) {
    const std::uint8_t* g = row_of(grey, y) + t.x0;
    const std::uint8_t* b = row_of(blanked, y) + t.x0;
    const std::uint32_t j = y - t.y0;
    if (rows) {
      std::uint32_t ink = 0, blank = 0;
      for (std::uint32_t i = 0; i < tw; ++i) ink += g[i] < kInk, blank += b[i] < kInk;
      bool edge = false;
      for (std::uint32_t i = 0; i < std::min(k, tw); ++i) edge |= g[i] < kInk;
      for (std::uint32_t i = near_end; i < tw; ++i) edge |= g[i] < kInk;
      p.page[j] = ink;
      p.blanked[j] = blank;
      if (edge) p.edge_clear[j] = false;
      continue;
    }
    // Marks the first k and last k rows. With th = 100 and k = 2 these are rows 0, 1, 98 and 99.
    const bool edge_row = j < k || th - j <= k;
    for (std::uint32_t i = 0; i < tw; ++i) {
      if (g[i] < kInk) {
        ++p.page[i];
        if (edge_row) p.edge_clear[i] = false;
      }
      if (b[i] < kInk) ++p.blanked[i];
    }
  }
  return p;
}

// Runs of entries marked by `light` that `keep` accepts, as gap flags.
template <typename Light, typename Keep>
std::vector<bool> marked_runs(std::size_t n, Light light, Keep keep) {
  std::vector<bool> marks(n, false);
  for (std::size_t i = 0; i < n;) {
    if (!light(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && light(j)) ++j;
    // The predicate sees the whole run [i, j), so it can judge length and surroundings; a rejected
    // run stays unmarked and counts as content.
    if (keep(i, j))
      std::fill(marks.begin() + static_cast<std::ptrdiff_t>(i), marks.begin() + static_cast<std::ptrdiff_t>(j), true);
    i = j;
  }
  return marks;
}

// Whether a heavy entry lies among the 4 before [i, j) and among the 4 after it.
bool framed(const std::vector<std::uint32_t>& profile, std::size_t i, std::size_t j, std::uint32_t heavy) {
  // A run that touches either end of the profile has nothing to frame it on that side, so the
  // answer is false.
  bool before = false, after = false;
  for (std::size_t k = i >= 4 ? i - 4 : 0; k < i; ++k) before |= profile[k] >= heavy;
  for (std::size_t k = j; k < std::min(j + 4, profile.size()); ++k) after |= profile[k] >= heavy;
  return before && after;
}

}  // namespace

CutParams cut_params(std::uint32_t w, std::uint32_t h) {
  auto at_least_3 = [](double v) { return static_cast<std::uint32_t>(std::max(v, 3.0)); };
  return {.min_gap_x = at_least_3(0.006 * w),
          .min_gap_y = at_least_3(0.006 * h),
          .min_thin_gap_x = at_least_3(0.003 * w),
          .min_thin_gap_y = at_least_3(0.003 * h),
          .min_piece_x = w / 25,
          .min_piece_y = h / 25};
}

// Leading gap flags are skipped, and a piece closes once a run reaches `gap`. Flags 0 0 1 1 0 with
// gap 2 close the first piece at i = 3 as [0, 2); the last entry then opens [4, 5). Shorter runs
// stay inside their piece.
std::vector<Piece> segments(const std::vector<bool>& gaps, std::uint32_t gap) {
  std::vector<Piece> out;
  bool open = false;
  std::uint32_t start = 0, run = 0, last_content = 0;
  for (std::uint32_t i = 0; i < gaps.size(); ++i) {
    if (!gaps[i]) {
      if (!open) open = true, start = i;
      last_content = i;
      run = 0;
    } else if (open && ++run >= gap) {
      out.push_back({start, i + 1 - run});
      open = false;
      run = 0;
    }
  }
  // Ends at the last content entry, so trailing gap flags too few to close the piece are left out.
  if (open) out.push_back({start, last_content + 1});
  return out;
}

// Each turn joins the first short piece to a neighbour and removes one entry, so the loop ends.
// The space between the two is absorbed as well. With piece 20, [0, 50) [60, 65) [90, 200) becomes
// [0, 65) [90, 200), because 10 is nearer than 25. A single piece is kept however short.
std::vector<Piece> merge_small(std::vector<Piece> pieces, std::uint32_t piece) {
  while (pieces.size() > 1) {
    auto small =
        std::find_if(pieces.begin(), pieces.end(), [piece](const Piece& p) { return p.end - p.start < piece; });
    if (small == pieces.end()) break;
    std::size_t k = static_cast<std::size_t>(small - pieces.begin());
    std::size_t earlier;
    if (k == 0) {
      earlier = 0;
    } else if (k + 1 == pieces.size()) {
      earlier = k - 1;
    } else {
      const std::uint32_t before = pieces[k].start - pieces[k - 1].end, after = pieces[k + 1].start - pieces[k].end;
      // On equal distances the earlier neighbour wins.
      earlier = after < before ? k : k - 1;
    }
    pieces[earlier].end = pieces[earlier + 1].end;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(earlier + 1));
  }
  return pieces;
}

std::vector<Piece> cuts(const std::vector<std::uint32_t>& profile, const std::vector<bool>& edge_clear,
                        std::uint32_t extent, std::uint32_t gap, std::uint32_t piece,
                        const std::vector<std::uint32_t>* blanked, std::uint32_t thin_gap) {
  const std::size_t n = profile.size();
  // Tolerates specks: a line across 1000 pixels still counts as empty with 2 ink pixels.
  const std::uint32_t empty = std::max<std::uint32_t>(extent / 400, 1);

  std::vector<bool> gaps(n);
  for (std::size_t i = 0; i < n; ++i) gaps[i] = profile[i] <= empty;
  auto pieces = merge_small(segments(gaps, gap), piece);
  // The passes run from strictest to loosest, and the first to give two pieces decides; the later
  // ones see only profiles that did not divide.
  if (pieces.size() >= 2) return pieces;

  // A ruled gutter may carry some ink, up to a quarter of the extent, but needs lines at least
  // half inked close by on both sides, as panel borders give.
  const std::uint32_t light = extent / 4, heavy = extent / 2;
  const auto ruled = marked_runs(
      n, [&](std::size_t i) { return profile[i] <= light; },
      [&](std::size_t i, std::size_t j) {
        const std::size_t len = j - i;
        // A run as long as a piece is taken for content rather than a gutter.
        if (len < gap || len >= piece || !framed(profile, i, j, heavy)) return false;
        const auto clear = std::count(edge_clear.begin() + static_cast<std::ptrdiff_t>(i),
                                      edge_clear.begin() + static_cast<std::ptrdiff_t>(j), true);
        // At least 60 % of the run must be clear near its ends, in whole numbers: 6 of 10 entries
        // pass, 5 do not.
        return 10 * static_cast<std::size_t>(clear) >= 6 * len;
      });
  pieces = merge_small(segments(ruled, gap), piece);
  if (pieces.size() >= 2 || !blanked) return pieces;

  // Emptiness is judged on the blanked page, where lettering over the gutter is gone, but the
  // frame on the real page. The narrower thin_gap is enough here.
  const auto hidden = marked_runs(
      n, [&](std::size_t i) { return (*blanked)[i] <= empty; },
      [&](std::size_t i, std::size_t j) {
        const std::size_t len = j - i;
        return len >= thin_gap && len < piece && framed(profile, i, j, heavy);
      });
  return merge_small(segments(hidden, thin_gap), piece);
}

void xy_cut(const Image& grey, const Image& blanked, Rect region, bool rtl, const CutParams& params,
            std::uint32_t depth, std::vector<Rect>& out) {
  if (region.x0 >= region.x1 || region.y0 >= region.y1) return;
  const auto tight = tight_box(grey, region);
  if (!tight) return;
  const Rect t = *tight;
  const std::uint32_t tw = t.x1 - t.x0, th = t.y1 - t.y0;
  // Regions under 12 pixels either way are dropped, not returned as panels.
  if (tw < 12 || th < 12) return;
  // Stops the recursion; what is left goes out whole, undivided.
  if (depth >= 8) {
    out.push_back(t);
    return;
  }

  // Rows are tried first and columns only when no strip cut is found, which puts upper strips
  // before lower ones in the output.
  const Profiles rows = profiles(grey, blanked, t, true);
  // A row's ink runs across the width, so the extent is tw, while gap and piece limits are the
  // vertical ones.
  const auto strips =
      cuts(rows.page, rows.edge_clear, tw, params.min_gap_y, params.min_piece_y, &rows.blanked, params.min_thin_gap_y);
  if (strips.size() >= 2) {
    // Pieces count from the tight box's top, so t.y0 brings them back to page pixels. Each strip
    // is tightened and cut again one level deeper.
    for (const Piece& p : strips)
      xy_cut(grey, blanked, {t.x0, t.y0 + p.start, t.x1, t.y0 + p.end}, rtl, params, depth + 1, out);
    return;
  }

  const Profiles cols = profiles(grey, blanked, t, false);
  auto columns =
      cuts(cols.page, cols.edge_clear, th, params.min_gap_x, params.min_piece_x, &cols.blanked, params.min_thin_gap_x);
  if (columns.size() >= 2) {
    // Reverses the visiting order only; the coordinates stay as they are.
    if (rtl) std::reverse(columns.begin(), columns.end());
    for (const Piece& p : columns)
      xy_cut(grey, blanked, {t.x0 + p.start, t.y0, t.x0 + p.end, t.y1}, rtl, params, depth + 1, out);
    return;
  }

  // No straight cut in either direction: the framed panels if there are any, otherwise the tight
  // box as one panel.
  if (auto panels = enclosed_panels(grey, t, rtl)) {
    out.insert(out.end(), panels->begin(), panels->end());
  } else {
    out.push_back(t);
  }
}

}  // namespace varnel::ocr
