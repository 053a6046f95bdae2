// The HTTP client of the offline models, over the net room's client:
// User-Agent "Varnel-Desktop", a connect limit, and a stall limit that
// aborts a transfer slower than 1 KB/s for 30 s. Blocking; any thread, one
// client per thread.
//
// The registry and attachment origins are HTTPS constants. The variable
// VARNEL_TEST_MT_ORIGIN, when it names http://127.0.0.1:PORT, points both at
// a test server on this machine; any other value is ignored.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "shell/result.h"

namespace varnel::offline_mt {

std::string registry_origin();
std::string attachment_origin();

// The standard reason phrase after the code ("404 Not Found"), or the code.
std::string status_text(long code);

class Http {
 public:
  ~Http();
  Http(Http&&) noexcept;
  Http& operator=(Http&&) noexcept;

  struct Response {
    long status = 0;
    std::string content_type;  // empty when none was sent
  };
  // GET of `url`. A 2xx body goes to `chunk` piece by piece as it arrives
  // (a false return aborts with `abort_text`); other bodies are dropped.
  // Fails with the library's description when no response arrives or the
  // body cannot be read to its end.
  Result<Response> get(const std::string& url, const std::function<bool(std::string_view)>& chunk);

  // The client underneath, for the shared package download.
  net::HttpClient& client() { return client_; }

  // The abort text a false `chunk` return fails with.
  std::string abort_text = "the download was stopped";

 private:
  friend Result<Http> http();
  explicit Http(net::HttpClient client);
  net::HttpClient client_;
};

// A response body as UTF-8: a leading byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) picks the encoding and is removed, else the Content-Type's
// charset, else UTF-8; malformed sequences become U+FFFD.
std::string body_text(std::string_view bytes, std::string_view content_type);

// A client, or the library's description of why none could be built.
Result<Http> http();

// Shortens the stall limit for tests (zero: back to 30 s).
void set_stall_limit_ForTesting(std::chrono::seconds limit);

}  // namespace varnel::offline_mt
