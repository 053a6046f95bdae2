// The manga-source commands: resolve_volume_covers.
#pragma once

namespace varnel::sources {

void register_commands();

}  // namespace varnel::sources
