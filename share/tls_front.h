// The share service's TLS port: terminates TLS with the device identity and
// relays each connection as plain bytes to the service's HTTP server on
// 127.0.0.1, recording which local relay port carries which real client
// (before the first byte is relayed) so request handlers can name the
// client.
//
// One thread of its own runs every handshake and relay. At most 32 relays
// at once (a further connection is closed at once), 10 s to finish the
// handshake, Nagle off on both sockets, a 256 KiB buffer per direction; the
// end of one side's stream is passed on as a shutdown of writing on the
// other. One connection to the HTTP server is kept made ahead of the next
// client (the server's side accepted and waiting), so a handshake that
// ends goes straight to the request. stop() may be called from any thread, also before the thread has
// started waiting; it returns once the thread has dropped the relays still
// running, with their sockets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "share/identity.h"
#include "shell/result.h"

namespace varnel::share {

// Local relay port → the client's address text.
using ClientMap = base::Guarded<std::map<std::uint16_t, std::string>>;

inline constexpr std::uint16_t kTlsPort = 4571;
inline constexpr int kMaxRelays = 32;

class TlsFront {
 public:
  struct Started {
    std::shared_ptr<TlsFront> front;  // stop() ends it
    std::uint16_t port = 0;
  };

  // Builds the server configuration, binds 0.0.0.0 on `preferred` (else a
  // system-chosen port) and starts the thread. The error is the library's
  // or the system's text.
  static Result<Started> start(const Identity& identity, std::shared_ptr<ClientMap> clients, std::uint16_t http_port,
                               std::uint16_t preferred = kTlsPort);

  void stop();

  struct Impl;
  explicit TlsFront(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varnel::share
