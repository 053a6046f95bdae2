/*
 * Groups the text lines found by OCR into speech bubbles and joins the lines of each into one
 * text. group filters the lines, links neighbours with a union-find, builds a bubble from each
 * cluster through make_bubble and returns the bubbles in reading order. Lines are dropped at
 * several stages: weak or meaningless ones before linking, a stray last word inside a cluster, and
 * whole clusters that do not fit a page set in capitals.
 */
#include "translate/ocr/bubble.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "translate/ocr/chars.h"
#include "translate/ocr/geometry.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/text_rules.h"

namespace varnel::ocr {

// line_h and caps are left out of the JSON, and the outline key is present only when there is an
// outline.
void to_json(nlohmann::ordered_json& j, const Bubble& b) {
  j = {{"text", b.text}, {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}};
  if (b.outline) j["outline"] = *b.outline;
}

namespace {

// False for an empty text, which std::all_of alone would accept.
bool only_of(std::u32string_view s, std::u32string_view set) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [set](char32_t c) { return set.find(c) != set.npos; });
}

bool passes_filter(const TextLine& l) {
  // Written as a negated comparison so that a NaN confidence is refused too.
  if (!(l.confidence >= 0.3f)) return false;
  if (has_letter(l.text)) return true;
  const auto t = to_u32(trim(l.text));
  if (only_of(t, U"!?\u2026\uFF01\uFF1F")) return true;
  // A single full stop is dropped, while ".." and longer count as a pause and are kept. A lone "!"
  // or "?" already passed above.
  return t.size() >= 2 && only_of(t, U".");
}

// Two lines link when they are close vertically and aligned horizontally. With heights of 20 the
// gap may be at most 18, and it is negative when the lines overlap. With widths of 100 and 40 they
// must share more than 12, or have centres less than 35 apart.
bool linked(const TextLine& a, const TextLine& b) {
  const double gap = a.y <= b.y ? b.y - (a.y + a.h) : a.y - (b.y + b.h);
  if (!(gap <= 0.9 * std::fmax(a.h, b.h))) return false;
  const double overlap = std::fmin(a.x + a.w, b.x + b.w) - std::fmax(a.x, b.x);
  if (overlap > 0.3 * std::fmin(a.w, b.w)) return true;
  return std::abs((a.x + a.w / 2) - (b.x + b.w / 2)) < 0.35 * std::fmax(a.w, b.w);
}

std::size_t find(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    // Points each visited entry at its grandparent, which keeps later lookups short.
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

std::string joined_raw(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += ' ';
    out += l.text;
  }
  return out;
}

std::optional<Bubble> make_bubble(std::vector<TextLine> lines, bool page_caps) {
  if (page_caps) {
    const std::string raw = joined_raw(lines);
    const auto r = to_u32(raw);
    const bool punctuated = std::any_of(
        r.begin(), r.end(), [](char32_t c) { return c == U',' || c == U'.' || c == U'\u2026' || c == U'?'; });
    const bool unsure =
        std::any_of(lines.begin(), lines.end(), [](const TextLine& l) { return !(l.confidence >= 0.75f); });
    // On a page in capitals, mostly lower-case text survives only if it has punctuation and every
    // line was read with at least 0.75 confidence.
    if (mostly_lowercase(raw) && (!punctuated || unsure)) return std::nullopt;
  }
  if (lines.size() >= 2) {
    // drop_lone_tail and the joining below take the vector order as top to bottom. Clusters arrive
    // in the order of the input lines, which need not be that.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TextLine& a, const TextLine& b) { return total_less(a.y, b.y); });
    if (!unspaced()) drop_lone_tail(lines);
  }
  Bubble b;
  double x1 = -INFINITY, y1 = -INFINITY;
  b.x = INFINITY;
  b.y = INFINITY;
  for (const auto& l : lines) {
    b.x = std::fmin(b.x, l.x);
    b.y = std::fmin(b.y, l.y);
    x1 = std::fmax(x1, l.x + l.w);
    y1 = std::fmax(y1, l.y + l.h);
  }
  b.w = x1 - b.x;
  b.h = y1 - b.y;
  std::string text;
  if (unspaced()) {
    for (const auto& l : lines) text += trim(l.text);
  } else {
    text = join_lines(lines);
  }
  b.text = speakable(text);
  if (b.text.empty()) return std::nullopt;
  std::vector<double> heights;
  for (const auto& l : lines) heights.push_back(l.h);
  std::sort(heights.begin(), heights.end(), total_less);
  // The upper median: heights 10, 12, 30 and 40 give 30. The list has at least one entry, because
  // clusters are never empty and drop_lone_tail leaves a line.
  b.line_h = heights[heights.size() / 2];
  const std::string raw = joined_raw(lines);
  const auto r = to_u32(raw);
  b.caps = std::count_if(r.begin(), r.end(), is_letter) >= 2 && !mostly_lowercase(raw);
  return b;
}

}  // namespace

