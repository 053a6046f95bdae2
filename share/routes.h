// The share HTTP server's router: the device card ("/share",
// "/share/hello") and presence messages; every other path answers 404
// {"error":"not found"}. Runs on the request's own thread; takes table
// locks one at a time.
#pragma once

#include <memory>
#include <string_view>

#include "share/records.h"
#include "shell/http_server.h"

namespace varnel::share {

struct Shared;

inline constexpr std::size_t kPresenceBodyLimit = 16384;

void handle_request(http_server::Request& req, const std::shared_ptr<Shared>& shared);

// A compact JSON answer ("{}" when the value does not serialize).
void respond_json(http_server::Request& req, unsigned status, const json& value);
void respond_error(http_server::Request& req, unsigned status, std::string_view message);

}  // namespace varnel::share
