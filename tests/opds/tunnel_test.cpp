// The relay agent: its rules as tables, then the agent itself through the
// dispatcher against a fake relay (TLS with a test CA) and a local server
// that echoes what it received, all on 127.0.0.1.
#include "opds/tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "base/base64.h"
#include "net/http_server.h"
#include "net/relay_link.h"
#include "shell/dispatcher.h"
#include "tests/library/fixture.h"
#include "tests/opds/fake_relay.h"

namespace varnel::opds {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

// Runs one command and hands back its reply. The callback fills a local by reference, so the
// handler has to answer before handle() returns; if it never answers, the caller gets the error
// "no answer" instead of an empty success.
Result<varnel::json> invoke(const std::string& name, const varnel::json& args = varnel::json::object()) {
  Result<varnel::json> out = fail("no answer");
  dispatcher::handle(name, &args, [&](Result<varnel::json> r) { out = std::move(r); });
  return out;
}

// Escaping works on UTF-8 bytes, not characters, with upper-case hex: é is the two bytes C3 A9 and
// so becomes %C3%A9. A space turns into %20, not a plus sign, and outer spaces are kept rather
// than trimmed.
TEST(TunnelRules, TokenEncoding) {
  EXPECT_EQ(urlencode("a b/é"), "a%20b%2F%C3%A9");
  EXPECT_EQ(urlencode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(urlencode(" t "), "%20t%20");
  EXPECT_EQ(urlencode("?&=+%"), "%3F%26%3D%2B%25");
}

// The field is exactly 16 characters: short ids are filled up with '0' on the right, long ones are
// cut. Different ids can therefore share a field, as "7" and "70" do, and the cancel test below
// relies on that pair.
TEST(TunnelRules, IdFields) {
  EXPECT_EQ(id_field("7"), "7000000000000000");
  EXPECT_EQ(id_field(""), std::string(16, '0'));
  EXPECT_EQ(id_field("abcdefghijklmnopqrst"), "abcdefghijklmnop");
  EXPECT_EQ(id_field("7"), id_field("70"));
}

TEST(TunnelRules, LocalUrls) {
  const std::string base = "http://127.0.0.1:4568";
  struct Case {
    const char* path;
    const char* url;  // nullptr: refused
  };
  // The prefix test is case-sensitive. Whitespace is refused, including the two-byte no-break
  // space C2 A0, and so are DEL, '@', a backslash and a broken escape such as %zz. Other non-ASCII
  // bytes are percent-encoded, and a fragment is dropped. The no-break space literal is split in
  // two because the following "b" would otherwise be read as another hex digit.
  for (auto [path, url] : std::initializer_list<Case>{
           {"/opds", "http://127.0.0.1:4568/opds"},
           {"/opds/series/x?page=2", "http://127.0.0.1:4568/opds/series/x?page=2"},
           {"/opdsx", "http://127.0.0.1:4568/opdsx"},
           {"/opds/caf\xc3\xa9", "http://127.0.0.1:4568/opds/caf%C3%A9"},
           {"/opds/a/../../etc", "http://127.0.0.1:4568/etc"},
           {"/opds#frag", "http://127.0.0.1:4568/opds"},
           {"/OPDS", nullptr},
           {"/op", nullptr},
           {"/", nullptr},
           {"/opds/a b", nullptr},
           {"/opds/a\tb", nullptr},
           {"/opds/a\xc2\xa0"
            "b",
            nullptr},
           {"/opds/a\x7f", nullptr},
           {"/opds@evil", nullptr},
           {"/opds\\x", nullptr},
           {"/opds:99", "http://127.0.0.1:4568/opds:99"},
           {"/opds/%zz", nullptr},
       }) {
    // The result is an optional. An unexpected refusal shows up as the word "refused" in the
    // failure message, and an unexpected acceptance prints the URL it gave.
    auto got = local_url(base, path);
    if (url)
      EXPECT_EQ(got.value_or("refused"), url) << path;
    else
      EXPECT_FALSE(got) << path << " gave " << *got;
  }
}

// The relayed headers the server sees: the framing is the agent's own, so a
// relayed length cannot split the body into a second request.
TEST(TunnelRules, LocalRequests) {
  struct Case {
    json headers;
    std::optional<std::string> auth;
    const char* error;  // nullptr: sent
    std::vector<std::pair<std::string, std::string>> sent;
  };
  // Each accepted list is in the order of the outgoing request: Host first, then the relayed
  // headers that survive, and Content-Length last. The length is 5 because the body is "hello".
  // Origin goes, a value that is not a string (X-N) is left out without an error, but a bad name
  // or a line break in a value fails the whole request.
  const std::vector<Case> cases = {
      {{{"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}, {"Accept", "*/*"}},
       std::nullopt,
       nullptr,
       {{"Host", "127.0.0.1:4568"}, {"Accept", "*/*"}, {"Content-Length", "5"}}},
      {{{"Authorization", "Basic eDp5"}, {"Origin", "x"}},
       "Basic bWU6cHc=",
       nullptr,
       {{"Host", "127.0.0.1:4568"}, {"Authorization", "Basic bWU6cHc="}, {"Content-Length", "5"}}},
      {{{"Bad Name", "v"}}, std::nullopt, "invalid request header", {}},
      {{{"X-A", "line\r\nX-B: 1"}}, std::nullopt, "invalid request header", {}},
      {{{"X-A", "caf\xc3\xa9"}, {"X-N", 5}},
       std::nullopt,
       nullptr,
       {{"Host", "127.0.0.1:4568"}, {"X-A", "caf\xc3\xa9"}, {"Content-Length", "5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.dump());
    RelayedRequest f{.id = "1", .method = "POST", .path = "/opds/x", .headers = c.headers, .body = "hello"};
    auto req = local_request(f, 4568, c.auth);
    if (c.error) {
      // An accepted request compares as "sent" here, so a missing refusal fails with a readable
      // text and error() is not asked of a success.
      EXPECT_EQ(req.ok() ? "sent" : req.error(), c.error);
      continue;
    }
    ASSERT_TRUE(req) << req.error();
    std::vector<std::pair<std::string, std::string>> sent;
    // Pairs are gathered in field order, so the comparison below checks order and the spelling of
    // names as well as the values.
    for (const auto& h : *req) sent.emplace_back(h.name_string(), h.value());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(req->body(), "hello");
  }
  // The path alone decides this result; the other fields keep their defaults.
  EXPECT_EQ(local_request({.path = "/etc/passwd"}, 4568, std::nullopt).error(), "bad path");
}

// The user name is trimmed, the password is not shown to be, and a missing name still gives
// credentials made of ":" and the password. Only when there is no password and the name is blank
// or absent is there no header. The delay doubles up to a ceiling: after 8000 comes 15000, not
// 16000, and it stays there.
TEST(TunnelRules, CredentialsAndBackOff) {
  EXPECT_EQ(basic_auth(" me ", "pw"), "Basic bWU6cHc=");
  EXPECT_EQ(basic_auth(std::nullopt, "pw"), "Basic OnB3");
  EXPECT_EQ(basic_auth("  ", std::nullopt), std::nullopt);
  EXPECT_EQ(basic_auth(std::nullopt, std::nullopt), std::nullopt);
  std::vector<unsigned> waits;
  // The delay is stored before it is advanced, so the first entry is kFirstDelayMs itself.
  for (unsigned d = kFirstDelayMs, i = 0; i < 8; ++i, d = next_delay(d)) waits.push_back(d);
  EXPECT_EQ(waits, (std::vector<unsigned>{500, 1000, 2000, 4000, 8000, 15000, 15000, 15000}));
}

// Headers of every length form, masked or not, and masking resumed mid-key.
TEST(TunnelRules, FramesAndMasks) {
  // The sizes sit on both sides of the points where the header changes form: 125 is the last
  // length that fits in the second byte, 126 the first to need two more bytes, 65535 the last of
  // those and 65536 the first to need eight.
  for (std::size_t n : {0, 1, 125, 126, 65535, 65536, 70001}) {
    for (bool masked : {false, true}) {
      std::string text(n, 'x');
      for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 23);
      auto m = net::text_message(text, masked);
      auto w = m->wire();
      auto* p = reinterpret_cast<const unsigned char*>(w.data());
      // 0x81 is the final-fragment bit together with the text opcode, so the message must go out
      // as a single frame.
      EXPECT_EQ(p[0], 0x81) << n;
      EXPECT_EQ((p[1] & 0x80) != 0, masked) << n;
      // The low seven bits are the length itself up to 125; 126 and 127 announce a longer
      // big-endian length after them. For n = 126 the byte is 126 and the next two are 00 7E, so h
      // becomes 4.
      std::size_t len = p[1] & 0x7F, h = 2;
      if (len == 126) {
        len = (p[2] << 8) | p[3];
        h = 4;
      } else if (len == 127) {
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
        h = 10;
      }
      // h counts the header without the mask key; a masked frame has four more key bytes at p + h,
      // before the payload.
      EXPECT_EQ(h, n < 126 ? 2u : n <= 65535 ? 4u : 10u) << n;
      ASSERT_EQ(len, n);
      std::string payload(w.substr(h + (masked ? 4 : 0)));
      if (masked) {
        // An empty text looks the same masked or not, so only longer ones are expected to differ
        // on the wire.
        EXPECT_TRUE(n == 0 || payload != text) << n;
        // Two pieces, the second resuming at its key byte.
        std::size_t cut = n / 3;
        net::ws_mask(payload.data(), cut, p + h);
        // The key repeats every four bytes, so a later piece must start at its position modulo 4.
        // For n = 125 the cut is 41, and 41 & 3 is 1: the second piece begins with key byte 1.
        net::ws_mask(payload.data() + cut, n - cut, p + h, cut & 3);
      }
      EXPECT_EQ(payload, text) << n << (masked ? " masked" : "");
    }
  }
}

// Two links over one loopback connection: text both ways, and a large
// binary message that the server takes in parts, still masked.
TEST(RelayLinkPair, TextBothWaysAndBinaryInParts) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::make_test_ca(dir / "ca"));
  // The address structure is zeroed, so the port is 0 and the kernel picks a free one;
  // getsockname() then reads it back for the client to connect to.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &alen);
  int client_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accept() works on a single thread because the kernel completes the
  // connection in the listen backlog.
  ASSERT_EQ(::connect(client_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int server_fd = ::accept(listener, nullptr, nullptr);
  ::close(listener);

  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_ctx, (dir / "ca/relay.pem").c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_ctx, (dir / "ca/relay.key").c_str(), SSL_FILETYPE_PEM), 1);
  // The client context loads nothing but the test CA, so its link can only accept a certificate
  // that this CA vouches for.
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_EQ(SSL_CTX_load_verify_locations(client_ctx, (dir / "ca/ca.pem").c_str(), nullptr), 1);

  // The callbacks write these variables and the test reads them, all under mu. They are declared
  // before the links so that they outlive them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> to_server, to_client;
  std::string target, parts;
  std::vector<std::uint64_t> offsets;
  std::uint64_t total = 0;
  bool client_open = false;
  net::RelayLink::Events se, ce;
  // No notify here, as nothing waits for the target; it is only read once the later messages have
  // arrived.
  se.open = [&](std::string t) {
    std::lock_guard l(mu);
    target = t;
  };
  se.text = [&](std::string t) {
    std::lock_guard l(mu);
    to_server.push_back(t);
    cv.notify_all();
  };
  // The parts arrive as they were on the wire, with the mask still applied. Each is unmasked in
  // place after being appended, and offset, its position within the message, picks the key byte to
  // start from.
  se.binary = [&](std::string_view part, std::uint64_t offset, std::uint64_t of, const unsigned char* mask) {
    std::lock_guard l(mu);
    ASSERT_NE(mask, nullptr);
    std::size_t at = parts.size();
    parts.append(part);
    net::ws_mask(parts.data() + at, part.size(), mask, offset & 3);
    offsets.push_back(offset);
    total = of;
    cv.notify_all();
  };
  ce.open = [&](std::string) {
    std::lock_guard l(mu);
    client_open = true;
    cv.notify_all();
  };
  ce.text = [&](std::string t) {
    std::lock_guard l(mu);
    to_client.push_back(t);
    cv.notify_all();
  };
  net::RelayLink server(server_fd, SSL_new(server_ctx), {net::RelayLink::Role::server, "", "", "", false}, se);
  net::RelayLink client(client_fd, SSL_new(client_ctx),
                        {net::RelayLink::Role::client, "127.0.0.1", "/agent?t=1", "127.0.0.1"}, ce);
  // Waits with mu held while the condition is tested, and gives up after ten seconds with false,
  // so a lost message fails the test and does not hang it.
  auto wait = [&](auto done) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), done);
  };
  ASSERT_TRUE(wait([&] { return client_open; }));

  std::string big(300001, 0);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  // The order matters: allocate() makes room for the payload, the copy fills it, and seal() comes
  // last, once the bytes are final.
  auto m = std::make_unique<net::LinkMessage>();
  m->allocate(big.size());
  std::memcpy(m->payload(), big.data(), big.size());
  m->seal(true, true);
  client.send(net::text_message("first", true));
  client.send(std::move(m));
  client.send(net::text_message(std::string(70000, 'y'), true));
  server.send(net::text_message("back", false));
  // The binary message needs no condition of its own. It was sent between the two texts, and
  // messages keep their order, so once the second text is there the binary one has been delivered
  // whole.
  ASSERT_TRUE(wait([&] { return to_server.size() == 2 && to_client.size() == 1; }));
  // Declared after the links, this lock is released before they are destroyed, so a callback still
  // running at that moment can get mu.
  std::lock_guard l(mu);
  EXPECT_EQ(target, "/agent?t=1");
  EXPECT_EQ(to_server[0], "first");
  EXPECT_EQ(to_server[1], std::string(70000, 'y'));
  EXPECT_EQ(to_client[0], "back");
  EXPECT_EQ(total, big.size());
  // More than one offset shows that the message was handed over in parts and not gathered first.
  EXPECT_GT(offsets.size(), 1u);
  EXPECT_EQ(offsets.front(), 0u);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  EXPECT_EQ(parts, big);
  // Each SSL object holds its own reference to its context, so the contexts can be released while
  // the links still exist.
  SSL_CTX_free(server_ctx);
  SSL_CTX_free(client_ctx);
}

// A local server that answers every request with what it received, or
// streams a body: /opds/big?n=N gives N bytes, /opds/slow a byte pattern
// in small pieces with pauses, until released.
class EchoServer {
 public:
  EchoServer() {
    server_ = net::Server::bind("127.0.0.1", 0).value();
    thread_ = std::thread([this] { net::serve(*server_, 64, [this](net::Request& r) { answer(r); }); });
  }
  // unblock() has to come first: it ends the serve loop, and join() would otherwise wait for a
  // thread that never returns.
  ~EchoServer() {
    server_->unblock();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  // Bytes handed out by the body reader, summed over all requests. Server code adds to it while a
  // test reads it, hence the atomic, and tests compare two readings rather than expect a start
  // from zero.
  std::atomic<std::uint64_t> written{0};

 private:
  void answer(net::Request& r) {
    const std::string& url = r.url();
    if (url.starts_with("/opds/big?n=") || url.starts_with("/opds/slow")) {
      bool slow = url.starts_with("/opds/slow");
      // The prefix "/opds/big?n=" is 12 characters long, so the number starts at index 12. The
      // slow body is 64 MiB at no more than 1 KiB per 20 ms, which takes over twenty minutes: in
      // practice it ends by being cancelled.
      std::uint64_t n = slow ? (64u << 20) : std::stoull(url.substr(12));
      // The position is shared with the reader, which can go on using it after this function has
      // returned.
      auto sent = std::make_shared<std::uint64_t>(0);
      net::Response res;
      // X-Secret is there to be dropped: the large-body test expects the relayed response to hold
      // only the length, the type and the ETag.
      res.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"e1\""}, {"X-Secret", "no"}};
      res.length = n;
      res.reader = [this, sent, n, slow](char* buf, std::size_t size) -> std::size_t {
        if (slow) {
          std::this_thread::sleep_for(milliseconds(20));
          size = std::min<std::size_t>(size, 1024);
        }
        // The last piece is cut to what remains, and once everything is out the reader returns 0.
        std::size_t k = std::min<std::uint64_t>(size, n - *sent);
        // Each byte depends only on its position in the whole body, so a test can check any offset
        // without keeping a copy.
        for (std::size_t i = 0; i < k; ++i) buf[i] = static_cast<char>('a' + (*sent + i) % 26);
        *sent += k;
        written += k;
        return k;
      };
      r.respond(std::move(res));
      return;
    }
    // A body that cannot be read within 1 MiB is reported as "?", which no test expects, so it
    // cannot pass for an empty one.
    json echo{{"method", r.method()}, {"url", url}, {"body", r.read_all(1 << 20).value_or("?")}};
    echo["headers"] = json::object();
    for (auto& [k, v] : r.headers()) {
      std::string name = k;
      // Names are lowered so that tests can look them up in one spelling. The cast matters because
      // tolower() is undefined for negative char values.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      echo["headers"][name] = v;
    }
    auto res = net::Response::json(200, echo.dump());
    res.headers.push_back({"Cache-Control", "no-store"});
    r.respond(std::move(res));
  }

  std::shared_ptr<net::Server> server_;
  std::thread thread_;
};

// What the relay received for one request id.
struct Answer {
  std::vector<json> texts;  // res / end / err frames in order, with "raw"
  std::string body;
  // A run of binary frames counts as one "bin", so the order does not depend on how a body was cut
  // up.
  std::vector<std::string> order;  // "res", "bin", "end", "err"
  bool ended() const { return !order.empty() && (order.back() == "end" || order.back() == "err"); }
};

// The relay, the echo server and the certificates are made once and shared by the tests in this
// suite. The agent is reached only through dispatcher commands and outlives a single call, so each
// test starts its own with connect() and TearDown() stops it.
class TunnelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startup::prepare();
    dir_ = new testing::TempDir;
    ASSERT_TRUE(testing::make_test_ca(*dir_ / "ca"));
    ::setenv("SSL_CERT_FILE", (*dir_ / "ca/ca.pem").c_str(), 1);
    // SSL_CERT_FILE, which replaces OpenSSL's default CA file, already names the test CA at this
    // point, before an agent makes its first connection.
    relay_ = new testing::FakeRelay(*dir_ / "ca");
    ASSERT_TRUE(relay_->ok());
    echo_ = new EchoServer;
  }
  static void TearDownTestSuite() {
    (void)invoke("opds_tunnel_stop");
    // The agent is stopped before the servers it talks to are deleted, and the directory with the
    // certificates goes last.
    delete echo_;
    delete relay_;
    delete dir_;
  }
  void TearDown() override {
    (void)invoke("opds_tunnel_stop");
    // Waits until the relay has seen the old connection go before its settings are reset and its
    // leftover frames are taken, so that they do not turn up in the next test.
    relay_->wait_for([](const json& i) { return i["active"] == 0; });
    relay_->call({{"op", "set"}, {"count_only", false}, {"rate", 0}});
    relay_->call({{"op", "frames"}});
  }

  // Starts the agent against the fake relay and waits for its connection.
  void connect(std::uint16_t port, const std::string& user = "me", const std::string& password = "pw",
               const std::string& token = "tok") {
    // The count is taken before the start, so the wait below needs a new connection and is not
    // satisfied by one that was already open. A failed assertion only leaves this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    int before = relay_->info()["connections"];
    auto r = invoke("opds_tunnel_start", {{"token", token},
                                          {"relayUrl", relay_->url()},
                                          {"localPort", port},
                                          {"username", user},
                                          {"password", password}});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(relay_->wait_for([&](const json& i) { return i["connections"] > before && i["open"] == true; }));
  }
  void request(const json& frame) { ASSERT_TRUE(relay_->send(frame)); }

  // Adds the frames that arrived to answers_ until every id in `ids` has
  // ended (or the time is up); returns all collected so far.
  std::map<std::string, Answer> collect(const std::vector<std::string>& ids,
                                        milliseconds timeout = milliseconds(20000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Taking the frames removes them from the relay, so what has arrived must be kept in
      // answers_ between calls.
      json taken = relay_->call({{"op", "frames"}});
      for (auto& f : taken["frames"]) {
        if (f.contains("bin")) {
          std::string field = f["bin"];
          // A binary frame carries only the 16-character field, so it is matched against the ids
          // already known; the "res" text that precedes the data has entered its id by then. If
          // two known ids share a field, both get the bytes.
          for (auto& [id, a] : answers_)
            if (id_field(id) == field) {
              a.body += base::base64_decode(f["data"].get<std::string>()).value();
              if (a.order.empty() || a.order.back() != "bin") a.order.push_back("bin");
            }
        } else {
          json fr = f["frame"];
          fr["raw"] = f["text"];
          auto& a = answers_[fr.value("id", "")];
          a.order.push_back(fr.value("t", "?"));
          a.texts.push_back(fr);
        }
      }
      // With no ids this stays true and the loop ends after one pass, which makes collect({}, 0
      // ms) a plain poll. When time runs out the partial answers are returned, and the caller's
      // checks on them fail.
      bool all = true;
      for (auto& id : ids) all = all && answers_[id].ended();
      if (all || std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return answers_;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::FakeRelay* relay_ = nullptr;
  static inline EchoServer* echo_ = nullptr;
  std::map<std::string, Answer> answers_;
};

TEST_F(TunnelTest, StartStatusStop) {
  EXPECT_EQ(invoke("opds_tunnel_status").value(), (varnel::json{{"running", false}, {"connected", false}}));
  // A token of nothing but whitespace counts as missing, and the call fails before an agent is
  // started.
  auto blank = invoke("opds_tunnel_start", {{"token", " \t"}, {"relayUrl", relay_->url()}, {"localPort", 1}});
  EXPECT_EQ(blank.ok() ? "" : blank.error(), "missing account token");

  // The outer spaces show that a token that is not blank is sent as given, escaped but not
  // trimmed.
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port(), "me", "pw", " a b/é "));
  EXPECT_EQ(relay_->info()["paths"].back(), "/opds-agent?token=%20a%20b%2F%C3%A9%20");
  auto connected = [] {
    return invoke("opds_tunnel_status").value() == varnel::json{{"running", true}, {"connected", true}};
  };
  // The relay can see the connection open before the agent's own status says so, hence the
  // polling, for up to about 4 seconds.
  for (int i = 0; i < 200 && !connected(); ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(connected());
  // A blank token leaves the running agent alone.
  EXPECT_FALSE(invoke("opds_tunnel_start", {{"token", ""}, {"relayUrl", "x"}, {"localPort", 1}}).ok());
  EXPECT_TRUE(connected());

  EXPECT_EQ(invoke("opds_tunnel_stop").value(), (varnel::json{{"running", false}, {"connected", false}}));
  EXPECT_TRUE(relay_->wait_for([](const json& i) { return i["active"] == 0; }));
  EXPECT_EQ(invoke("opds_tunnel_status").value(), (varnel::json{{"running", false}, {"connected", false}}));
}

TEST_F(TunnelTest, RequestsReachTheServerWithTheAgentsCredentials) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port(), " me ", "pw"));
  // Host, Origin and Authorization come in with foreign values and mixed case. The server must see
  // its own address as host, no origin and the agent's credentials; the numeric header vanishes,
  // while the device header passes unchanged.
  request({{"t", "req"},
           {"id", "1"},
           {"method", "POST"},
           {"path", "/opds/echo?x=1"},
           {"headers",
            {{"Host", "evil.example"},
             {"ORIGIN", "https://evil.example"},
             {"Authorization", "Basic eDp5"},
             {"X-Varnel-Device", "Phone"},
             {"X-Number", 5}}},
           {"body", base::base64_encode("hello")}});
  auto a = collect({"1"})["1"];
  ASSERT_EQ(a.order, (std::vector<std::string>{"res", "bin", "end"}));
  const auto& res = a.texts[0];
  EXPECT_EQ(res["status"], 200);
  // Compares the raw text because the exact form counts here: lower-case header names and sorted
  // keys, with "headers" first.
  EXPECT_TRUE(
      res["raw"].get<std::string>().starts_with("{\"headers\":{\"cache-control\":\"no-store\",\"content-length\":"))
      << res["raw"];
  EXPECT_EQ(res["headers"]["content-type"], "application/json");
  EXPECT_EQ(a.texts[1]["raw"], "{\"id\":\"1\",\"t\":\"end\"}");

  json echo = json::parse(a.body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["url"], "/opds/echo?x=1");
  EXPECT_EQ(echo["body"], "hello");
  auto& h = echo["headers"];
  EXPECT_EQ(h["authorization"], "Basic bWU6cHc=");
  EXPECT_EQ(h["host"], "127.0.0.1:" + std::to_string(echo_->port()));
  EXPECT_FALSE(h.contains("origin"));
  EXPECT_EQ(h["x-varnel-device"], "Phone");
  EXPECT_FALSE(h.contains("x-number"));
}

