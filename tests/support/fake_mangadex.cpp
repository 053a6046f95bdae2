#include "tests/support/fake_mangadex.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace varnel::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Two hex digits a byte; cover_bytes() decodes it once and puts a segment of its own after the
// first two bytes.
constexpr const char* kJpegHex =
    "ffd8ffdb0043000d090a0b0a080d0b0a0b0e0e0d0f13201513121213271c1e17202e2931302e292d2c333a4a3e333646372c2d405741464c4e"
    "525352323e5a615a50604a51524fffdb0043010e0e0e131113261515264f352d354f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f"
    "4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4fffc0001108005a003c03012200021101031101ffc4001f0000010501010101"
    "010100000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d010203000411051221314106135161"
    "07227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a53545556575859"
    "5a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6"
    "c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102"
    "030405060708090a0bffc400b51100020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1c1"
    "09233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a636465666768696a7374"
    "75767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7"
    "d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00cea28a2bcc3ea428a28a0028a28a0028a28a0028a28a"
    "0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a0028a28a00"
    "28a28a0028a28a0028a28a0028a28a0028a28a00ffd9";

// Takes the digits in pairs, so "ff0a" gives two bytes; an odd digit at the end is dropped.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Decodes "+" as a space and "%41" as "A". An escape cut short by the end of the text, such as
// "%4", is copied as it stands.
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at "&" first and decodes afterwards, so an escaped "&" or "=" inside a value doesn't
// break a pair. "?a=1&b" gives a="1" and b=""; a target without "?" gives an empty map. A multimap
// keeps repeated keys.
std::multimap<std::string, std::string> query_of(std::string_view target) {
  std::multimap<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    // For the last pair amp is npos, and substr then takes all that remains.
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace(url_decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

// The fallback is for a missing key only: a key present with an empty value returns the empty
// string.
std::string query_value(const std::multimap<std::string, std::string>& q, const std::string& key,
                        const std::string& fallback = "") {
  auto it = q.find(key);
  return it == q.end() ? fallback : it->second;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key ec_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Builds one extension from OpenSSL's text form and appends it. X509_add_ext stores a copy, so the
// one built here must be freed. A value OpenSSL can't parse adds nothing and reports nothing.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// A null issuer makes a self-signed certificate, and issuer_key must then be the certificate's own
// key. The caller keeps ownership of the keys and the issuer.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until two days ahead, which leaves room for a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    // Clients match the host they connect to against these names, so the address used by origin()
    // has to be among them.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // The signature covers everything set above, so signing comes last; a later change would make it
  // invalid.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory and the text has no terminating null, so it is
  // copied by length before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase the key is written unencrypted, so the TLS context can load
  // it without asking for a password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

// The server's state and its request handling. The port, the ok flag and the CA path are written
// before the accept thread starts and only read afterwards, so they need no lock.
struct FakeMangadex::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::filesystem::path ca;
  std::uint16_t port = 0;
  bool ok = false;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;

  // Guards the members below it. It isn't recursive, so a method that takes it must not be called
  // with it held.
  mutable std::mutex mu;
  nlohmann::json scenario;
  std::vector<std::string> requests;
  std::map<std::string, std::uint64_t> sent;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> workers;
  std::set<int> open;  // sockets of running connections

  // What to send for one request. serve() looks at the file first, then at the size, and uses the
  // body only when neither is set.
  struct Answer {
    unsigned status = 200;
    std::string type = "application/json";
    std::string body;
    std::string location;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as they are
    std::uint64_t size = 0;                                    // a generated body of this many bytes, when set
    std::string file;                                          // a file's bytes, when set
    bool no_length = false;                                    // a file sent without Content-Length, closed after
  };

  static Answer reply(unsigned status, std::string type, std::string body) {
    Answer a;
    a.status = status;
    a.type = std::move(type);
    a.body = std::move(body);
    return a;
  }

  // With a "search" object in the scenario, the "title" parameter picks a list of ids, and the
  // results follow that list's order; a title not listed gives an empty result. Without "search",
  // every manga is returned whatever the query.
  nlohmann::json manga_list(const std::multimap<std::string, std::string>& q) {
    std::lock_guard lock(mu);
    nlohmann::json data = nlohmann::json::array();
    const auto& all = scenario.value("manga", nlohmann::json::array());
    // Copies just these keys, so the scenario's "covers" don't show up in the listing.
    auto record = [](const nlohmann::json& m) {
      return nlohmann::json{{"id", m.value("id", "")},
                            {"type", "manga"},
                            {"attributes", m.value("attributes", nlohmann::json::object())}};
    };
    if (scenario.contains("search")) {
      auto ids = scenario["search"].value(query_value(q, "title"), nlohmann::json::array());
      for (const auto& id : ids)
        for (const auto& m : all)
          if (m.value("id", "") == id) data.push_back(record(m));
    } else {
      for (const auto& m : all) data.push_back(record(m));
    }
    return {{"result", "ok"}, {"data", data}};
  }

  // Pages through the covers of one manga. With 12 covers, limit=10 and offset=10 return indexes
  // 10 and 11, and the ids end in "-c10" and "-c11": the number is the position in the full list,
  // not in the page. An unknown id gives an empty list.
  nlohmann::json cover_list(const std::multimap<std::string, std::string>& q) {
    std::lock_guard lock(mu);
    const std::string id = query_value(q, "manga[]");
    const std::size_t limit = std::stoul(query_value(q, "limit", "10"));
    const std::size_t offset = std::stoul(query_value(q, "offset", "0"));
    nlohmann::json data = nlohmann::json::array();
    for (const auto& m : scenario.value("manga", nlohmann::json::array())) {
      if (m.value("id", "") != id) continue;
      const auto covers = m.value("covers", nlohmann::json::array());
      for (std::size_t i = offset; i < covers.size() && i < offset + limit; ++i)
        data.push_back({{"id", id + "-c" + std::to_string(i)}, {"type", "cover_art"}, {"attributes", covers[i]}});
    }
    return {{"result", "ok"}, {"data", data}};
  }

  // Scenario routes are tried first, so a test can override any built-in path. They match the path
  // without its query; what nothing matches gets the 404 at the end.
  Answer answer(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    const auto q = query_of(target);
    {
      // Held for the route lookup only: manga_list() and cover_list() lock the same mutex and
      // would deadlock if called inside this block.
      std::lock_guard lock(mu);
      const auto routes = scenario.value("routes", nlohmann::json::object());
      if (auto r = routes.find(path); r != routes.end()) {
        Answer a;
        a.status = r->value("status", 200u);
        a.type = r->value("type", "text/plain");
        a.body = r->value("body", "");
        // "{origin}" in a body is this host's own address (its port is only known once it listens).
        const std::string self = "https://127.0.0.1:" + std::to_string(port);
        // The search goes on after the inserted text, so each placeholder is replaced once and the
        // loop ends.
        for (auto at = a.body.find("{origin}"); at != std::string::npos; at = a.body.find("{origin}", at + self.size()))
          a.body.replace(at, 8, self);
        // A redirect changes the default status from 200 to 302; a status given in the route still
        // wins.
        if (r->contains("redirect")) {
          a.status = r->value("status", 302u);
          a.location = (*r)["redirect"].get<std::string>();
        }
        const auto headers = r->value("headers", nlohmann::json::object());
        for (const auto& [name, value] : headers.items()) a.headers.emplace_back(name, value.get<std::string>());
        a.size = r->value("size", std::uint64_t{0});
        // A generated body is labelled as JPEG even if the route names another type.
        if (a.size) a.type = "image/jpeg";
        a.file = r->value("file", "");
        a.no_length = r->value("no_length", false);
        return a;
      }
    }
    if (path == "/manga") return reply(200, "application/json", manga_list(q).dump());
    if (path == "/cover") return reply(200, "application/json", cover_list(q).dump());
    // The path must equal "/covers/", the manga's id, "/" and the file name exactly. Covers
    // without a string "fileName" are passed over, and without a match control falls through to
    // the 404.
    if (path.starts_with("/covers/")) {
      std::lock_guard lock(mu);
      for (const auto& m : scenario.value("manga", nlohmann::json::array()))
        for (const auto& c : m.value("covers", nlohmann::json::array()))
          if (c.is_object() && c.value("fileName", nlohmann::json()).is_string() &&
              path == "/covers/" + m.value("id", "") + "/" + c["fileName"].get<std::string>())
            return reply(200, "image/jpeg", cover_bytes(path));
    }
    return reply(404, "application/json", R"({"result":"error","errors":[{"status":404}]})");
  }

  // A route's file in large pieces, counted as it goes; false when the
  // connection failed or the file cannot be read.
  template <class Stream>
  bool send_file(Stream& stream, const std::string& target, const Answer& a) {
    std::ifstream in(a.file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " OK\r\nContent-Type: application/octet-stream\r\n";
    // Without a length the client can find the end of the body only by the connection closing, so
    // that case announces the close.
    head +=
        a.no_length ? std::string("Connection: close\r\n\r\n") : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    std::vector<char> chunk(1 << 18);
    std::uint64_t done = 0;
    while (!ec && in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) break;
      asio::write(stream, asio::buffer(chunk.data(), n), ec);
      done += n;
    }
    {
      std::lock_guard lock(mu);
      // Stored once, after the loop and also after a failed write; until then bytes_sent() reports
      // the 0 set by serve().
      sent[target] = done;
    }
    // The TLS close tells the client that the body is complete and not cut off.
    if (!ec && a.no_length) stream.shutdown(ec);
    return !ec;
  }

  // Runs on a worker thread for one connection and handles its requests one after another until
  // the client leaves, a write fails or an answer ends the connection.
  void serve(tcp::socket socket) {
    // Read before the move below, after which the socket no longer holds the descriptor.
    const int fd = socket.native_handle();
    boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    // Leaves the open list before the stream closes the socket.
    struct Leave {
      Impl* s;
      int fd;
      // Once closed, the descriptor's number can be given to another socket; removing it first
      // keeps the destructor from shutting down the wrong one.
      ~Leave() {
        std::lock_guard lock(s->mu);
        s->open.erase(fd);
      }
    } leave{this, fd};
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      const std::string target(req.target());
      // Lets a client in another process read the records. It is handled before the recording
      // below, so asking doesn't change the counts.
      if (target.starts_with("/__fake/requests")) {
        nlohmann::json out;
        {
          std::lock_guard lock(mu);
          out["requests"] = requests;
          out["bytes_sent"] = sent;
        }
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = out.dump();
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec) return;
        continue;
      }
      {
        std::lock_guard lock(mu);
        // Recorded before the answer is made, so a request shows up even if sending fails. Setting
        // the count to 0 makes it describe the latest request for this target, not a sum.
        requests.push_back(target);
        sent[target] = 0;
      }
      Answer a = answer(target);
      if (!a.file.empty()) {
        if (!send_file(stream, target, a)) return;
        if (a.no_length) break;
        continue;
      }
      if (a.size) {
        // Written by hand in pieces, so the count shows where the client stopped reading.
        std::string head = "HTTP/1.1 " + std::to_string(a.status) +
                           " OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(a.size) + "\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        std::string chunk(1 << 16, '\0');
        chunk[0] = '\xFF', chunk[1] = '\xD8', chunk[2] = '\xFF', chunk[3] = '\xE0';
        // A size of 100000 goes out as 65536 and then 34464 bytes, and the count reads 65536 and
        // then 100000. Bytes count once written to the socket, so the total can run ahead of what
        // the client has read.
        for (std::uint64_t done = 0; !ec && done < a.size;) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), a.size - done));
          asio::write(stream, asio::buffer(chunk.data(), n), ec);
          if (ec) break;
          done += n;
          // True after the first piece only: the JPEG start bytes must not be repeated in later
          // pieces, which are all zeros.
          if (done == n) chunk[0] = chunk[1] = chunk[2] = chunk[3] = '\0';
          // Taken after the write and released at the end of each round, so a slow client doesn't
          // block the other threads.
          std::lock_guard lock(mu);
          sent[target] = done;
        }
        if (ec) return;
        continue;
      }
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      res.set(http::field::content_type, a.type);
      if (!a.location.empty()) res.set(http::field::location, a.location);
      // set() replaces a field of the same name, so a route's own headers win over the type and
      // location above; prepare_payload() then sets the length from the body.
      for (const auto& [name, value] : a.headers) res.set(name, value);
      res.body() = a.body;
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec) return;
      {
        std::lock_guard lock(mu);
        sent[target] = a.body.size();
      }
      if (!req.keep_alive()) break;
    }
    stream.shutdown(ec);
  }
};

