// The size the main window opens at: the configured size where the
// monitor's work area holds it, else shrunk to fit inside it (the minimum
// size shrinks too, so the window can still be made that small). A pure
// function, callable from any thread.
#pragma once

namespace varnel::desktop {

struct WindowSize {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// `area_width` or `area_height` of 0 or less (no monitor known) keeps the
// configured sizes.
WindowSize fit_window(WindowSize want, int area_width, int area_height);

}  // namespace varnel::desktop
