// The loopback host: serves the embedded interface, the commands and the
// two schemes to a browser on 127.0.0.1 only.
//
//   GET  /?t=TOKEN       the interface; sets the token cookie
//   GET  /assets/...     embedded files
//   POST /ipc/NAME       one command: {"ok": value} or {"err": message}; a
//                        raw binary result as application/octet-stream
//   POST /upload/image   one picked image's bytes (its type in Content-Type,
//                        at most 32 MB): {"ok": path} or {"err": message}
//   GET  /ipc            WebSocket for commands: {"id", "cmd", "args"} in,
//                        {"id", "ok"} or {"id", "err"} out, in any order;
//                        a raw result is a binary frame: id (8 bytes, big
//                        endian), then the bytes; a frame may carry an array
//                        of calls, and answers that come together go back
//                        as an array in one frame
//   GET  /events         Server-Sent Events, one JSON {event, payload} each
//   GET  /reader/?...    the reader scheme; /music/... the music scheme
//
// Every route needs the per-run token: the X-Varnel-Token header for calls
// and uploads
// (a browser cannot set headers on a WebSocket, so the command socket may
// instead be offered the subprotocol "varnel-token-TOKEN"), the
// SameSite=Strict HttpOnly cookie for images and the event stream, and also
// ?t= for page loads (never for /reader or /music, whose own query has a
// `t`). A Host other than 127.0.0.1:PORT or a foreign Origin is refused
// with 403, and so are /reader, /music, /events and the command socket when
// the browser says the request came from another site (other 127.0.0.1
// ports share the cookie). All of this is checked on the request line and
// headers, before any body is read; bodies past the route's cap get 413.
//
// The house's HTTP server (net/http_server.h) carries the connections, so
// its discipline holds here too: heads are read without a thread, within
// `header_deadline`; a body read or an answer write that moves no byte for
// `stall_timeout` ends its connection; a kept-alive connection closes after
// `idle_timeout` without a request; past `max_connections` the connection
// with the least progress makes room, and with none waiting the newcomer
// gets 503. The event stream and the command socket leave that server once
// their request has passed the checks and stay open (the socket pings an
// idle peer and drops one that does not answer).
#pragma once

#include <chrono>
#include <cstddef>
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
  std::size_t max_connections = 128;
  std::chrono::milliseconds header_deadline{10'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds stall_timeout{30'000};
  std::size_t command_body_limit = 16u << 20;  // POST /ipc/NAME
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
  // The connections held now, and those of them waiting for a request.
  struct Connections {
    std::size_t open = 0, idle = 0;
  };
  Connections connections() const;

  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

std::string random_token();

}  // namespace varnel::loopback
