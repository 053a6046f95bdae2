/*
 * Runs an HTTP server on the loopback address that hands accepted requests to the music scheme and
 * turns its response into an HTTP one. The first call of music_stream_base makes the token, binds
 * a port and starts the serving thread; later calls return the same address. A request is checked
 * in `answer` and then waits for the main thread, so music flows only while the main loop runs.
 */
#include "shell/hosts/desktop/music_stream.h"

#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "net/http_server.h"
#include "shell/log.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel::desktop {
namespace {

constexpr std::size_t kInFlight = 32;

// 128 bits from the system's random source (libstdc++ reads the kernel's).
std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Four draws of eight hex digits make 32 characters. The lowest four bits come first: 0x1234abcd
  // is written "dcba4321".
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = rd();
    for (int k = 0; k < 8; ++k, v >>= 4) out += hex[v & 15];
  }
  return out;
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Filled in before the serving thread starts and only read afterwards, so requests share it
// without a lock.
struct Stream {
  std::shared_ptr<net::Server> server;
  std::string token, host;
};

void answer(net::Request& req, const Stream& s) {
  if (req.method() != "GET" && req.method() != "HEAD")
    return req.respond(net::Response::text(405, "Method not allowed"));
  if (req.header("host").value_or("") != s.host) return req.respond(net::Response::text(403, "Forbidden"));
  std::string_view target = req.url();
  constexpr std::string_view kPrefix = "/m/";
  // The size test comes before substr and the index, which rely on it. With a 32-character token
  // the target needs at least 3 + 32 + 1 = 36 characters; the rest is the music path.
  if (!target.starts_with(kPrefix) || target.size() < kPrefix.size() + s.token.size() + 1 ||
      !same_secret(target.substr(kPrefix.size(), s.token.size()), s.token) ||
      target[kPrefix.size() + s.token.size()] != '/')
    return req.respond(net::Response::text(404, "Not found"));

  SchemeRequest sreq;
  sreq.method = req.method();
  sreq.uri = "music://localhost/" + std::string(target.substr(kPrefix.size() + s.token.size() + 1));
  for (const auto& [name, value] : req.headers())
    if (name != "Cookie" && name != "cookie") sreq.headers.emplace_back(name, value);
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  runtime::post_main([sreq = std::move(sreq), promise]() mutable {
    scheme::handle_music(std::move(sreq), [promise](SchemeResponse r) { promise->set_value(std::move(r)); });
  });
  // Blocks until the main thread has answered, so this must never run on the main thread itself.
  SchemeResponse got = future.get();

  net::Response out;
  out.status = static_cast<unsigned>(got.status);
  for (auto& [name, value] : got.headers)
    if (name != "Content-Length" && name != "content-length") out.headers.emplace_back(name, value);
  out.headers.emplace_back("Cache-Control", "no-store");
  if (got.file) {
    out.length = got.file->length();
    out.reader = [file = got.file](char* buf, std::size_t size) { return file->read(buf, size); };
  } else {
    out.body = std::move(got.body);
  }
  // The server leaves the body out of a HEAD answer itself.
  req.respond(std::move(out));
}

}  // namespace

std::string music_stream_base() {
  static std::once_flag once;
  static std::string base;
  // A failed start also uses up the flag: `base` stays empty and no later call tries again.
  std::call_once(once, [] {
    auto stream = std::make_shared<Stream>();
    stream->token = random_token();
    // Port 0 lets the system pick a free port, read back below for the Host check and the address.
    auto bound = net::Server::bind("127.0.0.1", 0);
    if (stream->token.empty() || !bound) {
      log_line("Desktop", "music for the media player is off: " + (bound ? std::string("no token") : bound.error()));
      return;
    }
    stream->server = *bound;
    stream->host = "127.0.0.1:" + std::to_string(stream->server->port());
    base = "http://" + stream->host + "/m/" + stream->token + "/";
    // Serves for the life of the process.
    std::thread([stream] {
      net::serve(*stream->server, kInFlight, [&](net::Request& r) { answer(r, *stream); });
    }).detach();
  });
  return base;
}

}  // namespace varnel::desktop
