// The program's start-up wired to the desktop host.
#include "app/startup.h"
#include "shell/desktop.h"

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
