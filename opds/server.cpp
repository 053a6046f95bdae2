/*
 * Starts and stops the catalog server and decides which requests reach its routes. A start fills
 * one context with the remote state, the port and a digest of the credentials, and the request
 * handler works from that context alone. A request passes its gates in a fixed order: Host and
 * Origin on a loopback server, then the lockout of its address, then the Basic credentials, then
 * the routes. The limiter and the client log each lock themselves, apart from the mutex that
 * start, stop and status share.
 */
#include "opds/server.h"

#include <openssl/crypto.h>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "library/util/path_text.h"
#include "net/lan_ip.h"
#include "opds/routes.h"

namespace varnel::opds {

namespace {

using net::Request;
using net::Response;

std::string digest(std::string_view text) { return base::sha256_hex(text); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequal(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// The port may be left out but not wrong: on 4568, "LocalHost" and "localhost:4568" pass and
// "localhost:80" does not.
bool host_allowed(std::string_view value, std::uint16_t port) {
  std::string host = lower_ascii(base::trim_white_space(value));
  std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name || host == std::string(name) + suffix) return true;
  return false;
}

// A web page that reaches the loopback port under another host name carries that name in Host, and
// browsers add Origin to cross-site posts; either ends the request. A missing Host is refused too.
bool host_check_ok(const Request& req, Ctx& ctx) {
  for (const auto& [name, value] : req.headers())
    if (iequal(name, "Origin")) return false;
  auto host = req.header("Host");
  return host && host_allowed(*host, ctx.port);
}

enum class Auth { Ok, Missing, Wrong };

// The digest is taken of the base64 text as sent, so nothing is decoded. A header with another
// scheme counts as Wrong; no header at all is Missing, which handle_request does not count as a
// guess.
Auth check_basic(const Request& req, const std::string& expected) {
  bool any = false;
  bool ok = false;
  for (const auto& [name, value] : req.headers()) {
    if (!iequal(name, "Authorization")) continue;
    any = true;
    std::string_view v = value;
    if (v.size() < 6 || !v.starts_with("Basic ")) continue;
    // Compared as digests: equal lengths and constant time whatever is sent.
    auto got = digest(base::trim_white_space(v.substr(6)));
    if (got.size() == expected.size() && CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0) ok = true;
  }
  if (ok) return Auth::Ok;
  return any ? Auth::Wrong : Auth::Missing;
}

std::int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool GuessLimiter::locked(const std::string& ip, std::int64_t now) {
  return entries_.with([&](Entries& entries) {
    auto it = entries.find(ip);
    return it != entries.end() && now < it->second.locked_until;
  });
}

// Counts wrong tries per address in a window that opens with the first one. The try that brings
// the count to kMaxWrong starts the lock and returns true; the count goes back to 0, so the next
// wrong try opens a new window.
bool GuessLimiter::wrong(const std::string& ip, std::int64_t now) {
  return entries_.with([&](Entries& entries) {
    // Above 4096 addresses, entries with neither a lock nor an open window are dropped. This has
    // to come before the reference below is taken, as the erasing could leave it dangling.
    if (entries.size() > 4096)
      std::erase_if(entries, [&](const auto& e) {
        return now >= e.second.locked_until && now - e.second.window_start >= kWindowSeconds;
      });
    Entry& e = entries[ip];
    if (e.count == 0 || now - e.window_start >= kWindowSeconds) {
      e.window_start = now;
      e.count = 0;
    }
    if (++e.count < kMaxWrong) return false;
    e.locked_until = now + kWindowSeconds;
    e.count = 0;
    return true;
  });
}

OpdsStatus OpdsStatus::of_running(std::uint16_t port, bool auth, bool local) {
  OpdsStatus s;
  s.running = true;
  s.port = port;
  s.auth = auth;
  if (!local)
    if (auto addr = lan_ip()) s.urls.push_back("http://" + *addr + ":" + std::to_string(port) + "/opds");
  s.urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/opds");
  return s;
}

void to_json(json& j, const OpdsStatus& s) {
  j = {{"running", s.running}, {"port", s.port}, {"auth", s.auth}, {"urls", s.urls}};
}

// unblock has to come before join, or the join could wait for an accept loop with no reason to
// end. Resetting state drops only this holder's share; the context keeps its own.
void stop_running(Running& r) {
  if (r.server) r.server->unblock();
  if (r.accept_thread.joinable()) r.accept_thread.join();
  r.server.reset();
  r.state.reset();
}

Result<OpdsStatus> start(OpdsServer& st, App& app, const StartOptions& o) {
  base::MutexLock lock(st.mu);
  // The old server goes first, which lets the new one take the same port, so a start that is
  // refused or cannot bind leaves nothing running.
  if (st.running) {
    stop_running(*st.running);
    st.running.reset();
  }
  std::string user(base::trim_white_space(o.username));
  bool has_credentials = !(user.empty() && o.password.empty());
  bool local = o.bind == "local";
  // A server without credentials can therefore exist on loopback only, which handle_request relies
  // on when it skips the Basic check.
  if (!has_credentials && !local) return fail("Set a password before sharing on your network.");
  std::uint16_t port = o.port == 0 ? kDefaultPort : o.port;
  // On the network, one address holds at most a share of the connections.
  net::Limits limits;
  if (!local) limits.per_address = net::kConnectionsPerAddress;
  auto bound = net::Server::bind(local ? "127.0.0.1" : "0.0.0.0", port, limits);
  if (!bound) return fail("Could not start OPDS server on port " + std::to_string(port) + ": " + bound.error());

  // The context is filled in before the accept thread starts, so these fields need no lock.
  auto ctx = std::make_shared<Ctx>();
  ctx->app = &app;
  ctx->roots = o.roots;
  if (has_credentials) ctx->auth_digest = digest(base::base64_encode(user + ":" + o.password));
  ctx->state = std::make_shared<RemoteState>();
  ctx->port = port;
  ctx->local = local;

  auto running = std::make_shared<Running>();
  running->server = *bound;
  running->state = ctx->state;
  running->port = port;
  running->local = local;
  running->auth = has_credentials;
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  running->accept_thread = std::thread([server = running->server, ctx, in_flight] {
    net::serve(
        *server, kMaxInFlight, [ctx](Request& req) { handle_request(req, *ctx); }, in_flight);
  });
  st.running = running;
  return OpdsStatus::of_running(port, has_credentials, local);
}

OpdsStatus stop(OpdsServer& st) {
  base::MutexLock lock(st.mu);
  if (st.running) {
    stop_running(*st.running);
    st.running.reset();
  }
  return OpdsStatus{};
}

OpdsStatus status(OpdsServer& st) {
  base::MutexLock lock(st.mu);
  if (!st.running) return OpdsStatus{};
  return OpdsStatus::of_running(st.running->port, st.running->auth, st.running->local);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx) and cuts where the 61st
// begins, so none is split: 70 two-byte letters, 140 bytes, come out as 60 letters, 120 bytes.
std::string device_name(const Request& req) {
  auto h = req.header("X-Varnel-Device");
  if (!h) return {};
  std::string text(base::trim_white_space(library::lossy_utf8(*h)));
  std::size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 60) break;
      ++chars;
    }
  }
  text.resize(i);
  return text;
}

