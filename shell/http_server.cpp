/*
 * Reads HTTP/1 requests from connections and hands each one, as an Exchange wrapped in a Request,
 * to the code that answers it. A connection occupies one thread in session(), which reads a head
 * and then either queues the exchange for next() or, once serve() has installed a Dispatch, runs
 * the handler itself. In the queued case that thread sleeps until respond() reaches finish(), so
 * the stream and its read buffer have one user at a time. The connection takes another request
 * only if the body was read to its end and the answer went out whole. unblock() ends the waiting
 * calls and the idle connections, while a busy one finishes its current request first.
 */
#include "shell/http_server.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <set>
#include <thread>

#include "base/mutex.h"

namespace varnel::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Upper bound of the buffer for an answer pulled from a reader; a shorter answer allocates only
// its own length.
constexpr std::size_t kChunk = 256 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the casts.
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// The bounds drop control characters, space and non-ASCII bytes; the list holds separators that
// HTTP does not allow in a header name.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(char(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// A line break in a value would end the header early and let the rest pass as further headers.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// A Stream as Beast and Asio's synchronous algorithms want it.
struct Port {
  Stream& stream;

  // Fills just the first non-empty buffer, since a short read is allowed here. An orderly end and
  // a failure become eof and connection_reset, both of which session() takes as a silent hang-up.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto b : beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      std::ptrdiff_t n = stream.read(static_cast<char*>(b.data()), b.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0)
        ec = asio::error::eof;
      else
        ec = asio::error::connection_reset;
      return 0;
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
  }

  // Sends at most 16 pieces per call and may send fewer bytes than asked; asio::write calls again
  // for the rest. A write that moves nothing counts as broken_pipe, so that loop cannot spin
  // forever.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    iovec pieces[16];
    int count = 0;
    for (auto b : beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      if (count == 16) break;
      pieces[count++] = {const_cast<void*>(b.data()), b.size()};
    }
    if (count == 0) return 0;
    std::ptrdiff_t n = stream.write(pieces, count);
    if (n > 0) return static_cast<std::size_t>(n);
    ec = asio::error::broken_pipe;
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

  // Beast and Asio require each operation in a throwing form as well; this derives it from the
  // form with an error code.
  template <class F>
  static std::size_t or_throw(F f) {
    beast::error_code ec;
    std::size_t n = f(ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

// An accepted TCP connection; its socket stays blocking.
class TcpStream final : public Stream {
 public:
  // socket_ is declared before fd_ and so is initialised first, which lets the handle come from
  // the socket already moved in. If the peer has left, the address lookup fails and the peer
  // fields stay untouched.
  explicit TcpStream(tcp::socket s) : socket_(std::move(s)), fd_(socket_.native_handle()) {
    beast::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      peer_ip = ep.address().to_string();
      peer_port = ep.port();
    }
  }
  std::ptrdiff_t read(char* buf, std::size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }
  std::ptrdiff_t write(const iovec* pieces, int count) override {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(pieces);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE, which by
      // default ends the process.
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }
  // Wakes a thread blocked in read() or write() without releasing the descriptor. The open_ check
  // under the lock keeps it from hitting a number that close() gave back and the system has since
  // reused.
  void shutdown() override {
    base::MutexLock lock(mu_);
    if (open_) ::shutdown(fd_, SHUT_RDWR);
  }
  void close() override {
    base::MutexLock lock(mu_);
    if (!open_) return;
    open_ = false;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  tcp::socket socket_;
  int fd_;
  base::Mutex mu_;
  bool open_ GUARDED_BY(mu_) = true;
};

}  // namespace

Response Response::typed(unsigned status, std::string type, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(type));
  r.body = std::move(body);
  return r;
}
Response Response::text(unsigned status, std::string body) {
  return typed(status, "text/plain; charset=utf-8", std::move(body));
}
Response Response::json(unsigned status, std::string body) {
  return typed(status, "application/json", std::move(body));
}

// One request on one connection, shared by the connection thread (which
// waits for `done`) and the holder of the Request.
struct Exchange {
  // stream and buffer belong to session(), which keeps them alive until finish(); after that they
  // must not be touched through this exchange.
  Stream* stream = nullptr;
  beast::flat_buffer* buffer = nullptr;
  http::request_parser<http::buffer_body> parser;
  std::string method, url;
  Headers headers;
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  bool head = false;
  bool expect_continue = false;
  // A body that broke midway cannot be resumed, so this stops further reads and rules out reuse of
  // the connection.
  bool body_failed = false;
  bool answered = false;

  base::Mutex mu;
  base::CondVar cv;
  bool done GUARDED_BY(mu) = false;
  bool reusable GUARDED_BY(mu) = false;
  bool run_here GUARDED_BY(mu) = false;  // serve() started while this one waited in the stream

