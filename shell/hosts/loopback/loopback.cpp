#include "shell/hosts/loopback/loopback.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "config/http_plugin.h"
#include "config/updater.h"
#include "net/http_server.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/hosts/loopback/upload.h"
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

// "br" offered as a coding of its own, and not refused with q=0.
bool accepts_br(std::string_view accept) {
  while (!accept.empty()) {
    auto cut = accept.find(',');
    std::string_view item = accept.substr(0, cut);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding == "br") {
      auto q = semi == std::string_view::npos ? std::string_view::npos : item.find("q=", semi);
      return q == std::string_view::npos || std::strtod(std::string(item.substr(q + 2)).c_str(), nullptr) > 0;
    }
    if (cut == std::string_view::npos) break;
    accept.remove_prefix(cut + 1);
  }
  return false;
}

// Bodies of anything but a command or an upload: nothing a browser sends
// needs more.
constexpr std::size_t kSmallBodyLimit = 64 * 1024;
// A write to the event stream that moves nothing for this long ends it.
constexpr int kSendTimeoutSeconds = 30;

// The request's line and headers, as the checks and the WebSocket
// handshake read them.
using Head = http::request<http::empty_body>;

Head head_of(const net::Request& req) {
  Head h;
  h.method_string(req.method());
  h.target(req.url());
  h.version(req.version());
  for (auto& [name, value] : req.headers()) h.insert(name, value);
  return h;
}

// Every answer refuses framing and sniffing.
void harden(net::Headers& headers) {
  auto csp = std::find_if(headers.begin(), headers.end(),
                          [](auto& h) { return beast::iequals(h.first, "Content-Security-Policy"); });
  if (csp == headers.end()) {
    headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
  } else {
    csp->second += "; frame-ancestors 'none'";
  }
  headers.emplace_back("X-Frame-Options", "DENY");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
}

