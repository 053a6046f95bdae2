// The share service on 127.0.0.1: the commands, start and stop, the request
// cap, the TLS front (serving, client attribution, its caps) and the
// pinned client against it.
#include "share/service.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <thread>

#include "app/startup.h"
#include "net/http_client.h"
#include "share/discovery.h"
#include "share/send.h"
#include "share/state.h"
#include "shell/dispatcher.h"
#include "tests/http_client.h"
#include "tests/share/fake_service.h"

namespace varnel::share {
namespace {

// Building the client can fail by itself, apart from any request, so the result is a Result that
// the caller has to unwrap before sending.
Result<net::HttpClient> pinned(std::string_view fp) { return net::http_client(share_client_options(fp)); }
bool is_pin_failure(const net::Error& e) { return e.kind == net::FailureKind::Tls; }

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using testing::HttpClient;

// Generated once per process, so the tests that use it can compare fingerprints between a service
// and a client.
const Identity& identity() {
  static const Identity id = generate_identity().value();
  return id;
}

// A TLS client over a socket of its own.
struct TlsClient {
  // The stream is built from io and ctx, so both must be declared before it; they then also
  // outlive it on destruction.
  asio::io_context io;
  // No verify mode is set, so this client takes whatever certificate it is shown. Pinning is
  // tested through pinned() instead.
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> s{io, ctx};

  // Connects TCP and leaves the handshake to the caller, which can first set protocol versions or
  // stay silent. With `from`, the socket is bound to that address with a port the system picks and
  // connects to the same address, so the service sees it as the source. bind needs an open socket,
  // hence the explicit open.
  explicit TlsClient(std::uint16_t port, std::optional<std::string> from = std::nullopt) {
    s.next_layer().open(tcp::v4());
    if (from) s.next_layer().bind({asio::ip::make_address(*from), 0});
    s.next_layer().connect({asio::ip::make_address(from.value_or("127.0.0.1")), port});
  }
  // The request should ask for "Connection: close": the read goes on until the server ends the
  // connection. A failed handshake or write throws, which the relay cap test relies on for its
  // retries.
  std::string exchange(const std::string& request) {
    s.handshake(asio::ssl::stream_base::client);
    asio::write(s, asio::buffer(request));
    return read_to_end();
  }
  std::string read_to_end() {
    std::string out;
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
      // Any error ends the loop, a clean TLS end as well as a cut connection, so callers judge the
      // text they got. The bytes are appended before the error is looked at, so data delivered
      // together with it is kept.
      std::size_t n = s.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) break;
    }
    return out;
  }
};

// Reads (and drops) until the server closes; true when it did within about
// `limit`.
bool closed_within(tcp::socket& sock, std::chrono::seconds limit) {
  // The timeout applies to one recv, not to the whole wait, so a server that keeps sending can
  // stretch it past `limit`.
  struct timeval tv {
    static_cast<time_t>(limit.count()), 0
  };
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(sock.native_handle(), buf, sizeof buf, 0)) > 0) {
  }
  // 0 is an orderly close. A reset counts as closed too, since a server that closes with unread
  // data may send one. A timeout gives another errno and returns false.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Needs the blank line that ends the headers. The rest is returned as it came, without undoing any