  bool reuse() {
    base::MutexLock lock(mu);
    return reusable;
  }

  // Must be the last step of an answer: once the lock is released the connection thread may read
  // the next request or close the stream.
  void finish(bool reuse) {
    base::MutexLock lock(mu);
    done = true;
    reusable = reuse;
    cv.notify_all();
  }

  bool body_complete() const { return parser.is_done() && !body_failed; }

  // Returns 0 at the end of the body, after a failure and after an answer alike; body_complete()
  // tells a whole body from a broken one.
  std::size_t read(char* buf, std::size_t size) {
    if (answered || body_failed || size == 0) return 0;
    beast::error_code ec;
    if (expect_continue) {
      // The client is invited to send its body on the first read, not before, so a request refused
      // on its headers alone never triggers the upload. Clearing the flag first makes this happen
      // once.
      expect_continue = false;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Port port{*stream};
      asio::write(port, asio::buffer(kContinue), ec);
      if (ec) {
        body_failed = true;
        return 0;
      }
    }
    Port port{*stream};
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = buf;
      body.size = size;
      http::read(port, *buffer, parser, ec);
      // need_buffer means that buf is full, which is the normal way for a partial read to end.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        body_failed = true;
        return 0;
      }
      // The parser leaves the unused space in size: of 16384 bytes with 384 left over, 16000 were
      // filled. A pass that yields no data goes round again until the body is done.
      std::size_t got = size - parser.get().body().size;
      if (got > 0) return got;
    }
    return 0;
  }

  // Only the first answer counts; later calls return without writing.
  void respond(Response r) {
    if (answered) return;
    answered = true;
    bool complete = body_complete();
    http::response<http::empty_body> res;
    res.result(r.status);
    res.version(parser.get().version());
    // insert() keeps repeated names as separate lines, so several Set-Cookie headers survive. A
    // header that fails the checks becomes X-Ignore, and the rest of the answer still goes out.
    for (auto& [name, value] : r.headers) {
      if (header_name_ok(name) && header_value_ok(value))
        res.insert(name, value);
      else
        res.insert("X-Ignore", "1");
    }
    std::uint64_t length = (r.reader || r.headers_only) ? r.length : r.body.size();
    // Set after the caller's headers, so it replaces any Content-Length among them. It is also
    // sent for HEAD, where no body follows.
    res.content_length(length);
    // Unread body bytes would be parsed as the next request, so an answer given before the body's
    // end closes the connection.
    bool keep = parser.get().keep_alive() && complete;
    res.keep_alive(keep);
    beast::error_code ec;
    Port port{*stream};
    http::response_serializer<http::empty_body> sr{res};
    bool body = !head && !r.headers_only;
    // The header goes out with a body in memory in one write.
    std::vector<asio::const_buffer> out;
    // With split set, next() yields the header's buffers alone. They point into res and sr, which
    // must therefore outlive the write.
    sr.split(true);
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) out.push_back(b);
    });
    if (body && !r.reader && !r.body.empty()) out.push_back(asio::buffer(r.body));
    if (!ec) asio::write(port, out, ec);
    if (!ec && body) {
      if (r.reader) {
        // An answer of 600 KiB goes out as 256, 256 and 88 KiB. Only one chunk is held in memory
        // at a time.
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)), '\0');
        std::uint64_t left = length;
        while (left > 0 && !ec) {
          std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
          std::size_t got = r.reader(chunk.data(), want);
          // The length is already announced, so a reader that stops short cannot be mended. The
          // error closes the connection, and the client sees a cut body instead of taking the next
          // answer for the remainder.
          if (got == 0 || got > want) {
            ec = asio::error::eof;
            break;
          }
          asio::write(port, asio::buffer(chunk.data(), got), ec);
          left -= got;
        }
      }
    }
    finish(keep && !ec);
  }
};

// A Request dropped without an answer would leave its connection thread waiting forever, so it is
// answered here. ex_ is null in an object that was moved from.
Request::~Request() {
  if (ex_ && !ex_->answered) respond(Response::text(500, "Internal error"));
}
const std::string& Request::method() const { return ex_->method; }
const std::string& Request::url() const { return ex_->url; }
const Headers& Request::headers() const { return ex_->headers; }
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (auto& [k, v] : ex_->headers)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}
const std::optional<std::string>& Request::remote_ip() const { return ex_->ip; }
std::optional<std::uint16_t> Request::remote_port() const { return ex_->port; }
std::size_t Request::read_body(char* buf, std::size_t size) { return ex_->read(buf, size); }
// Gives nullopt both for a body over max and for one that broke off. The size is checked before
// each append, so out never grows past max.
std::optional<std::string> Request::read_all(std::uint64_t max) {
  std::string out;
  char buf[16384];
  for (;;) {
    std::size_t n = ex_->read(buf, sizeof buf);
    if (n == 0) break;
    if (out.size() + n > max) return std::nullopt;
    out.append(buf, n);
  }
  if (!ex_->body_complete()) return std::nullopt;
  return out;
}
void Request::respond(Response response) { ex_->respond(std::move(response)); }
bool Request::answered() const { return ex_->answered; }

