// Bubbles: the recognized lines of a page (or one panel of it) grouped into
// speech bubbles, in plain row order. Pure apart from reading the calling
// thread's LANG (lang.h); any thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "translate/ocr/text_line.h"

namespace varnel::ocr {

// One speech bubble; the box in page units like TextLine's.
struct Bubble {
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<std::array<double, 4>> outline;  // balloon interior [x, y, w, h]
  double line_h = 0;                             // median line height (memory only)
  bool caps = false;                             // lettered in capitals (memory only)
};

// {"text", "x", "y", "w", "h"[, "outline"]}; line_h and caps stay out.
void to_json(nlohmann::ordered_json& j, const Bubble& b);

// Filters the lines, splits bridging ones, clusters by proximity, builds one
// bubble per cluster and orders them in rows (top to bottom; left to right,
// or right to left when `rtl`). `page_caps` turns on the strict filter for
// pages lettered in capitals.
std::vector<Bubble> group(std::vector<TextLine> lines, bool rtl, bool page_caps);

// The lines' trimmed texts joined: hyphenated words rejoined, dashes kept,
// "!?…" runs attached.
std::string join_lines(const std::vector<TextLine>& lines);
// Drops the last of ≥ 2 lines sorted by y when it is one bare word under a
// finished sentence ("I KNEW IT." over "BAM").
void drop_lone_tail(std::vector<TextLine>& lines);

}  // namespace varnel::ocr
