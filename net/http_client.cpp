#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <climits>
#include <optional>

#include "base/sha256.h"
#include "shell/log.h"

namespace varnel::net {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

// A Content-Length value, or nothing when it is not one number that fits.
std::optional<std::uint64_t> parse_length(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// RFC 9110's tchar.
bool token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return token_char(static_cast<unsigned char>(c)); });
}

// A field as a message may show it: printable ASCII, the rest as \xNN.
std::string printable(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s.substr(0, 64)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (s.size() > 64) out += "…";
  return out;
}

// The parts of an address the policies look at.
struct Address {
  std::string scheme, host, port, path;
  bool port_given = false;
  std::string origin() const { return scheme + "://" + host + ":" + port; }
  // What a message or the log may show: no userinfo, no query.
  std::string shown() const { return scheme + "://" + host + (port_given ? ":" + port : "") + path; }
};

std::optional<Address> parse_address(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags = 0) {
    char* v = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &v, flags) == CURLUE_OK && v) out = v;
    curl_free(v);
    return out;
  };
  Address a{lower_ascii(part(CURLUPART_SCHEME)), lower_ascii(part(CURLUPART_HOST)),
            part(CURLUPART_PORT, CURLU_DEFAULT_PORT), part(CURLUPART_PATH)};
  if (a.host.empty()) return std::nullopt;
  a.port_given = !part(CURLUPART_PORT).empty();
  return a;
}

// Replaces chain building: only the fingerprint of the end-entity
// certificate decides.
int verify_pin(X509_STORE_CTX* store, void* arg) {
  const auto* fp = static_cast<const std::string*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (cert) {
    int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      std::string der(static_cast<std::size_t>(n), '\0');
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(cert, &p);
      if (fingerprint_matches(der, *fp)) return 1;
    }
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode set_up_pin(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_pin, arg);
  return CURLE_OK;
}

bool tls_code(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// One hop's transfer state, shared with libcurl's callbacks.
struct Hop {
  const ClientRequest* request = nullptr;
  const ClientOptions* options = nullptr;
  bool follow = false;       // a 3xx with a Location will be followed: its body is dropped
  bool keep_method = false;  // a 301/302/303 is the last hop: the request carries a body to keep
  Reply reply;
  bool in_body = false;
  bool skip_body = false;
  bool cancelled = false;
  bool connected = false;
  bool stalled = false;
  bool too_large = false;
  std::uint64_t cap = 0;  // the answer cap; 0: none
  std::uint64_t received = 0;
  // The stall window: bytes moved both ways when it began, and when.
  curl_off_t window_bytes = 0;
  Clock::time_point window_start = Clock::now();
  BodySource source;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, or a hop's proxy answer).
    hop->reply.headers.clear();
    return size * n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return size * n;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  hop->reply.headers.emplace_back(lower_ascii(line.substr(0, colon)), std::string(value));
  return size * n;
}

struct Transfer {
  Hop hop;
  CURL* curl = nullptr;
};

// The body's first bytes decide whether this hop is the last: only then do
// on_head and on_chunk see it.
bool begin_body(Transfer& t) {
  Hop& hop = t.hop;
  hop.in_body = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &hop.reply.status);
  const long status = hop.reply.status;
  const bool redirect = status >= 300 && status < 400 && !hop.reply.header("location").empty() &&
                        !(hop.keep_method && (status == 301 || status == 302 || status == 303));
  if (hop.follow && redirect) {
    hop.skip_body = true;
    return true;
  }
  if (hop.request->on_head) {
    char* effective = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) hop.reply.url = effective;
  }
  if (hop.cap != 0) {
    const std::string length = hop.reply.header("content-length");
    if (!length.empty() && parse_length(length).value_or(UINT64_MAX) > hop.cap) {
      hop.too_large = true;
      return false;
    }
  }
  if (hop.request->on_head && !hop.request->on_head(hop.reply)) {
    hop.cancelled = true;
    return false;
  }
  if (!hop.request->on_chunk) {
    // One allocation for a body of known length (within the cap).
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::uint64_t cap = hop.options->max_body ? hop.options->max_body + 1 : std::uint64_t{256} << 20;
    if (length > 0) hop.reply.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, cap)));
  }
  return true;
}

}  // namespace