std::string client_key(const std::string& ip, const std::string& device) {
  return device.empty() ? ip : ip + "|" + device;
}

std::string client_ip(const Request& req) { return req.remote_ip().value_or("unknown"); }

void record_activity(Slot<ClientLog>& log, const std::string& ip, const std::string& device, const std::string& label,
                     bool download) {
  std::uint64_t now = unix_now();
  log.with([&](ClientLog& clients) {
    ClientInfo& c = clients[client_key(ip, device)];
    c.ip = ip;
    c.name = device;
    c.last_seen = now;
    c.requests += 1;
    if (download) c.downloads += 1;
    if (!label.empty()) c.last_activity = label;
  });
}

void handle_request(Request& req, Ctx& ctx) {
  if (ctx.local && !host_check_ok(req, ctx)) return req.respond(Response::text(403, "Forbidden"));
  if (ctx.auth_digest) {
    std::string ip = client_ip(req);
    std::int64_t now = steady_seconds();
    // The lock is tested before the credentials, so the right password is refused as well until it
    // runs out.
    if (ctx.guesses.locked(ip, now)) {
      auto r = Response::text(429, "Too many attempts");
      r.headers.emplace_back("Retry-After", "60");
      return req.respond(std::move(r));
    }
    Auth a = check_basic(req, *ctx.auth_digest);
    if (a != Auth::Ok) {
      if (a == Auth::Wrong) ctx.guesses.wrong(ip, now);
      auto r = Response::text(401, "Authentication required");
      r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"Varnel OPDS\"");
      return req.respond(std::move(r));
    }
  }
  route(req, ctx);
}

}  // namespace varnel::opds
