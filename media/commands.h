// The music library and YouTube commands, and the `music` scheme's answers.
#pragma once

namespace varnel::media {
void register_commands();
}  // namespace varnel::media