// transfer encoding.
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// Follows one service from start to stop: what it reports, what it advertises, what it answers,
// and then that the stop closes both ports, cuts an open client, removes staging and releases the
// responder.
TEST(ShareService, StartsWithTheDeviceRecordAndStopsCleanly) {
  Service s(identity());
  ASSERT_TRUE(s.run);
  auto st = status_of(s.run.get());
  EXPECT_TRUE(st.running);
  EXPECT_EQ(st.name, "Test");
  EXPECT_EQ(st.platform, "linux");
  EXPECT_NE(st.port, 0);
  EXPECT_NE(st.tls_port, 0);
  EXPECT_EQ(st.fingerprint, identity().fingerprint);
  EXPECT_TRUE(st.discovery);
  ASSERT_TRUE(s.mdns->record);
  EXPECT_EQ(s.mdns->record->instance, "Test (012345)");
  EXPECT_EQ(s.mdns->record->port, st.port);
  // The advertised fingerprint must equal the one in the status. It is also the last TXT entry, so
  // a change in the order of the entries fails here.
  EXPECT_EQ(s.mdns->record->txt.back(), (std::pair<std::string, std::string>{"fp", identity().fingerprint}));

  auto hello = HttpClient(st.port).request(http::verb::get, "/share/hello");
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.headers["content-type"], "application/json");
  EXPECT_EQ(hello.body, json(s.run->shared->device).dump());
  // HEAD is not treated as a GET without a body; it gets the same 404 as an unknown path.
  EXPECT_EQ(HttpClient(st.port).request(http::verb::head, "/share/hello").status, 404);
  auto missing = HttpClient(st.port).request(http::verb::get, "/share/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not found"})");

  // A staging folder of a waiting pull offer goes with the service.
  auto staging = fs::temp_directory_path() / ("varnel-share-stage-" + std::to_string(::getpid()));
  // The inner folder makes the staging folder non-empty, so the stop has to remove it recursively.
  fs::create_directories(staging / "inner");
  // An entry with nothing but tmp set is enough: the removal may not depend on the offer's other
  // fields.
  s.run->shared->outgoing.with([&](auto& o) { o["x"].tmp = staging; });
  std::uint16_t port = st.port;
  // A TLS client between requests is cut by the stop.
  TlsClient waiting(st.tls_port);
  // The handshake is completed first, so the close seen below is not the one for clients that
  // never finish it.
  waiting.s.handshake(asio::ssl::stream_base::client);
  stop_running(*s.run);
  // Reads the raw TCP socket under the TLS stream. Any TLS closing record is dropped as plain
  // bytes and just the end of the connection counts.
  EXPECT_TRUE(closed_within(waiting.s.next_layer(), std::chrono::seconds(5)));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(s.mdns->unregistered);
  EXPECT_TRUE(s.mdns->shut);
  boost::system::error_code ec;
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "the HTTP port is closed after stop";
  tcp::socket tls_sock(io);
  tls_sock.connect({asio::ip::make_address("127.0.0.1"), st.tls_port}, ec);
  EXPECT_TRUE(ec) << "so is the TLS port";
  // Releases the stopped service while the fixture is still there, so destroying it after a stop
  // is exercised as well.
  s.run.reset();
}

