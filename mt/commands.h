// The offline translator's commands: status, languages, install, remove.
#pragma once

namespace varnel::offline_mt {
void register_commands();
}
