#include "opds/tunnel.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "base/base64.h"
#include "base/utf8.h"
#include "net/relay_link.h"
#include "shell/log.h"

namespace varnel::opds {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
// Frames are written with sorted keys.
using frame_json = nlohmann::json;

void to_json(json& j, const TunnelStatus& s) { j = json{{"running", s.running}, {"connected", s.connected}}; }

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string id_field(std::string_view id) {
  std::string f(id.substr(0, kIdFieldBytes));
  f.resize(kIdFieldBytes, '0');
  return f;
}

unsigned next_delay(unsigned delay_ms) { return std::min(delay_ms * 2, kMaxDelayMs); }

std::optional<std::string> basic_auth(const std::optional<std::string>& username,
                                      const std::optional<std::string>& password) {
  std::string user(base::trim_white_space(username.value_or("")));
  const std::string& pass = password ? *password : std::string();
  if (user.empty() && pass.empty()) return std::nullopt;
  return "Basic " + base::base64_encode(user + ":" + pass);
}

namespace {

bool is_control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Characters a lenient URL parser would percent-encode in a path or query
// before reading it.
std::string encode_loose(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80 || std::strchr("\"<>^`{|}", c) != nullptr) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string effective_port(const boost::urls::url_view& u) {
  if (u.has_port()) return std::string(u.port());
  if (u.scheme_id() == boost::urls::scheme::http) return "80";
  if (u.scheme_id() == boost::urls::scheme::https) return "443";
  return "";
}

}  // namespace

std::optional<std::string> local_url(std::string_view base, std::string_view path) {
  if (!path.starts_with("/opds")) return std::nullopt;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 1;
    std::uint32_t cp = base::decode_utf8(path, i, len);
    if (cp == base::kInvalidCodePoint || base::is_white_space(cp) || is_control(cp) || cp == '@' || cp == '\\')
      return std::nullopt;
    i += len;
  }
  auto b = boost::urls::parse_absolute_uri(base);
  if (!b) return std::nullopt;
  const std::string text = std::string(base) + encode_loose(path);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url joined(*parsed);
  joined.normalize_path();
  if (joined.scheme_id() != b->scheme_id() || joined.encoded_host() != b->encoded_host() ||
      effective_port(joined) != effective_port(*b) || joined.has_userinfo())
    return std::nullopt;
  joined.remove_fragment();
  return std::string(joined.buffer());
}

