// A blocking HTTP/1.1 server for the catalog, share and interface hosts
// (plain TCP, Boost.Beast parsing).
//
// Requests come out of one stream: next() blocks until a request's header
// has arrived on any connection, and returns none once unblock() was called.
// One reactor thread accepts and reads the request heads of every accepted
// connection that waits for one, so a waiting connection holds no thread;
// once a head is in, a thread of its own hands the request over and waits
// until it has been answered, and keeps the connection while its next
// request follows at once (keep-alive), else hands it back. Request bodies
// are read on demand by whoever holds the request; a request whose body was
// not read to its end closes its connection after the answer (what the
// client still sends is drained for a moment first, so that the answer is
// not lost to a reset). Answers carry
// a known length: a text in memory, or a streamed body that is pulled from a
// reader while it is written. An answer to a client that went away is
// dropped silently. The reactor also ends connections past their deadlines
// (see Limits).
//
// A connection is plain TCP accepted by the server, or a Stream a caller
// brings (TLS terminated by the caller) through serve_connection(), which
// then runs on the caller's thread, heads included, under the same
// deadlines. A request may take its connection out of the server (an
// upgrade, an endless event stream) with Request::detach().
//
// serve() answers every request with one handler instead: each request
// runs on its connection's thread under an admission count that covers the
// handler and its answer. A client that stalls holds its connection, not a
// slot: a body read or an answer write that has moved no byte for a second
// gives its slot back, and past the limit one blocked on its client for
// 100 ms gives its slot to the newcomer; with none such the newcomer gets
// 503 "Server busy" at once.
//
// Request: one thread at a time. Server: any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Fills up to `size` bytes of `buf`; returns how many, 0 on failure.
using BodyReader = std::function<std::size_t(char* buf, std::size_t size)>;

// Where the answering thread writes a body it pushes (Response::producer).
// Nothing goes out before the first call, so a body that is there whole
// goes with the headers, its length known, in one write.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The whole body: the first call and the only one.
  virtual bool whole(std::string_view body) = 0;
  // One more piece, sent at once (in chunks). False once the client has
  // gone; later calls fail too.
  virtual bool write(std::string_view piece) = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;  // written in this order after the status line
  std::string body;
  // A body in memory that others hold too (a kept feed), sent as it is
  // without a copy; `body` is ignored when set.
  std::shared_ptr<const std::string> shared_body;
  // A streamed body of `length` bytes; `body` is ignored when set. The
  // connection is closed if the reader gives out early.
  BodyReader reader;
  std::uint64_t length = 0;
  // A streamed body of unknown length instead: sent in chunks until the
  // reader gives 0; kReaderFailed breaks the answer off (the connection
  // closes without the last chunk, so the client sees it fail).
  bool chunked = false;
  static constexpr std::size_t kReaderFailed = static_cast<std::size_t>(-1);
  // A body the answering thread writes itself, as it comes: called once
  // with the sink; false breaks the answer off, as kReaderFailed does.
  // `body` and `reader` are ignored when set.
  std::function<bool(BodySink&)> producer;
  // Send the headers (Content-Length included) but no body, as for HEAD.
  bool headers_only = false;

  // A body in memory with its Content-Type.
  static Response typed(unsigned status, std::string type, std::string body);
  static Response text(unsigned status, std::string body);
  static Response json(unsigned status, std::string body);
};

// A connection's bytes. One thread at a time reads, writes and closes;
// shutdown() may come from any thread.
class Stream {
 public:
  virtual ~Stream() = default;
  // Blocks until some bytes arrive: their count, 0 at the end of the
  // stream, -1 on failure.
  virtual std::ptrdiff_t read(char* buf, std::size_t size) = 0;
  // Writes some of the pieces, in order (at least one byte unless all are
  // empty): the count written, -1 on failure.
  virtual std::ptrdiff_t write(const iovec* pieces, int count) = 0;
  // Wakes a blocked read or write; later ones fail. Any thread.
  virtual void shutdown() = 0;
  // Ends the connection once the server is done with it.
  virtual void close() = 0;

  // The socket, for a connection whose head the server may wait for
  // without a thread; -1 for any other.
  virtual int fd() const { return -1; }
  // For a stream with a socket: reads what has arrived without waiting
  // (the count, 0 at the end of the stream, -1 on failure), or kNothingYet.
  static constexpr std::ptrdiff_t kNothingYet = -2;
  virtual std::ptrdiff_t read_now(char* buf, std::size_t size) {
    (void)buf;
    (void)size;
    return -1;
  }
  // Whether bytes already taken from the socket wait to be read (a
  // decrypted record), so that the socket's readiness does not tell.
  virtual bool buffered() const { return false; }
  // Gives the socket, still open, to the caller, who closes it; the stream
  // no longer touches it. -1 for a connection without one.
  virtual int release() { return -1; }

