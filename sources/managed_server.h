// Hooks of the managed Suwayomi server used by start-up and shutdown.
#pragma once

#include "shell/app.h"

namespace varnel::suwayomi_manage {
// Starts the installed managed server in the background, if there is one.
void autostart_if_installed(App& app);
// Stops adopted and spawned server processes; called on exit.
void kill_managed();
}  // namespace varnel::suwayomi_manage