net::Response plain(unsigned status, std::string body = {}) {
  net::Response r = net::Response::text(status, std::move(body));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

net::Response reply_json(const nlohmann::ordered_json& body) {
  net::Response r =
      net::Response::json(200, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

net::Response reply_bytes(std::string_view bytes) {
  net::Response r = net::Response::typed(200, "application/octet-stream", std::string(bytes));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

net::Response too_large() { return plain(413, "The request is too large."); }

bool write_all(net::Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    std::ptrdiff_t n = stream.write(&piece, 1);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Route { Command, Plugin, Upload, Socket, TestEmit, Events, Scheme, Asset };

Route route_of(std::string_view target, bool test_emit) {
  if (target.starts_with("/ipc/")) return Route::Command;
  if (target.starts_with("/plugin/")) return Route::Plugin;
  if (target == "/upload/image") return Route::Upload;
  if (target == "/ipc" || target.starts_with("/ipc?")) return Route::Socket;
  if (test_emit && target.starts_with("/test/emit")) return Route::TestEmit;
  if (target == "/events" || target.starts_with("/events?")) return Route::Events;
  if (target.starts_with("/reader/") || target.starts_with("/music/")) return Route::Scheme;
  return Route::Asset;
}

// One Server-Sent Events client: events queue here until its thread writes them.
struct EventClient {
  base::Mutex mu;
  base::CondVar cv;
  std::deque<std::string> queue GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
};

constexpr const char* kBadArguments = "The command arguments are not valid JSON.";

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Uploads uploads;
  std::shared_ptr<net::Server> http;
  std::uint16_t port = 0;
  std::string token;
  std::string host;    // 127.0.0.1:PORT
  std::string origin;  // http://127.0.0.1:PORT
  std::thread serve_thread;
  std::atomic<bool> stopping{false};
  int listener_id = 0;
  Options opts;

  base::Mutex clients_mu;
  std::set<std::shared_ptr<EventClient>> clients GUARDED_BY(clients_mu);

  // The sockets of event streams and command sockets, which left the HTTP
  // server: shut down at stop. An entry goes before its socket closes.
  base::Mutex held_mu;
  std::set<int> held GUARDED_BY(held_mu);

  struct Held {
    Impl* self;
    int fd;
    Held(Impl* s, int f) : self(s), fd(f) {
      base::MutexLock lock(self->held_mu);
      self->held.insert(fd);
      if (self->stopping) ::shutdown(fd, SHUT_RDWR);
    }
    ~Held() {
      base::MutexLock lock(self->held_mu);
      self->held.erase(fd);
    }
  };

  void start(const Options& o) {
    opts = o;
    token = o.token.empty() ? random_token() : o.token;
    net::Limits limits;
    limits.max_connections = o.max_connections;
    limits.head = o.header_deadline;
    limits.idle = o.idle_timeout;
    limits.progress = o.stall_timeout;
    auto bound = net::Server::bind("127.0.0.1", o.port, limits);
    if (!bound) throw std::runtime_error(bound.error());
    http = *bound;
    port = http->port();
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
    std::weak_ptr<Impl> weak = shared_from_this();
    listener_id = events::subscribe([weak](const std::string& name, const nlohmann::ordered_json& payload) {
      if (auto self = weak.lock()) self->broadcast(name, payload);
    });
    serve_thread = std::thread([self = shared_from_this()] {
      std::weak_ptr<Impl> weak = self;
      net::serve(*self->http, self->opts.max_connections, [weak](net::Request& req) {
        if (auto me = weak.lock()) me->handle(req);
      });
    });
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

  void stop() {
    if (stopping.exchange(true)) return;
    events::unsubscribe(listener_id);
    http->unblock();
    {
      base::MutexLock lock(held_mu);
      for (int fd : held) ::shutdown(fd, SHUT_RDWR);
    }
    {
      base::MutexLock lock(clients_mu);
      for (auto& c : clients) {
        base::MutexLock cl(c->mu);
        c->closed = true;
        c->cv.notify_all();
      }
    }
    if (serve_thread.joinable()) serve_thread.join();
  }

  // Calls carry the header; images and the event stream may use the
  // cookie; only page loads may use ?t= (the reader's query has its own t).
  bool has_token(const Head& req, Route route) {
    if (auto it = req.find("X-Varnel-Token"); it != req.end()) return token_equal(it->value(), token);
    if (route == Route::Socket) return offers_token(req);
    if (route == Route::Command || route == Route::Plugin || route == Route::Upload || route == Route::TestEmit)
      return false;
    if (auto it = req.find(http::field::cookie); it != req.end())
      if (token_equal(cookie_value(it->value(), kCookie), token)) return true;
    if (route != Route::Asset) return false;
    return token_equal(query_param(req.target(), "t"), token);
  }

  // The subprotocols a WebSocket handshake offers.
  static std::vector<std::string_view> offered_protocols(const Head& req) {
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

  bool offers_token(const Head& req) {
    for (std::string_view p : offered_protocols(req))
      if (p.starts_with(kSocketTokenPrefix) && token_equal(p.substr(kSocketTokenPrefix.size()), token)) return true;
    return false;
  }

  // Host, Origin, the browser's own fetch-site word and the token, read
  // from the headers alone.
  std::optional<net::Response> refuse(const Head& req, Route route) {
    auto h = req.find(http::field::host);
    if (h == req.end() || h->value() != host) return plain(403, "Forbidden host.");
    if (auto o = req.find(http::field::origin); o != req.end() && o->value() != origin)
      return plain(403, "Forbidden origin.");
    if (route == Route::Events || route == Route::Scheme || route == Route::Socket) {
      if (auto site = req.find("Sec-Fetch-Site"); site != req.end() && (beast::iequals(site->value(), "same-site") ||
                                                                        beast::iequals(site->value(), "cross-site")))
        return plain(403, "Forbidden from another site.");
    }
    if (!has_token(req, route)) return plain(403, "Missing or wrong token.");
    return std::nullopt;
  }

  static void answer(net::Request& req, net::Response res) {
    harden(res.headers);
    req.respond(std::move(res));
  }

  // Every request, on its connection's thread: the checks on the request
  // line and headers, then the route. A body is read only once the request
  // has passed them, up to the route's cap.
  void handle(net::Request& req) {
    Head head = head_of(req);
    Route route = route_of(head.target(), opts.test_emit);
    std::size_t limit = route == Route::Command || route == Route::Plugin ? opts.command_body_limit
                        : route == Route::Upload                          ? kUploadLimit
                                                                          : kSmallBodyLimit;
    std::optional<std::uint64_t> length;
    if (auto cl = req.header("Content-Length")) {
      try {
        length = std::stoull(std::string(*cl));
      } catch (const std::exception&) {
      }
    }
    std::optional<net::Response> refusal = refuse(head, route);
    if (!refusal && length && *length > limit) refusal = too_large();
    if (refusal) {
      // A small body is read and dropped so the connection stays usable;
      // anything larger is never read, and the connection closes.
      if (length && *length <= kSmallBodyLimit) req.read_all(kSmallBodyLimit);
      return answer(req, std::move(*refusal));
    }
    if (route == Route::Events) return stream_events(req);
    if (route == Route::Socket && websocket::is_upgrade(head)) return command_socket(req, head);
    auto body = req.read_all(limit);
    if (!body) return answer(req, too_large());
    answer(req, route_answer(head, route, std::move(*body)));
  }

  net::Response route_answer(const Head& req, Route route, std::string body) {
    std::string_view target = req.target();
    switch (route) {
      case Route::Command:
        if (req.method() != http::verb::post) return plain(405);
        return ipc(req, std::string(target.substr(5)), std::move(body));
      case Route::Plugin:
        if (req.method() != http::verb::post) return plain(405);
        return plugin_call(req, std::string(target.substr(8)), std::move(body));
      case Route::Upload: {
        if (req.method() != http::verb::post) return plain(405);
        auto ct = req.find(http::field::content_type);
        auto saved = uploads.save(ct == req.end() ? std::string_view() : std::string_view(ct->value()), body);
        if (!saved) return reply_json({{"err", saved.error()}});
        return reply_json({{"ok", saved->string()}});
      }
      case Route::TestEmit: {
        int n = std::atoi(query_param(target, "n").c_str());
        for (int i = 0; i < n; ++i) events::emit("test:burst", {{"i", i}});
        return reply_json({{"ok", n}});
      }
      case Route::Scheme:
        return scheme_answer(req, std::move(body));
      case Route::Socket:
        return plain(400, "Expected a WebSocket upgrade.");
      case Route::Events:
      case Route::Asset:
        break;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) return plain(405);
    return asset(req);
  }

  net::Response ipc(const Head& req, std::string name, std::string body) {
    if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
    bool bytes = false;
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (auto ct = req.find(http::field::content_type);
        ct != req.end() && ct->value().starts_with("application/octet-stream")) {
      bytes = true;
    } else if (!body.empty()) {
      args = nlohmann::ordered_json::parse(body, nullptr, false);
      if (args.is_discarded()) return reply_json({{"err", kBadArguments}});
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
    if (r && is_raw_bytes(r.value())) return reply_bytes(bytes_of(r.value()));
    if (r) return reply_json({{"ok", std::move(r.value())}});
    return reply_json({{"err", r.error()}});
  }

  // POST /plugin/NAME/CMD: the host operations this host has (the HTTP
  // client and the updater), under the window's grants. The HTTP client's
  // bytes may travel as they are: a request of type octet-stream is the
  // arguments' JSON, a line feed, then the request's body text; a page that
  // accepts octet-stream gets a body piece the same way after the answer's
  // JSON, rather than as Base64 text inside it.
  net::Response plugin_call(const Head& req, std::string path, std::string body) {
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    auto slash = path.find('/');
    std::string name = path.substr(0, slash), cmd = slash == std::string::npos ? "" : path.substr(slash + 1);
    auto has = [&](http::field f, std::string_view type) {
      auto it = req.find(f);
      return it != req.end() && std::string_view(it->value()).find(type) != std::string_view::npos;
    };
    bool framed = name == "http" && has(http::field::content_type, "application/octet-stream");
    std::string text;
    if (framed) {
      auto nl = body.find('\n');
      if (nl == std::string::npos) return reply_json({{"err", kBadArguments}});
      text = body.substr(nl + 1);
      body.resize(nl);
    }
    auto args = body.empty() ? nlohmann::ordered_json::object() : nlohmann::ordered_json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return reply_json({{"err", kBadArguments}});
    if (framed) args["body"] = std::move(text);
    if ((name != "http" && name != "updater") || !granted(config(), config().window.label, name, cmd))
      return reply_json({{"err", "The interface may not call " + name + "." + cmd + "."}});
    std::optional<std::string> raw;
    bool bytes_back = name == "http" && has(http::field::accept, "application/octet-stream");
    if (bytes_back) {
      // Sent on this thread, its answer written as it arrives.
      if (auto relay = app_config::relay_call(app_config::http_plugin(), cmd, args)) {
        if (!*relay) return reply_json({{"err", relay->error()}});
        net::Response res;
        res.headers.emplace_back("Content-Type", "application/octet-stream");
        res.headers.emplace_back("Cache-Control", "no-store");
        res.producer = [call = relay->value()](net::BodySink& sink) { return call.run(sink); };
        return res;
      }
    }
    auto r = name == "http" ? app_config::call_http(app_config::http_plugin(), cmd, args, bytes_back ? &raw : nullptr)
                            : app_config::call_updater(cmd, args);
    if (!r) return reply_json({{"err", r.error()}});
    if (!raw) return reply_json({{"ok", std::move(r.value())}});
    nlohmann::ordered_json reply = {{"ok", std::move(r.value())}};
    std::string out = reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
    out += *raw;
    net::Response res = net::Response::typed(200, "application/octet-stream", std::move(out));
    res.headers.emplace_back("Cache-Control", "no-store");
    return res;
  }

  // Commands over one WebSocket: text frames {"id", "cmd", "args"} in,
  // {"id", "ok"} or {"id", "err"} out, answered as each command finishes.
  // A raw binary result goes out as a binary frame: the id as 8 bytes, big
  // endian, then the bytes.
  // The connection's own thread runs its reads and writes; answers from the
  // dispatcher's threads are posted to it. While commands are out it polls
  // for a moment before sleeping, since a sleeping thread is slow to wake
  // and answers and the next calls tend to follow within microseconds.
  //
  // A text frame may also hold an array of calls (those a page made in one
  // turn). A text answer waits while calls sent within the last moment are
  // still out, up to a millisecond, and those that gather go back as an
  // array in one frame: every frame costs the browser far more than the
  // wait, and calls made together then come back together. A call out for
  // longer holds nothing back.
  struct CommandSocket {
    using Clock = std::chrono::steady_clock;
    asio::io_context io;
    std::atomic<int> out_calls{0};  // dispatched, not yet answered
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer in;
    std::deque<std::pair<bool, std::string>> out;  // binary?, frame
    bool writing = false;
    // On the io thread: when each call still out was sent, and the answers
    // held back, joined by commas.
    std::map<std::uint64_t, Clock::time_point> out_since;
    std::uint64_t next_call = 1;
    std::string held;
    std::size_t held_count = 0;
    asio::steady_timer hold_timer{io};
    bool holding = false;
    explicit CommandSocket(int fd) : ws(tcp::socket(io, tcp::v4(), fd)) {}
  };

  void command_socket(net::Request& req, const Head& head) {
    auto taken = req.detach();
    if (!taken) return;
    int fd = taken->stream->release();
    if (fd < 0) return;
    auto cs = std::make_shared<CommandSocket>(fd);
    Held held(this, fd);  // declared after `cs`: leaves the set before the socket closes
    // A client may not send frames before the handshake's answer.
    if (!taken->leftover.empty()) return;
    beast::error_code ec;
    cs->ws.read_message_max(opts.command_body_limit);
    auto offered = offered_protocols(head);
    bool named = std::find(offered.begin(), offered.end(), kSocketProtocol) != offered.end();
    cs->ws.set_option(websocket::stream_base::decorator([named](websocket::response_type& res) {
      if (named) res.set(http::field::sec_websocket_protocol, kSocketProtocol);
      res.set("Content-Security-Policy", "frame-ancestors 'none'");
      res.set("X-Frame-Options", "DENY");
      res.set("X-Content-Type-Options", "nosniff");
    }));
    cs->ws.accept(head, ec);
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
        auto frame = raw->in.cdata();
        socket_frame(weak, std::string_view(static_cast<const char*>(frame.data()), frame.size()));
        raw->in.consume(raw->in.size());
        read_next();
      });
    };
    read_next();
    run_polling(*cs);
    beast::get_lowest_layer(cs->ws).shutdown(tcp::socket::shutdown_both, ec);
  }

  // io.run(), but while commands are out it polls for up to 200 microseconds
  // after the last handler before it sleeps.
  static void run_polling(CommandSocket& cs) {
    constexpr auto kPollWindow = std::chrono::microseconds(200);
    auto last = std::chrono::steady_clock::now();
    while (!cs.io.stopped()) {
      if (cs.io.poll() > 0) {
        last = std::chrono::steady_clock::now();
      } else if (cs.out_calls.load(std::memory_order_relaxed) > 0 &&
                 std::chrono::steady_clock::now() - last < kPollWindow) {
        std::this_thread::yield();
      } else if (cs.io.run_one() > 0) {
        last = std::chrono::steady_clock::now();
      }
    }
  }

  // Decodes one frame, a call or an array of calls (runs on the io thread).
  void socket_frame(const std::weak_ptr<CommandSocket>& weak, std::string_view text) {
    auto msg = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!msg.is_array()) return socket_command(weak, std::move(msg));
    for (auto& m : msg) socket_command(weak, std::move(m));
  }

  // Dispatches one call; one without a numeric id cannot be answered and
  // is dropped.
  void socket_command(const std::weak_ptr<CommandSocket>& weak, nlohmann::ordered_json msg) {
    auto id = msg.is_object() ? msg.find("id") : msg.end();
    if (id == msg.end() || !id->is_number_integer()) return;
    std::int64_t n = id->get<std::int64_t>();
    auto cs = weak.lock();
    if (!cs) return;
    cs->out_calls.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t call = cs->next_call++;
    cs->out_since.emplace(call, CommandSocket::Clock::now());
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return socket_reply(weak, n, fail("A call needs a command name."), call);
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
      if (!a->is_object()) return socket_reply(weak, n, fail(kBadArguments), call);
      args = std::move(*a);
    }
    dispatcher::invoke(cmd->get<std::string>(), std::move(args), [weak, n, call](Result<nlohmann::ordered_json> r) {
      socket_reply(weak, n, std::move(r), call);
    });
  }

  // `call`: the call answered, as counted out.
  static void socket_reply(const std::weak_ptr<CommandSocket>& weak, std::int64_t id, Result<nlohmann::ordered_json> r,
                           std::uint64_t call) {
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
    asio::post(cs->io, [weak, call, binary, text = std::move(text)]() mutable {
      auto s = weak.lock();
      if (!s) return;
      s->out_calls.fetch_sub(1, std::memory_order_relaxed);
      s->out_since.erase(call);
      if (binary) return queue_frame(s.get(), true, std::move(text));
      if (s->held_count++) s->held += ',';
      s->held += text;
      if (!recent_calls_out(*s)) return release_held(s.get());
      if (s->holding) return;
      s->holding = true;
      s->hold_timer.expires_after(std::chrono::milliseconds(1));
      s->hold_timer.async_wait([weak](beast::error_code ec) {
        if (auto s = weak.lock(); s && !ec) release_held(s.get());
      });
    });
  }

  static bool recent_calls_out(const CommandSocket& cs) {
    const auto young = CommandSocket::Clock::now() - std::chrono::milliseconds(2);
    for (const auto& [call, since] : cs.out_since)
      if (since > young) return true;
    return false;
  }

  // The answers held back: one alone as it is, several as an array.
  static void release_held(CommandSocket* cs) {
    if (cs->holding) {
      cs->holding = false;
      cs->hold_timer.cancel();
    }
    if (!cs->held_count) return;
    std::string frame = std::move(cs->held);
    cs->held.clear();
    if (std::exchange(cs->held_count, 0) > 1) frame = "[" + frame + "]";
    queue_frame(cs, false, std::move(frame));
  }

  static void queue_frame(CommandSocket* cs, bool binary, std::string text) {
    cs->out.emplace_back(binary, std::move(text));
    if (!cs->writing) write_next(cs);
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

  // The scheme's answer; a file body is read as it is written.
  net::Response scheme_answer(const Head& req, std::string body) {
    SchemeResponse sres = scheme_call(req, std::move(body));
    net::Response res;
    res.status = static_cast<unsigned>(sres.status);
    res.headers = std::move(sres.headers);
    if (sres.file) {
      res.length = sres.file->length();
      res.reader = [file = sres.file](char* buf, std::size_t size) { return file->read(buf, size); };
    } else {
      res.body = std::move(sres.body);
    }
    return res;
  }

  SchemeResponse scheme_call(const Head& req, std::string body) {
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
    sreq.body = std::move(body);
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

  net::Response asset(const Head& req) {
    std::string path(req.target());
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    const assets::Asset* a = assets::find(path);
    if (!a) return plain(404);
    net::Response res;
    res.headers.emplace_back("Content-Type", a->mime);
    bool is_page = a->path == "/index.html";
    res.headers.emplace_back("Cache-Control", is_page ? "no-store" : "max-age=31536000, immutable");
    if (is_page)
      res.headers.emplace_back("Set-Cookie",
                               std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    // The window's policy; this host's routes stand in for its schemes.
    if (a->mime.starts_with("text/html"))
      res.headers.emplace_back("Content-Security-Policy", policy_text(config(), assets::hash_sources(*a)));
    auto accept = req.find(http::field::accept_encoding);
    if (accept != req.end() && accepts_br(accept->value())) {
      res.headers.emplace_back("Content-Encoding", "br");
      res.body = std::string(a->br);
    } else {
      res.body = assets::inflate(*a);
    }
    res.headers.emplace_back("Vary", "Accept-Encoding");
    return res;
  }

  // The event stream holds its connection, out of the HTTP server, until
  // the page goes or the server stops.
  void stream_events(net::Request& req) {
    auto taken = req.detach();
    if (!taken) return;
    net::Stream& stream = *taken->stream;
    int fd = stream.fd();
    if (fd >= 0) {
      timeval send_timeout{kSendTimeoutSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    }
    std::optional<Held> held;
    if (fd >= 0) held.emplace(this, fd);
    auto client = std::make_shared<EventClient>();
    {
      base::MutexLock lock(clients_mu);
      clients.insert(client);
      if (stopping) {
        base::MutexLock cl(client->mu);
        client->closed = true;
      }
    }
    net::Headers headers{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
    harden(headers);
    // The headers promise an endless body; frames follow raw.
    std::string out = "HTTP/1.1 200 OK\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Connection: keep-alive\r\n\r\n: connected\n\n";
    bool ok = write_all(stream, out);
    while (ok) {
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
      out.clear();
      for (auto& f : batch) out += f;
      ok = write_all(stream, out);
    }
    {
      base::MutexLock lock(clients_mu);
      clients.erase(client);
    }
    held.reset();
    stream.close();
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
  auto n = impl_->http->connections();
  return {.open = n.open, .idle = n.idle};
}
void Server::stop() { impl_->stop(); }

}  // namespace varnel::loopback