// Four starts in which something is missing or taken. Each must still give a running service, with
// the lost part shown in its status or in the ports it reports.
TEST(ShareService, TakenPortsAndMissingPiecesDegrade) {
  asio::io_context io;
  // Binding to port 0 lets the system pick two free ports. The acceptors stay open, so both ports
  // are really taken when the service below asks for them.
  tcp::acceptor http_taken(io, {asio::ip::address_v4::any(), 0});
  tcp::acceptor tls_taken(io, {asio::ip::address_v4::any(), 0});
  std::uint16_t hp = http_taken.local_endpoint().port(), tp = tls_taken.local_endpoint().port();
  {
    Service s(identity(), hp, tp);
    ASSERT_TRUE(s.run);
    EXPECT_NE(s.run->port, hp);
    EXPECT_NE(s.run->tls_port, tp);
    // The device record must carry the port in use, not the one asked for, because other devices
    // read it from there.
    EXPECT_EQ(s.run->shared->device.tls, s.run->tls_port);
  }
  {
    // Bytes that are no certificate: the service runs without TLS.
    Service s(Identity{"junk", "junk", "ff"});
    auto st = status_of(s.run.get());
    EXPECT_EQ(st.tls_port, 0);
    // The "ff" passed in with the junk identity must not be reported when there is no TLS front to
    // go with it.
    EXPECT_EQ(st.fingerprint, "");
    EXPECT_EQ(s.mdns->record->txt.size(), 6u) << "no tls or fp advertised";
  }
  {
    // start() is called directly here because the options need a responder that misbehaves. Port 0
    // leaves the choice to the system.
    StartOptions o;
    o.device_id = "0123456789abcdef";
    o.http_port = 0;
    auto m = std::make_shared<FakeMdns>();
    m->fail_register = true;
    o.responder = fake(m);
    auto r = start(std::move(o));
    ASSERT_TRUE(r);
    // A failed registration costs discovery, not the service: start() still returned one.
    EXPECT_FALSE(status_of(r->get()).discovery);
    EXPECT_TRUE(m->shut) << "a failed responder is released";
    stop_running(**r);
  }
  {
    // A daemon that does not answer holds the start only so long.
    StartOptions o;
    o.device_id = "0123456789abcdef";
    o.http_port = 0;
    // Limits how long start() waits for the responder. 50 ms keeps the test quick while the fake
    // hangs.
    o.mdns_wait = std::chrono::milliseconds(50);
    auto m = std::make_shared<FakeMdns>();
    m->hang = true;
    o.responder = fake(m);
    auto r = start(std::move(o));
    ASSERT_TRUE(r);
    EXPECT_FALSE(status_of(r->get()).discovery);
    // Lets the stuck responder finish. Its shutdown happens after start() has already returned, so
    // the loop polls for it, for about 2 s at most (200 times 10 ms).
    m->hang = false;
    for (int i = 0; i < 200 && !m->late_shut; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m->late_shut) << "the late responder is shut down";
    stop_running(**r);
  }
}

TEST(ShareService, TheThirtyThirdRequestInHandlingIsBusy) {
  Service s;
  std::uint16_t port = s.run->port;
  // Presence bodies that never come keep 32 handlers reading. A holder
  // turned away (the system gave its connection no thread) is replaced.
  auto hold = [&] {
    // Held by pointer so that a holder which was turned away can be swapped for a new connection.
    auto h = std::make_unique<HttpClient>(port);
    // Promises 100 bytes of body and sends none, so the handler stays in its read and keeps its
    // place under the cap.
    std::string head = "POST /share/presence HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
    asio::write(h->socket(), asio::buffer(head));
    return h;
  };
  std::vector<std::unique_ptr<HttpClient>> held;
  for (std::size_t i = 0; i < kMaxInHandling; ++i) held.push_back(hold());
  int busy = 0;
  // Without the deadline a service that never says it is busy would hang the test instead of
  // failing it at the count below.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (busy == 0 && std::chrono::steady_clock::now() < deadline) {
    for (auto& h : held) {
      char c;
      // Peeks without waiting. -1 means the server has said nothing, so the holder is still being
      // handled. 0 (closed) or 1 (a reply has begun) means it lost its place and must be replaced,
      // or the count would stay below 32.
      if (::recv(h->socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT) != -1) h = hold();
    }
    // This is the request over the cap once all the holders are in. Until then it is served
    // normally and the loop tries again.
    auto r = HttpClient(port).request(http::verb::get, "/share/hello");
    if (r.status == 503) {
      EXPECT_EQ(r.body, "Server busy");
      ++busy;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the 32 are still arriving
    }
  }
  EXPECT_EQ(busy, 1);
  // Closing the sockets ends the handlers' reads before the service itself goes.
  held.clear();
}

