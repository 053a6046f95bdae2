#pragma once

namespace varnel::library {
// Attaches the library core's command handlers to the command table.
void register_commands();
}  // namespace varnel::library