// Each early return leaves ok() false and no thread running, which the destructor allows for.
FakeMangadex::FakeMangadex(nlohmann::json scenario, const std::filesystem::path& dir)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.scenario = std::move(scenario);
  std::filesystem::create_directories(dir);
  Key ca_key = ec_key(), leaf_key = ec_key();
  if (!ca_key || !leaf_key) return;
  // The CA signs itself and then the server's certificate. Only the CA certificate is written to
  // disk; a client that trusts that file accepts the server.
  Cert ca = make_cert(ca_key.get(), "Varnel Test CA", nullptr, ca_key.get(), 1, true);
  Cert leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
  s.ca = dir / "ca.pem";
  std::ofstream(s.ca) << pem_of(ca.get());
  boost::system::error_code ec;
  const std::string cert_pem = pem_of(leaf.get()), key_pem = pem_of(leaf_key.get());
  s.tls.use_certificate(asio::buffer(cert_pem), ssl::context::pem, ec);
  if (!ec) s.tls.use_private_key(asio::buffer(key_pem), ssl::context::pem, ec);
  if (ec) return;
  // Port 0 lets the system pick a free port, so several instances can run at once; the number is
  // read back after listening.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(at.protocol(), ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(64, ec);
  if (ec) return;
  s.port = s.acceptor.local_endpoint().port();
  s.ok = true;
  s.accept_thread = std::thread([&s] {
    for (;;) {
      boost::system::error_code aec;
      tcp::socket socket(s.io);
      s.acceptor.accept(socket, aec);
      // Checked before the error, so the loop ends whether the wake-up connection was accepted or
      // accept failed.
      if (s.stopping) return;
      if (aec) continue;
      std::lock_guard lock(s.mu);
      // Listed before the worker starts, because the worker removes the entry when it ends.
      s.open.insert(socket.native_handle());
      s.workers.emplace_back([&s, sock = std::move(socket)]() mutable { s.serve(std::move(sock)); });
    }
  });
}