TEST_F(TunnelTest, MethodsBodiesAndPaths) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port(), "", ""));
  struct Case {
    json frame;
    const char* method;  // nullptr: refused with "bad path"
    const char* body;
  };
  // Only the path can get a request refused here. An invalid or absent method becomes GET, and a
  // body that is not base64 is sent as an empty one. A frame without a path gets the same "bad
  // path" as a wrong one.
  std::vector<Case> cases = {
      {{{"path", "/opds/a"}}, "GET", ""},
      {{{"path", "/opds/a"}, {"method", "GE T"}}, "GET", ""},
      {{{"path", "/opds/a"}, {"method", "DELETE"}}, "DELETE", ""},
      {{{"path", "/opds/a"}, {"method", "PUT"}, {"body", "not base64!"}}, "PUT", ""},
      {{{"path", "/opds/a"}, {"method", "POST"}, {"body", base::base64_encode("{\"k\":1}")}}, "POST", "{\"k\":1}"},
      {{{"path", "/opds"}, {"headers", {{"authorization", "Basic eDp5"}}}}, "GET", ""},
      {{{"path", "/OPDS"}}, nullptr, ""},
      {{{"path", "/opds/a b"}}, nullptr, ""},
      {{{"path", "/opds/a@b"}}, nullptr, ""},
      {{{"method", "GET"}}, nullptr, ""},
  };
  std::vector<std::string> ids;
  // All requests go out before an answer is collected, so they can overlap and the replies have to
  // be told apart by id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json f = cases[i].frame;
    f["t"] = "req";
    f["id"] = "m" + std::to_string(i);
    ids.push_back(f["id"]);
    request(f);
  }
  auto got = collect(ids);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& a = got[ids[i]];
    SCOPED_TRACE(cases[i].frame.dump());
    if (!cases[i].method) {
      ASSERT_EQ(a.order, std::vector<std::string>{"err"});
      EXPECT_EQ(a.texts[0]["raw"], "{\"id\":\"" + ids[i] + "\",\"message\":\"bad path\",\"t\":\"err\"}");
      continue;
    }
    ASSERT_EQ(a.order.back(), "end");
    json echo = json::parse(a.body);
    EXPECT_EQ(echo["method"], cases[i].method);
    EXPECT_EQ(echo["body"], cases[i].body);
  }
  // Without credentials of its own the agent passes the relayed ones on.
  EXPECT_EQ(json::parse(got["m5"].body)["headers"]["authorization"], "Basic eDp5");
}

