// The desktop module's entry: start-up wired to the desktop host. The
// program loads this module only when it opens the window, so GTK and
// WebKitGTK stay out of every other entry point.
#include "app/startup.h"
#include "shell/hosts/desktop/desktop.h"

namespace varnel::desktop {

int run(int argc, char** argv) {
  startup::prepare();
  HostHooks hooks;
  hooks.setup = [] { startup::setup_directories(); };
  hooks.after_tray = [] { startup::start_autostart(app()); };
  hooks.on_exit = [] { startup::on_exit(); };
  return run_host(argc, argv, std::move(hooks));
}

}  // namespace varnel::desktop

extern "C" __attribute__((visibility("default"))) int varnel_desktop_main(int argc, char** argv) {
  return varnel::desktop::run(argc, argv);
}
