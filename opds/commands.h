// The catalog server's commands: start, stop and status, and the
// remote-control state the interface publishes and drains.
#pragma once

namespace varnel::opds {
void register_commands();
}  // namespace varnel::opds
