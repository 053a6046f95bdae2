#include "shell/hosts/desktop/window_fit.h"

#include <algorithm>

namespace varnel::desktop {

namespace {
// Room left around the window inside the work area, for its shadow and the
// window manager's own frame.
constexpr int kMargin = 16;

void fit(int& size, int& min_size, int area) {
  if (area <= 0) return;
  const int room = std::max(1, area - kMargin);
  size = std::min(size, room);
  min_size = std::min(min_size, size);
}
}  // namespace

WindowSize fit_window(WindowSize want, int area_width, int area_height) {
  fit(want.width, want.min_width, area_width);
  fit(want.height, want.min_height, area_height);
  return want;
}

}  // namespace varnel::desktop
