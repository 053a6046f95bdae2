// A TLS port in front of an HTTP server: terminates TLS with a certificate
// and its key and hands each connection to the server as soon as it is
// accepted (Server::adopt), so the server's discipline holds for it too:
// the handshake and the wait for a head cost no thread (the server's
// reactor drives them), they count against the server's caps, within its
// head deadline, and the connection with the least progress makes room.
// Request handlers see the real client as the peer. Nagle off.
// A client's end of stream is the connection's end once its answer is
// written; the server's end is sent as close_notify and a shutdown of
// writing, and the client's bytes are then drained for at most a second so
// the answer is not cut by a reset. stop() may be called from any thread:
// it closes the port, cuts the connections still open and returns once
// they are closed (at most a few seconds for a handler that does not
// return).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "net/http_server.h"
#include "shell/result.h"

namespace varnel::net {

// `what`, then OpenSSL's first queued error, if any (the queue is cleared).
std::string tls_error_text(std::string_view what);

class TlsFront {
 public:
  struct Started {
    std::shared_ptr<TlsFront> front;  // stop() ends it
    std::uint16_t port = 0;
  };

  // Builds the server configuration, binds 0.0.0.0 on `preferred` (else a
  // system-chosen port) and starts waiting for clients, whose requests go
  // to `server`. The error is the library's or the system's text.
  // `cert` is DER, `key` PKCS#8 DER.
  static Result<Started> start(std::string_view cert, std::string_view key, std::shared_ptr<Server> server,
                               std::uint16_t preferred);

  void stop();

  struct Impl;
  explicit TlsFront(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varnel::net
