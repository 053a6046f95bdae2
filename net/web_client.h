// The HTTPS client of the MangaDex calls (libcurl underneath): one handle
// kept for a client's life so that its requests share connections.
//
// HTTPS only, redirects never followed (a 3xx answer is returned as it
// is), certificates always verified, against the system's store or the CA
// file given. A whole-request time limit covers connecting, sending and
// reading the body. A body limit stops reading once the body passes it.
// Blocking; one thread at a time per client, clients are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::net {

struct WebOptions {
  std::string user_agent;
  std::chrono::seconds timeout{60};
  std::string ca_file;          // empty: the system's store
  std::uint64_t max_bytes = 0;  // 0: no limit
};

struct WebReply {
  long status = 0;
  std::string body;         // at most max_bytes + 1 bytes
  bool over_limit = false;  // the body passed max_bytes; reading stopped there
};

class WebClient {
 public:
  ~WebClient();
  WebClient(WebClient&&) noexcept;
  WebClient& operator=(WebClient&&) noexcept;

  // GET of `url`. Fails with libcurl's text when no whole answer arrives
  // (a body over the limit is not a failure: see over_limit).
  Result<WebReply> get(const std::string& url);

 private:
  friend Result<WebClient> web_client(WebOptions options);
  WebClient(void* handle, WebOptions options);
  void* h_;
  WebOptions o_;
};

// A client, or libcurl's text for why none could be built.
Result<WebClient> web_client(WebOptions options);

// application/x-www-form-urlencoded text of `s` (space as "+").
std::string form_encode(std::string_view s);

}  // namespace varnel::net
