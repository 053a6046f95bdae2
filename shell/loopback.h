// The loopback host: serves the embedded interface, the commands and the
// two schemes to a browser on 127.0.0.1 only.
//
//   GET  /?t=TOKEN       the interface; sets the token cookie
//   GET  /assets/...     embedded files
//   POST /ipc/NAME       one command: {"ok": value} or {"err": message}
//   GET  /events         Server-Sent Events, one JSON {event, payload} each
//   GET  /reader/?...    the reader scheme; /music/... the music scheme
//
// Every route needs the per-run token: the X-Varnel-Token header for calls,
// the SameSite=Strict HttpOnly cookie (or ?t=) for page loads and images.
// A Host other than 127.0.0.1:PORT or a foreign Origin is refused with 403.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace varnel::loopback {

struct Options {
  std::uint16_t port = 0;  // 0 picks a free port
  std::string token;       // empty generates a random one
  // Test seam: POST /test/emit?n=N emits N "test:burst" events {i}.
  bool test_emit = false;
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  std::string url() const;  // http://127.0.0.1:PORT/?t=TOKEN

  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

std::string random_token();

}  // namespace varnel::loopback