void hold(std::string& body, std::string_view chunk, std::uint64_t cap) {
  // Doubling would hold the old and the new copy at once, twice the cap
  // near its end; past 1 MiB the whole cap is asked for once instead (its
  // untouched pages cost no memory).
  const std::size_t wanted = body.size() + chunk.size();
  if (cap != 0 && wanted > body.capacity() && wanted > (std::size_t{1} << 20) && wanted <= cap)
    body.reserve(static_cast<std::size_t>(cap));
  body.append(chunk);
}

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  Hop& hop = t->hop;
  const std::size_t len = size * n;
  if (!hop.in_body && !begin_body(*t)) return 0;
  if (hop.skip_body) return len;
  std::string_view chunk(data, len);
  if (hop.cap != 0 && hop.received + len > hop.cap) {
    hop.too_large = true;
    hop.reply.body = std::string();
    return 0;
  }
  const std::uint64_t cap = hop.options->max_body;
  if (cap != 0 && hop.received + len > cap) {
    // Keep what fits (and one byte past the cap in memory), then stop.
    const std::size_t room = static_cast<std::size_t>(cap - hop.received);
    hop.reply.over_limit = true;
    if (hop.request->on_chunk) {
      if (room > 0) hop.request->on_chunk(chunk.substr(0, room));
    } else {
      hop.reply.body.append(chunk.substr(0, room + 1));
    }
    hop.received = cap;
    return 0;
  }
  hop.received += len;
  if (hop.request->on_chunk) {
    if (!hop.request->on_chunk(chunk)) {
      hop.cancelled = true;
      return 0;
    }
  } else {
    hold(hop.reply.body, chunk, hop.cap);
  }
  return len;
}

// Called at least about once a second, also while nothing moves.
int on_progress(void* p, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(p);
  Hop& hop = t->hop;
  const auto* cancel = hop.request->cancel;
  if ((cancel && cancel->load(std::memory_order_relaxed)) || (hop.request->on_wait && !hop.request->on_wait())) {
    hop.cancelled = true;
    return 1;
  }
  const auto stall = hop.options->stall;
  if (stall.count() <= 0) return 0;
  const auto now = Clock::now();
  if (now - hop.window_start < stall) return 0;
  const double wanted =
      static_cast<double>(std::max(1L, hop.options->stall_bytes)) * std::chrono::duration<double>(stall).count();
  if (static_cast<double>(down + up - hop.window_bytes) < wanted) {
    hop.stalled = true;
    return 1;
  }
  hop.window_bytes = down + up;
  hop.window_start = now;
  return 0;
}

int on_connected(void* p, char*, char*, int, int) {
  static_cast<Transfer*>(p)->hop.connected = true;
  return CURL_PREREQFUNC_OK;
}

std::size_t supply(char* buf, std::size_t size, std::size_t n, void* p) {
  std::size_t got = static_cast<Transfer*>(p)->hop.source(buf, size * n);
  return got == kAbortBody ? CURL_READFUNC_ABORT : got;
}

Error refused(std::string text) { return Error{FailureKind::Refused, std::move(text)}; }

// Why `a` may not be asked, or nothing.
std::optional<Error> check_address(const std::string& url, const std::optional<Address>& a, const ClientOptions& o) {
  if (!a || (a->scheme != "http" && a->scheme != "https"))
    return refused("The address " + (a ? a->shown() : url) + " is not an http or https address.");
  if (o.https_only && a->scheme != "https") return refused("Only https addresses are allowed: " + a->shown() + ".");
  if (o.allow && !o.allow(url)) return refused("The address " + a->shown() + " is not allowed.");
  return std::nullopt;
}