namespace {

// The most one data frame carries: what the catalog server writes at once.
constexpr std::size_t kChunkBytes = 256u << 10;
// Beast reads the socket in pieces as large as its buffer's room (512
// bytes when empty, never more than 64 KiB).
constexpr std::size_t kReadBufferBytes = 64u << 10;
constexpr std::size_t kIdleLocalConnections = 8;

bool is_tchar(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }
bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return c != 0 && is_tchar(static_cast<unsigned char>(c)); });
}
bool is_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}
bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}
bool iequals(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

constexpr const char* kCopiedHeaders[] = {"content-type", "content-length", "accept-ranges", "content-range",
                                          "etag",         "last-modified",  "cache-control"};

// One relayed request on this side.
struct Req {
  Req(asio::io_context& io, std::string id_) : id(std::move(id_)), field(id_field(id)), room(io) {}
  std::string id;
  std::string field;
  bool aborted = false;
  std::size_t queued = 0;              // bytes of this request waiting for the relay link
  asio::steady_timer room;             // woken when the writer has taken some of them
  beast::tcp_stream* local = nullptr;  // the connection to the server while in use
};

// A message for the relay; data frames carry their request, whose window
// they count against until the link has taken them.
struct Frame : net::LinkMessage {
  std::shared_ptr<Req> owner;
};

std::unique_ptr<Frame> text_frame(const frame_json& j) {
  std::string text = j.dump();
  auto f = std::make_unique<Frame>();
  f->assign(text);
  f->seal(false, true);
  return f;
}

// The id field and room for `room` bytes after it, read into in place.
std::unique_ptr<Frame> data_frame(const std::shared_ptr<Req>& r, std::size_t room) {
  auto f = std::make_unique<Frame>();
  f->allocate(kIdFieldBytes + room);
  std::memcpy(f->payload(), r->field.data(), kIdFieldBytes);
  f->owner = r;
  return f;
}

// One connection to the relay: the TCP connection while it opens, then the
// link over it.
struct Conn {
  explicit Conn(asio::io_context& io) : socket(io), wake(io) {}
  tcp::socket socket;
  std::unique_ptr<net::RelayLink> link;
  asio::steady_timer wake;  // woken when the link opens or ends, or a task ends
  bool opened = false;
  bool ended = false;   // the link is over: nothing more comes or goes
  std::string failure;  // why it ended
  int tasks = 0;
  std::map<std::string, std::shared_ptr<Req>> inflight;

  void close_socket() {
    if (link) {
      link->close();
    } else {
      error_code ec;
      socket.close(ec);
    }
  }
  bool send(std::unique_ptr<Frame> f) {
    if (ended || !link) return false;
    if (f->owner) f->owner->queued += f->held;
    link->send(std::move(f));
    return true;
  }
  bool send_text(const frame_json& j) { return send(text_frame(j)); }
};

void abort_req(Req& r) {
  r.aborted = true;
  if (r.local) {
    error_code ec;
    r.local->socket().close(ec);
  }
  r.room.cancel();
}

awaitable<void> wait_on(asio::steady_timer& t) {
  t.expires_at(asio::steady_timer::time_point::max());
  error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

frame_json err_frame(const std::string& id, const std::string& message) {
  return frame_json{{"id", id}, {"message", message}, {"t", "err"}};
}

}  // namespace

struct Agent {
  Agent(std::string relay, std::string tok, std::uint16_t port, std::optional<std::string> a)
      : relay_url(std::move(relay)), token(std::move(tok)), local_port(port), auth(std::move(a)) {
    ctx.set_verify_mode(ssl::verify_peer);
    ctx.set_default_verify_paths();
    // The standard TLS 1.3 suites, AES-128 first as browsers order them: the
    // link carries whole volumes, and it is the cheapest to encrypt.
    SSL_CTX_set_ciphersuites(ctx.native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  }

  ssl::context ctx{ssl::context::tls_client};
  asio::io_context io{1};
  const std::string relay_url;
  const std::string token;
  const std::uint16_t local_port;
  const std::optional<std::string> auth;
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  // The fields below belong to the agent's thread.
  bool aborted = false;
  asio::steady_timer backoff{io};
  tcp::resolver resolver{io};
  std::shared_ptr<Conn> conn;                            // while opening or open
  std::vector<std::unique_ptr<beast::tcp_stream>> idle;  // reusable connections to the server

  void abort() {
    aborted = true;
    backoff.cancel();
    resolver.cancel();
    if (!conn) return;
    if (*connected) {
      // Requests in flight finish; the writer closes the link after them.
      conn->wake.cancel();
    } else {
      conn->close_socket();
    }
  }

  awaitable<void> run(std::shared_ptr<Agent> self);
  awaitable<std::string> open(const std::string& url);
  awaitable<void> serve(std::shared_ptr<Conn> c);
  net::RelayLink::Events link_events(const std::shared_ptr<Conn>& c);
  void link_ended(Conn& c, std::string why);
  void on_text(const std::shared_ptr<Conn>& c, std::string_view text);
  awaitable<void> forward(std::shared_ptr<Conn> c, std::shared_ptr<Req> r, RelayedRequest f);

  // How a response's body went: all of it relayed, relayed up to a fault
  // of the server's connection, or given up (the request or the link gone).
  enum class Body { whole, broken, gone };
  struct Local;
  awaitable<void> exchange(Req& r, LocalRequest& req, Local& l);
  awaitable<Body> relay_sized(Conn& c, const std::shared_ptr<Req>& r, Local& l);
  awaitable<Body> relay_parsed(Conn& c, const std::shared_ptr<Req>& r, Local& l);
};

awaitable<void> Agent::run(std::shared_ptr<Agent> self) {
  const std::string url = relay_url + "?token=" + urlencode(token);
  unsigned delay = kFirstDelayMs;
  for (;;) {
    if (*stop || aborted) co_return;
    std::string failure = co_await open(url);
    if (!failure.empty()) {
      conn.reset();
      if (!aborted) log_line("opds_tunnel", "opds tunnel connect failed: " + failure);
    } else {
      delay = kFirstDelayMs;
      *connected = true;
      log_line("opds_tunnel", "opds tunnel connected");
      co_await serve(conn);
      conn.reset();
      *connected = false;
      log_line("opds_tunnel", "opds tunnel disconnected");
    }
    if (*stop || aborted) co_return;
    backoff.expires_after(std::chrono::milliseconds(delay));
    error_code ec;
    co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    delay = next_delay(delay);
  }
}

// An empty text when the WebSocket is open in `conn`; else the failure.
awaitable<std::string> Agent::open(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) co_return "the relay address is not a valid URL";
  boost::urls::url_view u = *parsed;
  std::string host = u.host_address();
  if (u.scheme_id() != boost::urls::scheme::wss) co_return "the relay address must use wss (host " + host + ")";
  if (host.empty()) co_return "the relay address has no host";
  const std::string port = u.has_port() ? std::string(u.port()) : "443";
  auto failed = [&](const error_code& ec) { return ec.message() + " (host " + host + ")"; };

  error_code ec;
  auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || aborted) co_return failed(ec ? ec : asio::error::operation_aborted);

  conn = std::make_shared<Conn>(io);
  auto c = conn;
  co_await asio::async_connect(c->socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || aborted) co_return failed(ec ? ec : asio::error::operation_aborted);
  c->socket.set_option(tcp::no_delay(true), ec);
  // The link's threads send and receive on the socket itself, blocking.
  c->socket.native_non_blocking(false, ec);
  if (ec) co_return failed(ec);
  SSL* native = SSL_new(ctx.native_handle());
  if (!native) co_return "cannot start TLS (host " + host + ")";
  std::string target(u.encoded_target());
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  net::RelayLink::Options options{net::RelayLink::Role::client, std::string(u.encoded_host_and_port()), target, host};
  c->link = std::make_unique<net::RelayLink>(c->socket.release(), native, std::move(options), link_events(c));
  while (!c->opened && !c->ended) co_await wait_on(c->wake);
  if (aborted) co_return failed(asio::error::operation_aborted);
  if (!c->opened) co_return c->failure + " (host " + host + ")";
  co_return std::string();
}

