// Multi-panel comic pages drawn at test time for the page geometry: a grid
// of four panels, two panels split by a slanted gutter, a balloon across a
// ruled gutter, a gutter hidden under wide lettering, a line running across
// two balloons, a lone capital I and a short line of small lettering. The
// bubbles' texts are listed in panel reading order.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "tests/translate/ocr/page_drawing.h"

namespace varnel::testing {

struct TestPage {
  std::string png;
  std::vector<std::string> ltr, rtl;  // expected bubble texts in reading order (empty: not checked)
};

// A line from (x0, y0) to (x1, y1), `t` pixels thick across x.
inline void thick_line(Canvas& c, int x0, int y0, int x1, int y1, int t = 4) {
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int k = 0; k <= n; ++k) {
    const int x = x0 + (x1 - x0) * k / std::max(n, 1), y = y0 + (y1 - y0) * k / std::max(n, 1);
    for (int d = 0; d < t; ++d) c.ink(x + d, y);
  }
}

// A balloon drawn over what is under it.
inline void white_balloon(Canvas& c, const Balloon& b) {
  for (int y = b.cy - b.ry; y <= b.cy + b.ry; ++y)
    for (int x = b.cx - b.rx; x <= b.cx + b.rx; ++x)
      if (std::pow((x - b.cx) / double(b.rx), 2) + std::pow((y - b.cy) / double(b.ry), 2) <= 1) c.paint(x, y, 255);
  c.balloon(b);
}

// A 150 × 80 balloon lettered at its centre.
inline void said(Canvas& c, int cx, int cy, const char* text) {
  c.balloon({cx, cy, 150, 80});
  c.letter({text, cx, cy});
}

// Four panels; panel 1 holds a high and a low balloon, panel 2 one between
// them, so plain row order would interleave the panels.
inline TestPage grid_page() {
  Drawing d;
  d.borders = {{20, 20, 390, 590}, {410, 20, 780, 590}, {20, 610, 390, 1180}, {410, 610, 780, 1180}};
  d.balloons = {
      {205, 150, 150, 80}, {205, 440, 150, 80}, {595, 300, 150, 80}, {205, 850, 150, 80}, {595, 900, 150, 80}};
  d.text = {{"WHERE ARE\nYOU?", 205, 150},
            {"OVER\nHERE!", 205, 440},
            {"COMING!", 595, 300},
            {"WAIT FOR\nME.", 205, 850},
            {"HURRY\nUP!", 595, 900}};
  return {draw_page(d),
          {"Where are you?", "Over here!", "Coming!", "Wait for me.", "Hurry up!"},
          {"Coming!", "Where are you?", "Over here!", "Hurry up!", "Wait for me."}};
}

// Two framed panels side by side, the gutter slanting from x 470–490 at
// the top to x 370–390 at the bottom; the right balloon sits higher.
inline TestPage slanted_page() {
  Canvas c(800, 1200);
  auto edge = [](int y, int top, int bottom) { return top + (bottom - top) * (y - 20) / 1160; };
  for (int y = 20; y < 1180; ++y) {
    const int l = edge(y, 470, 370), r = edge(y, 490, 390);
    for (int k = 0; k < 4; ++k) c.ink(l - k, y), c.ink(r + k, y), c.ink(20 + k, y), c.ink(779 - k, y);
  }
  for (int x = 20; x < 780; ++x)
    for (int k = 0; k < 4; ++k) {
      if (x <= 470 || x >= 490) c.ink(x, 20 + k);
      if (x <= 370 || x >= 390) c.ink(x, 1179 - k);
    }
  said(c, 200, 700, "LEFT\nFIRST.");
  said(c, 600, 400, "RIGHT\nSECOND.");
  return {c.encode(), {"Left first.", "Right second."}, {"Right second.", "Left first."}};
}

