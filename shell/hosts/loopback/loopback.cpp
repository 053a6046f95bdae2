#include "shell/hosts/loopback/loopback.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <deque>
#include <future>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/mutex.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/hosts/loopback/upload.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kCookie = "varnel_token";
// The command socket's subprotocol; a browser, which cannot set headers on
// a WebSocket, offers the token as a second one, "varnel-token-TOKEN".
constexpr std::string_view kSocketProtocol = "varnel";
constexpr std::string_view kSocketTokenPrefix = "varnel-token-";

bool token_equal(std::string_view a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == key && eq != std::string_view::npos) return std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

bool accepts_gzip(std::string_view accept) { return accept.find("gzip") != std::string_view::npos; }

using Clock = std::chrono::steady_clock;

// Bodies of anything but a command: nothing a browser sends needs more.
constexpr std::size_t kSmallBodyLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kSendTimeout = std::chrono::seconds(30);
// A connection accepted this recently is not yet counted as sending nothing.
constexpr auto kFreshGrace = std::chrono::milliseconds(500);

// True once `fd` is readable (or closed, or failed) before `deadline`.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the read report it
  }
}

// The socket read with one deadline for a whole phase (headers, body), so a
// client sending a byte a second cannot keep it open.
class DeadlineStream {
 public:
  using executor_type = tcp::socket::executor_type;
  explicit DeadlineStream(tcp::socket& socket) : socket_(socket) {}
  executor_type get_executor() { return socket_.get_executor(); }
  void expire_in(std::chrono::milliseconds d) { deadline_ = Clock::now() + d; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (!wait_readable(socket_.native_handle(), deadline_)) {
      ec = asio::error::timed_out;
      return 0;
    }
    return socket_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
  Clock::time_point deadline_ = Clock::now();
};

// Every answer refuses framing and sniffing.
template <class Message>
void harden(Message& res) {
  auto csp = res["Content-Security-Policy"];
  if (csp.empty()) {
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
  } else {
    res.set("Content-Security-Policy", std::string(csp) + "; frame-ancestors 'none'");
  }
  res.set("X-Frame-Options", "DENY");
  res.set("X-Content-Type-Options", "nosniff");
}

bool fd_exhausted(const beast::error_code& ec) {
  int v = ec.value();
  return ec.category() == boost::system::system_category() &&
         (v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM);
}

enum class Route { Command, Upload, Socket, TestEmit, Events, Scheme, Asset };

Route route_of(std::string_view target, bool test_emit) {
  if (target.starts_with("/ipc/")) return Route::Command;
  if (target == "/upload/image") return Route::Upload;
  if (target == "/ipc" || target.starts_with("/ipc?")) return Route::Socket;
  if (test_emit && target.starts_with("/test/emit")) return Route::TestEmit;
  if (target == "/events" || target.starts_with("/events?")) return Route::Events;
  if (target.starts_with("/reader/") || target.starts_with("/music/")) return Route::Scheme;
  return Route::Asset;
}

// One open connection. `fd` is -1 once its session has let go of it; it is
// only shut down (never closed) by others, under Impl::conns_mu.
struct Conn {
  int fd = -1;
  bool idle = false;    // no byte of a request yet
  bool served = false;  // its head is in: being answered
  Clock::time_point idle_since;
};

// One Server-Sent Events client: events queue here until its thread writes them.
struct EventClient {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<std::string> queue GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Uploads uploads;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string token;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  int listener_id = 0;
  Options opts;

  base::Mutex conns_mu;
  std::list<std::shared_ptr<Conn>> conns GUARDED_BY(conns_mu);

  base::Mutex clients_mu;
  std::set<std::shared_ptr<EventClient>> clients GUARDED_BY(clients_mu);

