#include "net/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/errno_text.h"
#include "base/mutex.h"

namespace varnel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kChunk = 256 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(char(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// What a connection is doing, for its deadline and for eviction.
enum class Phase : int {
  Fresh,    // accepted or kept alive, no byte of a request yet
  Partial,  // some bytes of a request head
  Served,   // its head is in: the body is read or the answer written
};

// A connection's phase and the time its deadline counts from: the accept
// (a first head), the first byte (a next head), else the last byte moved.
struct Progress {
  std::atomic<Phase> phase{Phase::Fresh};
  std::atomic<std::int64_t> since{now_ns()};
  std::atomic<bool> kept{false};   // served a request before
  std::atomic<bool> in_io{false};  // blocked in a read or write of a request being served

  void enter(Phase p) {
    phase = p;
    since = now_ns();
  }
  // Time a handler spends between reads and writes is not a stall.
  void begin_io() {
    if (phase != Phase::Served) return;
    since = now_ns();
    in_io = true;
  }
  void end_io() { in_io = false; }
  void read_bytes() {
    Phase p = phase;
    if (p == Phase::Served) {
      since = now_ns();
    } else if (p == Phase::Fresh) {
      phase = Phase::Partial;
      if (kept) since = now_ns();
    }
  }
  void wrote_bytes() { since = now_ns(); }
};

// A Stream as Beast and Asio's synchronous algorithms want it.
struct Port {
  Stream& stream;
  Progress* progress = nullptr;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto b : beast::buffers_range_ref(buffers)) {
      if (b.size() == 0) continue;
      if (progress) progress->begin_io();
      std::ptrdiff_t n = stream.read(static_cast<char*>(b.data()), b.size());
      if (progress) progress->end_io();
      if (n > 0) {
        if (progress) progress->read_bytes();
        return static_cast<std::size_t>(n);
      }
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
    if (progress) progress->begin_io();
    std::ptrdiff_t n = stream.write(pieces, count);
    if (progress) progress->end_io();
    if (n > 0) {
      if (progress) progress->wrote_bytes();
      return static_cast<std::size_t>(n);
    }
    ec = asio::error::broken_pipe;
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
  }

  // All of the pieces, each write taking as much as the socket will (no
  // cap per write as asio::write has); false on failure.
  bool write_all(iovec* pieces, int count) {
    while (count > 0) {
      if (pieces->iov_len == 0) {
        ++pieces, --count;
        continue;
      }
      if (progress) progress->begin_io();
      std::ptrdiff_t n = stream.write(pieces, count);
      if (progress) progress->end_io();
      if (n <= 0) return false;
      if (progress) progress->wrote_bytes();
      for (auto left = static_cast<std::size_t>(n); left > 0;) {
        std::size_t take = std::min(left, pieces->iov_len);
        pieces->iov_base = static_cast<char*>(pieces->iov_base) + take;
        pieces->iov_len -= take;
        left -= take;
        if (pieces->iov_len == 0) ++pieces, --count;
      }
    }
    return true;
  }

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
  explicit TcpStream(int fd) : fd_(fd) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&from), &len) == 0) {
      char text[64] = {};
      if (from.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer_port = ntohs(in->sin_port);
      } else if (from.ss_family == AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        peer_port = ntohs(in->sin6_port);
      }
      if (text[0]) peer_ip = asio::ip::make_address(text).to_string();
    }
  }
  ~TcpStream() override { close(); }
  int fd() const override { return fd_; }
  std::ptrdiff_t read_now(char* buf, std::size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
      if (errno != EINTR) return -1;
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
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }
  void shutdown() override {
    base::MutexLock lock(mu_);
    if (open_) ::shutdown(fd_, SHUT_RDWR);
  }
  int release() override {
    base::MutexLock lock(mu_);
    if (!open_) return -1;
    open_ = false;
    return fd_;
  }
  void close() override {
    base::MutexLock lock(mu_);
    if (!open_) return;
    open_ = false;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

 private:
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
  Stream* stream = nullptr;
  Progress* progress = nullptr;
  beast::flat_buffer* buffer = nullptr;
  http::request_parser<http::buffer_body> parser;
  std::string method, url;
  unsigned version = 11;
  Headers headers;
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  bool head = false;
  bool expect_continue = false;
  bool body_failed = false;
  bool answered = false;
  // Takes the connection out of the server; set by the connection's thread.
  std::function<Detached()> take;

  base::Mutex mu;
  base::CondVar cv;
  bool done GUARDED_BY(mu) = false;
  bool reusable GUARDED_BY(mu) = false;
  bool run_here GUARDED_BY(mu) = false;  // serve() started while this one waited in the stream

  bool reuse() {
    base::MutexLock lock(mu);
    return reusable;
  }

  void finish(bool reuse) {
    base::MutexLock lock(mu);
    done = true;
    reusable = reuse;
    cv.notify_all();
  }

  bool body_complete() const { return parser.is_done() && !body_failed; }

  std::size_t read(char* buf, std::size_t size) {
    if (answered || body_failed || size == 0) return 0;
    beast::error_code ec;
    if (expect_continue) {
      expect_continue = false;
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      Port port{*stream, progress};
      asio::write(port, asio::buffer(kContinue), ec);
      if (ec) {
        body_failed = true;
        return 0;
      }
    }
    Port port{*stream, progress};
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = buf;
      body.size = size;
      http::read(port, *buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        body_failed = true;
        return 0;
      }
      std::size_t got = size - parser.get().body().size;
      if (got > 0) return got;
    }
    return 0;
  }

  http::response<http::empty_body> head_of(const Response& r) {
    http::response<http::empty_body> res;
    res.result(r.status);
    res.version(parser.get().version());
    for (auto& [name, value] : r.headers) {
      if (header_name_ok(name) && header_value_ok(value))
        res.insert(name, value);
      else
        res.insert("X-Ignore", "1");
    }
    return res;
  }

  void respond(Response r) {
    if (answered) return;
    answered = true;
    bool complete = body_complete();
    if (r.producer) return respond_pushed(r, complete);
    http::response<http::empty_body> res = head_of(r);
    // A body of unknown length goes in chunks, to HTTP/1.0 until the close.
    bool unknown = r.reader && r.chunked;
    bool chunked = unknown && parser.get().version() >= 11;
    const std::string& held = r.shared_body ? *r.shared_body : r.body;
    std::uint64_t length = (r.reader || r.headers_only) ? r.length : held.size();
    if (chunked)
      res.chunked(true);
    else if (!unknown)
      res.content_length(length);
    bool keep = parser.get().keep_alive() && complete && (chunked || !unknown);
    res.keep_alive(keep);
    beast::error_code ec;
    Port port{*stream, progress};
    http::response_serializer<http::empty_body> sr{res};
    bool body = !head && !r.headers_only;
    // The header goes out with a body in memory in one write.
    std::vector<asio::const_buffer> out;
    sr.split(true);
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) out.push_back(b);
    });
    if (body && !r.reader && !held.empty()) out.push_back(asio::buffer(held));
    if (!ec) asio::write(port, out, ec);
    if (!ec && body) {
      if (unknown) {
        write_unknown(port, r.reader, chunked, ec);
      } else if (r.reader) {
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)), '\0');
        std::uint64_t left = length;
        while (left > 0 && !ec) {
          std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
          std::size_t got = r.reader(chunk.data(), want);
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

  // A body the answering thread pushes: the headers wait for its first
  // piece, so a whole body goes with them, its length known.
  void respond_pushed(const Response& r, bool complete) {
    struct Sink final : BodySink {
      Exchange& ex;
      const Response& r;
      Port port;
      bool started = false, whole_sent = false, failed = false;
      bool chunked = false;
      bool keep = false;
      Sink(Exchange& e, const Response& res, bool complete) : ex(e), r(res), port{*e.stream, e.progress} {
        chunked = ex.parser.get().version() >= 11;
        keep = ex.parser.get().keep_alive() && complete;
      }
      std::string head_text(std::optional<std::uint64_t> length) {
        started = true;
        auto res = ex.head_of(r);
        if (length)
          res.content_length(*length);
        else if (chunked)
          res.chunked(true);
        res.keep_alive(keep && (length || chunked));
        std::ostringstream out;
        out << res.base();
        return std::move(out).str();
      }
      bool send(std::initializer_list<std::string_view> pieces) {
        iovec io[4];
        int count = 0;
        for (auto p : pieces) io[count++] = {const_cast<char*>(p.data()), p.size()};
        if (!port.write_all(io, count)) failed = true;
        return !failed;
      }
      bool whole(std::string_view body) override {
        if (started || failed) return failed = true, false;
        whole_sent = true;
        std::string h = head_text(body.size());
        return send({h, ex.head ? std::string_view() : body});
      }
      bool write(std::string_view piece) override {
        if (failed || whole_sent) return false;
        std::string h = started ? std::string() : head_text(std::nullopt);
        if (piece.empty() || ex.head) return h.empty() || send({h});
        if (!chunked) return send({h, piece});
        char size_line[24];
        int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        return send({h, std::string_view(size_line, static_cast<std::size_t>(n)), piece, "\r\n"});
      }
    } sink(*this, r, complete);
    bool ok = r.producer(sink);
    if (ok && !sink.failed) {
      if (!sink.started)
        sink.whole({});
      else if (!sink.whole_sent && sink.chunked && !head)
        sink.send({"0\r\n\r\n"});
    }
    ok = ok && !sink.failed;
    finish(ok && sink.keep && (sink.whole_sent || sink.chunked));
  }

  // Each piece the reader gives (as a chunk of its own, then the last chunk).
  static void write_unknown(Port& port, const BodyReader& reader, bool chunked, beast::error_code& ec) {
    std::string chunk(kChunk, '\0');
    char size_line[24];
    for (;;) {
      std::size_t got = reader(chunk.data(), chunk.size());
      if (got == Response::kReaderFailed || got > chunk.size()) {
        ec = asio::error::eof;
        return;
      }
      if (got == 0) break;
      if (!chunked) {
        asio::write(port, asio::buffer(chunk.data(), got), ec);
      } else {
        int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", got);
        std::array<asio::const_buffer, 3> out{asio::buffer(size_line, static_cast<std::size_t>(n)),
                                              asio::buffer(chunk.data(), got), asio::buffer("\r\n", 2)};
        asio::write(port, out, ec);
      }
      if (ec) return;
    }
    if (chunked) asio::write(port, asio::buffer("0\r\n\r\n", 5), ec);
  }
};