std::string join_lines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;
    const auto t32 = to_u32(t);
    // A single hyphen at the end of a line is taken as a split word, so "WON-" and "DERFUL" give
    // "WONDERFUL". A double one is kept and followed by a space.
    if (out.ends_with('-') && (out == "-" || !out.ends_with("--")) && is_letter(t32[0])) {
      out.pop_back();
      // The hyphen has already been removed, so it is put back for the test. If it was really a
      // dash, an em dash and a space take its place.
      if (dash_not_hyphen(out + "-", t)) out += "\u2014 ";
      out += t;
    } else if (only_of(t32, U"!?\u2026")) {
      // A line of marks alone belongs to the word before it: "WHAT" and "?!" give "WHAT?!".
      out += t;
    } else {
      if (!out.empty()) out += ' ';
      out += t;
    }
  }
  return out;
}

// Removes an unpunctuated single word below a finished sentence: "I'M FINE." followed by "KR"
// loses "KR", while "I'M" followed by "FINE" keeps both. Expects the lines sorted from top to
// bottom.
void drop_lone_tail(std::vector<TextLine>& lines) {
  if (lines.size() < 2) return;
  const auto last = to_u32(lines.back().text);
  if (words(last).size() != 1) return;
  constexpr std::u32string_view kMarks = U".,!?\u2026:;\u2014-";
  if (std::any_of(last.begin(), last.end(), [kMarks](char32_t c) { return kMarks.find(c) != kMarks.npos; })) return;
  auto rest = to_u32(join_lines({lines.begin(), lines.end() - 1}));
  constexpr std::u32string_view kClosers = U"\"\u201D'\u2019)";
  while (!rest.empty() && kClosers.find(rest.back()) != kClosers.npos) rest.pop_back();
  if (rest.empty()) return;
  const char32_t end = rest.back();
  if (end == U'.' || end == U'!' || end == U'?' || end == U'\u2026') lines.pop_back();
}

std::vector<Bubble> group(std::vector<TextLine> lines, bool rtl, bool page_caps) {
  std::erase_if(lines, [](const TextLine& l) { return !passes_filter(l); });
  if (lines.empty()) return {};
  lines = split_bridging(std::move(lines));

  std::vector<std::size_t> parent(lines.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Links carry over: if a links to b and b to c, all three share a cluster even when a and c are
  // far apart.
  for (std::size_t a = 0; a < lines.size(); ++a)
    for (std::size_t b = a + 1; b < lines.size(); ++b)
      if (linked(lines[a], lines[b])) parent[find(parent, b)] = find(parent, a);

  // Clusters gathered by root, in order of their first line.
  std::vector<std::vector<TextLine>> clusters;
  // Maps a root to its cluster's index, with SIZE_MAX meaning that no cluster exists yet.
  std::vector<std::size_t> slot(lines.size(), SIZE_MAX);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t r = find(parent, i);
    if (slot[r] == SIZE_MAX) {
      slot[r] = clusters.size();
      clusters.emplace_back();
    }
    clusters[slot[r]].push_back(std::move(lines[i]));
  }
  std::vector<Bubble> bubbles;
  for (auto& c : clusters)
    if (auto b = make_bubble(std::move(c), page_caps)) bubbles.push_back(std::move(*b));

  std::vector<Bubble> out;
  out.reserve(bubbles.size());
  // The order is worked out before the loop moves anything. Each index may occur only once, since
  // its bubble is moved out.
  for (std::size_t i : rows_order(boxes_of(bubbles), rtl)) out.push_back(std::move(bubbles[i]));
  return out;
}

}  // namespace varnel::ocr