TEST_F(TunnelTest, LargeBodiesStreamInOrder) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  request({{"t", "req"}, {"id", "big"}, {"path", "/opds/big?n=3000001"}});
  request({{"t", "req"}, {"id", "head"}, {"method", "HEAD"}, {"path", "/opds/big?n=77"}});
  auto got = collect({"big", "head"});
  auto& a = got["big"];
  ASSERT_EQ(a.order, (std::vector<std::string>{"res", "bin", "end"}));
  EXPECT_EQ(a.texts[0]["headers"],
            (json{{"content-length", "3000001"}, {"content-type", "application/octet-stream"}, {"etag", "\"e1\""}}));
  ASSERT_EQ(a.body.size(), 3000001u);
  // Samples every 99991 bytes. The step is not a multiple of 26, so neighbouring samples expect
  // different letters: 'a' at 0, 'v' at 99991. Lost or reordered data would shift them.
  for (std::size_t i = 0; i < a.body.size(); i += 99991) EXPECT_EQ(a.body[i], 'a' + i % 26) << i;
  // A HEAD answer keeps the length the server announced, 77, but goes from "res" straight to "end"
  // without data.
  EXPECT_EQ(got["head"].order, (std::vector<std::string>{"res", "end"}));
  EXPECT_EQ(got["head"].texts[0]["headers"]["content-length"], "77");
}