// The link's events come on its threads; each is handed to this one.
net::RelayLink::Events Agent::link_events(const std::shared_ptr<Conn>& c) {
  std::weak_ptr<Conn> weak = c;
  auto on_agent = [this, weak](auto fn) {
    asio::post(io, [weak, fn = std::move(fn)] {
      if (auto c = weak.lock()) fn(c);
    });
  };
  net::RelayLink::Events e;
  e.open = [on_agent](std::string) {
    on_agent([](const std::shared_ptr<Conn>& c) {
      c->opened = true;
      c->wake.cancel();
    });
  };
  e.text = [this, on_agent](std::string text) {
    on_agent([this, text = std::move(text)](const std::shared_ptr<Conn>& c) {
      if (!c->ended) on_text(c, text);
    });
  };
  e.sent = [on_agent](std::unique_ptr<net::LinkMessage> m) {
    std::shared_ptr<Req> owner = std::move(static_cast<Frame&>(*m).owner);
    if (!owner) return;
    std::size_t held = m->held;
    m.reset();
    // Only the agent's thread lets go of a request.
    on_agent([owner = std::move(owner), held](const std::shared_ptr<Conn>&) {
      owner->queued -= held;
      owner->room.cancel();
    });
  };
  e.ended = [this, on_agent](std::string why) {
    on_agent([this, why = std::move(why)](const std::shared_ptr<Conn>& c) { link_ended(*c, why); });
  };
  return e;
}

