// The share HTTP server's router: the device card, presence, the pull
// peer's inbox, answers and pulls, and the push direction's offers, their
// state, cancels and uploads. Every refusal is {"error": text}. Runs on the
// request's own thread; takes table locks one at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "share/records.h"

namespace varnel::share {

struct Shared;

inline constexpr std::size_t kPresenceBodyLimit = 16384;
inline constexpr std::size_t kAnswerBodyLimit = 16384;
inline constexpr std::size_t kOfferBodyLimit = 2097152;
inline constexpr std::size_t kMaxOfferItems = 2000;

void handle_request(net::Request& req, const std::shared_ptr<Shared>& shared);

// A compact JSON answer ("{}" when the value does not serialize).
void respond_json(net::Request& req, unsigned status, const json& value);
void respond_error(net::Request& req, unsigned status, std::string_view message);

// The value of the first "device=" piece of `query`, raw; empty when none.
std::string query_param(std::string_view query);

}  // namespace varnel::share