// A server that answers each connection's request with a chunked body (no
// length), then a second request on the same connection, as it comes.
TEST_F(TunnelTest, ChunkedBodiesAreRelayedAsTheyArrive) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // The agent connects to the relay first; this server is reached only
  // once a request comes.
  ASSERT_NO_FATAL_FAILURE(connect(acceptor.local_endpoint().port()));
  std::thread server([&] {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s, ec);
    boost::asio::streambuf in;
    // Both requests are read from the one accepted socket, so the agent has to reuse its
    // connection for the second. The error code ends the loop on a failed read or write.
    for (int n = 0; n < 2 && !ec; ++n) {
      boost::asio::read_until(s, in, "\r\n\r\n", ec);
      // Dropping the whole buffer loses nothing: these requests have no body, and the second is
      // sent only after the first answer was collected.
      in.consume(in.size());
      // Three chunks of 5, 100000 (hex 186a0) and 1 bytes, then the empty chunk that ends the
      // body. The relayed body must be their contents alone, without the chunk sizes.
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5\r\nhello\r\n" +
          std::string("186a0\r\n") + std::string(100000, 'x') + "\r\n1\r\n!\r\n0\r\n\r\n";
      boost::asio::write(s, boost::asio::buffer(answer), ec);
    }
  });
  request({{"t", "req"}, {"id", "c1"}, {"path", "/opds/a"}});
  auto got = collect({"c1"});
  request({{"t", "req"}, {"id", "c2"}, {"path", "/opds/b"}});
  got = collect({"c2"});
  server.join();
  for (const char* id : {"c1", "c2"}) {
    ASSERT_EQ(got[id].order, (std::vector<std::string>{"res", "bin", "end"})) << id;
    EXPECT_EQ(got[id].body, "hello" + std::string(100000, 'x') + "!") << id;
    // With no length from the server none is made up, and Transfer-Encoding is not passed on
    // either.
    EXPECT_EQ(got[id].texts[0]["headers"], (json{{"content-type", "text/plain"}})) << id;
  }
}