struct Connection {
  std::unique_ptr<Stream> stream;
  // True until a head has been read completely, so a connection with a half-sent head counts as
  // idle and is cut by unblock().
  std::atomic<bool> idle{true};
  explicit Connection(std::unique_ptr<Stream> s) : stream(std::move(s)) {}
};

// What serve() installs: requests then run on their connection's thread.
struct Dispatch {
  std::size_t limit = 0;
  Handler handler;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
};

// fetch_add returns the count before the addition: with a limit of 2 and two running it returns 2,
// and the third request gets 503 after taking its own count back.
void run_admitted(const std::shared_ptr<Exchange>& ex, const Dispatch& d) {
  if (d.in_flight->fetch_add(1) >= d.limit) {
    d.in_flight->fetch_sub(1);
    ex->respond(Response::text(503, "Server busy"));
    return;
  }
  {
    Request req(ex);
    // An exception that left a connection's thread would end the process. Swallowed here, it
    // leaves the request unanswered, and the destructor sends the 500.
    try {
      d.handler(req);
    } catch (...) {
    }
  }  // an unanswered request is answered 500 here
  d.in_flight->fetch_sub(1);
}

struct Server::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  base::Mutex mu;
  // Shared by next(), which waits for a queued exchange or the stop, and serve(), which waits for
  // the stop.
  base::CondVar cv;
  bool stopping GUARDED_BY(mu) = false;
  std::deque<std::shared_ptr<Exchange>> queue GUARDED_BY(mu);
  std::set<std::shared_ptr<Connection>> connections GUARDED_BY(mu);
  std::shared_ptr<const Dispatch> dispatch GUARDED_BY(mu);  // set once by serve()

  bool is_stopping() {
    base::MutexLock lock(mu);
    return stopping;
  }

  void accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Tested before ec, because the stop itself makes accept() fail. A socket accepted at that
      // very moment is closed by its destructor.
      if (is_stopping()) return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: go on.
        if (ec == asio::error::no_descriptors) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = std::make_shared<Connection>(std::make_unique<TcpStream>(std::move(socket)));
      {
        base::MutexLock lock(mu);
        connections.insert(conn);
      }
      try {
        // The thread is detached but holds a reference to this Impl, so the state outlives the
        // Server until the last session ends.
        std::thread([self = shared_from_this(), conn] { self->session(conn); }).detach();
      } catch (const std::system_error&) {
        // No thread for it: refuse at once rather than leave it hanging.
        static const std::string kBusy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 11\r\nConnection: close\r\n\r\nServer busy";
        Port port{*conn->stream};
        asio::write(port, asio::buffer(kBusy), ec);
        drop(conn);
      }
    }
  }

  // unblock() may still hold this connection in its own list; the shared pointer keeps it valid,
  // and shutdown() then finds it closed.
  void drop(const std::shared_ptr<Connection>& conn) {
    {
      base::MutexLock lock(mu);
      connections.erase(conn);
    }
    conn->stream->close();
  }

  // Runs the session on the caller's thread and returns when the connection ends. After the stop
  // it is not registered; session() sees the flag and closes it at once.
  void serve_connection(std::unique_ptr<Stream> stream) {
    auto conn = std::make_shared<Connection>(std::move(stream));
    {
      base::MutexLock lock(mu);
      if (!stopping) connections.insert(conn);
    }
    session(conn);
  }

  void session(std::shared_ptr<Connection> conn) {
    // Lives across requests, because reading one head can also bring in body bytes or the start of
    // the next request.
    beast::flat_buffer buffer;
    Port port{*conn->stream};
    for (;;) {
      auto ex = std::make_shared<Exchange>();
      ex->stream = conn->stream.get();
      ex->buffer = &buffer;
      ex->ip = conn->stream->peer_ip;
      ex->port = conn->stream->peer_port;
      // The parser sets no cap of its own; whoever reads the body bounds it, as read_all() does
      // with max.
      ex->parser.body_limit(boost::none);
      beast::error_code ec;
      // idle must be set before the stop is tested. unblock() sets stopping and then looks at
      // idle, so one side is sure to notice the other; in the reverse order this thread could
      // block in a read nobody interrupts.
      conn->idle = true;
      if (is_stopping()) break;
      http::read_header(port, buffer, ex->parser, ec);
      conn->idle = false;
      if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
            ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
          // A malformed request: answer once, then hang up.
          static const std::string kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          asio::write(port, asio::buffer(kBad), ec);
        }
        break;
      }
      auto& msg = ex->parser.get();
      ex->method = std::string(msg.method_string());
      ex->url = std::string(msg.target());
      ex->head = msg.method() == http::verb::head;
      for (auto& f : msg) ex->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (auto it = msg.find(http::field::expect); it != msg.end() && iequal(it->value(), "100-continue"))
        ex->expect_continue = !ex->parser.is_done();
      std::shared_ptr<const Dispatch> d;
      {
        base::MutexLock lock(mu);
        // Tested under the lock that guards the queue: unblock() empties the queue under it, so an
        // exchange added afterwards would never be finished.
        if (stopping) break;
        d = dispatch;
        if (!d) queue.push_back(ex);
      }
      if (d) {
        run_admitted(ex, *d);
      } else {
        cv.notify_one();
        bool done;
        {
          base::MutexLock lock(ex->mu);
          while (!ex->done && !ex->run_here) ex->cv.wait(lock);
          done = ex->done;
        }
        if (!done) {
          // Woken by serve() rather than by an answer. serve() stores dispatch before it sets
          // run_here, so the pointer read here is not null.
          std::shared_ptr<const Dispatch> now;
          {
            base::MutexLock server_lock(mu);
            now = dispatch;
          }
          run_admitted(ex, *now);
        }
      }
      if (!ex->reuse()) break;
    }
    drop(conn);
  }

  // Installs the handler once; a second call, or one after the stop, returns immediately. Queued
  // exchanges are taken out under the same lock, so each goes back to its own connection thread
  // and next() cannot also receive it. The caller then blocks until unblock().
  void serve(std::shared_ptr<const Dispatch> d) {
    std::deque<std::shared_ptr<Exchange>> waiting;
    {
      base::MutexLock lock(mu);
      if (dispatch || stopping) return;
      dispatch = std::move(d);
      waiting.swap(queue);
    }
    for (auto& ex : waiting) {
      base::MutexLock lock(ex->mu);
      ex->run_here = true;
      ex->cv.notify_all();
    }
    base::MutexLock lock(mu);
    while (!stopping) cv.wait(lock);
  }

  std::optional<Request> next() {
    std::shared_ptr<Exchange> ex;
    {
      base::MutexLock lock(mu);
      while (!stopping && queue.empty()) cv.wait(lock);
      // The stop takes precedence over exchanges still queued, which unblock() finishes itself.
      if (stopping) return std::nullopt;
      ex = std::move(queue.front());
      queue.pop_front();
    }
    return Request(std::move(ex));
  }

  void unblock() {
    std::deque<std::shared_ptr<Exchange>> left;
    std::vector<std::shared_ptr<Connection>> idle;
    {
      base::MutexLock lock(mu);
      if (stopping) return;
      stopping = true;
      left.swap(queue);
      for (auto& c : connections)
        if (c->idle) idle.push_back(c);
    }
    cv.notify_all();
    // A blocking accept() on Linux wakes on shutdown, not on close.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    // Nobody will answer these any more. Marked answered and not reusable, they let their threads
    // wake and close without sending anything.
    for (auto& ex : left) {
      ex->answered = true;
      ex->finish(false);
    }
    // Only shut down, not closed: the session thread wakes from its read and closes its own
    // stream.
    for (auto& c : idle) c->stream->shutdown();
    if (accept_thread.joinable() && accept_thread.get_id() != std::this_thread::get_id()) accept_thread.join();
    beast::error_code ec;
    acceptor.close(ec);
  }
};

