#include "sources/managed_server.h"

namespace varnel::suwayomi_manage {
// No managed server can be installed yet, so there is nothing to start or stop.
void autostart_if_installed(App&) {}
void kill_managed() {}
}  // namespace varnel::suwayomi_manage