TEST_F(TunnelTest, CancelStopsTheFramesAndCollidingIdsGetAnError) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  request({{"t", "req"}, {"id", "7"}, {"path", "/opds/slow"}});
  // Waits until "7" has its header and some data, so that it is surely running when the colliding
  // ids and the cancel arrive.
  ASSERT_TRUE(relay_->wait_for([&](const json&) { return collect({}, milliseconds(0))["7"].order.size() >= 2; }));
  // "70" pads to the same field as the running "7", so their binary frames could not be told
  // apart; it is refused, just like a second "7".
  request({{"t", "req"}, {"id", "70"}, {"path", "/opds/echo"}});
  request({{"t", "req"}, {"id", "7"}, {"path", "/opds/echo"}});
  request({{"t", "cancel"}, {"id", "7"}});
  request({{"t", "cancel"}, {"id", "unknown"}});
  request({{"t", "what"}, {"id", "7"}});
  auto got = collect({"70"});
  EXPECT_EQ(got["70"].texts.at(0)["raw"], "{\"id\":\"70\",\"message\":\"request id in use\",\"t\":\"err\"}");
  // Gives frames already on their way time to arrive before the byte count is taken; only data
  // after that point would count against the cancel.
  std::this_thread::sleep_for(milliseconds(500));
  got = collect({}, milliseconds(0));
  // The second "7" was refused too; the first one ended without "end".
  ASSERT_EQ(got["7"].texts.size(), 2u);
  EXPECT_EQ(got["7"].texts[1]["raw"], "{\"id\":\"7\",\"message\":\"request id in use\",\"t\":\"err\"}");
  std::size_t bytes = got["7"].body.size();
  std::this_thread::sleep_for(milliseconds(300));
  got = collect({}, milliseconds(0));
  EXPECT_EQ(got["7"].body.size(), bytes) << "data after cancel";
  EXPECT_EQ(got["7"].texts.size(), 2u);
  // The id is free again once the request is gone.
  answers_.clear();
  request({{"t", "req"}, {"id", "70"}, {"path", "/opds/echo"}});
  EXPECT_EQ(collect({"70"})["70"].order, (std::vector<std::string>{"res", "bin", "end"}));
}

