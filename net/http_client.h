// The program's one HTTP client (libcurl underneath). Every outgoing HTTP
// request of every room goes through it, so limits, redirects, pinning,
// cancelling and the reason phrases exist once.
//
// A client keeps one libcurl handle for its life, so its requests share
// connections (keep-alive, TLS sessions). Blocking; one thread at a time per
// client; clients are independent of each other. Only `cancel` may be
// touched from another thread while a request runs.
//
// Limits: a connect limit (TCP and TLS), an optional whole-request limit, a
// stall limit (the transfer aborts when it moves fewer than `stall_bytes`
// per second for `stall`), an optional soft body cap (`max_body`: reading
// stops one byte past it and the answer says `over_limit`; not a failure)
// and the answer cap (`cap`, set per use: past it, or with a Content-Length
// above it, the request fails as TooLarge and keeps nothing).
//
// A method that is not an HTTP token, a header name that is not one, or a
// header value with CR, LF or NUL is refused before anything is sent.
//
// Redirects are followed by the client itself, hop by hop, so the caller's
// policy and `allow` are applied to every address: nothing is sent to an
// address `allow` refuses. Authorization and Cookie headers never follow a
// redirect to another origin.
//
// The log gets method, host, path and status of each request: never a query,
// a header or a body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/result.h"

namespace varnel::net {

// The same alias as the server's.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Answer caps by use: the most of one answer's body a request takes.
inline constexpr std::uint64_t kPictureCap = std::uint64_t{64} << 20;  // a page or a cover
inline constexpr std::uint64_t kJsonCap = std::uint64_t{16} << 20;     // JSON answers, manifests
inline constexpr std::uint64_t kSpeechCap = std::uint64_t{64} << 20;   // a speech server's audio
// A body held in Reply::body with no cap set and no `max_body`.
inline constexpr std::uint64_t kHeldCap = kPictureCap;

enum class Redirects {
  None,        // a 3xx answer is returned as it is
  SameOrigin,  // followed while scheme, host and port stay the same
  HttpsOnly,   // followed to https: addresses only
  Any,         // followed to http: and https: addresses
};

struct ClientOptions {
  std::string user_agent = "Varnel-Desktop";
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{0};  // the whole request, redirects included; 0: none
  std::chrono::milliseconds stall{30000};
  long stall_bytes = 1;        // per second, over `stall`
  std::uint64_t max_body = 0;  // 0: no cap
  // libcurl's receive buffer; 0: its own (16 KiB). A larger one hands a
  // large body on in fewer, larger pieces.
  std::size_t buffer = 0;
  // The answer cap; 0: kHeldCap for a body held in Reply::body without
  // `max_body`, none for a body handed to `on_chunk`.
  std::uint64_t cap = 0;
  Redirects redirects = Redirects::None;
  int max_redirects = 10;
  bool https_only = false;  // http: addresses refused, the first one and every hop
  // A 301, 302 or 303 answer to a request with a body (any method but GET
  // and HEAD) is returned as it is, not followed as a GET without the body.
  // 307 and 308 keep the method and body and are followed either way.
  bool keep_method = false;
  // A redirect to an address the policy, https_only or `allow` refuses is
  // returned as its 3xx answer (without its body) instead of failing as
  // Refused. Nothing is sent to that address either way.
  bool answer_refused_hops = false;
  // SHA-256 hex of the only certificate trusted. The chain, the name and the
  // dates are then ignored; the peer must still hold the certificate's key.
  std::string pin;
  std::string ca_file;  // empty: the system's store (unused with a pin)
  // Asked before the first byte goes to an address, for the first address
  // and for every redirect hop; false refuses the request, naming it.
  std::function<bool(const std::string& url)> allow;
};

// Fills up to `size` bytes; returns how many, 0 at the end, or kAbortBody
// to fail the request.
using BodySource = std::function<std::size_t(char* buf, std::size_t size)>;
inline constexpr std::size_t kAbortBody = static_cast<std::size_t>(-1);

struct Reply {
  long status = 0;
  Headers headers;          // names lower-cased, in arrival order, of the last hop
  std::string body;         // empty when `on_chunk` took the body
  bool over_limit = false;  // the body passed max_body; reading stopped there
  std::string url;          // the address that answered, after redirects

  // The first value of header `name` (any case), or "".
  std::string header(std::string_view name) const;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;    // "Name" with an empty value removes a header libcurl adds
  std::string body;   // sent when `source` is empty and the method is not GET or HEAD
  BodySource source;  // a streamed body of `length` bytes (not replayed on a redirect)
  std::uint64_t length = 0;
  // Called once the last hop's status and headers are known, before its
  // body; false cancels. `on_chunk` then gets the body as it arrives instead
  // of Reply::body; false cancels.
  std::function<bool(const Reply& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called each time the transfer is about to wait for the network again
  // (after a burst of body pieces), and about once a second while it
  // waits; false cancels. A caller that gathers pieces hands them on here.
  std::function<bool()> on_wait;
  // Set to true from any thread to cancel; the request fails as Cancelled
  // within about a second, whatever it is waiting for.
  const std::atomic<bool>* cancel = nullptr;
  // This request's answer cap instead of the client's (a package at its
  // declared size); 0: the client's.
  std::uint64_t cap = 0;
};

enum class FailureKind {
  Refused,    // `allow`, https_only or the redirect policy refused an address; nothing was sent to it
  Tls,        // a refused certificate, a failed handshake, not TLS at all
  Connect,    // no connection: refused, unreachable, no such host, connect limit
  Timeout,    // the whole-request limit
  Stalled,    // the stall limit
  Cancelled,  // `cancel`, `on_head` or `on_chunk`
  TooLarge,   // the answer passed its cap; nothing of it was kept
  Other,      // anything else after the connection was made
};

struct Error {
  FailureKind kind = FailureKind::Other;
  std::string message;  // one sentence; libcurl's text for transport failures
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  std::variant<Reply, Error> send(const ClientRequest& request);
  // GET of `url`; an Error becomes its message.
  Result<Reply> get(const std::string& url);

  const ClientOptions& options() const;

  struct Impl;

 private:
  friend Result<HttpClient> http_client(ClientOptions options);
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client, or libcurl's text for why none could be built.
Result<HttpClient> http_client(ClientOptions options = {});

// The standard reason phrase of `code` ("Not Found"), or "" for a code
// without one.
std::string_view reason_phrase(long code);
// "404 Not Found", or "599" for a code without a phrase.
std::string status_text(long code);

// Whether `der`, an end-entity certificate, has SHA-256 fingerprint `fp`
// (hex, any case).
bool fingerprint_matches(std::string_view der, std::string_view fp);

// Why `method` and `headers` may not go on the wire (one sentence naming
// the field), or "" when they may: the method and every header name must
// be HTTP tokens, and no value may hold CR, LF or NUL.
std::string request_fault(std::string_view method, const Headers& headers);

// Appends `chunk` to a body held in memory under answer cap `cap` (0: none)
// without ever holding two copies of a large body.
void hold(std::string& body, std::string_view chunk, std::uint64_t cap);

// "64 MB": a cap as a message shows it.
std::string size_text(std::uint64_t bytes);

// application/x-www-form-urlencoded text of `s` (space as "+").
std::string form_encode(std::string_view s);

}  // namespace varnel::net
