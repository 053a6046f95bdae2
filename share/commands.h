// Varnel Share's commands: start, stop, status, roots, the peer list, and
// forgetting a device's remembered certificate. Main thread; each takes
// ShareState::mu first.
#pragma once

namespace varnel::share {
void register_commands();
}  // namespace varnel::share
