// Fills the shell's configuration with the program's tables: the policy,
// the grants, the origins the interface reads, the update endpoint and key.
// Runs on the configuration thread at start.
#pragma once

#include "shell/config.h"

namespace varnel::app_config {

void install(AppConfig& c);

// The origins command, "app_origins", and the locally kept tracking
// registration values, "tracking_registration".
void register_commands();

}  // namespace varnel::app_config
