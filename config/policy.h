// The content security policy of the interface's pages: twelve directives
// made from the origins table. Pages add their script hashes to script-src
// when they are served.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/origins.h"

namespace varnel::app_config {

std::vector<std::pair<std::string, std::string>> policy_directives(const Origins& o);

}  // namespace varnel::app_config