void Agent::link_ended(Conn& c, std::string why) {
  if (c.ended) return;
  c.ended = true;
  c.failure = why.empty() ? "the connection closed" : std::move(why);
  for (auto& [id, r] : c.inflight) abort_req(*r);
  c.inflight.clear();
  c.wake.cancel();
}

awaitable<void> Agent::serve(std::shared_ptr<Conn> c) {
  // Until the relay goes; once stopped, until the requests in flight are done.
  while (!c->ended && (!aborted || c->tasks > 0)) co_await wait_on(c->wake);
  if (!c->ended) {
    c->link->finish();
    while (!c->ended) co_await wait_on(c->wake);
  }
  while (c->tasks > 0) co_await wait_on(c->wake);
  c->link.reset();
}

void Agent::on_text(const std::shared_ptr<Conn>& c, std::string_view text) {
  frame_json m = frame_json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return;
  auto t = m.find("t");
  if (t == m.end() || !t->is_string()) return;
  auto str = [&](const char* key, std::string fallback) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  if (*t == "req") {
    // A stopped agent finishes what it has, and takes nothing new.
    if (aborted) return;
    RelayedRequest f;
    f.id = str("id", "");
    f.method = str("method", "GET");
    f.path = str("path", "/");
    if (auto h = m.find("headers"); h != m.end() && h->is_object()) f.headers = *h;
    if (auto b = m.find("body"); b != m.end() && b->is_string()) f.body = base::base64_decode(b->get<std::string>());
    auto r = std::make_shared<Req>(io, f.id);
    for (auto& [id, other] : c->inflight) {
      // Binary frames name their request by the id field alone.
      if (other->field == r->field) {
        c->send_text(err_frame(f.id, "request id in use"));
        return;
      }
    }
    ++c->tasks;
    c->inflight[f.id] = r;
    asio::co_spawn(io, forward(c, r, std::move(f)), asio::detached);
  } else if (*t == "cancel") {
    auto id = m.find("id");
    if (id == m.end() || !id->is_string()) return;
    auto it = c->inflight.find(id->get<std::string>());
    if (it == c->inflight.end()) return;
    abort_req(*it->second);
    c->inflight.erase(it);
  }
}

Result<LocalRequest> local_request(const RelayedRequest& f, std::uint16_t port,
                                   const std::optional<std::string>& auth) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto url = local_url("http://" + host, f.path);
  if (!url) return fail("bad path");
  LocalRequest req;
  req.version(11);
  req.method_string(is_token(f.method) ? f.method : "GET");
  req.target(std::string(boost::urls::url_view(*url).encoded_target()));
  req.set(http::field::host, host);
  if (f.headers.is_object()) {
    for (auto& [name, value] : f.headers.items()) {
      if (!value.is_string()) continue;
      if (iequals(name, "host") || iequals(name, "origin") || (auth && iequals(name, "authorization"))) continue;
      // The request's framing is this client's own.
      if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) continue;
      const std::string& v = value.get_ref<const std::string&>();
      if (!is_token(name) || !is_header_value(v)) return fail("invalid request header");
      req.insert(name, v);
    }
  }
  if (auth) req.set(http::field::authorization, *auth);
  if (f.body) {
    req.body() = *f.body;
    req.prepare_payload();
  }
  req.keep_alive(true);
  return req;
}

