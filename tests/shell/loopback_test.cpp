/*
 * Runs the loopback HTTP server inside the test process and checks over real TCP connections who
 * gets an answer, in what form, and when a connection is closed. The fixture starts a main loop on
 * its own thread, routes main-thread jobs to it, and then starts two shared servers, one of them
 * with very small limits. Well-formed requests go through `HttpClient`, partial or oversized ones
 * through `Raw`, and the command socket through `CommandSocketClient`. Tests that count
 * connections or stop a server start their own, so the shared ones stay usable.
 */
#include "shell/hosts/loopback/loopback.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/startup.h"
#include "shell/runtime.h"
#include "tests/http_client.h"

namespace varnel {
namespace {

namespace http = boost::beast::http;
using testing::HttpClient;
using testing::HttpReply;
using json = nlohmann::ordered_json;

// Both servers and the loop live for the whole suite, so what one test changes in the app's state
// is visible to the next.
class LoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Order matters here: the app is prepared first, then the loop runs and the poster is set, and
    // only then do servers accept requests whose commands may need the main thread.
    startup::prepare();
    loop_ = new MainLoop;
    main_ = new std::thread([] { loop_->run(); });
    runtime::set_main_poster([](Job j) { loop_->post(std::move(j)); });
    loopback::Options o;
    // Turns on the `/test/emit` route, which the event stream test uses to fire its burst.
    o.test_emit = true;
    server_ = new loopback::Server(o);
    // Tiny limits, to see them hold.
    loopback::Options t;
    t.max_connections = 3;
    t.header_deadline = std::chrono::milliseconds(400);
    t.idle_timeout = std::chrono::milliseconds(400);
    tight_ = new loopback::Server(t);
  }
  static void TearDownTestSuite() {
    // The servers stop while the main loop still runs, so a request in progress can still finish
    // its main-thread work. The poster goes before the loop it posts to.
    server_->stop();
    tight_->stop();
    runtime::set_main_poster(nullptr);
    loop_->quit();
    main_->join();
  }
  // Returned by value, so a test can add or replace headers without touching another test's copy.
  static std::map<std::string, std::string> auth() { return {{"X-Varnel-Token", server_->token()}}; }

  static inline MainLoop* loop_ = nullptr;
  static inline std::thread* main_ = nullptr;
  static inline loopback::Server* server_ = nullptr;
  static inline loopback::Server* tight_ = nullptr;
};

TEST_F(LoopbackTest, CommandsNeedTheTokenHeader) {
  HttpClient c(server_->port());
  // One connection carries all these requests, so a refusal with 403 must leave it usable for the
  // next one.
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", {}, "{}").status, 403);
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", {{"X-Varnel-Token", "wrong"}}, "{}").status, 403);
  // The cookie is for page loads and images, not for calls.
  EXPECT_EQ(
      c.request(http::verb::post, "/ipc/cpu_count", {{"Cookie", "varnel_token=" + server_->token()}}, "{}").status,
      403);
  auto ok = c.request(http::verb::post, "/ipc/cpu_count", auth(), "{}");
  ASSERT_EQ(ok.status, 200);
  EXPECT_GE(json::parse(ok.body)["ok"].get<int>(), 1);
}

