/*
 * Makes, saves and reloads the certificate and key used for TLS, derives ids and a display name
 * for this machine, and parses the TLS details a peer advertises. load_or_create_identity() reads
 * the saved pair, or calls generate_identity() and stores the result through write_private_file()
 * before handing it out. The fingerprint is computed from the certificate bytes on creation and
 * again on reload; the file does not hold it. Nothing is cached between calls, so the identity
 * file is the only lasting state.
 */
#include "share/identity.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "net/tls_front.h"
#include "shell/log.h"
#include "shell/services/device_id.h"

namespace varnel::share {
namespace {

namespace fs = std::filesystem;

// Part of the hash input in device_id_for(): changing one character gives every machine a
// different id.
constexpr std::string_view kDeviceLabel = "varnel.share:";
static_assert(kDeviceLabel.size() == 13);

// These deleters let unique_ptr free the OpenSSL objects, so each early return in
// generate_identity() releases what was made up to that point.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// The encoder runs twice: with a null output it only returns the length, then it writes and moves
// the pointer it was given past the end, which is why `p` is a separate variable. A failed length
// call gives an empty string, which generate_identity() tests for.
template <class T, int (*Encode)(const T*, unsigned char**)>
std::string der_of(const T* value) {
  int n = Encode(value, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  Encode(value, &p);
  return out;
}

std::string trim(std::string_view s) { return std::string(base::trim_white_space(s)); }

// PRETTY_HOSTNAME of /etc/machine-info, as hostnamectl keeps it.
std::string pretty_host_name() {
  std::ifstream in("/etc/machine-info");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view v = line;
    if (!v.starts_with("PRETTY_HOSTNAME=")) continue;
    v.remove_prefix(16);
    // A lone quote character is both front and back of the value; the size test keeps it from
    // being taken for a quoted pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return base::lossy_utf8(out);
  }
  return {};
}

std::string system_name() {
  std::string pretty = pretty_host_name();
  // A pretty name of blanks alone counts as none and falls through to the kernel's host name.
  if (!trim(pretty).empty()) return pretty;
  // The buffer is zeroed and its last byte withheld from the call, so the text is terminated even
  // if the name fills the rest.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return base::lossy_utf8(host);
}

void log_warning(const std::string& text) { log_line("Varnel Share", text); }

}  // namespace

std::string ssl_error_text(std::string_view what) { return net::tls_error_text(what); }

std::string fingerprint(std::string_view der) { return base::sha256_hex(der); }

std::string device_id_for(std::string_view machine_id) {
  // Only the first 16 of the 64 hash digits are kept, the same length as new_id() gives.
  std::string text(kDeviceLabel);
  text.append(machine_id);
  return base::sha256_hex(text).substr(0, 16);
}

std::string device_id() { return device_id_for(machine_id()); }

std::string new_id() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom() may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues from `got` until all eight are filled.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // the kernel always has randomness after boot
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // High half first: if bytes[0] is 0xa7, out[0] is 'a' and out[1] is '7'.
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string computer_name_from(std::string_view system, const char* computer_env, const char* hostname_env) {
  // The first source that is not blank after trimming wins. Null environment values become ""
  // first, because a string_view must not be built from a null pointer.
  for (std::string_view source : {system, std::string_view(computer_env ? computer_env : ""),
                                  std::string_view(hostname_env ? hostname_env : "")}) {
    std::string t = trim(source);
    if (!t.empty()) return t;
  }
  return "Varnel PC";
}

std::string computer_name() {
  // The view of the temporary system_name() string stays valid here, since the temporary lives
  // until the whole return expression is done.
  return computer_name_from(system_name(), std::getenv("COMPUTERNAME"), std::getenv("HOSTNAME"));
}

Result<Identity> generate_identity() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail(ssl_error_text("key generation failed"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) return fail(ssl_error_text("certificate allocation failed"));
  X509_set_version(cert.get(), X509_VERSION_3);
  // A random positive serial, as self-signed generators make them.
  unsigned char serial[8];
  if (::getrandom(serial, sizeof serial, 0) != sizeof serial) return fail("no randomness for the serial number");
  // Clearing the top bit keeps the serial positive in eight bytes: a first byte of 0xf3 becomes
  // 0x73.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // `name` points into the certificate and is not freed here. The common name must be added before
  // the subject is copied as issuer, so that both match as a self-signed certificate needs.
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("Varnel Share"), -1, -1, 0);
  ok = ok && X509_set_issuer_name(cert.get(), name);
  ok = ok && ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z");
  ok = ok && ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "40960101000000Z");
  ok = ok && X509_set_pubkey(cert.get(), key.get());
  if (!ok) return fail(ssl_error_text("certificate fields"));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> san(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:varnel.local"));
  // X509_add_ext() stores a copy, so `san` still owns its extension and frees it.
  if (!san || !X509_add_ext(cert.get(), san.get(), -1)) return fail(ssl_error_text("subject alternative name"));
  // The signature covers the fields and the extension, so signing has to come after all of them
  // are set.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(ssl_error_text("signing failed"));
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key.get()));
  if (!p8) return fail(ssl_error_text("PKCS#8 encoding failed"));
  Identity id;
  id.cert = der_of<X509, i2d_X509>(cert.get());
  id.key = der_of<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(p8.get());
  if (id.cert.empty() || id.key.empty()) return fail(ssl_error_text("DER encoding failed"));
  id.fingerprint = fingerprint(id.cert);
  return id;
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  // The temporary file sits in the target's own folder because rename() cannot cross file systems.
  // mkostemp() replaces the six X characters in place, so `tmp` then holds the real name.
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return fail(base::errno_text(errno));
  // Takes the error number as an argument, read before close() and unlink() can overwrite errno.
  auto give_up = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(base::errno_text(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  // close() can still report a write error. On Linux the descriptor is released even then, so
  // give_up(), which would close it again, must not be used from here on.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(base::errno_text(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(base::errno_text(e));
  }
  // The rename itself lasts only once the folder is on disk.
  int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures are ignored here, as the new file already stands under its final name.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<Identity> load_or_create_identity(const fs::path& data_dir) {
  fs::path path = data_dir / kIdentityFile;
  if (auto text = base::read_file(path); text && base::is_valid_utf8(*text)) {
    // With exceptions turned off, bad JSON gives a discarded value. It is not an object, so
    // member() returns none for both keys and the code goes on to make a new identity.
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    auto member = [&](const char* key) -> std::optional<std::string> {
      if (!j.is_object()) return std::nullopt;
      auto it = j.find(key);
      if (it == j.end() || !it->is_string()) return std::nullopt;
      return base::base64_decode(it->get_ref<const std::string&>());
    };
    auto cert = member("cert");
    auto key = member("key");
    if (cert && key) {
      // The hash is taken before the certificate is moved out on the next line.
      std::string fp = fingerprint(*cert);
      return Identity{std::move(*cert), std::move(*key), std::move(fp)};
    }
    log_warning("unreadable " + path.string() + ", making a new identity");
  }
  auto made = generate_identity();
  if (!made) {
    log_warning("no TLS identity: " + made.error());
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    log_warning("no TLS identity: " + ec.message());
    return std::nullopt;
  }
  nlohmann::ordered_json file = {{"cert", base::base64_encode(made->cert)}, {"key", base::base64_encode(made->key)}};
  // An identity that could not be saved is not returned either: the next start would make another
  // one with a different fingerprint.
  if (auto w = write_private_file(path, file.dump()); !w) {
    log_warning("no TLS identity: " + w.error());
    return std::nullopt;
  }
  return std::move(made).value();
}

std::optional<std::pair<std::uint16_t, std::string>> tls_of(const std::optional<std::string>& tls,
                                                            const std::optional<std::string>& fp) {
  if (!tls || !fp) return std::nullopt;
  std::string_view digits = *tls;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checking the limit after each digit keeps the sum from overflowing: `port` is at most 65535
    // before a step, so at most 655359 after it. "70000" fails at its fifth digit, while "00443"
    // gives 443.
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  std::string f = trim(*fp);
  if (f.size() != 64) return std::nullopt;
  // Lower-casing gives the same form as fingerprint(), so the two can be compared as plain
  // strings.
  for (auto& c : f) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::pair{static_cast<std::uint16_t>(port), f};
}

}  // namespace varnel::share