namespace {

// The "res" frame: the status and the headers a reader needs, when their
// values are plain visible text.
frame_json response_frame(const std::string& id, const http::response_header<>& res) {
  frame_json headers = frame_json::object();
  for (const char* name : kCopiedHeaders) {
    auto it = res.find(name);
    if (it != res.end() && visible_ascii(it->value())) headers[name] = std::string(it->value());
  }
  return frame_json{{"headers", headers}, {"id", id}, {"status", res.result_int()}, {"t", "res"}};
}

// Waits while the request's window is full; false when it must stop.
awaitable<bool> room_for(Conn& c, Req& r) {
  while (r.queued >= kWindowBytes && !c.ended && !r.aborted) co_await wait_on(r.room);
  co_return !r.aborted && !c.ended;
}

// Queues the `n` bytes read into `d`; false once the link is gone.
bool deliver(Conn& c, std::unique_ptr<Frame>& d, std::size_t n) {
  if (n == 0) return true;
  d->shrink(kIdFieldBytes + n);
  d->seal(true, true);
  return c.send(std::move(d));
}

}  // namespace

// One exchange with the catalog server: a kept-alive connection when one
// is idle (once more on a new one when the server has closed it), the
// request written and the response's header read.
struct Agent::Local {
  std::unique_ptr<beast::tcp_stream> stream;
  std::optional<http::response_parser<http::buffer_body>> parser;
  beast::flat_buffer buffer;
  error_code ec;
};

awaitable<void> Agent::exchange(Req& r, LocalRequest& req, Local& l) {
  const bool head = req.method() == http::verb::head;
  l.buffer.reserve(kReadBufferBytes);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool reused = !idle.empty();
    if (reused) {
      l.stream = std::move(idle.back());
      idle.pop_back();
    } else {
      l.stream = std::make_unique<beast::tcp_stream>(io);
    }
    r.local = l.stream.get();
    l.ec = {};
    if (!reused) {
      co_await l.stream->async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), local_port),
                                       asio::redirect_error(asio::use_awaitable, l.ec));
      if (!l.ec) l.stream->socket().set_option(tcp::no_delay(true), l.ec);
    }
    if (r.aborted) co_return;
    if (!l.ec) co_await http::async_write(*l.stream, req, asio::redirect_error(asio::use_awaitable, l.ec));
    if (r.aborted) co_return;
    l.parser.emplace();
    l.parser->body_limit(boost::none);
    l.parser->skip(head);
    l.buffer.clear();
    if (!l.ec)
      co_await http::async_read_header(*l.stream, l.buffer, *l.parser, asio::redirect_error(asio::use_awaitable, l.ec));
    if (r.aborted) co_return;
    // A kept-alive connection the server has closed meanwhile: try a new one.
    if (l.ec && reused) continue;
    break;
  }
}

// A body of known length (the catalog server's kind) is read straight into
// the frames; Beast has only seen its first bytes.
awaitable<Agent::Body> Agent::relay_sized(Conn& c, const std::shared_ptr<Req>& r, Local& l) {
  std::uint64_t left = *l.parser->content_length();
  while (left > 0) {
    if (!co_await room_for(c, *r)) co_return Body::gone;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
    auto d = data_frame(r, want);
    asio::mutable_buffer into(d->payload() + kIdFieldBytes, want);
    std::size_t n = 0;
    if (l.buffer.size() > 0) {
      n = asio::buffer_copy(into, l.buffer.data());
      l.buffer.consume(n);
    } else {
      n = co_await l.stream->async_read_some(into, asio::redirect_error(asio::use_awaitable, l.ec));
      if (r->aborted) co_return Body::gone;
    }
    left -= n;
    if (!deliver(c, d, n)) co_return Body::gone;
    if (l.ec) co_return Body::broken;
  }
  // Bytes past the body: the connection is not at a request boundary.
  co_return l.buffer.size() > 0 ? Body::broken : Body::whole;
}

