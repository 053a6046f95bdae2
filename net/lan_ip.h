// The local IPv4 address of the route to the internet, in dotted form: a
// UDP socket is "connected" (which only picks the route; nothing is sent)
// and its local address read. None without such a route, or when it is a
// loopback address. A fresh socket per call; any thread.
#pragma once

#include <optional>
#include <string>

namespace varnel {

std::optional<std::string> lan_ip();

}  // namespace varnel
