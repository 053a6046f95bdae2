// The relay agent: makes the catalog server reachable through the relay
// service without an open port.
//
// While running, the agent keeps one WebSocket over TLS to the relay
// address (wss only; SNI, certificate checked against the system roots and
// the host name). The relay sends requests as "req" text frames; each one
// is forwarded to the catalog server on 127.0.0.1 with the server's own
// Basic credentials, and the answer goes back as a "res" frame, binary data
// frames (16-byte id field, then one chunk) and an "end" frame. Lost
// connections are retried after 500 ms, doubling up to 15 s.
//
// Each request may have at most kWindowBytes of data queued for the relay;
// its forwarding reads nothing more from the server until the relay link
// has taken some, so a slow relay costs a bounded amount of memory. A "req"
// whose id field equals that of a request in flight is answered "err".
//
// Everything of one agent runs on its own thread (an Asio loop), but for
// the relay link's receiving, TLS and sending, which have threads of their
// own (net/relay_link.h); the commands run on the main thread under
// TunnelAgent::mu. The relay address
// and the token are never logged: the warning names the error and the host.
#pragma once

#include <atomic>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "opds/state.h"
#include "shell/args.h"
#include "shell/result.h"

namespace varnel::opds {

inline constexpr std::size_t kWindowBytes = 4u << 20;
inline constexpr std::size_t kIdFieldBytes = 16;
inline constexpr unsigned kFirstDelayMs = 500;
inline constexpr unsigned kMaxDelayMs = 15000;

struct TunnelStatus {
  bool running = false;
  bool connected = false;
};
void to_json(json& j, const TunnelStatus& s);

struct TunnelOptions {
  std::string token;
  std::string relay_url;
  std::uint16_t local_port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

struct Agent;
struct TunnelHandle {
  std::shared_ptr<Agent> agent;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Stops a running agent first. Fails "missing account token" (and changes
// nothing) when the token is blank.
Result<TunnelStatus> tunnel_start(TunnelAgent& state, const TunnelOptions& options);
TunnelStatus tunnel_stop(TunnelAgent& state);
TunnelStatus tunnel_status(TunnelAgent& state);

// The rules the agent follows, for tests.
// Bytes other than ASCII letters, digits and "-._~" become "%XX".
std::string urlencode(std::string_view text);
// The id's bytes cut to 16, or padded with "0" up to 16.
std::string id_field(std::string_view id);
// The local request's URL, or none when the relayed path is refused.
std::optional<std::string> local_url(std::string_view base, std::string_view path);
// A "req" frame as the relay sent it.
struct RelayedRequest {
  std::string id;
  std::string method = "GET";
  std::string path = "/";
  nlohmann::json headers;  // an object, or null
  std::optional<std::string> body;
};
using LocalRequest = boost::beast::http::request<boost::beast::http::string_body>;
// The request for the catalog server on 127.0.0.1:`port`: the path as
// local_url takes it, a method that is no token as GET, the relayed headers
// but for the host, the origin, the framing and (with `auth`) the
// credentials. Fails with the "err" frame's message: "bad path" or
// "invalid request header".
Result<LocalRequest> local_request(const RelayedRequest& f, std::uint16_t port, const std::optional<std::string>& auth);
// "Basic …" of the trimmed user name and the password; none when both are empty.
std::optional<std::string> basic_auth(const std::optional<std::string>& username,
                                      const std::optional<std::string>& password);
// The wait after `delay_ms`: twice as long, at most kMaxDelayMs.
unsigned next_delay(unsigned delay_ms);

}  // namespace varnel::opds
