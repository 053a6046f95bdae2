// The manga-source commands: resolve_volume_covers, the Suwayomi client's
// and the managed server's.
#pragma once

namespace varnel::sources {

void register_commands();

}  // namespace varnel::sources
