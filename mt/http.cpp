#include "mt/http.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <boost/beast/http/status.hpp>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace varnel::offline_mt {
namespace {

constexpr const char* kRegistry = "https://firefox.settings.services.mozilla.com";
constexpr const char* kAttachments = "https://firefox-settings-attachments.cdn.mozilla.net";

std::atomic<long> g_stall_seconds{0};

// A loopback origin from the test variable, else nothing.
std::string test_origin() {
  const char* v = std::getenv("VARNEL_TEST_MT_ORIGIN");
  if (!v) return {};
  std::string_view s(v);
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!s.starts_with(prefix) || s.size() == prefix.size() || s.size() > prefix.size() + 5) return {};
  for (char c : s.substr(prefix.size()))
    if (c < '0' || c > '9') return {};
  return std::string(s);
}

struct Transfer {
  CURL* h;
  const std::function<bool(std::string_view)>* chunk;
  bool checked = false, success = false, aborted = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  if (!t->checked) {
    long status = 0;
    curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &status);
    t->checked = true;
    t->success = status >= 200 && status <= 299;
  }
  if (!t->success) return 0;  // the status is all we need
  if (!(*t->chunk)(std::string_view(data, size * n))) {
    t->aborted = true;
    return 0;
  }
  return size * n;
}

// The charset parameter of a Content-Type, or empty.
std::string charset_of(std::string_view type) {
  std::string lower;
  for (char c : type) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view v = std::string_view(type).substr(at + 8);
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    v = v.substr(0, v.find('"'));
  } else {
    v = v.substr(0, v.find_first_of("; \t"));
  }
  return std::string(v);
}

// `bytes` in the ICU converter `name`, or nothing when ICU has none by it.
std::optional<std::string> convert(std::string_view bytes, const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::vector<UChar> u(bytes.size() + 1);
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, u.data(), static_cast<int32_t>(u.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    u.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(cnv, u.data(), static_cast<int32_t>(u.size()), bytes.data(), static_cast<int32_t>(bytes.size()),
                      &err);
  }
  ucnv_close(cnv);
  if (U_FAILURE(err)) return std::nullopt;
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, u.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string body_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return convert(bytes.substr(2), "UTF-16LE").value_or(std::string());
  if (bytes.starts_with("\xFE\xFF")) return convert(bytes.substr(2), "UTF-16BE").value_or(std::string());
  auto charset = charset_of(content_type);
  if (!charset.empty()) {
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getCanonicalName(charset.c_str(), "", &err);
    bool utf8 = U_SUCCESS(err) && canonical && std::string_view(canonical) == "UTF-8";
    if (!utf8)
      if (auto text = convert(bytes, charset)) return *text;
  }
  return base::lossy_utf8(bytes);
}

std::string registry_origin() {
  auto t = test_origin();
  return t.empty() ? kRegistry : t;
}
std::string attachment_origin() {
  auto t = test_origin();
  return t.empty() ? kAttachments : t;
}

std::string status_text(long code) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  std::string out = std::to_string(code);
  if (reason != "<unknown-status>") out.append(" ").append(reason.data(), reason.size());
  return out;
}

void set_stall_limit_ForTesting(std::chrono::seconds limit) { g_stall_seconds = static_cast<long>(limit.count()); }

Http::Http(void* handle) : h_(handle) {}
Http::~Http() {
  if (h_) curl_easy_cleanup(static_cast<CURL*>(h_));
}
Http::Http(Http&& o) noexcept : abort_text(std::move(o.abort_text)), h_(o.h_) { o.h_ = nullptr; }
Http& Http::operator=(Http&& o) noexcept {
  std::swap(h_, o.h_);
  abort_text = std::move(o.abort_text);
  return *this;
}

Result<Http> http() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  CURL* h = curl_easy_init();
  if (!h) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Varnel-Desktop");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  long stall = g_stall_seconds.load();
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall > 0 ? stall : 30L);
  return Http(h);
}

Result<Http::Response> Http::get(const std::string& url, const std::function<bool(std::string_view)>& chunk) {
  CURL* h = static_cast<CURL*>(h_);
  char detail[CURL_ERROR_SIZE] = {0};
  Transfer t{h, &chunk};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  CURLcode code = curl_easy_perform(h);
  Response r;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) r.content_type = type;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (t.aborted) return fail(abort_text);
  if (code == CURLE_WRITE_ERROR && t.checked && !t.success) return r;
  if (code != CURLE_OK) return fail(*detail ? detail : curl_easy_strerror(code));
  return r;
}

}  // namespace varnel::offline_mt
