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
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/http_server.h"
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

  // send() and the whole body on the caller's thread, for a host that
  // hands them on itself: `head` gets the status and headers, then `piece`
  // each part of the body as it arrives, and `wait` comes whenever the
  // transfer waits for more (false from any cancels). Fails as send()
  // does, or after the head when the body breaks off; the request is gone
  // when this returns.
  struct Relay {
    std::function<bool(const FetchHead&)> head;
    std::function<bool(std::string_view)> piece;
    std::function<bool()> wait;
  };
  Result<void> relay(std::uint64_t rid, const Relay& to);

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
Result<nlohmann::ordered_json> call_http(HttpPlugin& plugin, std::string_view cmd, const nlohmann::ordered_json& args,
                                         std::optional<std::string>* raw = nullptr);

// fetch with "send" and fetch_send with "body" for a host that carries
// bytes and writes the answer as it arrives, on the thread that sends (the
// loopback host): no hop to another thread, the body handed on from the
// client's buffer. relay_call starts the request (an error is the call's
// answer) and is none for any other call (call_http answers those); run()
// then writes the answer to `sink`: the answer's JSON line, then the body.
// A body whose length the head gives, up to kHeld bytes, comes whole with
// the line and "done"; any other goes on as it arrives, after a line with
// "done" and "stream", and breaks off when it fails. A failure before the
// head is the line {"err": …}. False: the answer was broken off.
class RelayCall {
 public:
  static constexpr std::size_t kHeld = 256u << 10;
  bool run(net::BodySink& sink) const;

 private:
  friend std::optional<Result<RelayCall>> relay_call(HttpPlugin&, std::string_view, const nlohmann::ordered_json&);
  HttpPlugin* plugin_ = nullptr;
  std::uint64_t rid_ = 0;
  bool started_here_ = false;  // the answer names the request
};
std::optional<Result<RelayCall>> relay_call(HttpPlugin& plugin, std::string_view cmd,
                                            const nlohmann::ordered_json& args);

}  // namespace varnel::app_config