TEST(ShareService, TlsFrontServesAndNamesTheRealClient) {
  Service s(identity());
  std::uint16_t tls = s.run->tls_port;
  const std::string hello = "GET /share/hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    TlsClient c(tls);
    // Minimum and maximum are set to the same version, which leaves the handshake no choice. This
    // has to come before exchange(), which performs the handshake.
    SSL_set_min_proto_version(c.s.native_handle(), version);
    SSL_set_max_proto_version(c.s.native_handle(), version);
    std::string reply = c.exchange(hello);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_EQ(body_of(reply), json(s.run->shared->device).dump());
    EXPECT_EQ(SSL_version(c.s.native_handle()), version);
  }

  // Two requests on one connection, then the client's end of stream: both
  // are answered before the server ends its side.
  {
    TlsClient c(tls);
    c.s.handshake(asio::ssl::stream_base::client);
    const std::string kept = "GET /share/hello HTTP/1.1\r\nHost: x\r\n\r\n";
    // Both requests go out in one write, so the second is already there while the first is being
    // answered.
    asio::write(c.s, asio::buffer(kept + kept));
    // Ends the sending half of the TCP connection without a TLS closing message. The front has to
    // finish both replies although its input has ended.
    c.s.next_layer().shutdown(tcp::socket::shutdown_send);
    std::string replies = c.read_to_end();
    std::string device = json(s.run->shared->device).dump();
    ASSERT_TRUE(replies.starts_with("HTTP/1.1 200")) << replies;
    EXPECT_TRUE(replies.ends_with("\r\n\r\n" + device)) << replies;
    // The search starts at 1 to pass over the first status line at 0, so a hit is the second
    // reply.
    EXPECT_NE(replies.find("HTTP/1.1 200", 1), std::string::npos) << replies;
  }

  // Presence through the front from the LAN address is recorded under it;
  // a plain request from 127.0.0.1 stays 127.0.0.1.
  auto lan = lan_ip();
  std::string presence_body = R"({"id":"feedfeedfeedfeed","name":"Phone","platform":"ios"})";
  std::string presence = "POST /share/presence HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(presence_body.size()) + "\r\n\r\n" + presence_body;
  std::string reply = TlsClient(tls, lan).exchange(presence);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_EQ(body_of(reply), (json{{"device", s.run->shared->device}, {"inbox", 0}}.dump()));
  // Copies the peer out of the shared map. at() throws if the presence was not recorded, which
  // fails the test.
  auto peer = s.run->shared->peers.with([](auto& p) { return p.at("feedfeedfeedfeed"); });
  EXPECT_EQ(peer.ip, lan.value_or("127.0.0.1"));

  HttpClient(s.run->port)
      .request(http::verb::post, "/share/presence", {},
               R"({"id":"beefbeefbeefbeef","name":"Tab","platform":"android"})");
  EXPECT_EQ(s.run->shared->peers.with([](auto& p) { return p.at("beefbeefbeefbeef").ip; }), "127.0.0.1");
  EXPECT_EQ(HttpClient(s.run->port).request(http::verb::post, "/share/presence", {}, "{}").body,
            R"({"error":"bad device"})");
}