TEST_F(TunnelTest, ASlowRelayHoldsTheServerBack) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  relay_->call({{"op", "set"}, {"count_only", true}, {"rate", 1 << 20}});
  std::uint64_t before = echo_->written;
  // 256 MiB, far more than the buffers along the way are expected to hold, so the server can only
  // finish if nothing holds it back.
  request({{"t", "req"}, {"id", "w"}, {"path", "/opds/big?n=" + std::to_string(256u << 20)}});
  ASSERT_TRUE(relay_->wait_for([](const json& i) { return i["binary_bytes"] > 0; }));
  std::this_thread::sleep_for(milliseconds(1500));
  // The window, the relay's queue and the socket buffers of both links, as
  // large as this system lets them grow; without a window the whole body
  // would have been read by now.
  auto largest = [](const char* file) {
    // These files hold three numbers: minimum, default and maximum. If one cannot be read the
    // maximum stays 0, and the limit below falls back towards its fixed 48 MiB.
    std::uint64_t low = 0, initial = 0, most = 0;
    std::ifstream(file) >> low >> initial >> most;
    return most;
  };
  std::uint64_t buffers = largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem");
  // The buffers count twice because there are two links, server to agent and agent to relay. With
  // maxima of 6 and 4 MiB that gives 2 * 10 + 16 = 36 MiB, so the 48 MiB floor applies.
  EXPECT_LT(echo_->written - before, std::max<std::uint64_t>(48u << 20, 2 * buffers + (16u << 20)));
  relay_->call({{"op", "set"}, {"rate", 0}});
  request({{"t", "cancel"}, {"id", "w"}});
}