// The accept thread is joined first, so no connection can be added while the open ones are being
// shut down.
FakeMangadex::~FakeMangadex() {
  Impl& s = *impl_;
  s.stopping = true;
  if (s.accept_thread.joinable()) {
    boost::system::error_code ec;
    // Wakes the blocked accept.
    tcp::socket poke(s.io);
    poke.connect({asio::ip::make_address("127.0.0.1"), s.port}, ec);
    s.accept_thread.join();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    // Shutting down wakes workers blocked in a read or write, while closing the descriptor is left
    // to the stream that owns it.
    for (int fd : s.open) ::shutdown(fd, SHUT_RDWR);
    workers.swap(s.workers);
  }
  // Joined without the lock, since each worker takes it on its way out to leave the open list.
  for (auto& w : workers) w.join();
}

bool FakeMangadex::ok() const { return impl_->ok; }
std::uint16_t FakeMangadex::port() const { return impl_->port; }
std::string FakeMangadex::origin() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::filesystem::path FakeMangadex::ca_file() const { return impl_->ca; }

std::vector<std::string> FakeMangadex::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Compares without the query: "/cover?limit=5" counts for "/cover".
std::size_t FakeMangadex::count(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& r : impl_->requests)
    if (r.substr(0, r.find('?')) == path) ++n;
  return n;
}