TEST(ShareService, TlsFrontCapsRelaysAndDropsSilentClients) {
  Service s(identity());
  std::uint16_t tls = s.run->tls_port;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> silent;
  // These clients connect but send no TLS bytes, so each takes a relay slot and stays in the
  // handshake.
  for (int i = 0; i < net::kMaxRelays; ++i) {
    silent.push_back(std::make_unique<tcp::socket>(io));
    silent.back()->connect({asio::ip::make_address("127.0.0.1"), tls});
  }
  // connect() can succeed before the service has accepted the connection, so it gets a moment to
  // take them all in.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all 32 accepted
  tcp::socket extra(io);
  extra.connect({asio::ip::make_address("127.0.0.1"), tls});
  EXPECT_TRUE(closed_within(extra, std::chrono::seconds(5))) << "the 33rd is closed at once";
  // The silent ones go after the handshake limit, and their slots free up.
  EXPECT_TRUE(closed_within(*silent.front(), std::chrono::seconds(20)));
  // While the slots are still being freed a new client is closed and its exchange throws; it is
  // tried again 100 ms later. The first reply ends the loop.
  for (int i = 0; i < 100; ++i) {
    try {
      std::string reply = TlsClient(tls).exchange("GET /share HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the others are closing
    }
  }
}

TEST(ShareService, PinnedClientTrustsOnlyThePinnedCertificate) {
  Service s(identity());
  std::string url = "https://127.0.0.1:" + std::to_string(s.run->tls_port) + "/share/hello";
  auto right = pinned(identity().fingerprint);
  ASSERT_TRUE(right);
  auto ok = right->send({.url = url});
  // The message after << is evaluated just when the assertion fails. Otherwise
  // std::get<net::Error> would throw on a good reply.
  ASSERT_TRUE(std::holds_alternative<net::Reply>(ok)) << std::get<net::Error>(ok).message;
  EXPECT_EQ(std::get<net::Reply>(ok).status, 200);

  std::string upper = identity().fingerprint;
  // toupper is undefined for negative values, hence the cast to unsigned char. The pin has to
  // match whatever the case of its hex digits.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(std::holds_alternative<net::Reply>(pinned(upper)->send({.url = url})));

  // A pin of the usual length, 64 characters, so what fails is the comparison in the handshake and
  // not the form of the pin.
  auto wrong = pinned(std::string(64, '0'))->send({.url = url});
  ASSERT_TRUE(std::holds_alternative<net::Error>(wrong));
  EXPECT_TRUE(is_pin_failure(std::get<net::Error>(wrong)));

  // Plain HTTP where TLS is expected is a TLS failure too; a closed port is not.
  auto plain =
      pinned(identity().fingerprint)->send({.url = "https://127.0.0.1:" + std::to_string(s.run->port) + "/share"});
  ASSERT_TRUE(std::holds_alternative<net::Error>(plain));
  EXPECT_TRUE(is_pin_failure(std::get<net::Error>(plain)));
  asio::io_context io;
  std::uint16_t closed;
  {
    // The acceptor finds a free port and closes at the end of the block, which leaves a port where
    // nobody listens. The failure there is of kind Connect, so callers can tell an absent device
    // from a wrong certificate.
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  auto refused =
      pinned(identity().fingerprint)->send({.url = "https://127.0.0.1:" + std::to_string(closed) + "/share"});
  ASSERT_TRUE(std::holds_alternative<net::Error>(refused));
  EXPECT_EQ(std::get<net::Error>(refused).kind, net::FailureKind::Connect);
}

// Runs the command in a shell and returns its standard output without the line ends and spaces at
// its end. The exit status is dropped, so callers have to check the text.
std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(ShareService, PinnedClientAgainstOpensslServer) {
  // Another device's certificate: another name, no SAN, issued by openssl.
  auto dir = fs::temp_directory_path() / ("varnel-share-sserver-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string d = dir.string();
  shell_out(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=elsewhere -keyout " + d +
      "/key.pem -out " + d + "/cert.pem 2>/dev/null");
  // Computed with outside tools: the SHA-256 of the certificate in DER form as hex, 32 bytes
  // giving 64 digits. This ties the pin to that definition and not merely to what
  // generate_identity() returns.
  std::string fp = shell_out("openssl x509 -in " + d + "/cert.pem -outform der | sha256sum | cut -d' ' -f1");
  ASSERT_EQ(fp.size(), 64u);
  std::uint16_t port;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  pid_t child = ::fork();
  // The child silences its output and becomes the openssl server. If exec fails it leaves through
  // _exit, so it does not go on to run the parent's tests or exit handlers.
  if (child == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", std::to_string(port).c_str(), "-cert",
             (d + "/cert.pem").c_str(), "-key", (d + "/key.pem").c_str(), nullptr);
    ::_exit(127);
  }
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  // Starts out as an error, so the variant holds no reply until a request has really succeeded.
  std::variant<net::Reply, net::Error> ok = net::Error{};
  for (int i = 0; i < 100; ++i) {
    ok = pinned(fp)->send({.url = url});
    if (std::holds_alternative<net::Reply>(ok)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // s_server is starting
  }
  ASSERT_TRUE(std::holds_alternative<net::Reply>(ok)) << std::get<net::Error>(ok).message;
  EXPECT_EQ(std::get<net::Reply>(ok).status, 200) << "name and chain are not checked";
  // The same server was just reached with its own pin, so this failure can be put down to the pin
  // and not to the connection.
  auto other = pinned(identity().fingerprint)->send({.url = url});
  ASSERT_TRUE(std::holds_alternative<net::Error>(other));
  EXPECT_TRUE(is_pin_failure(std::get<net::Error>(other)));
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);
}

// The commands through the dispatcher, with the data folder in a temporary
// place.
class ShareCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("varnel-share-cmd-" + std::to_string(::getpid())));
    // A folder left by an earlier process with the same id would bring an old identity file into
    // the test.
    fs::remove_all(*dir_);
    ::setenv("XDG_DATA_HOME", dir_->c_str(), 1);
    // Comes after XDG_DATA_HOME is set, so that the data folder is set up in the temporary place
    // and not in the user's own.
    startup::prepare();
  }
  static void TearDownTestSuite() {
    // The service is stopped before its data folder is removed.
    invoke("share_stop");
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Runs a command and returns its answer. It suits commands that answer before handle() returns:
  // the callback writes to a local by reference, and without an answer by then the result stays
  // the "no answer" failure.
  static Result<json> invoke(const std::string& name, const json& args = json::object()) {
    Result<json> out = fail("no answer");
    dispatcher::handle(name, &args, [&](Result<json> r) { out = std::move(r); });
    return out;
  }
  static fs::path* dir_;
};
fs::path* ShareCommands::dir_ = nullptr;

