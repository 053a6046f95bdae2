/*
 * Checks how a configured window size is fitted to a monitor's work area, by running one table of
 * areas through fit_window.
 */
#include "shell/hosts/desktop/window_fit.h"

#include <gtest/gtest.h>

namespace varnel::desktop {
namespace {

struct Case {
  const char* name;
  int area_width, area_height;
  WindowSize want;
};

TEST(WindowFit, KeepsTheSizeWhereItFitsAndShrinksToTheWorkAreaElse) {
  const WindowSize config{.width = 1340, .height = 880, .min_width = 900, .min_height = 600};
  // An area too small for a side gives that area less 16 px: 1280x768 becomes 1264x752. At 800x560
  // the result, 784x544, is below the 900x600 minimum, so the minimum drops with it.
  const Case cases[] = {
      {"a large screen", 2560, 1400, {1340, 880, 900, 600}},
      {"1280x800 less a 32 px panel", 1280, 768, {1264, 752, 900, 600}},
      {"smaller than the minimum", 800, 560, {784, 544, 784, 544}},
      {"no monitor known", 0, 0, {1340, 880, 900, 600}},
  };
  for (const Case& c : cases) {
    const WindowSize got = fit_window(config, c.area_width, c.area_height);
    EXPECT_EQ(got.width, c.want.width) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
    EXPECT_EQ(got.min_width, c.want.min_width) << c.name;
    EXPECT_EQ(got.min_height, c.want.min_height) << c.name;
  }
}

}  // namespace
}  // namespace varnel::desktop
