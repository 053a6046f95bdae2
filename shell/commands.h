#pragma once

namespace varnel {
// restart_app, set_close_to_tray, cpu_count.
void register_shell_commands();
}  // namespace varnel