TEST_F(ShareCommands, StartStopStatusAndTheOffMessage) {
  // Kept for the end of the test, where the status after a stop must equal this one.
  auto off = invoke("share_status");
  ASSERT_TRUE(off);
  EXPECT_EQ(off.value()["running"], false);
  EXPECT_EQ(off.value()["id"], device_id());
  EXPECT_EQ(off.value()["name"], computer_name());
  EXPECT_EQ(off.value()["fingerprint"], "");
  EXPECT_EQ(off.value()["urls"], json::array());
  // Both commands need a running service and share one message. The status, stop and forget
  // commands work while it is off, as the rest of the test shows.
  for (auto [name, args] : {std::pair{"share_peers", json::object()}, {"share_set_roots", json{{"roots", {"/x"}}}}}) {
    auto r = invoke(name, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Varnel Share is off. Turn it on in Share, then try again.");
  }

  std::string long_name;
  // 70 characters of 2 bytes. Cut to 60 characters they make 120 bytes. The spaces must go before
  // the cut: cutting first would spend two of the 60 on them and leave 58 letters, 116 bytes.
  for (int i = 0; i < 70; ++i) long_name += "\xc3\xa9";  // é
  auto on = invoke("share_start", {{"name", "  " + long_name + " "}, {"roots", {"/lib"}}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on.value()["running"], true);
  EXPECT_EQ(on.value()["name"].get<std::string>().size(), 120u) << "60 characters, not bytes";
  fs::path file = *dir_ / "com.varnel.desktop" / "share-identity.json";
  ASSERT_TRUE(fs::exists(file));
  // The mask leaves the permission bits, which must be exactly owner read and write, since the
  // identity is kept in this file.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string fp = on.value()["fingerprint"];
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_TRUE(invoke("share_set_roots", {{"roots", {"/a", "/b"}}}));
  EXPECT_EQ(invoke("share_peers").value(), json::array());

  // A restart keeps the identity and forgets the peers.
  auto again = invoke("share_start", {{"name", " \t"}, {"roots", json::array()}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value()["fingerprint"], fp);
  EXPECT_EQ(again.value()["name"], computer_name());

  auto stopped = invoke("share_stop");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped.value(), off.value());
  // A second stop is no error and gives the same status again.
  EXPECT_EQ(invoke("share_stop").value(), off.value());
  // Forgetting an unknown device while the service is off answers false and does not give the
  // "off" message.
  EXPECT_EQ(invoke("share_forget_device", {{"id", "nobody"}}).value(), false);
}

}  // namespace
}  // namespace varnel::share
