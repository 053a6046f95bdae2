/*
 * Performs blocking HTTPS GETs over one libcurl easy handle and encodes text for form bodies.
 * web_client() sets the options that hold for the handle's whole life; get() adds the URL and the
 * per-call buffers, runs the transfer and lets on_body() collect the reply through a Sink on its
 * stack. The handle passes between clients by move and is freed by the one that holds it last.
 */
#include "net/web_client.h"

#include <curl/curl.h>

#include <utility>

namespace varnel::net {
namespace {

struct Sink {
  std::string* body;
  std::uint64_t max;
  bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* s = static_cast<Sink*>(p);
  const std::size_t len = size * n;
  if (s->max == 0) {
    s->body->append(data, len);
    return len;
  }
  // Keep one byte past the limit, so the caller can tell "over", then stop.
  const std::uint64_t room = s->max + 1 - s->body->size();
  // With max 10 and 8 bytes held, room is 3: a chunk of 2 fits and makes exactly 10, while a chunk
  // of 3 or more leaves 11 bytes and sets `over`.
  if (len < room) {
    s->body->append(data, len);
    return len;
  }
  s->body->append(data, static_cast<std::size_t>(room));
  s->over = true;
  return 0;
}

}  // namespace

WebClient::WebClient(void* handle, WebOptions options) : h_(handle), o_(std::move(options)) {}
WebClient::~WebClient() {
  if (h_) curl_easy_cleanup(static_cast<CURL*>(h_));
}
WebClient::WebClient(WebClient&& o) noexcept : h_(o.h_), o_(std::move(o.o_)) { o.h_ = nullptr; }
WebClient& WebClient::operator=(WebClient&& o) noexcept {
  // The handle held so far goes to `o`, whose destructor frees it.
  std::swap(h_, o.h_);
  std::swap(o_, o.o_);
  return *this;
}

Result<WebClient> web_client(WebOptions options) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  CURL* h = curl_easy_init();
  if (!h) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  CURLcode c = CURLE_OK;
  auto set = [&](CURLcode r) {
    // Keeps the first error; the later calls still run but cannot mask it.
    if (c == CURLE_OK) c = r;
  };
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count())));
  if (!options.ca_file.empty()) set(curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str()));
  if (c != CURLE_OK) {
    curl_easy_cleanup(h);
    return fail(curl_easy_strerror(c));
  }
  return WebClient(h, std::move(options));
}

Result<WebReply> WebClient::get(const std::string& url) {
  CURL* h = static_cast<CURL*>(h_);
  char detail[CURL_ERROR_SIZE] = {0};
  WebReply r;
  Sink sink{&r.body, o_.max_bytes};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  // The error buffer and the sink are locals of this call while the handle lives on, so it must
  // not keep pointers to them.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // The 0 returned by on_body() makes libcurl report a write error, so `over` has to be tested
  // before `code`, or an oversized body would come back as a failure.
  if (sink.over) {
    r.over_limit = true;
    return r;
  }
  if (code != CURLE_OK) return fail(*detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
  return r;
}

std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still give indexes from 0 to 15: 0xC3 becomes %C3.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace varnel::net
