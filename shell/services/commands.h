#pragma once

namespace varnel::services {
// Attaches the host services' command handlers: network shares and root
// probes, keep-awake, system statistics, folder reveal and the device id.
void register_commands();
}  // namespace varnel::services