TEST_F(TunnelTest, AStoppedServerGivesErrorsAndTheTunnelStays) {
  std::uint16_t dead;
  {
    // Binding to port 0 yields a free port, and leaving the block closes the server again, so
    // connections to that port should be refused.
    auto s = net::Server::bind("127.0.0.1", 0).value();
    dead = s->port();
  }
  ASSERT_NO_FATAL_FAILURE(connect(dead));
  request({{"t", "req"}, {"id", "e"}, {"path", "/opds"}});
  auto a = collect({"e"})["e"];
  ASSERT_EQ(a.order, std::vector<std::string>{"err"});
  EXPECT_TRUE(a.texts[0]["message"].get<std::string>().starts_with("error sending request")) << a.texts[0];
  // A failed local request ends only that request; the link to the relay must survive it.
  EXPECT_EQ(invoke("opds_tunnel_status").value()["connected"], true);
}

TEST_F(TunnelTest, ReconnectsAfterADropAndARestartLeavesOneAgent) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  int n = relay_->info()["connections"];
  relay_->call({{"op", "drop"}});
  // Exactly one more connection: the agent comes back by itself, and only once.
  EXPECT_TRUE(relay_->wait_for([&](const json& i) { return i["connections"] == n + 1 && i["open"] == true; }));
  // Starting again without a stop must replace the running agent. The relay counts live
  // connections, so a leftover agent would keep "active" at 2.
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(relay_->wait_for([](const json& i) { return i["active"] == 1; }));
}

