// Pages for the page-translation tests, drawn at test time: three
// balloons lettered thin, regular and bold, and a short caption on open paper, far enough from
// them that its paper has no edge.
#pragma once

#include "tests/translate/ocr/page_drawing.h"

namespace varnel::testing {

// The weights are measured, so each font is named by its file
// (fonts-dejavu-core and fonts-dejavu-extra), not left to the machine.
inline Drawing weights_page() {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  Drawing d;
  d.balloons = {{220, 250, 180, 110}, {585, 290, 180, 110}, {400, 700, 240, 130}};
  d.text = {{"SO LIGHT\nAND THIN.", 220, 250, "DejaVu Sans Ultra-Light 30", dejavu + "DejaVuSans-ExtraLight.ttf"},
            {"JUST A\nREGULAR ONE.", 585, 290, "DejaVu Sans 30", dejavu + "DejaVuSans.ttf"},
            {"HEAVY AND\nBOLD!", 400, 700, "DejaVu Sans Bold 30", dejavu + "DejaVuSans-Bold.ttf"},
            {"LATER...", 640, 1110, "DejaVu Sans 30", dejavu + "DejaVuSans.ttf"}};
  return d;
}

// One balloon whose text is `text`, lettered in `font`.
inline Drawing one_balloon_page(const char* text, const char* font = "DejaVu Sans 32") {
  Drawing d;
  d.balloons = {{400, 300, 260, 130}};
  d.text = {{text, 400, 300, font}};
  return d;
}

}  // namespace varnel::testing
