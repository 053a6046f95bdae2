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
  tcp::socket* socket = nullptr;
  beast::flat_buffer* buffer = nullptr;
  http::request_parser<http::buffer_body> parser;
  std::string method, url;
  Headers headers;
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  bool head = false;
  bool expect_continue = false;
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
      asio::write(*socket, asio::buffer(kContinue), ec);
      if (ec) {
        body_failed = true;
        return 0;
      }
    }
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = buf;
      body.size = size;
      http::read(*socket, *buffer, parser, ec);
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

  void respond(Response r) {
    if (answered) return;
    answered = true;
    bool complete = body_complete();
    http::response<http::empty_body> res;
    res.result(r.status);
    res.version(parser.get().version());
    for (auto& [name, value] : r.headers) {
      if (header_name_ok(name) && header_value_ok(value))
        res.insert(name, value);
      else
        res.insert("X-Ignore", "1");
    }
    std::uint64_t length = (r.reader || r.headers_only) ? r.length : r.body.size();
    res.content_length(length);
    bool keep = parser.get().keep_alive() && complete;
    res.keep_alive(keep);
    beast::error_code ec;
    http::response_serializer<http::empty_body> sr{res};
    http::write_header(*socket, sr, ec);
    bool body = !head && !r.headers_only;
    if (!ec && body) {
      if (r.reader) {
        std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length)), '\0');
        std::uint64_t left = length;
        while (left > 0 && !ec) {
          std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
          std::size_t got = r.reader(chunk.data(), want);
          if (got == 0 || got > want) {
            ec = asio::error::eof;
            break;
          }
          asio::write(*socket, asio::buffer(chunk.data(), got), ec);
          left -= got;
        }
      } else if (!r.body.empty()) {
        asio::write(*socket, asio::buffer(r.body), ec);
      }
    }
    finish(keep && !ec);
  }
};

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
  tcp::socket socket;
  std::atomic<bool> idle{true};
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
};

// What serve() installs: requests then run on their connection's thread.
struct Dispatch {
  std::size_t limit = 0;
  Handler handler;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
};

void run_admitted(const std::shared_ptr<Exchange>& ex, const Dispatch& d) {
  if (d.in_flight->fetch_add(1) >= d.limit) {
    d.in_flight->fetch_sub(1);
    ex->respond(Response::text(503, "Server busy"));
    return;
  }
  {
    Request req(ex);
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
      if (is_stopping()) return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: go on.
        if (ec == asio::error::no_descriptors) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = std::make_shared<Connection>(std::move(socket));
      {
        base::MutexLock lock(mu);
        connections.insert(conn);
      }
      try {
        std::thread([self = shared_from_this(), conn] { self->session(conn); }).detach();
      } catch (const std::system_error&) {
        // No thread for it: refuse at once rather than leave it hanging.
        static const std::string kBusy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 11\r\nConnection: close\r\n\r\nServer busy";
        asio::write(conn->socket, asio::buffer(kBusy), ec);
        drop(conn);
      }
    }
  }

  void drop(const std::shared_ptr<Connection>& conn) {
    beast::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_both, ec);
    conn->socket.close(ec);
    base::MutexLock lock(mu);
    connections.erase(conn);
  }

  void session(std::shared_ptr<Connection> conn) {
    beast::flat_buffer buffer;
    std::optional<std::string> ip;
    std::optional<std::uint16_t> port;
    {
      beast::error_code ec;
      auto ep = conn->socket.remote_endpoint(ec);
      if (!ec) {
        ip = ep.address().to_string();
        port = ep.port();
      }
    }
    for (;;) {
      auto ex = std::make_shared<Exchange>();
      ex->socket = &conn->socket;
      ex->buffer = &buffer;
      ex->ip = ip;
      ex->port = port;
      ex->parser.body_limit(boost::none);
      beast::error_code ec;
      conn->idle = true;
      if (is_stopping()) break;
      http::read_header(conn->socket, buffer, ex->parser, ec);
      conn->idle = false;
      if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
            ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
          // A malformed request: answer once, then hang up.
          static const std::string kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          asio::write(conn->socket, asio::buffer(kBad), ec);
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
    for (auto& ex : left) {
      ex->answered = true;
      ex->finish(false);
    }
    for (auto& c : idle) ::shutdown(c->socket.native_handle(), SHUT_RDWR);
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
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept_thread = std::thread([impl] { impl->accept_loop(); });
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { impl_->unblock(); }
std::uint16_t Server::port() const { return impl_->port; }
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

}  // namespace varnel::http_server
