// kokoro_status, kokoro_install, kokoro_remove and kokoro_speak.
#pragma once

namespace varnel::kokoro {
void register_commands();
}  // namespace varnel::kokoro