bool is_credential(std::string_view name) { return iequals(name, "authorization") || iequals(name, "cookie"); }

}  // namespace

std::string Reply::header(std::string_view name) const {
  const std::string want = lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return {};
}

struct HttpClient::Impl {
  ClientOptions options;
  std::unique_ptr<CURL, CurlFree> curl;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
const ClientOptions& HttpClient::options() const { return impl_->options; }

Result<HttpClient> http_client(ClientOptions options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->options = std::move(options);
  impl->options.pin = lower_ascii(impl->options.pin);
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return fail("could not create an HTTP client");
  return HttpClient(std::move(impl));
}

Result<Reply> HttpClient::get(const std::string& url) {
  ClientRequest r;
  r.url = url;
  auto out = send(r);
  if (auto* e = std::get_if<Error>(&out)) return fail(e->message);
  return std::get<Reply>(std::move(out));
}

namespace {

// The hop's header lines: credentials only on the first origin, and no
// wait for 100 Continue before a body in memory (libcurl asks for one past
// 1 MiB and waits a second for it).
Result<std::unique_ptr<curl_slist, SlistFree>> header_lines(const ClientRequest& request, bool send_body,
                                                            bool same_origin) {
  Headers sent = request.headers;
  const bool has_expect =
      std::any_of(sent.begin(), sent.end(), [](const auto& kv) { return iequals(kv.first, "expect"); });
  if (send_body && !request.source && !has_expect) sent.emplace_back("Expect", "");
  std::unique_ptr<curl_slist, SlistFree> lines;
  for (const auto& [name, value] : sent) {
    if (!same_origin && is_credential(name)) continue;
    std::string line = value.empty() ? name + ":" : name + ": " + value;
    curl_slist* next = curl_slist_append(lines.get(), line.c_str());
    if (!next) return fail("Out of memory.");
    lines.release();
    lines.reset(next);
  }
  return lines;
}

// The hop's method and body.
void set_method(CURL* h, const ClientRequest& request, const std::string& method, bool send_body, Transfer& t) {
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (send_body && request.source) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.length));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (send_body) {
    // A body in memory goes out with the head.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// The options every hop shares: limits, the certificate check, callbacks.
void set_transfer(CURL* h, const ClientOptions& o, const std::string& pin, Transfer& t, char* detail) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!o.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect.count()));
  if (o.buffer) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(o.buffer));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!pin.empty()) {
    // The pin replaces every other check of the certificate; no resumed
    // session may skip it.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, set_up_pin);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pin);
  } else if (!o.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t.hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

// Why a performed hop failed, or nothing.
std::optional<Error> hop_failure(CURLcode code, const Hop& hop, const ClientOptions& o, const char* detail) {
  if (hop.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return Error{FailureKind::TooLarge,
                 "The answer is larger than " + size_text(hop.cap) + ", so nothing of it was kept."};
  if (hop.cancelled) return Error{FailureKind::Cancelled, "The request was cancelled."};
  if (hop.stalled) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(o.stall).count();
    return Error{FailureKind::Stalled, "The transfer is too slow: less than " +
                                           std::to_string(std::max(1L, o.stall_bytes)) + " bytes a second for " +
                                           std::to_string(std::max<long long>(1, seconds)) + " seconds."};
  }
  if (code == CURLE_OK || hop.reply.over_limit) return std::nullopt;
  Error e;
  e.message = *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  if (tls_code(code))
    e.kind = FailureKind::Tls;
  else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           (code == CURLE_OPERATION_TIMEDOUT && !hop.connected))
    e.kind = FailureKind::Connect;
  else if (code == CURLE_OPERATION_TIMEDOUT)
    e.kind = FailureKind::Timeout;
  else
    e.kind = FailureKind::Other;
  return e;
}

}  // namespace

