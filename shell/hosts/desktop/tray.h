// The tray icon "main-tray": tooltip "Varnel", the program's icon, a menu
// of "Show Varnel" (tray_show) above "Quit Varnel" (tray_quit) that opens
// on a right click only, and a left-button release reported on its own.
// Shown through the session's system tray (XEmbed); hosted() tells whether
// a tray host has taken the icon. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace varnel::desktop {

class Tray {
 public:
  using MenuHandler = std::function<void(const std::string& id)>;
  using ClickHandler = std::function<void()>;

  Tray(GdkPixbuf* icon, MenuHandler on_menu, ClickHandler on_left_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True while a tray host shows the icon.
  bool hosted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The program's 32 x 32 icon, drawn in code. Caller owns the reference.
GdkPixbuf* make_default_icon();

}  // namespace varnel::desktop