// What a relay may do besides requests: ping, split a message, close cleanly.
TEST_F(TunnelTest, PingsFragmentedRequestsAndClosingHandshakes) {
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
  EXPECT_EQ(relay_->call({{"op", "ping"}})["pong"], true);
  json req{{"t", "req"}, {"id", "split"}, {"path", "/opds/split"}};
  std::string text = req.dump();
  // The cuts at 5 and 14 fall after the "id" key and after its value, so no fragment is valid JSON
  // by itself and the agent has to join all three before parsing.
  ASSERT_EQ(
      relay_->call({{"op", "send"}, {"fragments", {text.substr(0, 5), text.substr(5, 9), text.substr(14)}}})["ok"],
      true);
  auto got = collect({"split"});
  EXPECT_EQ(got["split"].order, (std::vector<std::string>{"res", "bin", "end"}));
  EXPECT_EQ(json::parse(got["split"].body)["url"], "/opds/split");

  int n = relay_->info()["connections"];
  // The agent answers the close with code 1000, then treats it like a drop and connects again.
  EXPECT_EQ(relay_->call({{"op", "close"}})["code"], 1000);
  EXPECT_TRUE(relay_->wait_for([&](const json& i) { return i["connections"] == n + 1 && i["open"] == true; }));
}

TEST_F(TunnelTest, UntrustedPlainOrUnreachableRelaysAreNeverUsed) {
  // A certificate of the trusted CA for another name, one for this address
  // from a CA nobody trusts, a ws:// address and a port nothing listens on:
  // each is a failure the agent retries, and it never connects.
  ASSERT_TRUE(testing::make_relay_cert(*dir_ / "ca", *dir_ / "other-name", "DNS:relay.invalid"));
  ASSERT_TRUE(testing::make_test_ca(*dir_ / "stranger"));
  // These two serve certificates that must fail for different reasons: the first has the right CA
  // but the wrong name, the second the right address but an unknown CA.
  testing::FakeRelay other_name(*dir_ / "other-name"), stranger(*dir_ / "stranger");
  ASSERT_TRUE(other_name.ok() && stranger.ok());
  std::uint16_t dead;
  {
    auto s = net::Server::bind("127.0.0.1", 0).value();
    dead = s->port();
  }
  int n = relay_->info()["connections"];
  for (std::string url :
       {other_name.url(), stranger.url(), "ws://127.0.0.1:" + std::to_string(relay_->port()) + "/opds-agent",
        "wss://127.0.0.1:" + std::to_string(dead) + "/opds-agent"}) {
    // Start succeeds even though the relay is unusable, because connecting goes on in the
    // background. Each start also replaces the agent of the previous round; the local port is
    // never reached.
    ASSERT_TRUE(invoke("opds_tunnel_start", {{"token", "t"}, {"relayUrl", url}, {"localPort", 1}}).ok());
    // Longer than the first delay of 500 ms, so a quick failure is followed by at least one retry
    // before the status is read.
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(invoke("opds_tunnel_status").value(), (varnel::json{{"running", true}, {"connected", false}})) << url;
  }
  EXPECT_EQ(relay_->info()["connections"], n);
  EXPECT_EQ(other_name.info()["connections"], 0);
  EXPECT_EQ(stranger.info()["connections"], 0);
  // After those failures the agent still connects to a good relay.
  ASSERT_NO_FATAL_FAILURE(connect(echo_->port()));
}

}  // namespace
}  // namespace varnel::opds
