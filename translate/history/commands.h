// Registers the saved-translation commands: the edit of a bubble, the
// overview and the two deletions.
#pragma once

namespace varnel::translate::history {
void register_commands();
}
