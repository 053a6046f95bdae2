// Commands the shell carries out itself.
#include "shell/commands.h"

#include <thread>

#include "shell/dispatcher.h"

namespace varnel {

void register_shell_commands() {
  register_command("restart_app", [](Call& c) -> Result<json> {
    if (c.app.host().restart) c.app.host().restart();
    return json(nullptr);
  });
  register_command("set_close_to_tray", [](Call& c) -> Result<json> {
    bool enabled = c.args.req<bool>("enabled");
    c.app.state<CloseToTray>().enabled.store(enabled);
    return json(nullptr);
  });
  register_command("cpu_count", [](Call&) -> Result<json> {
    unsigned n = std::thread::hardware_concurrency();
    return json(n ? n : 1u);
  });
}

}  // namespace varnel