Result<std::shared_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port) {
  auto impl = std::make_shared<Impl>();
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return fail(ec.message());
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  // Port 0 lets the system choose, so the real number is read back after binding.
  impl->port = impl->acceptor.local_endpoint().port();
  // The thread keeps Impl alive, so the accept loop ends through unblock(), which ~Server() calls,
  // and not by releasing the last outside reference.
  impl->accept_thread = std::thread([impl] { impl->accept_loop(); });
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { impl_->unblock(); }
void Server::serve_connection(std::unique_ptr<Stream> stream) { impl_->serve_connection(std::move(stream)); }
std::uint16_t Server::port() const { return impl_->port; }
std::optional<Request> Server::next() { return impl_->next(); }
void Server::unblock() { impl_->unblock(); }

void serve(Server& server, std::size_t limit, const Handler& handler,
           std::shared_ptr<std::atomic<std::uint64_t>> in_flight) {
  auto d = std::make_shared<Dispatch>();
  d->limit = limit;
  d->handler = handler;
  // Without a counter from the caller, the limit is kept with one private to this dispatch.
  d->in_flight = in_flight ? std::move(in_flight) : std::make_shared<std::atomic<std::uint64_t>>(0);
  server.impl()->serve(std::move(d));
}

}  // namespace varnel::http_server
