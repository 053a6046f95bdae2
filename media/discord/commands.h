// Discord presence's two commands: hand over an activity, read the status.
#pragma once

namespace varnel::discord {
void register_commands();
}  // namespace varnel::discord