// Takes the full target with its query, unlike count(); a target never requested gives 0.
std::uint64_t FakeMangadex::bytes_sent(const std::string& target) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->sent.find(target);
  return it == impl_->sent.end() ? 0 : it->second;
}

// Clears the records but keeps the scenario. A transfer still running writes its count again
// afterwards.
void FakeMangadex::reset() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
  impl_->sent.clear();
}

// Takes effect from the next lookup, on open connections too; the records are kept.
void FakeMangadex::set_scenario(nlohmann::json scenario) {
  std::lock_guard lock(impl_->mu);
  impl_->scenario = std::move(scenario);
}

// Puts the path into the image as a comment, so different covers have different bytes but show the
// same picture. A test can call it to get the bytes expected for a path.
std::string FakeMangadex::cover_bytes(const std::string& path) {
  static const std::string jpeg = from_hex(kJpegHex);
  // A comment segment right after the start marker.
  std::string comment = path.substr(0, 60000);
  // The length counts its own two bytes and is written high byte first: a path of 300 characters
  // gives 302, written as 0x01 0x2E.
  const std::size_t len = comment.size() + 2;
  std::string out = jpeg.substr(0, 2);
  out += '\xFF';
  out += '\xFE';
  out += static_cast<char>(len >> 8);
  out += static_cast<char>(len & 0xFF);
  out += comment;
  out += jpeg.substr(2);
  return out;
}

}  // namespace varnel::testing
