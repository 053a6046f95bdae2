#include "shell/loopback.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kCookie = "varnel_token";

// CRYPTO_memcmp takes the same time wherever the first difference lies. It reads equally many
// bytes from both sides, so the sizes must be compared first.
bool token_equal(std::string_view a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first part with this key and an '=' wins: "/test/emit?n=5&n=6" gives "5" for n. The value is
// not percent-decoded, and a missing key looks the same as an empty value.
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

// Browsers separate cookies with "; ", so the leading space of each later part is removed before
// the name is compared.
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

// One Server-Sent Events client: events queue here until its thread writes them.
struct EventClient {
  // Guards queue and closed. broadcast() and stop() take it while holding clients_mu, so a thread
  // that holds it must not then ask for clients_mu.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string token;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  int listener_id = 0;
  bool test_emit = false;

  std::mutex clients_mu;
  std::set<std::shared_ptr<EventClient>> clients;

  void start(const Options& o) {
    token = o.token.empty() ? random_token() : o.token;
    test_emit = o.test_emit;
    // These calls have no error code and throw, so a port already in use makes the Server
    // constructor fail.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), o.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(128);
    port = acceptor.local_endpoint().port();
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
    // A weak reference, so that the subscription alone does not keep the server alive.
    std::weak_ptr<Impl> weak = shared_from_this();
    listener_id = events::subscribe([weak](const std::string& name, const nlohmann::ordered_json& payload) {
      if (auto self = weak.lock()) self->broadcast(name, payload);
    });
    // Started last: sessions read token, host and origin without a lock, so these must be final
    // before the first connection is accepted.
    accept_thread = std::thread([self = shared_from_this()] { self->accept_loop(); });
  }

  void broadcast(const std::string& name, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json msg = {{"event", name}, {"payload", payload}};
    // dump() escapes line breaks inside strings, so the JSON stays on one data line and the blank
    // line ends the event. Invalid UTF-8 is replaced, where the default would throw.
    std::string frame = "data: " + msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n\n";
    std::lock_guard lock(clients_mu);
    for (auto& c : clients) {
      std::lock_guard cl(c->mu);
      c->queue.push_back(frame);
      c->cv.notify_one();
    }
  }

  void accept_loop() {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) {
        if (stopping) return;
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::thread([self = shared_from_this(), s = std::move(socket)]() mutable { self->session(std::move(s)); })
          .detach();
    }
  }

  void stop() {
    // An explicit stop() is followed by the destructor's; the exchange lets just the first one
    // through.
    if (stopping.exchange(true)) return;
    events::unsubscribe(listener_id);
    beast::error_code ec;
    // A blocking accept() on Linux wakes on shutdown, not on close.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    acceptor.close(ec);
    {
      std::lock_guard lock(clients_mu);
      for (auto& c : clients) {
        std::lock_guard cl(c->mu);
        // Set under the client's lock, so a thread that has just found nothing to do and is about
        // to sleep cannot miss the wake-up.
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

  // A token header, when present, decides alone: a wrong one is not rescued by a good cookie.
  // header_only serves the command routes, because a browser attaches cookies by itself, while a
  // custom header has to be set by the page's script.
  bool has_token(const Request& req, bool header_only) {
    if (auto it = req.find("X-Varnel-Token"); it != req.end()) return token_equal(it->value(), token);
    if (header_only) return false;
    if (auto it = req.find(http::field::cookie); it != req.end())
      if (token_equal(cookie_value(it->value(), kCookie), token)) return true;
    return token_equal(query_param(req.target(), "t"), token);
  }

  void session(tcp::socket socket) {
    // Kept across requests, since a read may already have taken in the beginning of the next one.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // A body over 64 MiB makes the read fail, and the connection ends without an answer.
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      Request req = parser.release();
      std::string_view target = req.target();
      // Handled outside route(), which returns one finished response, while this one stays open
      // and occupies the thread until the client or the server ends it.
      if (target == "/events" || target.starts_with("/events?")) {
        if (!guard(socket, req)) return;
        stream_events(socket, req);
        return;
      }
      Response res = route(req);
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
    }
  }

  // Writes a 403 and returns false when Host, Origin or token are wrong.
  bool guard(tcp::socket& socket, const Request& req) {
    if (auto refusal = refuse(req, false)) {
      beast::error_code ec;
      http::write(socket, *refusal, ec);
      return false;
    }
    return true;
  }

  // Host must match exactly, so "localhost:PORT" is refused, as is a request without a Host. A
  // missing Origin passes, because browsers leave it out of ordinary page loads; the token is
  // still required then.
  std::optional<Response> refuse(const Request& req, bool header_only) {
    auto h = req.find(http::field::host);
    if (h == req.end() || h->value() != host) return plain(req, http::status::forbidden, "Forbidden host.");
    if (auto o = req.find(http::field::origin); o != req.end() && o->value() != origin)
      return plain(req, http::status::forbidden, "Forbidden origin.");
    if (!has_token(req, header_only)) return plain(req, http::status::forbidden, "Missing or wrong token.");
    return std::nullopt;
  }

  Response route(const Request& req) {
    std::string_view target = req.target();
    // Comes before the general check below because commands need the token in the header. The
    // method is looked at afterwards, so a caller without the token gets 403 whatever it sends.
    if (target.starts_with("/ipc/")) {
      if (auto r = refuse(req, true)) return std::move(*r);
      if (req.method() != http::verb::post) return plain(req, http::status::method_not_allowed);
      return ipc(req, std::string(target.substr(5)));
    }
    if (test_emit && target.starts_with("/test/emit")) {
      if (auto r = refuse(req, true)) return std::move(*r);
      // atoi gives 0 when n is missing or not a number, so nothing is emitted and the answer is
      // {"ok": 0}.
      int n = std::atoi(query_param(target, "n").c_str());
      for (int i = 0; i < n; ++i) events::emit("test:burst", {{"i", i}});
      return reply_json(req, {{"ok", n}});
    }
    if (auto r = refuse(req, false)) return std::move(*r);
    if (target.starts_with("/reader/") || target.starts_with("/music/")) return scheme_route(req);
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
      // With exceptions turned off, a parse error yields a discarded value, which is tested next.
      // An empty body does not get here and leaves the arguments as {}.
      args = nlohmann::ordered_json::parse(req.body(), nullptr, false);
      if (args.is_discarded()) return reply_json(req, {{"err", "The command arguments are not valid JSON."}});
    }
    struct Pending {
      std::atomic<bool> ready{false};
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Result<nlohmann::ordered_json>> result;
    };
    // Shared with the callback, which may still be inside notify_one() when this thread has its
    // result and returns.
    auto pending = std::make_shared<Pending>();
    dispatcher::invoke(
        std::move(name), std::move(args),
        [pending](Result<nlohmann::ordered_json> r) {
          // Written before ready is stored with release order, so a thread that sees ready through
          // an acquire load also sees the result. Storing under the lock keeps a waiter from
          // falling asleep just after its check.
          pending->result.emplace(std::move(r));
          {
            std::lock_guard lock(pending->mu);
            pending->ready.store(true, std::memory_order_release);
          }
          pending->cv.notify_one();
        },
        bytes);
    wait_briefly_then_block(pending->ready, pending->mu, pending->cv);
    auto& r = *pending->result;
    if (r) return reply_json(req, {{"ok", std::move(r.value())}});
    return reply_json(req, {{"err", r.error()}});
  }

  // A failed command also gets status 200; the page tells the outcome by the key, "ok" or "err".
  Response reply_json(const Request& req, const nlohmann::ordered_json& body) {
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    res.prepare_payload();
    return res;
  }

  Response scheme_route(const Request& req) {
    std::string_view target = req.target();
    bool music = target.starts_with("/music/");
    SchemeRequest sreq;
    sreq.method = std::string(req.method_string());
    std::string rest(target.substr(music ? 7 : 8));
    sreq.uri = std::string(music ? "music" : "reader") + "://localhost/" + rest;
    for (auto& f : req) {
      // The cookie carries this host's token, so it is left out of the forwarded headers.
      if (f.name() == http::field::cookie) continue;
      sreq.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    sreq.body = req.body();
    // std::promise can only be moved, while responder is copied into the closures, hence the
    // shared pointer. responder must be called once: future.get() waits for it, and a second
    // set_value() throws.
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto future = promise->get_future();
    auto responder = [promise](SchemeResponse r) { promise->set_value(std::move(r)); };
    if (music) {
      runtime::post_main([sreq = std::move(sreq), responder]() mutable {
        scheme::handle_music(std::move(sreq), responder);
      });
    } else {
      runtime::post_main([sreq = std::move(sreq), responder] { scheme::handle_reader(sreq, responder); });
    }
    SchemeResponse sres = future.get();
    Response res{static_cast<http::status>(sres.status), req.version()};
    for (auto& [k, v] : sres.headers) res.set(k, v);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(sres.body);
    res.prepare_payload();
    return res;
  }

  Response asset(const Request& req) {
    std::string path(req.target());
    // The query is cut before the lookup, so the opening "/?t=TOKEN" is looked up as "/".
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    const assets::Asset* a = assets::find(path);
    if (!a) return plain(req, http::status::not_found);
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, a->mime);
    bool is_page = a->path == "/index.html";
    // The page is fetched anew each time because its answer sets this run's cookie. Other files
    // may be cached for 31536000 seconds, which is 365 days.
    res.set(http::field::cache_control, is_page ? "no-store" : "max-age=31536000, immutable");
    if (is_page) {
      res.set(http::field::set_cookie, std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set("Content-Security-Policy",
              "default-src 'self'; img-src 'self' data: blob: https:; media-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' https: wss:");
    }
    auto accept = req.find(http::field::accept_encoding);
    if (accept != req.end() && accepts_gzip(accept->value())) {
      res.set(http::field::content_encoding, "gzip");
      // The stored gzip bytes go out as they are; only a client that does not accept gzip costs an
      // inflation.
      res.body() = std::string(a->gzip);
    } else {
      res.body() = assets::inflate(*a);
    }
    res.set(http::field::vary, "Accept-Encoding");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    // Cleared after prepare_payload(), so a HEAD answer still states the length that GET would
    // send.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  void stream_events(tcp::socket& socket, const Request& req) {
    auto client = std::make_shared<EventClient>();
    {
      std::lock_guard lock(clients_mu);
      // Registered before the headers are written, so an event emitted meanwhile waits in the
      // queue instead of being lost.
      clients.insert(client);
    }
    http::response<http::empty_body> head{http::status::ok, req.version()};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-store");
    head.keep_alive(true);
    http::response_serializer<http::empty_body> sr{head};
    beast::error_code ec;
    http::write_header(socket, sr, ec);
    // The headers above promise an endless body; frames follow raw.
    std::string hello = ": connected\n\n";
    asio::write(socket, asio::buffer(hello), ec);
    while (!ec) {
      std::deque<std::string> batch;
      {
        std::unique_lock lock(client->mu);
        // After 15 seconds without an event the batch is empty and a comment line goes out
        // instead. Browsers ignore it, but writing it reveals a client that has gone.
        client->cv.wait_for(lock, std::chrono::seconds(15), [&] { return client->closed || !client->queue.empty(); });
        if (client->closed) break;
        // Taking the whole queue lets the socket write run without the lock, so a slow client does
        // not hold up broadcast().
        batch.swap(client->queue);
      }
      if (batch.empty()) batch.push_back(": keep-alive\n\n");
      std::string out;
      for (auto& f : batch) out += f;
      asio::write(socket, asio::buffer(out), ec);
    }
    std::lock_guard lock(clients_mu);
    clients.erase(client);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

// 24 random bytes become 48 hex digits, the high half of each byte first: 0xA7 gives "a7". A
// failing source throws, so no predictable token is handed out.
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

// start() calls shared_from_this(), so Impl must already be owned by a shared_ptr here.
Server::Server(Options options) : impl_(std::make_shared<Impl>()) { impl_->start(options); }
Server::~Server() { impl_->stop(); }
std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->token; }
// The token goes in unescaped, which suits a generated one of plain hex digits.
std::string Server::url() const { return impl_->origin + "/?t=" + impl_->token; }
void Server::stop() { impl_->stop(); }

}  // namespace varnel::loopback
