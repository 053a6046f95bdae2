// Commands the shell carries out itself.
#include "shell/commands.h"

#include <sched.h>

#include <thread>

#include "shell/dispatcher.h"

namespace varnel {

unsigned parallel_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // With the process limited to CPUs 0 to 3 of a 16-CPU machine this yields 4, where the fallback
  // below might report 16.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return n ? n : 1u;
}

void register_shell_commands() {
  register_command("restart_app", [](Call& c) -> Result<json> {
    // A host may leave restart unset; the command then does nothing and still answers null.
    if (c.app.host().restart) c.app.host().restart();
    return json(nullptr);
  });
  register_command("set_close_to_tray", [](Call& c) -> Result<json> {
    bool enabled = c.args.req<bool>("enabled");
    c.app.state<CloseToTray>().enabled.store(enabled);
    return json(nullptr);
  });
  register_command("cpu_count", [](Call&) -> Result<json> { return json(parallel_threads()); });
}

}  // namespace varnel
