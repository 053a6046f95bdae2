// Handlers of the scans, the stat scan, the root queries, insights, opened
// files, and the thumbnail cache and cover commands.
#pragma once

namespace varnel::library {
void register_scan_commands();
void register_thumb_commands();
}  // namespace varnel::library