// Two stacked panels; a balloon crosses the gutter between them (its
// outline and lettering cover a small part of the gutter rows).
inline TestPage across_page() {
  Canvas c(800, 1200);
  c.border({20, 20, 780, 590});
  c.border({20, 610, 780, 1180});
  said(c, 200, 200, "TOP\nPANEL.");
  said(c, 600, 400, "STILL\nTOP.");
  white_balloon(c, {400, 600, 170, 80});
  c.letter({"ACROSS\nTHE GAP!", 400, 560});
  said(c, 200, 900, "BOTTOM\nLEFT.");
  said(c, 600, 800, "BOTTOM\nRIGHT.");
  return {c.encode(), {"Top panel.", "Still top.", "Across the gap!", "Bottom right.", "Bottom left."}, {}};
}

// Two stacked panels 5 rows apart (too little for a plain gutter); a
// balloon lettered on the gutter line joins their frames.
inline TestPage hidden_page() {
  Canvas c(800, 1200);
  c.border({20, 20, 780, 597});
  c.border({20, 602, 780, 1180});
  said(c, 200, 250, "ABOVE\nTHE LINE.");
  white_balloon(c, {400, 600, 220, 60});
  c.letter({"ON THE LINE!", 400, 600});
  said(c, 600, 900, "BELOW\nIT ALL.");
  return {c.encode(), {"Above the line.", "On the line!", "Below it all."}, {}};
}

// Two square balloons sharing a wall; their middle rows stand on one
// line, close enough to be read as one.
inline TestPage bridge_page() {
  Canvas c(800, 1200);
  c.border({20, 20, 780, 1180});
  c.border({120, 300, 404, 560});
  c.border({400, 300, 684, 560});
  c.letter({"I THINK", 262, 394});
  c.letter({"THAT IS", 330, 430});
  c.letter({"NOT ME.", 262, 466});
  c.letter({"YOU ARE", 542, 394});
  c.letter({"SO WRONG", 512, 430});
  c.letter({"ABOUT IT!", 542, 466});
  return {c.encode(), {}, {}};
}

// A balloon whose second line is small lettering the whole page's reading
// is unsure of; read again at twice the size it is sure.
inline TestPage small_line_page() {
  Drawing d;
  d.borders = {{20, 20, 780, 1180}};
  d.balloons = {{400, 300, 220, 100}};
  d.text = {{"LOOK OUT!", 400, 280}, {"it's a trap!", 400, 316, "DejaVu Sans 14"}};
  return {draw_page(d), {}, {}};
}

// A lone capital I on the line above a balloon's other lines.
inline TestPage lone_i_page() {
  Drawing d;
  d.borders = {{20, 20, 780, 1180}};
  d.balloons = {{400, 300, 200, 110}};
  d.text = {{"I", 400, 263}, {"WILL COME\nBACK LATER!", 400, 315}};
  return {draw_page(d), {}, {}};
}

// Four panels with artwork (screentone, hatching, a filled shape) and two
// balloons of capitals each, 1600 × 2400; `n` turns the texts round.
// `suffix` picks the format as Canvas::encode does.
inline std::string artwork_page(int n = 0, const char* suffix = ".png") {
  Canvas c(1600, 2400);
  const char* lines[] = {"WHERE DO YOU\nTHINK YOU'RE GOING?",
                         "NOWHERE.\nJUST OUT.",
                         "AT THIS HOUR?\nIT'S MIDNIGHT!",
                         "I NEED SOME AIR,\nOKAY?",
                         "FINE. TAKE\nYOUR KEYS.",
                         "THANKS, MOM.",
                         "AND CALL ME\nWHEN YOU GET THERE!",
                         "I WILL!"};
  for (int p = 0; p < 4; ++p) {
    const int x0 = (p % 2) * 800 + 20, y0 = (p / 2) * 1200 + 20, x1 = x0 + 760, y1 = y0 + 1160;
    c.border({x0, y0, x1, y1});
    c.artwork(x0 + 40, y0 + 700, x1 - 40, y1 - 40);
    for (int b = 0; b < 2; ++b) {
      const int cx = x0 + 200 + b * 360, cy = y0 + 220 + b * 220;
      c.balloon({cx, cy, 170, 110});
      c.letter({lines[(n + p * 2 + b) % 8], cx, cy, "DejaVu Sans Bold 30"});
    }
  }
  return c.encode(suffix);
}

}  // namespace varnel::testing