Request::~Request() {
  if (ex_ && !ex_->answered) respond(Response::text(500, "Internal error"));
}
const std::string& Request::method() const { return ex_->method; }
const std::string& Request::url() const { return ex_->url; }
unsigned Request::version() const { return ex_->version; }
const Headers& Request::headers() const { return ex_->headers; }
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (auto& [k, v] : ex_->headers)
    if (iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}
const std::optional<std::string>& Request::remote_ip() const { return ex_->ip; }
std::optional<std::uint16_t> Request::remote_port() const { return ex_->port; }
std::size_t Request::read_body(char* buf, std::size_t size) { return ex_->read(buf, size); }
std::optional<std::string> Request::read_all(std::uint64_t max) {
  std::string out;
  // A body of known length is read into place (up to a size a peer may
  // make us set aside before sending it).
  if (auto told = ex_->parser.content_length(); told && *told <= max && *told <= (4u << 20)) {
    out.resize(static_cast<std::size_t>(*told));
    std::size_t at = 0;
    while (at < out.size()) {
      std::size_t n = ex_->read(out.data() + at, out.size() - at);
      if (n == 0) break;
      at += n;
    }
    out.resize(at);
  }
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
std::optional<Detached> Request::detach() {
  if (ex_->answered || !ex_->take) return std::nullopt;
  ex_->answered = true;
  Detached d = ex_->take();
  ex_->finish(false);
  return d;
}

namespace {

struct Connection : Progress {
  std::unique_ptr<Stream> stream;
  int fd = -1;  // -1: a Stream a caller brought; its thread reads its heads
  // The admission count of the request being served, given back once.
  std::atomic<std::atomic<std::uint64_t>*> slot{nullptr};
  std::string pending;                // bytes read before a thread took the connection
  bool watched = false;               // in the reactor's epoll set (reactor thread only)
  std::atomic<bool> detached{false};  // taken out by its request: never closed here
  explicit Connection(std::unique_ptr<Stream> s) : stream(std::move(s)), fd(stream->fd()) {}

  void give_back_slot() {
    if (auto* s = slot.exchange(nullptr)) s->fetch_sub(1);
  }
};

// What serve() installs: requests then run on their connection's thread.
struct Dispatch {
  std::size_t limit = 0;
  Handler handler;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
};

// A handler blocked this long on its client is waiting, not working.
constexpr auto kWaitingOnClient = std::chrono::milliseconds(100);

const std::string kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 11\r\nConnection: close\r\n\r\nServer busy";

// Whether `bytes` hold a whole request head, or what cannot begin one, or
// more than any head may be (the connection's thread then refuses it).
constexpr std::size_t kHeadLimit = 16 * 1024;

// A stream may write to its socket without MSG_NOSIGNAL (TLS): a client
// gone is an error on the server's threads, never a signal to the process.
void block_broken_pipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// A connection this young that has sent nothing yet is not judged idle.
constexpr auto kFreshGrace = std::chrono::milliseconds(50);

bool head_ready(std::string_view bytes) {
  if (bytes.empty()) return false;
  if (bytes.size() >= kHeadLimit) return true;
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  beast::error_code ec;
  parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  return ec != http::error::need_more;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Limits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int listener = -1;
  int wake = -1;  // eventfd: connections handed back, or stopping
  int epoll = -1;
  std::uint16_t port = 0;
  std::thread reactor;

  base::Mutex mu;
  base::CondVar cv;
  bool stopping GUARDED_BY(mu) = false;
  std::deque<std::shared_ptr<Exchange>> queue GUARDED_BY(mu);
  std::set<std::shared_ptr<Connection>> connections GUARDED_BY(mu);
  std::vector<std::shared_ptr<Connection>> returned GUARDED_BY(mu);  // for the reactor to watch again
  std::vector<std::unique_ptr<Stream>> adopted GUARDED_BY(mu);       // for the reactor to admit
  std::shared_ptr<const Dispatch> dispatch GUARDED_BY(mu);           // set once by serve()

  ~Impl() {
    for (int fd : {wake, epoll})
      if (fd >= 0) ::close(fd);
  }

  bool is_stopping() {
    base::MutexLock lock(mu);
    return stopping;
  }

  // The reactor: accepts, reads request heads of every connection that
  // waits for one, and hands a connection to a thread once its head is in.
  // It also enforces every deadline, on threads' connections too.
  void run_reactor() {
    std::map<int, std::shared_ptr<Connection>> watched;  // by descriptor
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
    ev.data.fd = wake;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev);
    bool listening = true;
    Clock::time_point resume_accept;
    epoll_event events[64];
    while (!is_stopping()) {
      int n = ::epoll_wait(epoll, events, 64, 250);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake) {
          std::uint64_t v;
          [[maybe_unused]] auto r = ::read(wake, &v, sizeof v);
          continue;
        }
        if (fd == listener) {
          if (!accept_some(watched)) {
            // Out of descriptors with nothing to evict: pause accepting.
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
            listening = false;
            resume_accept = Clock::now() + std::chrono::milliseconds(100);
          }
          continue;
        }
        auto it = watched.find(fd);
        if (it != watched.end()) read_some_head(watched, std::shared_ptr<Connection>(it->second));
      }
      std::vector<std::shared_ptr<Connection>> back;
      std::vector<std::unique_ptr<Stream>> brought;
      {
        base::MutexLock lock(mu);
        back.swap(returned);
        brought.swap(adopted);
      }
      for (auto& c : back) {
        if (head_ready(c->pending)) {
          start_thread(c);
        } else {
          watch(watched, c);
          // A decrypted record may hold bytes the socket no longer shows.
          if (c->stream->buffered()) read_some_head(watched, c);
        }
      }
      for (auto& stream : brought) {
        auto conn = std::make_shared<Connection>(std::move(stream));
        if (!admit(watched, conn)) {
          conn->stream->close();
          continue;
        }
        watch(watched, conn);
        read_some_head(watched, conn);
      }
      if (!listening && Clock::now() >= resume_accept) {
        ev.events = EPOLLIN;
        ev.data.fd = listener;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
        listening = true;
      }
      enforce_deadlines(watched);
    }
    for (auto& [fd, c] : watched) forget(c);
  }

  void watch(std::map<int, std::shared_ptr<Connection>>& watched, const std::shared_ptr<Connection>& c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c->fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, c->fd, &ev);
    c->watched = true;
    watched[c->fd] = c;
  }

  void unwatch(std::map<int, std::shared_ptr<Connection>>& watched, const std::shared_ptr<Connection>& c) {
    if (!c->watched) return;
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    c->watched = false;
    watched.erase(c->fd);
  }

  // Accepts what waits; false when out of descriptors and nothing could
  // make room.
  bool accept_some(std::map<int, std::shared_ptr<Connection>>& watched) {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          return evict(watched, std::nullopt);
        return true;  // nothing more waits, or a connection reset before accept
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_shared<Connection>(std::make_unique<TcpStream>(fd));
      if (!admit(watched, conn)) {
        Port port{*conn->stream};
        beast::error_code ec;
        asio::write(port, asio::buffer(kBusy), ec);
        conn->stream->close();
        continue;
      }
      watch(watched, conn);
    }
    return true;
  }

  // Room for `conn` under the server's and its address's caps, made by
  // evicting the connection with the least progress if need be.
  bool admit(std::map<int, std::shared_ptr<Connection>>& watched, const std::shared_ptr<Connection>& conn) {
    std::size_t total, mine = 0;
    {
      base::MutexLock lock(mu);
      total = connections.size();
      if (limits.per_address && conn->stream->peer_ip)
        for (auto& c : connections)
          if (c->stream->peer_ip == conn->stream->peer_ip) ++mine;
    }
    bool crowded = limits.per_address && mine >= limits.per_address;
    if (crowded && !evict(watched, conn->stream->peer_ip)) return false;
    if (!crowded && total >= limits.max_connections && !evict(watched, std::nullopt)) return false;
    base::MutexLock lock(mu);
    connections.insert(conn);
    return true;
  }

  // Ends the waiting connection (of `ip`, when given) that has made the
  // least progress: no byte before a partial head, oldest first. Never one
  // being served. False when none waits.
  bool evict(std::map<int, std::shared_ptr<Connection>>& watched, const std::optional<std::string>& ip) {
    std::shared_ptr<Connection> victim;
    for (int looked = 0;; ++looked) {
      victim = least_progress(ip);
      if (!victim) return false;
      if (looked == 16 || !victim->watched || victim->phase != Phase::Fresh) break;
      // Bytes that arrived since the last wait are progress: read them first.
      char byte;
      ssize_t n = ::recv(victim->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0) {
        forget(victim, &watched);  // it hung up: that made room
        return true;
      }
      if (n < 0) break;
      read_some_head(watched, victim);
    }
    if (victim->watched) {
      forget(victim, &watched);
    } else {
      victim->stream->shutdown();  // its thread wakes and lets go of it
    }
    return true;
  }

  std::shared_ptr<Connection> least_progress(const std::optional<std::string>& ip) {
    auto grace_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kFreshGrace).count();
    auto now = now_ns();
    auto rank = [&](const Connection& c) {
      int order = c.phase.load() != Phase::Fresh ? 1 : now - c.since.load() >= grace_ns ? 0 : 2;
      return std::pair{order, c.since.load()};
    };
    std::shared_ptr<Connection> victim;
    base::MutexLock lock(mu);
    for (auto& c : connections) {
      if (c->phase == Phase::Served) continue;
      if (ip && c->stream->peer_ip != ip) continue;
      if (!victim || rank(*c) < rank(*victim)) victim = c;
    }
    return victim;
  }

  // Drops a connection the reactor watches.
  void forget(const std::shared_ptr<Connection>& c, std::map<int, std::shared_ptr<Connection>>* watched = nullptr) {
    if (watched) {
      unwatch(*watched, c);
    } else if (c->watched) {
      ::epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
      c->watched = false;
    }
    c->stream->shutdown();  // cut, so closing it never waits here
    drop(c);
  }

  void read_some_head(std::map<int, std::shared_ptr<Connection>>& watched, std::shared_ptr<Connection> c) {
    char buf[16384];
    // Until nothing is left: a TLS stream may hold more than one read.
    for (;;) {
      std::ptrdiff_t n = c->stream->read_now(buf, sizeof buf);
      if (n == Stream::kNothingYet) return;
      if (n <= 0) return forget(c, &watched);
      c->read_bytes();
      c->pending.append(buf, static_cast<std::size_t>(n));
      if (head_ready(c->pending)) break;
    }
    unwatch(watched, c);
    start_thread(c);
  }

  // Its head is in: from here on it is being served, never evicted.
  void start_thread(const std::shared_ptr<Connection>& c) {
    c->enter(Phase::Served);
    try {
      std::thread([self = shared_from_this(), c] {
        block_broken_pipe();
        self->session(c);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: refuse at once rather than leave it hanging.
      Port port{*c->stream};
      beast::error_code ec;
      asio::write(port, asio::buffer(kBusy), ec);
      drop(c);
    }
  }

  void enforce_deadlines(std::map<int, std::shared_ptr<Connection>>& watched) {
    std::vector<std::shared_ptr<Connection>> all;
    {
      base::MutexLock lock(mu);
      all.assign(connections.begin(), connections.end());
    }
    auto now = now_ns();
    auto past = [&](const Connection& c, std::chrono::milliseconds limit) {
      return now - c.since.load() > std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    };
    for (auto& c : all) {
      if (c->detached) continue;
      Phase p = c->phase;
      bool stalled = p == Phase::Served && c->in_io;
      bool late = p == Phase::Served ? stalled && past(*c, limits.progress)
                                     : past(*c, p == Phase::Fresh && c->kept ? limits.idle : limits.head);
      // A stalled body or answer holds its connection, not an admission slot.
      if (stalled && past(*c, std::chrono::seconds(1))) c->give_back_slot();
      if (!late) continue;
      if (c->watched) {
        forget(c, &watched);
      } else {
        c->stream->shutdown();
      }
    }
  }

  void drop(const std::shared_ptr<Connection>& conn) {
    {
      base::MutexLock lock(mu);
      connections.erase(conn);
    }
    if (!conn->detached) conn->stream->close();
  }

  // Takes `conn` out of the server for the request being served on it.
  Detached detach(const std::shared_ptr<Connection>& conn, beast::flat_buffer& buffer) {
    {
      base::MutexLock lock(mu);
      connections.erase(conn);
      conn->detached = true;
    }
    conn->give_back_slot();
    Detached d;
    d.leftover = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    d.stream = std::shared_ptr<Stream>(conn, conn->stream.get());
    return d;
  }

  // Stops sending, then reads and drops what the client still sends for a
  // moment, so that closing does not reset the connection under the answer.
  static void linger(Connection& conn) {
    int fd = conn.stream->fd();
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    auto until = Clock::now() + std::chrono::milliseconds(500);
    char buf[16384];
    for (std::size_t drained = 0; drained < (1u << 20);) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      drained += static_cast<std::size_t>(n);
    }
  }

  // Runs the handler under the admission count. Past the limit, a request
  // whose handler waits on its client gives its slot to the newcomer; with
  // none waiting, the newcomer is busy.
  void run_admitted(const std::shared_ptr<Exchange>& ex, const Dispatch& d, Connection& conn) {
    auto take = [&] {
      if (d.in_flight->fetch_add(1) < d.limit) return true;
      d.in_flight->fetch_sub(1);
      return false;
    };
    if (!take() && !(reclaim_slot(d.in_flight.get()) && take())) {
      ex->respond(Response::text(503, "Server busy"));
      return;
    }
    conn.slot = d.in_flight.get();
    {
      Request req(ex);
      try {
        d.handler(req);
      } catch (...) {
      }
    }  // an unanswered request is answered 500 here
    conn.give_back_slot();
  }

  bool reclaim_slot(std::atomic<std::uint64_t>* counter) {
    auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(kWaitingOnClient).count();
    auto now = now_ns();
    std::shared_ptr<Connection> waiting;
    {
      base::MutexLock lock(mu);
      for (auto& c : connections)
        if (c->phase == Phase::Served && c->in_io && now - c->since.load() > waited && c->slot.load() == counter) {
          waiting = c;
          break;
        }
    }
    if (!waiting) return false;
    waiting->give_back_slot();
    return true;
  }

  // Hands a connection whose thread is done with it back to the reactor.
  void park(const std::shared_ptr<Connection>& conn) {
    {
      base::MutexLock lock(mu);
      if (stopping) {
        connections.erase(conn);
      } else {
        returned.push_back(conn);
      }
    }
    if (is_stopping()) {
      conn->stream->close();
      return;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake, &one, sizeof one);
  }

  void adopt(std::unique_ptr<Stream> stream) {
    {
      base::MutexLock lock(mu);
      if (!stopping) {
        adopted.push_back(std::move(stream));
        stream = nullptr;
      }
    }
    if (stream) return stream->close();
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake, &one, sizeof one);
  }

  void serve_connection(std::unique_ptr<Stream> stream) {
    auto conn = std::make_shared<Connection>(std::move(stream));
    conn->fd = -1;  // its bytes are the caller's: read on this thread
    {
      base::MutexLock lock(mu);
      if (stopping) {
        conn->stream->close();
        return;
      }
      connections.insert(conn);
    }
    session(conn);
  }

  // Serves requests of `conn` while they come quickly; a reactor
  // connection that then waits is handed back, any other is served here
  // until it ends.
  void session(std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    if (!conn->pending.empty()) {
      auto out = buffer.prepare(conn->pending.size());
      std::memcpy(out.data(), conn->pending.data(), conn->pending.size());
      buffer.commit(conn->pending.size());
      conn->pending.clear();
    }
    Port port{*conn->stream, conn.get()};
    for (;;) {
      if (buffer.size() == 0 && conn->fd >= 0 && !conn->stream->buffered()) {
        // A quick next request keeps its thread; else the reactor waits.
        pollfd p{conn->fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN)) {
          conn->kept = true;
          conn->enter(Phase::Fresh);
          return park(conn);
        }
      }
      auto ex = std::make_shared<Exchange>();
      ex->stream = conn->stream.get();
      ex->buffer = &buffer;
      ex->progress = conn.get();
      ex->ip = conn->stream->peer_ip;
      ex->port = conn->stream->peer_port;
      ex->parser.body_limit(boost::none);
      ex->parser.header_limit(kHeadLimit);
      ex->take = [this, conn, &buffer] { return detach(conn, buffer); };
      beast::error_code ec;
      if (is_stopping()) break;
      if (buffer.size() && conn->phase == Phase::Fresh) conn->phase = Phase::Partial;
      http::read_header(port, buffer, ex->parser, ec);
      if (ec == http::error::header_limit) {
        static const std::string kLarge =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::write(port, asio::buffer(kLarge), ec);
        linger(*conn);
        break;
      }
      if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
            ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
          // A malformed request: answer once, then hang up.
          static const std::string kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          asio::write(port, asio::buffer(kBad), ec);
        }
        break;
      }
      conn->enter(Phase::Served);
      conn->kept = true;
      auto& msg = ex->parser.get();
      ex->method = std::string(msg.method_string());
      ex->url = std::string(msg.target());
      ex->version = msg.version();
      ex->head = msg.method() == http::verb::head;
      for (auto& f : msg) ex->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (auto it = msg.find(http::field::expect); it != msg.end() && iequal(it->value(), "100-continue"))
        ex->expect_continue = !ex->parser.is_done();
      std::shared_ptr<const Dispatch> d;
      {
        base::MutexLock lock(mu);
        if (stopping) break;
        d = dispatch;
        if (!d) queue.push_back(ex);
      }
      if (d) {
        run_admitted(ex, *d, *conn);
      } else {
        cv.notify_one();
        bool done;
        {
          base::MutexLock lock(ex->mu);
          while (!ex->done && !ex->run_here) ex->cv.wait(lock);
          done = ex->done;
        }
        if (!done) {
          std::shared_ptr<const Dispatch> now;
          {
            base::MutexLock server_lock(mu);
            now = dispatch;
          }
          run_admitted(ex, *now, *conn);
        }
      }
      if (!ex->reuse()) {
        if (!conn->detached && !ex->body_complete()) linger(*conn);
        break;
      }
      conn->enter(Phase::Fresh);
    }
    drop(conn);
  }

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
      if (stopping) return std::nullopt;
      ex = std::move(queue.front());
      queue.pop_front();
    }
    return Request(std::move(ex));
  }

  void unblock() {
    std::deque<std::shared_ptr<Exchange>> left;
    std::vector<std::shared_ptr<Connection>> waiting, back;
    std::vector<std::unique_ptr<Stream>> brought;
    {
      base::MutexLock lock(mu);
      if (stopping) return;
      stopping = true;
      left.swap(queue);
      back.swap(returned);
      brought.swap(adopted);
      for (auto& c : connections)
        if (c->phase != Phase::Served && !c->watched) waiting.push_back(c);
    }
    cv.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake, &one, sizeof one);
    if (reactor.joinable() && reactor.get_id() != std::this_thread::get_id()) reactor.join();
    beast::error_code ec;
    acceptor.close(ec);
    for (auto& ex : left) {
      ex->answered = true;
      ex->finish(false);
    }
    for (auto& c : back) drop(c);
    for (auto& stream : brought) stream->close();
    for (auto& c : waiting) c->stream->shutdown();
  }
};