std::variant<Reply, Error> HttpClient::send(const ClientRequest& request) {
  const ClientOptions& o = impl_->options;
  CURL* h = impl_->curl.get();
  const auto started = Clock::now();
  std::string url = request.url;
  std::string method = request.method;
  bool send_body = method != "GET" && method != "HEAD";
  const auto first = parse_address(url);
  const std::string first_origin = first ? first->origin() : "";
  if (std::string fault = request_fault(method, request.headers); !fault.empty()) return refused(std::move(fault));
  std::uint64_t cap = request.cap ? request.cap : o.cap;
  if (cap == 0 && !request.on_chunk && o.max_body == 0) cap = kHeldCap;

  for (int hops = 0;; ++hops) {
    const auto address = parse_address(url);
    if (auto why = check_address(url, address, o)) return *why;

    Transfer t;
    t.curl = h;
    t.hop.request = &request;
    t.hop.options = &o;
    t.hop.follow = o.redirects != Redirects::None && hops < o.max_redirects;
    t.hop.keep_method = o.keep_method && send_body;
    t.hop.source = request.source;
    t.hop.cap = cap;
    auto headers = header_lines(request, send_body, address->origin() == first_origin);
    if (!headers) return Error{FailureKind::Other, headers.error()};

    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    set_transfer(h, o, impl_->options.pin, t, detail);
    if (cap != 0)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(cap, INT64_MAX)));
    if (o.total.count() > 0) {
      const auto left = o.total - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (left.count() <= 0) return Error{FailureKind::Timeout, "The request took too long."};
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (*headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    set_method(h, request, method, send_body, t);

    const CURLcode code = curl_easy_perform(h);
    // An answer without a body passes on_head too.
    if (!t.hop.in_body && code == CURLE_OK) begin_body(t);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.hop.reply.status);
    log_line("Varnel HTTP", method + " " + address->shown() + " " +
                                (code == CURLE_OK || t.hop.reply.over_limit ? std::to_string(t.hop.reply.status)
                                                                            : std::string("failed")));
    if (auto failed = hop_failure(code, t.hop, o, detail)) return *failed;

    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    t.hop.reply.url = effective ? effective : url;
    if (!t.hop.skip_body) return std::move(t.hop.reply);

    // A redirect to follow.
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    const long status = t.hop.reply.status;
    if (!next) return std::move(t.hop.reply);
    std::string target = next;
    const auto to = parse_address(target);
    std::optional<Error> why;
    if (o.redirects == Redirects::SameOrigin && (!to || to->origin() != address->origin()))
      why = refused("The server sent the request on to another site: " + (to ? to->shown() : target) + ".");
    else if (o.redirects == Redirects::HttpsOnly && (!to || to->scheme != "https"))
      why = refused("Only https addresses are allowed: " + (to ? to->shown() : target) + ".");
    else if (o.answer_refused_hops)
      why = check_address(target, to, o);
    if (why) {
      if (!o.answer_refused_hops) return *why;
      return std::move(t.hop.reply);
    }
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      send_body = false;
    } else if (send_body && request.source) {
      // A streamed body cannot be sent twice: the caller gets the 3xx.
      return std::move(t.hop.reply);
    }
    url = std::move(target);
  }
}

std::string request_fault(std::string_view method, const Headers& headers) {
  if (!is_token(method)) return "The request's method \"" + printable(method) + "\" is not an HTTP method.";
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return "The request's header name \"" + printable(name) + "\" is not a valid header name.";
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return "The request's header " + name + " has a line break or NUL in its value.";
  }
  return {};
}

std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

bool fingerprint_matches(std::string_view der, std::string_view fp) {
  return !fp.empty() && base::sha256_hex(der) == lower_ascii(fp);
}

std::string_view reason_phrase(long code) {
  if (code < 100 || code > 999) return {};
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  return reason == "<unknown-status>" ? std::string_view() : std::string_view(reason.data(), reason.size());
}

std::string status_text(long code) {
  auto phrase = reason_phrase(code);
  return phrase.empty() ? std::to_string(code) : std::to_string(code) + " " + std::string(phrase);
}

std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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