  std::optional<std::string> peer_ip;
  std::optional<std::uint16_t> peer_port;
};

struct Exchange;

// A connection taken out of its server, with the bytes read past the
// request's head.
struct Detached {
  std::shared_ptr<Stream> stream;
  std::string leftover;
};

class Request {
 public:
  explicit Request(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;
  // An unanswered request is answered 500 "Internal error".
  ~Request();

  const std::string& method() const;
  const std::string& url() const;  // the request target, raw
  unsigned version() const;        // 11 for HTTP/1.1
  const Headers& headers() const;  // as received, names as sent
  // The first header of that name (ASCII case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // The peer's IP address as text; none when it is unknown.
  const std::optional<std::string>& remote_ip() const;
  // The peer's port; none when it is unknown.
  std::optional<std::uint16_t> remote_port() const;

  // Reads up to `size` bytes of the body; 0 at its end or on failure.
  std::size_t read_body(char* buf, std::size_t size);
  // The rest of the body; none on a read failure or past `max` bytes.
  std::optional<std::string> read_all(std::uint64_t max);

  // Answers once; later calls do nothing. Failures to write are ignored.
  void respond(Response response);
  bool answered() const;

  // Takes the connection out of the server for a protocol of its own: the
  // server no longer counts, times or closes it, and the request's
  // admission slot is given back. The request counts as answered; its body
  // is the taker's. None once answered.
  std::optional<Detached> detach();

 private:
  std::shared_ptr<Exchange> ex_;
};

// Descriptors kept out of every server's share of the process's limit.
inline constexpr std::size_t kDescriptorReserve = 256;

// The per-address cap of the servers that face the network.
inline constexpr std::size_t kConnectionsPerAddress = 96;

// Raises the soft descriptor limit to the hard one (start-up).
void raise_descriptor_limit();

// The connection discipline of a server.
struct Limits {
  // Connections at once (never more than a quarter of the descriptors
  // left after the reserve). A new one past it takes the place of the
  // waiting connection with the least progress: no byte, then a partial
  // head, oldest first; with none waiting it is answered 503 "Server busy".
  // A connection accepted within the last 50 ms counts as making progress
  // (its head is usually on its way), and one whose bytes wait unread is
  // read before it is judged. A head past 16 KiB is answered 431.
  std::size_t max_connections = 512;
  // Connections from one address at once (0: no cap); past it the same
  // rule applies among that address's connections.
  std::size_t per_address = 0;
  std::chrono::milliseconds head{10000};      // from accept (or first byte of a next request) to a whole head
  std::chrono::milliseconds progress{30000};  // a body read or answer write without a byte moved
  std::chrono::milliseconds idle{30000};      // a kept-alive connection without a next request
};

class Server {
 public:
  // Binds and listens on `address`:`port` (port 0: any free port).
  // The error text is the system's own ("Address already in use").
  static Result<std::shared_ptr<Server>> bind(const std::string& address, std::uint16_t port, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // The connections held now, and how many of them have sent no byte of
  // their next request.
  struct Connections {
    std::size_t open = 0, idle = 0;
  };
  Connections connections() const;

  // Serves `stream` on the calling thread until the connection ends (at
  // once when the server is stopping), then closes it.
  void serve_connection(std::unique_ptr<Stream> stream);
  // Takes `stream` (which has a socket and read_now()) as if it had been
  // accepted here: under the same caps, its heads waited for without a
  // thread. Closed at once when the server is stopping or full of
  // connections being served. Any thread.
  void adopt(std::unique_ptr<Stream> stream);

  // The next request, or none once unblock() has been called.
  std::optional<Request> next();
  // Ends the request stream, stops accepting, closes the listening socket
  // and every connection that waits for its next request. Requests being
  // answered finish on their own. Idempotent.
  void unblock();

  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// Runs `handler` for every request of `server` until unblock(), while fewer
// than `limit` are in flight (counted in `in_flight`, which covers the
// handler and the answer it writes, less those waiting on their client, see
// above); past the limit the request is answered 503 "Server busy" at once. Requests already waiting in the stream are
// handled too. Blocks the calling thread (the accept thread) until then;
// next() gives nothing once serve() runs.
using Handler = std::function<void(Request&)>;
void serve(Server& server, std::size_t limit, const Handler& handler,
           std::shared_ptr<std::atomic<std::uint64_t>> in_flight = nullptr);

}  // namespace varnel::net