  void start(const Options& o) {
    opts = o;
    token = o.token.empty() ? random_token() : o.token;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), o.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(128);
    port = acceptor.local_endpoint().port();
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
    std::weak_ptr<Impl> weak = shared_from_this();
    listener_id = events::subscribe([weak](const std::string& name, const nlohmann::ordered_json& payload) {
      if (auto self = weak.lock()) self->broadcast(name, payload);
    });
    accept_thread = std::thread([self = shared_from_this()] { self->accept_loop(); });
  }

  void broadcast(const std::string& name, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json msg = {{"event", name}, {"payload", payload}};
    std::string frame = "data: " + msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n\n";
    base::MutexLock lock(clients_mu);
    for (auto& c : clients) {
      base::MutexLock cl(c->mu);
      c->queue.push_back(frame);
      c->cv.notify_one();
    }
  }

  void accept_loop() {
    auto backoff = std::chrono::milliseconds(50);
    bool told = false;
    while (!stopping) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) {
        if (stopping) return;
        if (fd_exhausted(ec)) {
          if (!told) log_line("Loopback", "out of descriptors; backing off: " + ec.message());
          told = true;
          // Make room at the cost of an idle connection, else wait.
          if (!evict_idle()) {
            std::this_thread::sleep_for(backoff);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
          }
        }
        continue;
      }
      backoff = std::chrono::milliseconds(50);
      told = false;
      socket.set_option(tcp::no_delay(true), ec);
      auto conn = admit(socket.native_handle());
      if (!conn) {
        turn_away(socket);
        continue;
      }
      try {
        std::thread([self = shared_from_this(), s = std::move(socket), conn]() mutable {
          self->session(std::move(s), conn);
        }).detach();
      } catch (const std::system_error&) {
        release(conn);  // the socket went with the lambda and is closed
      }
    }
  }

  // A slot for a new connection: a free one, else the one idle longest is
  // closed for it; null when every connection is busy.
  std::shared_ptr<Conn> admit(int fd) {
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    conn->idle = true;  // until its first bytes arrive
    conn->idle_since = Clock::now();
    base::MutexLock lock(conns_mu);
    if (conns.size() >= opts.max_connections && !evict_idle_locked()) return nullptr;
    conns.push_back(conn);
    return conn;
  }

  bool evict_idle() {
    base::MutexLock lock(conns_mu);
    return evict_idle_locked();
  }

  bool evict_idle_locked() REQUIRES(conns_mu) {
    // The least progress goes first: no byte for a while, then a partial
    // head, then one just accepted, oldest first; never one being answered.
    auto now = Clock::now();
    auto rank = [&](const Conn& c) {
      int order = !c.idle ? 1 : now - c.idle_since >= kFreshGrace ? 0 : 2;
      return std::pair{order, c.idle_since};
    };
    auto victim = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it)
      if (!(*it)->served && (victim == conns.end() || rank(**it) < rank(**victim))) victim = it;
    if (victim == conns.end()) return false;
    ::shutdown((*victim)->fd, SHUT_RDWR);  // its session wakes and ends
    (*victim)->fd = -1;
    conns.erase(victim);
    return true;
  }

  void release(const std::shared_ptr<Conn>& conn) {
    base::MutexLock lock(conns_mu);
    conn->fd = -1;
    conns.remove(conn);
  }

  void set_idle(Conn& conn, bool idle) {
    base::MutexLock lock(conns_mu);
    conn.idle = idle;
    if (idle) {
      conn.idle_since = Clock::now();
      conn.served = false;
    }
  }

  void set_served(Conn& conn, bool served) {
    base::MutexLock lock(conns_mu);
    conn.served = served;
  }

  // 503 to a connection past the cap, written into its empty send buffer.
  void turn_away(tcp::socket& socket) {
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::retry_after, "1");
    res.body() = "Too many connections.";
    res.keep_alive(false);
    harden(res);
    res.prepare_payload();
    beast::error_code ec;
    socket.non_blocking(true, ec);
    http::write(socket, res, ec);
    discard_pending(socket.native_handle());
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  // Reads what already arrived so that closing sends FIN, not a reset that
  // could swallow the answer.
  static void discard_pending(int fd) {
    char scratch[4096];
    for (int i = 0; i < 16; ++i)
      if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
  }

  void stop() {
    if (stopping.exchange(true)) return;
    events::unsubscribe(listener_id);
    beast::error_code ec;
    // A blocking accept() on Linux wakes on shutdown, not on close.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    acceptor.close(ec);
    {
      base::MutexLock lock(conns_mu);
      for (auto& c : conns)
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    {
      base::MutexLock lock(clients_mu);
      for (auto& c : clients) {
        base::MutexLock cl(c->mu);
        c->closed = true;
        c->cv.notify_all();
      }
    }
    if (accept_thread.joinable()) accept_thread.join();
  }

  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  Response plain(const Request& req, http::status status, std::string body = {}) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  // Calls carry the header; images and the event stream may use the
  // cookie; only page loads may use ?t= (the reader's query has its own t).
  bool has_token(const Request& req, Route route) {
    if (auto it = req.find("X-Varnel-Token"); it != req.end()) return token_equal(it->value(), token);
    if (route == Route::Socket) return offers_token(req);
    if (route == Route::Command || route == Route::Upload || route == Route::TestEmit) return false;
    if (auto it = req.find(http::field::cookie); it != req.end())
      if (token_equal(cookie_value(it->value(), kCookie), token)) return true;
    if (route != Route::Asset) return false;
    return token_equal(query_param(req.target(), "t"), token);
  }

  // The subprotocols a WebSocket handshake offers.
  static std::vector<std::string_view> offered_protocols(const Request& req) {
    std::vector<std::string_view> out;
    auto it = req.find(http::field::sec_websocket_protocol);
    if (it == req.end()) return out;
    std::string_view list = it->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (!item.empty()) out.push_back(item);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return out;
  }

  bool offers_token(const Request& req) {
    for (std::string_view p : offered_protocols(req))
      if (p.starts_with(kSocketTokenPrefix) && token_equal(p.substr(kSocketTokenPrefix.size()), token)) return true;
    return false;
  }

  void session(tcp::socket socket, std::shared_ptr<Conn> conn) {
    struct Release {
      Impl* self;
      std::shared_ptr<Conn> conn;
      ~Release() { self->release(conn); }
    } release_on_exit{this, conn};
    int fd = socket.native_handle();
    timeval send_timeout{static_cast<time_t>(kSendTimeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    beast::flat_buffer buffer;
    beast::error_code ec;
    DeadlineStream stream(socket);
    bool first = true;
    for (;;) {
      if (buffer.size() == 0) {
        set_idle(*conn, true);
        bool ready = wait_readable(fd, Clock::now() + (first ? opts.header_deadline : opts.idle_timeout));
        set_idle(*conn, false);
        if (!ready || stopping) return;
      }
      first = false;
      set_served(*conn, false);
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(boost::none);  // the route's cap is applied below
      stream.expire_in(opts.header_deadline);
      http::read_header(stream, buffer, parser, ec);
      if (ec == http::error::header_limit) {
        refuse_and_close(socket, plain(parser.get(), http::status::request_header_fields_too_large));
        return;
      }
      if (ec) return;
      set_served(*conn, true);
      Route route = route_of(parser.get().target(), opts.test_emit);
      std::optional<Response> refusal = refuse(parser.get(), route);
      std::size_t limit = route == Route::Command  ? opts.command_body_limit
                          : route == Route::Upload ? kUploadLimit
                                                   : kSmallBodyLimit;
      if (!refusal)
        if (auto length = parser.content_length(); length && *length > limit) refusal = too_large(parser.get());
      if (refusal && !parser.is_done()) {
        // A small body is read and dropped so the connection stays usable;
        // anything larger is never read.
        auto length = parser.content_length();
        if (length && *length <= kSmallBodyLimit) {
          parser.body_limit(kSmallBodyLimit);
          stream.expire_in(opts.header_deadline);
          http::read(stream, buffer, parser, ec);
        }
        if (!parser.is_done() || ec) {
          refuse_and_close(socket, std::move(*refusal));
          return;
        }
      }
      if (refusal) {
        harden(*refusal);
        http::write(socket, *refusal, ec);
        if (ec || !refusal->keep_alive()) return;
        continue;
      }
      parser.body_limit(limit);
      if (!parser.is_done()) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go_on{http::status::continue_, 11};
          http::write(socket, go_on, ec);
        }
        stream.expire_in(opts.body_deadline);
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::body_limit) {
          refuse_and_close(socket, too_large(parser.get()));
          return;
        }
        if (ec) return;
      }
      Request req = parser.release();
      if (route == Route::Events) {
        stream_events(socket, req);
        return;
      }
      if (route == Route::Socket && websocket::is_upgrade(req)) {
        command_socket(socket, req);
        return;
      }
      if (route == Route::Scheme) {
        if (!scheme_answer(socket, req)) {
          socket.shutdown(tcp::socket::shutdown_both, ec);
          return;
        }
        continue;
      }
      Response res = answer(req, route);
      harden(res);
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
    }
  }

  Response too_large(const Request& req) {
    return plain(req, http::status::payload_too_large, "The request is too large.");
  }

  // Answers and closes without reading the rest of the request: the body
  // still on its way is drained for a moment and thrown away.
  void refuse_and_close(tcp::socket& socket, Response res) {
    res.keep_alive(false);
    harden(res);
    beast::error_code ec;
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    char scratch[16 * 1024];
    auto until = Clock::now() + std::chrono::milliseconds(500);
    std::size_t drained = 0;
    while (!ec && drained < (1u << 20) && wait_readable(socket.native_handle(), until)) {
      auto n = socket.read_some(asio::buffer(scratch), ec);
      drained += n;
    }
  }

  // Host, Origin, the browser's own fetch-site word and the token, read
  // from the headers alone.
  std::optional<Response> refuse(const Request& req, Route route) {
    auto h = req.find(http::field::host);
    if (h == req.end() || h->value() != host) return plain(req, http::status::forbidden, "Forbidden host.");
    if (auto o = req.find(http::field::origin); o != req.end() && o->value() != origin)
      return plain(req, http::status::forbidden, "Forbidden origin.");
    if (route == Route::Events || route == Route::Scheme || route == Route::Socket) {
      if (auto site = req.find("Sec-Fetch-Site"); site != req.end() && (beast::iequals(site->value(), "same-site") ||
                                                                        beast::iequals(site->value(), "cross-site")))
        return plain(req, http::status::forbidden, "Forbidden from another site.");
    }
    if (!has_token(req, route)) return plain(req, http::status::forbidden, "Missing or wrong token.");
    return std::nullopt;
  }

  Response answer(const Request& req, Route route) {
    std::string_view target = req.target();
    switch (route) {
      case Route::Command:
        if (req.method() != http::verb::post) return plain(req, http::status::method_not_allowed);
        return ipc(req, std::string(target.substr(5)));
      case Route::Upload: {
        if (req.method() != http::verb::post) return plain(req, http::status::method_not_allowed);
        auto ct = req.find(http::field::content_type);
        auto saved = uploads.save(ct == req.end() ? std::string_view() : std::string_view(ct->value()), req.body());
        if (!saved) return reply_json(req, {{"err", saved.error()}});
        return reply_json(req, {{"ok", saved->string()}});
      }
      case Route::TestEmit: {
        int n = std::atoi(query_param(target, "n").c_str());
        for (int i = 0; i < n; ++i) events::emit("test:burst", {{"i", i}});
        return reply_json(req, {{"ok", n}});
      }
      case Route::Scheme:
        return scheme_route(req);
      case Route::Socket:
        return plain(req, http::status::bad_request, "Expected a WebSocket upgrade.");
      case Route::Events:
      case Route::Asset:
        break;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return plain(req, http::status::method_not_allowed);
    return asset(req);
  }

  Response ipc(const Request& req, std::string name) {
    if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
    bool bytes = false;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (auto ct = req.find(http::field::content_type);
        ct != req.end() && ct->value().starts_with("application/octet-stream")) {
      bytes = true;
    } else if (!req.body().empty()) {
      args = nlohmann::ordered_json::parse(req.body(), nullptr, false);
      if (args.is_discarded()) return reply_json(req, {{"err", kBadArguments}});
    }
    struct Pending {
      std::atomic<bool> ready{false};
      base::Mutex mu;
      base::CondVar cv;
      std::optional<Result<nlohmann::ordered_json>> result;
    };
    auto pending = std::make_shared<Pending>();
    dispatcher::invoke(
        std::move(name), std::move(args),
        [pending](Result<nlohmann::ordered_json> r) {
          pending->result.emplace(std::move(r));
          {
            base::MutexLock lock(pending->mu);
            pending->ready.store(true, std::memory_order_release);
          }
          pending->cv.notify_one();
        },
        bytes);
    wait_briefly_then_block(pending->ready, pending->mu, pending->cv);
    auto& r = *pending->result;
    if (r && is_raw_bytes(r.value())) return reply_bytes(req, bytes_of(r.value()));
    if (r) return reply_json(req, {{"ok", std::move(r.value())}});
    return reply_json(req, {{"err", r.error()}});
  }

  static constexpr const char* kBadArguments = "The command arguments are not valid JSON.";

  // Commands over one WebSocket: text frames {"id", "cmd", "args"} in,
  // {"id", "ok"} or {"id", "err"} out, answered as each command finishes.
  // A raw binary result goes out as a binary frame: the id as 8 bytes, big
  // endian, then the bytes.
  // The connection's own thread runs its reads and writes; answers from the
  // dispatcher's threads are posted to it.
  struct CommandSocket {
    asio::io_context io;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer in;
    std::deque<std::pair<bool, std::string>> out;  // binary?, frame
    bool writing = false;
    explicit CommandSocket(int fd) : ws(tcp::socket(io, tcp::v4(), fd)) {}
  };

  void command_socket(tcp::socket& socket, const Request& req) {
    auto cs = std::make_shared<CommandSocket>(socket.release());
    beast::error_code ec;
    cs->ws.read_message_max(opts.command_body_limit);
    auto offered = offered_protocols(req);
    bool named = std::find(offered.begin(), offered.end(), kSocketProtocol) != offered.end();
    cs->ws.set_option(websocket::stream_base::decorator([named](websocket::response_type& res) {
      if (named) res.set(http::field::sec_websocket_protocol, kSocketProtocol);
      harden(res);
    }));
    cs->ws.accept(req, ec);
    if (ec) return;
    cs->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    cs->ws.text(true);
    std::weak_ptr<CommandSocket> weak = cs;
    CommandSocket* raw = cs.get();
    // Handlers run only inside run() below, while `cs` holds the socket.
    std::function<void()> read_next = [this, raw, weak, &read_next] {
      raw->ws.async_read(raw->in, [this, raw, weak, &read_next](beast::error_code rec, std::size_t) {
        if (rec) {
          raw->io.stop();
          return;
        }
        std::string text = beast::buffers_to_string(raw->in.data());
        raw->in.consume(raw->in.size());
        socket_command(weak, text);
        read_next();
      });
    };
    read_next();
    cs->io.run();
    beast::get_lowest_layer(cs->ws).shutdown(tcp::socket::shutdown_both, ec);
  }

  // Decodes one frame and dispatches it; a frame without a numeric id
  // cannot be answered and is dropped.
  void socket_command(const std::weak_ptr<CommandSocket>& weak, const std::string& text) {
    auto msg = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_integer()) return;
    std::int64_t n = id->get<std::int64_t>();
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return socket_reply(weak, n, fail("A call needs a command name."));
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      if (!a->is_object()) return socket_reply(weak, n, fail(kBadArguments));
      args = std::move(*a);
    }
    dispatcher::invoke(cmd->get<std::string>(), std::move(args),
                       [weak, n](Result<nlohmann::ordered_json> r) { socket_reply(weak, n, std::move(r)); });
  }

  static void socket_reply(const std::weak_ptr<CommandSocket>& weak, std::int64_t id,
                           Result<nlohmann::ordered_json> r) {
    bool binary = r && is_raw_bytes(r.value());
    std::string text;
    if (binary) {
      std::string_view bytes = bytes_of(r.value());
      text.reserve(8 + bytes.size());
      for (int shift = 56; shift >= 0; shift -= 8)
        text.push_back(static_cast<char>((static_cast<std::uint64_t>(id) >> shift) & 0xff));
      text.append(bytes);
    } else {
      nlohmann::ordered_json body = {{"id", id}};
      if (r)
        body["ok"] = std::move(r.value());
      else
        body["err"] = r.error();
      text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    auto cs = weak.lock();
    if (!cs) return;
    asio::post(cs->io, [weak, binary, text = std::move(text)]() mutable {
      if (auto s = weak.lock()) {
        s->out.emplace_back(binary, std::move(text));
        if (!s->writing) write_next(s.get());
      }
    });
  }

  static void write_next(CommandSocket* cs) {
    cs->writing = true;
    cs->ws.binary(cs->out.front().first);
    cs->ws.async_write(asio::buffer(cs->out.front().second), [cs](beast::error_code ec, std::size_t) {
      cs->out.pop_front();
      if (ec) return;  // the read fails too and ends the connection
      if (cs->out.empty())
        cs->writing = false;
      else
        write_next(cs);
    });
  }

  Response reply_bytes(const Request& req, std::string_view bytes) {
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body().assign(bytes.data(), bytes.size());
    res.prepare_payload();
    return res;
  }

  Response reply_json(const Request& req, const nlohmann::ordered_json& body) {
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    res.prepare_payload();
    return res;
  }

  // Writes the scheme's answer, a file body as it is read; false when the
  // connection is to end.
  bool scheme_answer(tcp::socket& socket, const Request& req) {
    SchemeResponse sres = scheme_call(req);
    beast::error_code ec;
    if (!sres.file) {
      Response res = scheme_message(req, std::move(sres));
      harden(res);
      http::write(socket, res, ec);
      return !ec && res.keep_alive();
    }
    http::response<http::buffer_body> res{static_cast<http::status>(sres.status), req.version()};
    for (auto& [k, v] : sres.headers) res.set(k, v);
    res.keep_alive(req.keep_alive());
    res.content_length(sres.file->length());
    harden(res);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> sr{res};
    http::write_header(socket, sr, ec);
    if (ec) return false;
    std::vector<char> buf(256 * 1024);
    std::uint64_t left = sres.file->length();
    for (;;) {
      std::size_t n = left ? sres.file->read(buf.data(), buf.size()) : 0;
      if (left && n == 0) return false;  // the file became shorter than its announced length
      left -= n;
      res.body().data = n ? buf.data() : nullptr;
      res.body().size = n;
      res.body().more = left > 0;
      http::write(socket, sr, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
      if (left == 0) break;
    }
    return res.keep_alive();
  }

  Response scheme_message(const Request& req, SchemeResponse sres) {
    Response res{static_cast<http::status>(sres.status), req.version()};
    for (auto& [k, v] : sres.headers) res.set(k, v);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(sres.body);
    if (sres.file) {
      res.body().resize(static_cast<std::size_t>(sres.file->length()));
      std::size_t got = 0;
      while (got < res.body().size()) {
        std::size_t n = sres.file->read(res.body().data() + got, res.body().size() - got);
        if (n == 0) return plain(req, http::status::internal_server_error);
        got += n;
      }
    }
    res.prepare_payload();
    return res;
  }

  Response scheme_route(const Request& req) { return scheme_message(req, scheme_call(req)); }

  SchemeResponse scheme_call(const Request& req) {
    std::string_view target = req.target();
    bool music = target.starts_with("/music/");
    SchemeRequest sreq;
    sreq.method = std::string(req.method_string());
    std::string rest(target.substr(music ? 7 : 8));
    sreq.uri = std::string(music ? "music" : "reader") + "://localhost/" + rest;
    for (auto& f : req) {
      if (f.name() == http::field::cookie) continue;
      sreq.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    sreq.body = req.body();
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto future = promise->get_future();
    auto responder = [promise](SchemeResponse r) { promise->set_value(std::move(r)); };
    if (music) {
      runtime::post_main(
          [sreq = std::move(sreq), responder]() mutable { scheme::handle_music(std::move(sreq), responder); });
    } else {
      runtime::post_main([sreq = std::move(sreq), responder] { scheme::handle_reader(sreq, responder); });
    }
    return future.get();
  }

  Response asset(const Request& req) {
    std::string path(req.target());
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    const assets::Asset* a = assets::find(path);
    if (!a) return plain(req, http::status::not_found);
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, a->mime);
    bool is_page = a->path == "/index.html";
    res.set(http::field::cache_control, is_page ? "no-store" : "max-age=31536000, immutable");
    if (is_page) {
      res.set(http::field::set_cookie, std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set("Content-Security-Policy",
              "default-src 'self'; img-src 'self' data: blob: https:; media-src 'self' blob:; frame-src "
              "http://127.0.0.1:*; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' https: wss:");
    }
    auto accept = req.find(http::field::accept_encoding);
    if (accept != req.end() && accepts_gzip(accept->value())) {
      res.set(http::field::content_encoding, "gzip");
      res.body() = std::string(a->gzip);
    } else {
      res.body() = assets::inflate(*a);
    }
    res.set(http::field::vary, "Accept-Encoding");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  void stream_events(tcp::socket& socket, const Request& req) {
    auto client = std::make_shared<EventClient>();
    {
      base::MutexLock lock(clients_mu);
      clients.insert(client);
    }
    http::response<http::empty_body> head{http::status::ok, req.version()};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.keep_alive(true);
    harden(head);
    http::response_serializer<http::empty_body> sr{head};
    beast::error_code ec;
    http::write_header(socket, sr, ec);
    // The headers above promise an endless body; frames follow raw.
    std::string hello = ": connected\n\n";
    asio::write(socket, asio::buffer(hello), ec);
    while (!ec) {
      std::deque<std::string> batch;
      {
        base::MutexLock lock(client->mu);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!client->closed && client->queue.empty()) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= until) break;
          client->cv.wait_for(lock, until - now);
        }
        if (client->closed) break;
        batch.swap(client->queue);
      }
      if (batch.empty()) batch.push_back(": keep-alive\n\n");
      std::string out;
      for (auto& f : batch) out += f;
      asio::write(socket, asio::buffer(out), ec);
    }
    base::MutexLock lock(clients_mu);
    clients.erase(client);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

std::string random_token() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random source");
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t.push_back(hex[c >> 4]);
    t.push_back(hex[c & 15]);
  }
  return t;
}

Server::Server(Options options) : impl_(std::make_shared<Impl>()) { impl_->start(options); }
Server::~Server() { impl_->stop(); }
std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
std::string Server::url() const { return impl_->origin + "/?t=" + impl_->token; }
Server::Connections Server::connections() const {
  base::MutexLock lock(impl_->conns_mu);
  Connections n;
  n.open = impl_->conns.size();
  for (const auto& c : impl_->conns) n.idle += c->idle;
  return n;
}
void Server::stop() { impl_->stop(); }

}  // namespace varnel::loopback