TEST_F(LoopbackTest, UploadsKeepOnlyImagesAndNeedTheToken) {
  HttpClient c(server_->port());
  // Only the 8-byte PNG signature is real and the rest is filler, so an accepted upload shows that
  // the leading bytes decide, not a full decode.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of the file";
  auto with = [](std::string type) {
    auto h = auth();
    h["Content-Type"] = std::move(type);
    return h;
  };
  EXPECT_EQ(c.request(http::verb::post, "/upload/image", {{"Content-Type", "image/png"}}, png).status, 403);
  // The token is valid here, so the refusal is about the method alone.
  EXPECT_EQ(c.request(http::verb::get, "/upload/image", auth()).status, 405);
  struct Refused {
    const char* type;
    std::string body;
  };
  // The declared type and the bytes must both be an accepted image: real PNG bytes fail as
  // text/html, and HTML fails as image/jpeg. An empty body has no signature to match, and SVG is
  // refused under its own type.
  for (const Refused& r : {Refused{"text/html", png}, Refused{"image/jpeg", "<b>hi</b>"}, Refused{"image/png", ""},
                           Refused{"image/svg+xml", "<svg/>"}}) {
    // These refusals are read from the JSON body's `err`, in the same form as a failed command.
    auto reply = json::parse(c.request(http::verb::post, "/upload/image", with(r.type), r.body).body);
    EXPECT_TRUE(reply.contains("err") && !reply.contains("ok")) << r.type;
  }
  // a PNG named .jpg comes as image/jpeg; the bytes name it
  auto ok = json::parse(c.request(http::verb::post, "/upload/image", with("image/jpeg"), png).body);
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  const std::filesystem::path saved = ok["ok"].get<std::string>();
  EXPECT_EQ(saved.extension(), ".png");
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);
  // The folder is open to its owner only, with no bits for group or others.
  EXPECT_EQ(std::filesystem::status(saved.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(LoopbackTest, AnswersCarryOkOrErr) {
  HttpClient c(server_->port());
  auto bad = json::parse(c.request(http::verb::post, "/ipc/reader_pages", auth(), "{}").body);
  // An unknown command is still a well-formed answer with a JSON body, so the page reads the
  // failure from `err`.
  EXPECT_EQ(bad, (json{{"err", "Command reader_pages not found"}}));
  auto typed = json::parse(c.request(http::verb::post, "/ipc/set_close_to_tray", auth(), R"({"enabled":false})").body);
  // A command without a result answers with an explicit null under `ok`, which keeps success
  // distinct from a missing key.
  EXPECT_EQ(typed, (json{{"ok", nullptr}}));
  auto garbage = json::parse(c.request(http::verb::post, "/ipc/cpu_count", auth(), "{nope").body);
  EXPECT_TRUE(garbage.contains("err"));
}

TEST_F(LoopbackTest, ForeignHostOrOriginIsRefused) {
  HttpClient c(server_->port());
  auto h = auth();
  // The token is right in each request of this test, so the Host and Origin checks alone decide.
  h["Origin"] = "https://evil.example";
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", h, "{}").status, 403);
  h["Origin"] = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", h, "{}").status, 200);
  auto rebound = auth();
  rebound["Host"] = "evil.example:" + std::to_string(server_->port());
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", rebound, "{}").status, 403);
  // Even `localhost` with the right port is refused: the Host must be spelled as the address
  // 127.0.0.1.
  rebound["Host"] = "localhost:" + std::to_string(server_->port());
  EXPECT_EQ(c.request(http::verb::get, "/?t=" + server_->token(), rebound).status, 403);
}

TEST_F(LoopbackTest, PageLoadSetsTheCookieThatAssetsAccept) {
  HttpClient c(server_->port());
  EXPECT_EQ(c.request(http::verb::get, "/").status, 403);
  auto page = c.request(http::verb::get, "/?t=" + server_->token());
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("varnel desktop (beta)"), std::string::npos);
  auto cookie = page.headers["set-cookie"];
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  // Cuts the attributes off at the first semicolon and sends back just `name=value`, as a browser
  // would.
  auto again = c.request(http::verb::get, "/index.html", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(again.status, 200);
  // The stored brotli stream where the client takes it, else the plain page.
  auto br = c.request(http::verb::get, "/index.html",
                      {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(br.headers["content-encoding"], "br");
  // The client helper does not unpack brotli, so the page's text must not be readable in the body.
  EXPECT_EQ(br.body.find("varnel desktop (beta)"), std::string::npos);
  // A weight of `q=0` means the client refuses that coding, so merely finding "br" in the header
  // is not enough to send it.
  auto refused = c.request(http::verb::get, "/index.html",
                           {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Accept-Encoding", "gzip, br;q=0"}});
  EXPECT_EQ(refused.headers.count("content-encoding"), 0u);
  auto gz = c.request(http::verb::get, "/index.html",
                      {{"Cookie", cookie.substr(0, cookie.find(';'))}, {"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(gz.headers.count("content-encoding"), 0u);
  EXPECT_NE(gz.body.find("varnel desktop (beta)"), std::string::npos);
  // The window's twelve directives, and no framing.
  const std::string policy = gz.headers["content-security-policy"];
  for (const char* d :
       {"base-uri 'self'", "form-action 'none'", "object-src 'none'", "style-src 'self' 'unsafe-inline'", "frame-src ",
        "script-src 'self'", "frame-ancestors 'none'"})
    EXPECT_NE(policy.find(d), std::string::npos) << d << " in " << policy;
  // Scheme routes answer through the front (no reader feature here: 404).
  EXPECT_EQ(
      c.request(http::verb::get, "/reader/?p=eA&c=0&pg=0", {{"Cookie", cookie.substr(0, cookie.find(';'))}}).status,
      404);
}

TEST_F(LoopbackTest, EventStreamDeliversABurstInOrder) {
  // The answer to `/events` has no end, so the request is written by hand and the socket is read
  // directly instead of waiting for a complete reply.
  HttpClient stream(server_->port());
  {
    http::request<http::empty_body> req{http::verb::get, "/events", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server_->port()));
    req.set(http::field::cookie, "varnel_token=" + server_->token());
    http::write(stream.socket(), req);
  }
  // Read until the stream has said hello, then fire the burst.
  std::string seen;
  char buf[4096];
  // The greeting shows that the stream is open on the server. Firing the burst earlier could lose
  // its first events.
  while (seen.find(": connected") == std::string::npos) {
    auto n = stream.socket().read_some(boost::asio::buffer(buf));
    seen.append(buf, n);
  }
  ASSERT_NE(seen.find("text/event-stream"), std::string::npos);
  // A second connection is needed because the first is taken up by the stream.
  HttpClient c(server_->port());
  ASSERT_EQ(c.request(http::verb::post, "/test/emit?n=200", auth()).status, 200);
  int next = 0;
  while (next < 200) {
    auto n = stream.socket().read_some(boost::asio::buffer(buf));
    seen.append(buf, n);
    std::size_t pos;
    // One read may hold several events or only part of one. Complete events are taken out here,
    // and an unfinished tail stays in `seen` until the next read adds to it.
    while ((pos = seen.find("data: ")) != std::string::npos) {
      auto end = seen.find("\n\n", pos);
      if (end == std::string::npos) break;
      // The 6 skips "data: ", and the blank line at `end` closes the event. For "data: {}"
      // followed by a blank line, `pos` is 0 and `end` is 8, which leaves the 2 characters of
      // "{}".
      auto msg = json::parse(seen.substr(pos + 6, end - pos - 6));
      seen.erase(0, end + 2);
      ASSERT_EQ(msg["event"], "test:burst");
      // Comparing each index with the running count catches a lost, repeated or swapped event at
      // the first place it happens.
      ASSERT_EQ(msg["payload"]["i"], next);
      ++next;
    }
  }
}

// A raw connection for requests the client helper would not send.
class Raw {
 public:
  explicit Raw(unsigned short port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval t{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  // False once the write fails. True means only that the system took the bytes, not that the
  // server read them.
  bool send(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
    return !ec;
  }
  // Everything until the server closes (or 10 s pass).
  std::string read_to_end() {
    std::string out;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      auto n = socket_.read_some(boost::asio::buffer(buf), ec);
      // Appended before the error is looked at, so bytes that arrive with the end of the stream
      // are kept.
      out.append(buf, n);
      if (ec) return out;
    }
  }
  // True when the server closed the connection before `limit` passed.
  bool closed_within(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (std::chrono::steady_clock::now() < until) {
      boost::system::error_code ec;
      socket_.read_some(boost::asio::buffer(buf), ec);
      // Data that arrives is dropped, and a read that merely found nothing in time is not taken
      // for a close.
      if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return true;
    }
    return false;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

// Builds a complete request head with the right Host. `extra` is empty or whole header lines, each
// ending in CRLF, because the last CRLF added here is the blank line that ends the head.
std::string head_of(unsigned short port, const std::string& line, const std::string& extra) {
  return line + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

// The digits start after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 413 ..." gives 413. A
// missing or different reply gives 0, which matches no expected status.
int status_of(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.1 ")) return 0;
  return std::atoi(reply.c_str() + 9);
}

TEST_F(LoopbackTest, RefusesOnTheHeadersBeforeAnyBodyArrives) {
  auto port = server_->port();
  std::string big = "Content-Length: 61865984\r\n";  // 59 MB, never sent
  std::string token = "X-Varnel-Token: " + server_->token() + "\r\n";
  struct Case {
    std::string name, head;
    int status;
  } cases[] = {
      {"no token", head_of(port, "POST /ipc/cpu_count HTTP/1.1", big), 403},
      {"wrong host", "POST /ipc/cpu_count HTTP/1.1\r\nHost: evil.example\r\n" + token + big + "\r\n", 403},
      {"over the command cap", head_of(port, "POST /ipc/cpu_count HTTP/1.1", token + big), 413},
      {"body on a page load", head_of(port, "POST /?t=" + server_->token() + " HTTP/1.1", big), 413},
      {"an upload without the token", head_of(port, "POST /upload/image HTTP/1.1", big), 403},
      {"over the upload cap", head_of(port, "POST /upload/image HTTP/1.1", token + big), 413},
  };
  for (auto& c : cases) {
    Raw raw(port);
    ASSERT_TRUE(raw.send(c.head)) << c.name;
    auto reply = raw.read_to_end();
    EXPECT_EQ(status_of(reply), c.status) << c.name << ": " << reply.substr(0, 80);
    // The announced body was never read, so the connection cannot be reused: what followed would
    // be taken for a new request.
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
  }
  // A chunked body is cut at the cap as it arrives.
  Raw chunked(port);
  ASSERT_TRUE(chunked.send(head_of(port, "POST /ipc/cpu_count HTTP/1.1", token + "Transfer-Encoding: chunked\r\n")));
  std::string chunk(1 << 20, ' ');
  char size[32];
  // The size line of a chunk is in hexadecimal: 1 << 20 bytes gives "100000" and CRLF.
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // Sends up to 17 MiB and stops early once the server no longer takes it. The closing zero-size
  // chunk is never sent, so the 413 cannot come from having seen the whole body.
  for (int i = 0; i < 17 && chunked.send(size + chunk + "\r\n"); ++i) {
  }
  EXPECT_EQ(status_of(chunked.read_to_end()), 413);
}

TEST_F(LoopbackTest, EveryAnswerRefusesFramingAndSniffing) {
  HttpClient c(server_->port());
  auto cookie = "varnel_token=" + server_->token();
  // One reply of each kind: a page, a command, a scheme route, an unknown path and a refusal. The
  // page must stay first, because the last check reads `replies[0]`.
  std::vector<HttpReply> replies = {
      c.request(http::verb::get, "/?t=" + server_->token()),
      c.request(http::verb::post, "/ipc/cpu_count", auth(), "{}"),
      c.request(http::verb::get, "/reader/?p=eA&c=0&pg=0", {{"Cookie", cookie}}),
      c.request(http::verb::get, "/nothing-here", {{"Cookie", cookie}}),
      c.request(http::verb::get, "/"),
  };
  for (auto& r : replies) {
    EXPECT_EQ(r.headers["x-frame-options"], "DENY") << r.status;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << r.status;
    // Compared at the end of the value, so it holds both for a policy that is just this directive
    // and for the page's longer one.
    EXPECT_TRUE(r.headers["content-security-policy"].ends_with("frame-ancestors 'none'")) << r.status;
  }
  // The page keeps the window's policy in front.
  EXPECT_TRUE(replies[0].headers["content-security-policy"].starts_with("base-uri 'self'; connect-src 'self'"));
}

TEST_F(LoopbackTest, ImagesAndEventsComeOnlyFromTheOwnSite) {
  HttpClient c(server_->port());
  auto cookie = "varnel_token=" + server_->token();
  struct Case {
    std::string target, site;
    int status;  // 404: passed the front (no reader feature here)
  } cases[] = {
      {"/reader/?p=eA&c=0&pg=0", "", 404},
      {"/reader/?p=eA&c=0&pg=0", "same-origin", 404},
      {"/reader/?p=eA&c=0&pg=0", "none", 404},
      {"/reader/?p=eA&c=0&pg=0", "same-site", 403},
      {"/reader/?p=eA&c=0&pg=0", "cross-site", 403},
      {"/music/a.mp3", "Cross-Site", 403},
      {"/events", "same-site", 403},
  };
  for (auto& k : cases) {
    std::map<std::string, std::string> h{{"Cookie", cookie}};
    if (!k.site.empty()) h["Sec-Fetch-Site"] = k.site;
    EXPECT_EQ(c.request(http::verb::get, k.target, h).status, k.status) << k.target << " " << k.site;
  }
}

TEST_F(LoopbackTest, SchemeQueriesNeverCarryTheToken) {
  HttpClient c(server_->port());
  // The reader's own `t` (chapter thumbnails) is not a token.
  EXPECT_EQ(c.request(http::verb::get, "/reader/?p=eA&c=0&pg=5&t=" + server_->token()).status, 403);
  EXPECT_EQ(c.request(http::verb::get, "/music/x?t=" + server_->token()).status, 403);
  EXPECT_EQ(c.request(http::verb::get, "/events?t=" + server_->token()).status, 403);
  EXPECT_EQ(c.request(http::verb::get, "/?t=" + server_->token()).status, 200);
}

TEST_F(LoopbackTest, SlowHeadersAndIdleConnectionsAreClosed) {
  auto port = tight_->port();
  // Sends nothing at all, so the server's own 400 ms limits must end it.
  Raw idle(port);
  EXPECT_TRUE(idle.closed_within(std::chrono::seconds(5)));

  // One byte every 100 ms never finishes the headers in time.
  Raw slow(port);
  std::string head = head_of(port, "GET /?t=" + tight_->token() + " HTTP/1.1", "");
  bool cut = false;
  // The head has more than 40 bytes, so sending it takes over 4 s against a limit of 400 ms. Since
  // a byte arrives every 100 ms, the deadline must run for the head as a whole and not start again
  // with each byte.
  for (char ch : head) {
    if (!slow.send(std::string(1, ch))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A write can still succeed just after the other side has closed, so a loop that ran to its end
  // is followed by a check for the close itself.
  EXPECT_TRUE(cut || slow.closed_within(std::chrono::seconds(1)));

  // A kept-alive connection ends once it has sat idle.
  HttpClient kept(port);
  EXPECT_EQ(kept.request(http::verb::post, "/ipc/cpu_count", {{"X-Varnel-Token", tight_->token()}}, "{}").status, 200);
  char buf[16];
  boost::system::error_code ec;
  // Nothing more is sent, so this read waits for the server. `eof` means an orderly close after
  // the full answer, not a reset.
  kept.socket().read_some(boost::asio::buffer(buf), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
}

// Its own server of three connections, with deadlines far longer than the
// test, so only what the server has seen decides who is idle.
TEST_F(LoopbackTest, PastTheCapIdleConnectionsMakeRoomAndBusyOnesGet503) {
  loopback::Options o;
  o.max_connections = 3;
  loopback::Server server(o);
  auto port = server.port();
  // Waits for the server's connections to be `open`, `idle` of them.
  auto holds = [&](std::size_t open, std::size_t idle) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto n = server.connections();
      if (n.open == open && n.idle == idle) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  std::map<std::string, std::string> token{{"X-Varnel-Token", server.token()}};
  {
    std::vector<std::unique_ptr<Raw>> idle;
    // Six connections against a cap of three: the server must already drop idle ones here, and
    // again to let the client below in.
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<Raw>(port));
    HttpClient c(port);
    EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", token, "{}").status, 200);
  }
  // The block above closed its connections. Waiting for zero keeps leftovers from being counted or
  // dropped in the next step.
  ASSERT_TRUE(holds(0, 0));
  // A connection in the middle of its head makes room too, oldest first.
  {
    std::vector<std::unique_ptr<Raw>> partial;
    for (int i = 0; i < 3; ++i) {
      partial.push_back(std::make_unique<Raw>(port));
      // One header line without the blank line that ends the head, so the request never becomes
      // complete.
      partial.back()->send("GET / HTTP/1.1\r\n");
      // The pause gives the three connections clearly different ages, so the oldest is known to be
      // `partial.front()`.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    HttpClient c(port);
    EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", token, "{}").status, 200);
    EXPECT_TRUE(partial.front()->closed_within(std::chrono::seconds(1)));
  }
  ASSERT_TRUE(holds(0, 0));
  // Three connections whose bodies are being read are busy.
  std::vector<std::unique_ptr<Raw>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Raw>(port));
    busy.back()->send("POST /ipc/cpu_count HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nX-Varnel-Token: " + tight_->token() +
                      "\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{");
  }
  // The late client may connect only once all three count as busy. Before that, one could still be
  // in its head and be dropped to make room.
  ASSERT_TRUE(holds(3, 0));
  Raw late(port);
  // Nothing was sent on this connection, so the 503 comes from the cap alone, before any request.
  auto reply = late.read_to_end();
  EXPECT_EQ(status_of(reply), 503) << reply;
  server.stop();
}

// A blocking client of the command socket; `headers` go on the handshake.
class CommandSocketClient {
 public:
  // A refused handshake is kept in `ec_` and `res_` instead of being thrown, so tests can look at
  // the status. Errors while connecting are still thrown.
  CommandSocketClient(unsigned short port, const std::map<std::string, std::string>& headers) : ws_(io_) {
    boost::asio::ip::tcp::socket& s = ws_.next_layer();
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval t{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    // Runs on the upgrade request before it is sent. The headers are captured by value, so the
    // stored callback does not depend on the caller's map.
    ws_.set_option(
        boost::beast::websocket::stream_base::decorator([headers](boost::beast::websocket::request_type& req) {
          for (auto& [k, v] : headers) req.set(k, v);
        }));
    std::string host = "127.0.0.1:" + std::to_string(port);
    // A Host given by the test replaces the usual one, which is how a foreign host is tried while
    // the connection still goes to 127.0.0.1.
    if (auto h = headers.find("Host"); h != headers.end()) host = h->second;
    ws_.handshake(res_, host, "/ipc", ec_);
  }
  // 101 stands for a completed upgrade; after a failed handshake the number comes from the
  // server's HTTP reply.
  int status() const { return ec_ ? static_cast<int>(res_.result_int()) : 101; }
  std::string protocol() const { return std::string(res_[http::field::sec_websocket_protocol]); }
  void send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }
  // Reads one whole message. A failed read or a message that is not JSON throws, which ends the
  // test as a failure.
  json receive() {
    boost::beast::flat_buffer b;
    ws_.read(b);
    return json::parse(boost::beast::buffers_to_string(b.data()));
  }
  // True when the server ends the connection.
  bool ends() {
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    ws_.read(b, ec);
    return ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again;
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::websocket::response_type res_;
  boost::system::error_code ec_;
};

TEST_F(LoopbackTest, CommandSocketChecksTheHandshakeLikeCalls) {
  auto port = server_->port();
  std::string own = "http://127.0.0.1:" + std::to_string(port);
  // A browser page cannot set its own headers on a WebSocket, so the token can also travel as a
  // second offered subprotocol beside the plain name.
  std::string offer = "varnel, varnel-token-" + server_->token();
  using H = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    H headers;
    int status;
  } cases[] = {
      {"no token", {{"Origin", own}, {"Sec-WebSocket-Protocol", "varnel"}}, 403},
      {"a wrong token", {{"Origin", own}, {"Sec-WebSocket-Protocol", "varnel, varnel-token-x"}}, 403},
      {"the cookie alone", {{"Origin", own}, {"Cookie", "varnel_token=" + server_->token()}}, 403},
      {"a foreign origin", {{"Origin", "http://127.0.0.1:1"}, {"Sec-WebSocket-Protocol", offer}}, 403},
      {"another site", {{"Sec-Fetch-Site", "same-site"}, {"Sec-WebSocket-Protocol", offer}}, 403},
      {"a foreign host", {{"Host", "localhost:" + std::to_string(port)}, {"Sec-WebSocket-Protocol", offer}}, 403},
      {"the offered token", {{"Origin", own}, {"Sec-WebSocket-Protocol", offer}}, 101},
      {"the token header", {{"X-Varnel-Token", server_->token()}}, 101},
  };
  for (auto& k : cases) {
    CommandSocketClient c(port, k.headers);
    EXPECT_EQ(c.status(), k.status) << k.what;
  }
  CommandSocketClient named(port, {{"Sec-WebSocket-Protocol", offer}});
  // The server picks the plain name, so the token is not sent back in the reply.
  EXPECT_EQ(named.protocol(), "varnel");
  HttpClient plain(port);
  // An ordinary GET with the right token passes the checks and fails only for not being an
  // upgrade.
  EXPECT_EQ(plain.request(http::verb::get, "/ipc", auth()).status, 400);
}

TEST_F(LoopbackTest, CommandSocketAnswersEachCallByItsId) {
  CommandSocketClient c(server_->port(), auth());
  ASSERT_EQ(c.status(), 101);
  // Text that is not JSON has no id to answer to. It must leave the socket open, since the calls
  // below use it.
  c.send("not json");
  c.send(R"({"cmd":"cpu_count"})");  // no id: nothing to answer
  c.send(R"({"id":1,"cmd":"cpu_count","args":{}})");
  c.send(R"({"id":2,"cmd":"reader_pages"})");
  c.send(R"({"id":3,"cmd":"set_close_to_tray","args":{"enabled":false}})");
  // The arguments here are valid JSON but an array, and they get the same refusal as broken JSON:
  // a call needs an object.
  c.send(R"({"id":4,"cmd":"cpu_count","args":[1]})");
  c.send(R"({"id":5})");
  // Keyed by id because answers may come in another order than the calls. Seven messages were sent
  // and five carry an id, so the loop ends at five.
  std::map<int, json> got;
  while (got.size() < 5) {
    json r = c.receive();  // answers close together may share a frame
    // A lone answer is wrapped in an array, so one loop handles both forms.
    for (auto& one : r.is_array() ? r : json::array({r})) got[one["id"].get<int>()] = one;
  }
  EXPECT_GE(got[1]["ok"].get<int>(), 1);
  EXPECT_EQ(got[2], (json{{"id", 2}, {"err", "Command reader_pages not found"}}));
  EXPECT_EQ(got[3], (json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(got[4], (json{{"id", 4}, {"err", "The command arguments are not valid JSON."}}));
  EXPECT_EQ(got[5], (json{{"id", 5}, {"err", "A call needs a command name."}}));
}

// An array of calls in one frame is answered by id; answers that come
// together share a frame as an array; a lone call comes on its own.
TEST_F(LoopbackTest, CommandSocketAnswersCallsThatCameTogetherTogether) {
  CommandSocketClient c(server_->port(), auth());
  ASSERT_EQ(c.status(), 101);
  // Four calls in one frame, but the third has no id and gets no answer, which leaves three to
  // wait for.
  c.send(R"([{"id":1,"cmd":"cpu_count"},{"id":2,"cmd":"reader_pages"},{"cmd":"cpu_count"},{"id":3}])");
  std::map<int, json> got;
  // The frames are kept as they came, because the check below is about how answers were grouped
  // and not only about their content.
  std::vector<json> frames;
  while (got.size() < 3) {
    frames.push_back(c.receive());
    for (auto& one : frames.back().is_array() ? frames.back() : json::array({frames.back()}))
      got[one["id"].get<int>()] = one;
  }
  // Answered within a moment of each other, the refusals share a frame.
  ASSERT_TRUE(frames[0].is_array() && frames[0].size() >= 2) << frames[0].dump();
  EXPECT_EQ(got.size(), 3u);
  EXPECT_GE(got[1]["ok"].get<int>(), 1);
  EXPECT_EQ(got[2]["err"], "Command reader_pages not found");
  EXPECT_EQ(got[3]["err"], "A call needs a command name.");
  c.send(R"({"id":5,"cmd":"cpu_count"})");
  // Also shows that the answer is a plain object: looking up "id" in an array would throw.
  EXPECT_EQ(c.receive()["id"], 5);
}

TEST_F(LoopbackTest, StoppingTheServerEndsOpenCommandSockets) {
  loopback::Server s{loopback::Options{}};
  // Its own server, because stopping a shared one would break the tests that follow.
  CommandSocketClient c(s.port(), {{"X-Varnel-Token", s.token()}});
  ASSERT_EQ(c.status(), 101);
  c.send(R"({"id":1,"cmd":"cpu_count"})");
  // A full round trip first, so the socket is known to be in use on the server when `stop` is
  // called.
  EXPECT_EQ(c.receive()["id"], 1);
  auto t0 = std::chrono::steady_clock::now();
  s.stop();
  // The client neither sends nor closes anything after the stop, so the end it sees comes from the
  // server. The time limit covers `stop` itself as well, which must not wait for the client to
  // leave.
  EXPECT_TRUE(c.ends());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace varnel
