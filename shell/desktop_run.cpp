// The program's start-up wired to the desktop host.
#include "app/startup.h"
#include "shell/desktop.h"

namespace varnel::desktop {

int run(int argc, char** argv) {
  startup::prepare();
  HostHooks hooks;
  hooks.setup = [] { startup::run_setup_hook(app()); };
  hooks.on_exit = [] { startup::on_exit(); };
  return run_host(argc, argv, std::move(hooks));
}

}  // namespace varnel::desktop
