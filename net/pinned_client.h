// An HTTPS client that trusts exactly one certificate: the one whose
// SHA-256 fingerprint the peer advertised.
//
// The chain, the server name and the validity dates are ignored (so an
// expired, mis-named or self-signed certificate passes when its fingerprint
// matches); the handshake signatures are checked by OpenSSL as usual, so the
// peer must hold the certificate's private key. TLS 1.2 and 1.3, no client
// certificate, 5 s to connect (TCP and TLS), no overall time limit. Built on
// libcurl with OpenSSL. A client is used by one thread at a time; clients
// are independent of each other.
#pragma once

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

// The verifier's state: the expected fingerprint, lower-cased. The
// signature checks are those of OpenSSL's default provider.
struct PinnedCert {
  std::string fp;
  explicit PinnedCert(std::string_view fingerprint);
  // Whether `der`, an end-entity certificate, is the pinned one.
  bool accepts(std::string_view der) const;
};

enum class FailureKind {
  Tls,      // the TLS layer: a refused certificate, a failed handshake, not TLS at all
  Connect,  // no connection: refused, unreachable, timed out while connecting
  Other,    // anything after the connection was made
};

struct Error {
  FailureKind kind = FailureKind::Other;
  std::string message;  // libcurl's text
};

struct Reply {
  long status = 0;
  std::string body;
};

// Fills up to `size` bytes; returns how many, 0 at the end, or kAbortBody
// to fail the request.
using BodySource = std::function<std::size_t(char* buf, std::size_t size)>;
inline constexpr std::size_t kAbortBody = static_cast<std::size_t>(-1);

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;   // sent when `source` is empty and the method is not GET
  BodySource source;  // a streamed body of `length` bytes
  std::uint64_t length = 0;
};

class PinnedClient {
 public:
  ~PinnedClient();
  PinnedClient(PinnedClient&&) noexcept;
  PinnedClient& operator=(PinnedClient&&) noexcept;

  std::variant<Reply, Error> send(const ClientRequest& request);
  const PinnedCert& pin() const;

  struct Impl;

 private:
  friend Result<PinnedClient> pinned_client(std::string_view fp);
  explicit PinnedClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client pinned to `fp`; the failure is libcurl's text.
Result<PinnedClient> pinned_client(std::string_view fp);
// The same client for plain http:// URLs (it trusts no certificate).
inline Result<PinnedClient> plain_client() { return pinned_client(""); }

// Whether a failed request failed in TLS (not only a fingerprint mismatch).
inline bool is_pin_failure(const Error& e) { return e.kind == FailureKind::Tls; }

}  // namespace varnel::net
