/*
 * Fetches over HTTP for the offline models and turns response bodies into UTF-8. http() sets the
 * limits and builds a client, Http::get streams a 2xx body to the caller's callback, and body_text
 * decodes the bytes a caller has collected. Both origin functions consult test_origin on each
 * call, so an accepted test value moves the registry and the attachments together. The stall limit
 * is process-wide: http() reads it once per client, so a change reaches only clients built later.
 */
#include "mt/http.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/test_switches.h"
#include "base/utf8.h"

namespace varnel::offline_mt {
namespace {

constexpr const char* kRegistry = "https://firefox.settings.services.mozilla.com";
constexpr const char* kAttachments = "https://firefox-settings-attachments.cdn.mozilla.net";

std::atomic<long> g_stall_seconds{0};

// A loopback origin from the test variable, else nothing.
std::string test_origin() {
  const char* v = base::test_switch(base::TestSwitch::MtOrigin);
  if (!v) return {};
  std::string_view s(v);
  constexpr std::string_view prefix = "http://127.0.0.1:";
  // Needs one to five characters after the prefix, and the loop below lets only digits through, so
  // a path or another host cannot follow the port.
  if (!s.starts_with(prefix) || s.size() == prefix.size() || s.size() > prefix.size() + 5) return {};
  for (char c : s.substr(prefix.size()))
    if (c < '0' || c > '9') return {};
  return std::string(s);
}

// The charset parameter of a Content-Type, or empty.
std::string charset_of(std::string_view type) {
  // Lower-cased only for the search. ASCII case changes keep the length, so the position also fits
  // the original: in text/html; Charset="UTF-8" the value starts 8 characters after the match and
  // ends at the closing quote.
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
  // On overflow ICU returns the length it needs, so the second pass gets exactly that plus one
  // unit for the terminator.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    u.resize(static_cast<std::size_t>(n) + 1);
    err = U_ZERO_ERROR;
    n = ucnv_toUChars(cnv, u.data(), static_cast<int32_t>(u.size()), bytes.data(), static_cast<int32_t>(bytes.size()),
                      &err);
  }
  ucnv_close(cnv);
  if (U_FAILURE(err)) return std::nullopt;
  // One UTF-16 unit takes at most 3 bytes of UTF-8, and a surrogate pair takes 4 for its two
  // units, so this size is enough; the extra byte is for the terminator.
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
    // A charset that ICU cannot open or convert does not fail the body; it falls through to the
    // lossy UTF-8 reading.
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

std::string status_text(long code) { return net::status_text(code); }

void set_stall_limit_ForTesting(std::chrono::seconds limit) { g_stall_seconds = static_cast<long>(limit.count()); }

Http::Http(net::HttpClient client) : client_(std::move(client)) {}
Http::~Http() = default;
Http::Http(Http&&) noexcept = default;
Http& Http::operator=(Http&&) noexcept = default;

Result<Http> http() {
  net::ClientOptions o;
  o.user_agent = "Varnel-Desktop";
  o.redirects = net::Redirects::Any;
  o.max_redirects = 10;
  o.connect = std::chrono::seconds(30);
  const long stall = g_stall_seconds.load();
  o.stall = std::chrono::seconds(stall > 0 ? stall : 30);
  o.stall_bytes = 1024;
  auto client = net::http_client(std::move(o));
  if (!client) return fail(client.error());
  return Http(std::move(client).value());
}

Result<Http::Response> Http::get(const std::string& url, const std::function<bool(std::string_view)>& chunk) {
  Response r;
  // Two flags tell apart the two ways this code stops a transfer: on_head refusing a non-2xx
  // status, and the caller's chunk returning false.
  bool success = false, aborted = false;
  net::ClientRequest req;
  req.url = url;
  // Only a 2xx body is read; for any other the status is all we need.
  req.on_head = [&](const net::Reply& head) {
    r.status = head.status;
    r.content_type = head.header("content-type");
    success = head.status >= 200 && head.status <= 299;
    return success;
  };
  req.on_chunk = [&](std::string_view piece) {
    if (chunk(piece)) return true;
    aborted = true;
    return false;
  };
  auto out = client_.send(req);
  if (aborted) return fail(abort_text);
  if (auto* e = std::get_if<net::Error>(&out)) {
    // Refusing the body in on_head makes send report Cancelled. For a 404 the status is already in
    // r and success is false, so the caller gets a normal Response and judges the status itself.
    if (e->kind == net::FailureKind::Cancelled && r.status != 0 && !success) return r;
    return fail(e->message);
  }
  return r;
}

}  // namespace varnel::offline_mt