// Any other body goes through the parser, some bytes at a time, so each
// chunk goes out as it arrives.
awaitable<Agent::Body> Agent::relay_parsed(Conn& c, const std::shared_ptr<Req>& r, Local& l) {
  auto& res = l.parser->get();
  while (!l.parser->is_done()) {
    if (!co_await room_for(c, *r)) co_return Body::gone;
    auto d = data_frame(r, kReadBufferBytes);
    res.body().data = d->payload() + kIdFieldBytes;
    res.body().size = kReadBufferBytes;
    co_await http::async_read_some(*l.stream, l.buffer, *l.parser, asio::redirect_error(asio::use_awaitable, l.ec));
    if (l.ec == http::error::need_buffer) l.ec = {};
    if (r->aborted) co_return Body::gone;
    if (!deliver(c, d, kReadBufferBytes - res.body().size)) co_return Body::gone;
    if (l.ec) co_return Body::broken;
  }
  co_return Body::whole;
}

awaitable<void> Agent::forward(std::shared_ptr<Conn> c, std::shared_ptr<Req> r, RelayedRequest f) {
  struct Done {
    Conn& c;
    Req& r;
    ~Done() {
      r.local = nullptr;
      auto it = c.inflight.find(r.id);
      if (it != c.inflight.end() && it->second.get() == &r) c.inflight.erase(it);
      --c.tasks;
      c.wake.cancel();
    }
  } done{*c, *r};

  auto req = local_request(f, local_port, auth);
  if (!req) {
    c->send_text(err_frame(f.id, req.error()));
    co_return;
  }
  Local l;
  co_await exchange(*r, *req, l);
  if (r->aborted) co_return;
  if (l.ec) {
    c->send_text(err_frame(f.id, "error sending request: " + l.ec.message()));
    co_return;
  }
  if (!c->send_text(response_frame(f.id, l.parser->get()))) co_return;
  const bool sized = !l.parser->is_done() && l.parser->content_length() && !l.parser->chunked();
  const Body body = sized ? co_await relay_sized(*c, r, l) : co_await relay_parsed(*c, r, l);
  if (body == Body::gone) co_return;
  if (!c->send_text(frame_json{{"id", f.id}, {"t", "end"}})) co_return;
  if (body == Body::whole && l.parser->keep_alive() && idle.size() < kIdleLocalConnections) {
    r->local = nullptr;
    idle.push_back(std::move(l.stream));
  }
}

namespace {

void abort_agent(TunnelHandle& h) {
  h.stop->store(true);
  std::weak_ptr<Agent> weak = h.agent;
  asio::post(h.agent->io, [weak] {
    if (auto a = weak.lock()) a->abort();
  });
}

}  // namespace

Result<TunnelStatus> tunnel_start(TunnelAgent& state, const TunnelOptions& o) {
  if (base::trim_white_space(o.token).empty()) return fail("missing account token");
  base::MutexLock lock(state.mu);
  if (state.handle) {
    abort_agent(*state.handle);
    state.handle.reset();
  }
  auto agent = std::make_shared<Agent>(o.relay_url, o.token, o.local_port, basic_auth(o.username, o.password));
  asio::co_spawn(agent->io, agent->run(agent), asio::detached);
  // The thread keeps the agent alive until its loop has no more work.
  std::thread([agent]() mutable {
    agent->io.run();
    agent.reset();
  }).detach();
  state.handle = std::make_shared<TunnelHandle>(TunnelHandle{agent, agent->connected, agent->stop});
  return TunnelStatus{true, false};
}

TunnelStatus tunnel_stop(TunnelAgent& state) {
  base::MutexLock lock(state.mu);
  if (state.handle) {
    abort_agent(*state.handle);
    state.handle.reset();
  }
  return {};
}

TunnelStatus tunnel_status(TunnelAgent& state) {
  base::MutexLock lock(state.mu);
  if (!state.handle) return {};
  return {true, state.handle->connected->load()};
}

}  // namespace varnel::opds