std::size_t descriptor_share() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 4096;
  // A reserve for files, the interface host and the other servers.
  auto usable = r.rlim_cur > 2 * kDescriptorReserve ? r.rlim_cur - kDescriptorReserve : r.rlim_cur / 2;
  return std::max<std::size_t>(32, usable / 4);
}

void raise_descriptor_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
}

Result<std::shared_ptr<Server>> Server::bind(const std::string& address, std::uint16_t port, Limits limits) {
  auto impl = std::make_shared<Impl>();
  impl->limits = limits;
  impl->limits.max_connections = std::min(limits.max_connections, descriptor_share());
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return fail(ec.message());
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  impl->acceptor.non_blocking(true, ec);
  if (ec) return fail(ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->listener = impl->acceptor.native_handle();
  // Children (the thumbnail helpers) must not keep the port.
  ::fcntl(impl->listener, F_SETFD, FD_CLOEXEC);
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl->wake < 0 || impl->epoll < 0) return fail(base::errno_text(errno));
  impl->reactor = std::thread([impl] {
    block_broken_pipe();
    impl->run_reactor();
  });
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { impl_->unblock(); }
void Server::serve_connection(std::unique_ptr<Stream> stream) { impl_->serve_connection(std::move(stream)); }
void Server::adopt(std::unique_ptr<Stream> stream) { impl_->adopt(std::move(stream)); }
std::uint16_t Server::port() const { return impl_->port; }
Server::Connections Server::connections() const {
  base::MutexLock lock(impl_->mu);
  Connections n;
  n.open = impl_->connections.size();
  for (auto& c : impl_->connections) n.idle += c->phase == Phase::Fresh;
  return n;
}
std::optional<Request> Server::next() { return impl_->next(); }
void Server::unblock() { impl_->unblock(); }

void serve(Server& server, std::size_t limit, const Handler& handler,
           std::shared_ptr<std::atomic<std::uint64_t>> in_flight) {
  auto d = std::make_shared<Dispatch>();
  d->limit = limit;
  d->handler = handler;
  d->in_flight = in_flight ? std::move(in_flight) : std::make_shared<std::atomic<std::uint64_t>>(0);
  server.impl()->serve(std::move(d));
}

}  // namespace varnel::net
