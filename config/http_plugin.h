// The interface's HTTP client (host operations http.fetch …): fetch-shaped
// requests carried out by the program's one HTTP client, so no cross-origin
// rule applies, but only to addresses of the allow list. The address is
// checked in its normalized form before anything is sent, and so is every
// redirect hop; a refusal names the address. A redirect to an address off
// the list comes back as the 3xx answer itself, and so does a 301, 302 or
// 303 to a request with a body (never sent on as a GET).
//
// A request goes through five steps, each its own operation: start (checks
// the address, gives the request's id), send (waits for the answer's
// status and headers), read the body (piece by piece, as it arrives; at most
// kQueued bytes wait unread, so a large body holds little memory), cancel
// the request, cancel reading the body. Idle connections are kept for the
// next request (keep-alive).
//
// A method, header name or value that could change what goes on the wire
// (see net::request_fault), or a header that frames the message (Host,
// Content-Length, Transfer-Encoding …), is refused at start, naming the
// field. At most FetchLimits::open requests are open at once, and one the
// page leaves alone past FetchLimits::idle is dropped.
//
// A short answer needs no more calls than one: start may also send, and a
// send may also hand over what of the body is there (all of it, when it has
// ended), so most requests end in one or two calls.
//
// Any thread; send and read_body block their caller. The log gets method,
// host, path and status only (the client's own line).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "shell/result.h"

namespace varnel::app_config {

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  net::Headers headers;
  std::string body;
};

struct FetchHead {
  long status = 0;
  std::string status_text;
  net::Headers headers;
  std::string url;  // after redirects
};

struct FetchLimits {
  // A request the page leaves alone this long (never sent, or its body
  // unread) is dropped, and so is its body.
  std::chrono::milliseconds idle{30000};
  std::size_t open = 16;              // requests open at once; one more is refused
  std::uint64_t cap = net::kJsonCap;  // the answer cap of each request
};

class HttpPlugin {
 public:
  static constexpr std::size_t kQueued = 4u << 20;
  // The name the plug-in's worker threads carry.
  static constexpr const char* kWorkerName = "plugin-http";

  explicit HttpPlugin(std::vector<std::string> allow, FetchLimits limits = {});
  ~HttpPlugin();
  HttpPlugin(const HttpPlugin&) = delete;
  HttpPlugin& operator=(const HttpPlugin&) = delete;

  Result<std::uint64_t> start(FetchRequest request);
  Result<FetchHead> send(std::uint64_t rid);
  // What has arrived since the last read (waits for at least one byte, up
  // to `max` bytes); empty once the body has ended.
  Result<std::string> read_body(std::uint64_t rid, std::size_t max = 1u << 20);
  // What has arrived once the body has ended, `max` bytes have queued or
  // `wait` has passed, whichever comes first (possibly nothing); `ended`
  // when this took the body's last byte, and the request is then gone. A
  // failed body is left for read_body to report.
  struct Piece {
    std::string bytes;
    bool ended = false;
  };
  Result<Piece> read_ready(std::uint64_t rid, std::size_t max, std::chrono::milliseconds wait);
  void cancel(std::uint64_t rid);
  void cancel_body(std::uint64_t rid);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The program's client, over the configured allow list.
HttpPlugin& http_plugin();

// The host operations as JSON: `cmd` is one of fetch, fetch_send,
// fetch_read_body, fetch_cancel, fetch_cancel_body. A body piece comes as
// {"chunk": Base64 text} or {"done": true}. Blocks.
//
// fetch with "send": true also sends, and answers the rid with the head;
// fetch_send with "body": true (and such a fetch) adds what of the body has
// arrived soon after the head, as "chunk" and/or "done", so a short answer
// needs no fetch_read_body. With `raw`, a body piece goes there as it is
// instead of into the answer as "chunk" (a host that carries bytes).
//
// With `follow` too, such a send takes none of the body: the answer says
// "done" and "stream" (all of the body follows it), `follow` gets the request's id, and the caller hands the body
// on as it arrives (read_body), then lets the request go (cancel_body).
Result<nlohmann::ordered_json> call_http(HttpPlugin& plugin, std::string_view cmd, const nlohmann::ordered_json& args,
                                         std::optional<std::string>* raw = nullptr,
                                         std::optional<std::uint64_t>* follow = nullptr);

}  // namespace varnel::app_config
