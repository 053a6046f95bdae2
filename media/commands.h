// The music library, YouTube and speech-server commands, and the `music`
// scheme's answers.
#pragma once

namespace varnel::media {
void register_commands();
}  // namespace varnel::media
