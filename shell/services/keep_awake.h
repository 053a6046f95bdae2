// Keeping the computer awake while the interface asks for it.
//
// One sleep inhibitor child at most: systemd-inhibit holding an idle and
// sleep lock for as long as its command, a waiter on this process's id,
// runs, so the lock ends with the program even when it is killed. The child
// is spawned in a process group of its own and the whole group is killed
// when the request is withdrawn. An inhibitor that leaves within 100 ms of
// its start (no login manager to grant the lock) counts as not started; a
// call with true can therefore take that long. All calls are serialised
// by one mutex and may come from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varnel::keep_awake {

// Makes the inhibitor's state match `on`; true when an inhibitor runs after
// the call. A dead inhibitor is noticed here and replaced on the next true.
bool set(bool on);

// The inhibitor's command line for a program whose process id is `pid`.
std::vector<std::string> inhibitor_command(pid_t pid);

// Tests: the process id of the running inhibitor, or 0.
pid_t inhibitor_pid();
// Tests: replaces the program prefix put before the process waiter
// ("systemd-inhibit" and its options).
void set_inhibitor_prefix_for_tests(std::vector<std::string> prefix);

}  // namespace varnel::keep_awake
