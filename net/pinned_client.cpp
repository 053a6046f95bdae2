/*
 * Sends HTTP requests through libcurl and lets the SHA-256 of the server's certificate alone
 * decide whether that certificate is accepted. pinned_client() stores the fingerprint beside one
 * curl handle, and send() reconfigures that handle for each request. While curl_easy_perform()
 * runs, curl calls back: set_up_tls() installs verify_pin(), supply() streams a body out and
 * collect() gathers the reply. A completed exchange becomes a Reply whatever its HTTP status; a
 * curl failure becomes an Error whose kind comes from the curl code.
 */
#include "net/pinned_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/sha256.h"

namespace varnel::net {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Only A to Z change, whatever the locale: "AB:1F" becomes "ab:1f". Separators stay, so a
// fingerprint must otherwise be spelled as base::sha256_hex() spells it.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Replaces chain building: only the fingerprint of the end-entity
// certificate decides.
int verify_pin(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const PinnedCert*>(arg);
  X509* cert = X509_STORE_CTX_get0_cert(store);
  if (cert) {
    // The first call only measures the DER encoding. The second writes it and advances p past the
    // end, so p is a separate pointer and der keeps its start.
    int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      std::string der(static_cast<std::size_t>(n), '\0');
      auto* p = reinterpret_cast<unsigned char*>(der.data());
      i2d_X509(cert, &p);
      if (pin->accepts(der)) return 1;
    }
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode set_up_tls(CURL*, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // This runs after curl has applied VERIFYPEER 0 to the context. Without SSL_VERIFY_PEER a client
  // handshake would go on even when verify_pin() returns 0.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_pin, arg);
  return CURLE_OK;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::size_t supply(char* buf, std::size_t size, std::size_t n, void* src) {
  std::size_t got = (*static_cast<BodySource*>(src))(buf, size * n);
  // A result of 0 ends the body; kAbortBody makes curl stop with an error that send() reports as
  // Other.
  return got == kAbortBody ? CURL_READFUNC_ABORT : got;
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

}  // namespace

PinnedCert::PinnedCert(std::string_view fingerprint) : fp(lower_ascii(fingerprint)) {}

bool PinnedCert::accepts(std::string_view der) const { return base::sha256_hex(der) == fp; }

struct PinnedClient::Impl {
  PinnedCert pin;
  std::unique_ptr<CURL, CurlFree> curl;
  explicit Impl(std::string_view fp) : pin(fp) {}
};

PinnedClient::PinnedClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PinnedClient::~PinnedClient() = default;
PinnedClient::PinnedClient(PinnedClient&&) noexcept = default;
PinnedClient& PinnedClient::operator=(PinnedClient&&) noexcept = default;
const PinnedCert& PinnedClient::pin() const { return impl_->pin; }

Result<PinnedClient> pinned_client(std::string_view fp) {
  // A function-local static, so the global set-up runs once even with several threads, and its
  // failure is returned to every later caller.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto impl = std::make_unique<PinnedClient::Impl>(fp);
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return fail("could not create an HTTP client");
  return PinnedClient(std::move(impl));
}

std::variant<Reply, Error> PinnedClient::send(const ClientRequest& request) {
  CURL* h = impl_->curl.get();
  // Clears the last call's options, with their pointers to its locals, but keeps open connections
  // for reuse.
  curl_easy_reset(h);
  char detail[CURL_ERROR_SIZE] = {};
  Reply reply;
  BodySource source = request.source;
  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : request.headers) {
    // "Name:" alone removes a header curl would add (Expect).
    std::string line = value.empty() ? name + ":" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return Error{FailureKind::Other, "out of memory"};
    // curl_slist_append() returns the same head for a list that already has entries, so reset()
    // without release() would free the list it is about to keep.
    headers.release();
    headers.reset(next);
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The pin replaces every other check of the certificate.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  // A resumed session carries no certificate, so verify_pin() would not run; without the cache
  // each new connection has to show one.
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, set_up_tls);
  // Impl lives on the heap, so this address holds when the PinnedClient is moved.
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &impl_->pin);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (source) {
    // UPLOAD alone would send PUT; CUSTOMREQUEST below puts the caller's method in its place.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.length));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps only the pointer, and the explicit size lets the body hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }
  Error e;
  e.message = *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  // The only time limit is the connect limit, so a time-out is one.
  if (tls_code(code))
    e.kind = FailureKind::Tls;
  else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT)
    e.kind = FailureKind::Connect;
  else
    e.kind = FailureKind::Other;
  return e;
}

}  // namespace varnel::net
