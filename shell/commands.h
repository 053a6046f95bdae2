#pragma once

namespace varnel {
// Threads that can run at once for this process: the CPUs it may run on,
// which a CPU mask (taskset, a container) can make fewer than the machine's;
// 1 when that cannot be read. What `cpu_count` answers.
unsigned parallel_threads();
// restart_app, set_close_to_tray, cpu_count.
void register_shell_commands();
}  // namespace varnel
