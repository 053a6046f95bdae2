// What the interface may do in the host: the grants of host operations
// ("plugin.cmd") our layer has, and the HTTP client's allow list.
//
// An address is checked in its normalized form (Boost.URL: scheme and host
// in lower case, the default port dropped, percent-encoding of unreserved
// characters decoded, dot segments resolved); one with user information is
// refused. A pattern is an address in which a trailing "*" matches any rest
// (query included); without it the whole address must be equal, with no
// query. The fragment is never sent and never compared. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/origins.h"

namespace varnel::app_config {

std::vector<std::string> grants();

std::vector<std::string> http_allow_list(const Origins& o);

// The address as it is checked and sent (without its fragment), or nothing
// when it is no http(s) address, carries user information or has no host.
std::optional<std::string> normalized_url(std::string_view url);

bool allowed(std::string_view url, const std::vector<std::string>& patterns);

// The address as a message may show it: no user information, no query, no
// fragment; "that address" when it is none.
std::string shown_url(const std::string& url);

}  // namespace varnel::app_config
