/*
 * Drives the HTTP client against live servers on the loopback address and checks both what the
 * caller gets back and what reached the other side. LoggedServer answers from its own thread and
 * notes each request before handling it, so a test can show that something was never sent; Both
 * pairs two of them, whose different ports make them different origins. A test sets client-wide
 * rules in ClientOptions and one call in ClientRequest, sends through send_with or through a
 * client it keeps, then looks at the variant of Reply or Error. The servers must outlive the
 * sends, since their destructors end the loops.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "net/http_server.h"

namespace varnel::net {
namespace {

using namespace std::chrono_literals;

// A server on 127.0.0.1 that logs every request it receives.
class LoggedServer {
 public:
  // Port 0 lets the system pick a free port, which origin() then reports, so servers never collide
  // with each other or with other programs.
  explicit LoggedServer(Handler handler) {
    auto bound = Server::bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok());
    server_ = *bound;
    // Started in the body rather than in the initializer list because the loop uses the mutex and
    // both lists, which are declared after loop_ and must exist first.
    loop_ = std::thread([this, handler] {
      serve(*server_, 16, [this, handler](Request& req) {
        {
          // Requests may be handled at the same time, so the lists need the lock. It is released
          // before the handler runs, so a slow answer does not hold up log() or ports().
          std::lock_guard lock(mu_);
          std::string auth(req.header("authorization").value_or(""));
          // Notes that credentials came, not what they were: "GET /landed" without them, "GET
          // /landed auth" with them.
          log_.push_back(req.method() + " " + req.url() + (auth.empty() ? "" : " auth"));
          ports_.push_back(req.remote_port().value_or(0));
        }
        handler(req);
      });
    });
  }
  // unblock has to come first: it makes serve return, and without that the join would wait
  // forever.
  ~LoggedServer() {
    server_->unblock();
    loop_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // Returns a copy taken under the lock, because the loop may append while the test looks at the
  // result.
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  std::vector<std::uint16_t> ports() {
    std::lock_guard lock(mu_);
    return ports_;
  }

 private:
  std::shared_ptr<Server> server_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<std::uint16_t> ports_;
};

Response redirect(unsigned status, std::string to) {
  Response r = Response::text(status, "");
  r.headers.emplace_back("Location", std::move(to));
  return r;
}

// Answers /to/<address> with a redirect there, /echo with method and body,
// anything else with its path.
void standard(Request& req, const std::string& other) {
  // Just the /echo branch reads the request body. The redirects leave it unread, which decides
  // whether the connection can be used again.
  const std::string& u = req.url();
  if (u.starts_with("/to-other")) return req.respond(redirect(302, other + "/landed"));
  if (u == "/see-other") return req.respond(redirect(303, "/echo"));
  if (u == "/temporary") return req.respond(redirect(307, "/echo"));
  if (u == "/loop") return req.respond(redirect(302, "/loop"));
  if (u == "/echo") {
    auto body = req.read_all(1 << 20).value_or("?");
    return req.respond(Response::text(200, req.method() + " " + body));
  }
  req.respond(Response::text(200, u));
}

// The order of the two members matters: a's handler asks b for its origin, so b is built first and
// destroyed last. That handler also holds this, so a Both must stay where it was built.
struct Both {
  LoggedServer b{[](Request& req) { standard(req, ""); }};
  LoggedServer a{[this](Request& req) { standard(req, b.origin()); }};
};

// Makes a new client for each call, so no connection or option carries over from an earlier send.
// Tests about kept connections hold on to one client instead.
std::variant<Reply, Error> send_with(ClientOptions o, ClientRequest r) {
  auto c = http_client(std::move(o));
  EXPECT_TRUE(c.ok());
  return c->send(r);
}

TEST(HttpClient, RedirectPoliciesAndCredentialsPerHop) {
  struct Case {
    Redirects policy;
    std::string path;
    long status;        // 0: refused
    std::string b_log;  // what the other origin received
  };
  // None hands the 302 itself back, while a policy that forbids the target turns the whole request
  // into an error. HttpsOnly refuses here because the redirect leads to a plain http address.
  const Case cases[] = {
      {Redirects::None, "/to-other", 302, ""},
      {Redirects::SameOrigin, "/to-other", 0, ""},
      {Redirects::HttpsOnly, "/to-other", 0, ""},
      // Followed, and the Authorization header stays behind.
      {Redirects::Any, "/to-other", 200, "GET /landed"},
      {Redirects::SameOrigin, "/see-other", 200, ""},
  };
  for (const auto& c : cases) {
    // New servers for each case, so entry 0 of either log belongs to this case.
    Both s;
    ClientOptions o;
    o.redirects = c.policy;
    ClientRequest r;
    r.url = s.a.origin() + c.path;
    r.headers = {{"Authorization", "Basic dTpw"}};
    auto out = send_with(o, r);
    SCOPED_TRACE(c.path + " policy " + std::to_string(static_cast<int>(c.policy)));
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<Error>(out));
      EXPECT_EQ(std::get<Error>(out).kind, FailureKind::Refused);
    } else {
      ASSERT_TRUE(std::holds_alternative<Reply>(out)) << std::get<Error>(out).message;
      EXPECT_EQ(std::get<Reply>(out).status, c.status);
    }
    auto b = s.b.log();
    // The exact text matters: had the header followed the redirect, b would have logged "GET
    // /landed auth".
    EXPECT_EQ(b.empty() ? "" : b[0], c.b_log);
    // The first origin always saw the credentials.
    ASSERT_FALSE(s.a.log().empty());
    EXPECT_TRUE(s.a.log()[0].ends_with(" auth"));
  }
}

TEST(HttpClient, MethodsAcrossRedirectsAndTooManyHops) {
  Both s;
  ClientOptions o;
  o.redirects = Redirects::SameOrigin;
  o.max_redirects = 3;
  auto c = http_client(o);
  ASSERT_TRUE(c.ok());
  ClientRequest post;
  post.method = "POST";
  post.body = "hello";
  post.url = s.a.origin() + "/see-other";
  // The echo is the method, a space and the body, so "GET " means an empty body.
  EXPECT_EQ(std::get<Reply>(c->send(post)).body, "GET ");  // 303: the body is not sent again
  post.url = s.a.origin() + "/temporary";
  EXPECT_EQ(std::get<Reply>(c->send(post)).body, "POST hello");  // 307 keeps method and body
  ClientRequest loop;
  loop.url = s.a.origin() + "/loop";
  auto looped = c->send(loop);
  // Past the hop limit the last 3xx is given back as it is.
  ASSERT_TRUE(std::holds_alternative<Reply>(looped));
  EXPECT_EQ(std::get<Reply>(looped).status, 302);
  // Two requests for each POST, the redirect and its /echo, then four for the loop: the first and
  // the three redirects that max_redirects allows.
  EXPECT_EQ(s.a.log().size(), 2u + 2u + 4u);
  // One client, one connection: the four hops of the loop kept theirs alive
  // (the POSTs above close theirs: the redirecting handler left the body unread).
  auto ports = s.a.ports();
  // The remote port names the client's connection, so four equal ports at the end mean that the
  // loop used a single one.
  EXPECT_EQ(std::count(ports.end() - 4, ports.end(), ports.back()), 4);
}

TEST(HttpClient, AllowIsAskedBeforeEveryHopAndNothingReachesARefusedAddress) {
  Both s;
  ClientOptions o;
  o.redirects = Redirects::Any;
  // The closing slash ends the port number. Without it a prefix ending in :4000 would also admit
  // an address on port 40001.
  const std::string allowed = s.a.origin() + "/";
  o.allow = [&](const std::string& url) {
    return url.starts_with(allowed) && url.find("/updates") == std::string::npos;
  };
  auto c = http_client(o);
  ASSERT_TRUE(c.ok());
  // The first address fails on /updates and the second on the prefix. The third passes, and its
  // redirect to b is then turned down, so a sees one request and b none.
  for (std::string url : {s.a.origin() + "/updates/x", s.b.origin() + "/api/", s.a.origin() + "/to-other"}) {
    ClientRequest r;
    r.url = url;
    auto out = c->send(r);
    ASSERT_TRUE(std::holds_alternative<Error>(out)) << url;
    EXPECT_EQ(std::get<Error>(out).kind, FailureKind::Refused);
    // The message has to name the address that was refused.
    EXPECT_NE(std::get<Error>(out).message.find("127.0.0.1"), std::string::npos);
  }
  EXPECT_EQ(s.a.log(), std::vector<std::string>{"GET /to-other"});
  EXPECT_TRUE(s.b.log().empty());

  ClientOptions secure;
  secure.https_only = true;
  ClientRequest plain;
  plain.url = s.a.origin() + "/x";
  auto refused = send_with(secure, plain);
  ASSERT_TRUE(std::holds_alternative<Error>(refused));
  EXPECT_EQ(std::get<Error>(refused).kind, FailureKind::Refused);
  // Still the one entry from before: with https_only the plain address was refused without a
  // request.
  EXPECT_EQ(s.a.log().size(), 1u);
}

// Announces total bytes and gives them in pieces of at most 65536. The first piece comes at once
// and each later call waits for the pause first, so a client gets the head and some body and then
// silence.
Response stream_of(std::uint64_t total, std::chrono::milliseconds pause_after_first) {
  Response r;
  r.length = total;
  // The counters are shared because a std::function can be copied; each copy then carries on the
  // same count instead of starting again.
  auto left = std::make_shared<std::uint64_t>(total);
  auto first = std::make_shared<bool>(true);
  r.reader = [left, first, pause_after_first](char* b, std::size_t size) -> std::size_t {
    if (!*first) std::this_thread::sleep_for(pause_after_first);
    *first = false;
    // At the end left is 0, so n is 0, which tells the server that the body is complete.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({size, *left, 65536}));
    std::fill(b, b + n, 'x');
    *left -= n;
    return n;
  };
  return r;
}

TEST(HttpClient, BodyCapStopsReadingWithoutFailing) {
  LoggedServer s([](Request& req) { req.respond(stream_of(5'000'000, 0ms)); });
  ClientOptions o;
  o.max_body = 100'000;
  ClientRequest r;
  r.url = s.origin() + "/big";
  auto kept = send_with(o, r);
  ASSERT_TRUE(std::holds_alternative<Reply>(kept));
  EXPECT_TRUE(std::get<Reply>(kept).over_limit);
  // Without a sink the reply holds one byte more than max_body, so a body of exactly 100,000 bytes
  // can be told from a longer one.
  EXPECT_EQ(std::get<Reply>(kept).body.size(), 100'001u);

  std::uint64_t streamed = 0;
  long head_status = 0;
  r.on_head = [&](const Reply& h) {
    head_status = h.status;
    return true;
  };
  r.on_chunk = [&](std::string_view c) {
    streamed += c.size();
    return true;
  };
  auto out = send_with(o, r);
  ASSERT_TRUE(std::holds_alternative<Reply>(out));
  EXPECT_TRUE(std::get<Reply>(out).over_limit);
  EXPECT_TRUE(std::get<Reply>(out).body.empty());
  // A sink gets the cap exactly, without the extra byte, and the reply's own body stays empty.
  EXPECT_EQ(streamed, 100'000u);
  EXPECT_EQ(head_status, 200);
}

// Past its cap an answer fails as TooLarge and nothing of it is kept:
// announced by its length, or streamed without one and never ending.
TEST(HttpClient, AnswerCapFailsAndKeepsNothing) {
  LoggedServer s([](Request& req) {
    // 1 << 40 bytes could not be sent within a test, and chunked keeps the length out of the head,
    // so the client has to notice the cap while reading.
    Response r = stream_of(req.url() == "/endless" ? std::uint64_t{1} << 40 : 5'000'000, 0ms);
    if (req.url() == "/endless") r.chunked = true;
    req.respond(std::move(r));
  });
  struct Case {
    const char* path;
    std::uint64_t client_cap, request_cap;
    bool streamed;
  };
  // A cap of 0 means that side sets none. In the last case 5,000,000 bytes fit the client's 64 MiB
  // but not the request's 100,000, so the failure shows that the request's cap wins.
  const Case cases[] = {
      {"/announced", 100'000, 0, false},
      {"/endless", 100'000, 0, false},
      {"/endless", 0, 3u << 20, true},  // a caller's sink, capped for this request only
      {"/announced", 64u << 20, 100'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.client_cap) + " " + std::to_string(c.request_cap));
    ClientOptions o;
    o.cap = c.client_cap;
    ClientRequest r;
    r.url = s.origin() + c.path;
    r.cap = c.request_cap;
    std::uint64_t streamed = 0;
    if (c.streamed)
      r.on_chunk = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
      };
    auto out = send_with(o, r);
    ASSERT_TRUE(std::holds_alternative<Error>(out));
    const auto& e = std::get<Error>(out);
    EXPECT_EQ(e.kind, FailureKind::TooLarge);
    const std::uint64_t cap = c.request_cap ? c.request_cap : c.client_cap;
    EXPECT_EQ(e.message, "The answer is larger than " + size_text(cap) + ", so nothing of it was kept.");
    // A sink may already have received pieces by the time the cap is hit, but never more than the
    // cap in total.
    EXPECT_LE(streamed, cap);
  }
  // Within the cap the answer comes whole.
  ClientOptions o;
  // Exactly the length of the body: the cap itself is still allowed, and just going beyond it
  // fails.
  o.cap = 5'000'000;
  ClientRequest r;
  r.url = s.origin() + "/announced";
  auto whole = send_with(o, r);
  ASSERT_TRUE(std::holds_alternative<Reply>(whole));
  EXPECT_EQ(std::get<Reply>(whole).body.size(), 5'000'000u);
}

// For every caller: a method or header that would add a line to the request
// is refused before anything is sent.
TEST(HttpClient, FieldsThatWouldChangeTheWireAreRefusedUnsent) {
  LoggedServer s([](Request& req) { req.respond(Response::text(200, "ok")); });
  struct Case {
    std::string method;
    Headers headers;
  };
  // Line breaks, spaces and empty text are tried in the method and the header name, then a line
  // break and a NUL in the value. The NUL case gives its length, since a plain literal would end
  // before it.
  const Case cases[] = {
      {"GET /other HTTP/1.1\r\nHost: x\r\n\r\nGET", {}},
      {"GET X", {}},
      {"", {}},
      {"GET", {{"X-A\r\nB", "1"}}},
      {"GET", {{"X A", "1"}}},
      {"GET", {{"", "1"}}},
      {"GET", {{"X-A", "1\r\nAuthorization: Bearer s"}}},
      {"GET", {{"X-A", std::string("1\0", 2)}}},
  };
  for (const auto& c : cases) {
    ClientRequest r;
    r.method = c.method;
    r.url = s.origin() + "/x";
    r.headers = c.headers;
    auto out = send_with({}, r);
    ASSERT_TRUE(std::holds_alternative<Error>(out)) << c.method;
    EXPECT_EQ(std::get<Error>(out).kind, FailureKind::Refused);
    // The message must stay on one line even when the refused field held line breaks.
    EXPECT_EQ(std::get<Error>(out).message.find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_TRUE(s.log().empty());
  // An empty value (which drops a header libcurl adds) and a custom token method pass.
  EXPECT_EQ(request_fault("PROPFIND", {{"Expect", ""}, {"X-A", "a b\tc"}}), "");
}

TEST(HttpClient, FailuresAreToldApart) {
  LoggedServer s([](Request& req) {
    // The first 65536 bytes come at once and the next after 3 s. That gap is longer than both the
    // 1000 ms stall limit and the 800 ms total limit tried below.
    if (req.url() == "/slow") return req.respond(stream_of(1'000'000, 3000ms));
    req.respond(Response::text(200, "ok"));
  });
  // A port nobody listens on: bind one, note it, close it.
  std::string closed;
  {
    auto spare = Server::bind("127.0.0.1", 0);
    ASSERT_TRUE(spare.ok());
    closed = "http://127.0.0.1:" + std::to_string((*spare)->port()) + "/";
    (*spare)->unblock();
  }
  struct Case {
    std::string what;
    ClientOptions options;
    std::string url;
    FailureKind kind;
  };
  // The two limits sit in separate options so that each case can run into just the one it names.
  ClientOptions stall;
  stall.stall = 1000ms;
  ClientOptions total;
  total.total = 800ms;
  const Case cases[] = {
      {"refused connection", {}, closed, FailureKind::Connect},
      {"stalled body", stall, s.origin() + "/slow", FailureKind::Stalled},
      {"whole-request limit", total, s.origin() + "/slow", FailureKind::Timeout},
      {"not http", {}, "ftp://127.0.0.1/x", FailureKind::Refused},
  };
  for (const auto& c : cases) {
    ClientRequest r;
    r.url = c.url;
    auto out = send_with(c.options, r);
    ASSERT_TRUE(std::holds_alternative<Error>(out)) << c.what;
    EXPECT_EQ(std::get<Error>(out).kind, c.kind) << c.what << ": " << std::get<Error>(out).message;
  }
}

TEST(HttpClient, CancelFromAnotherThreadEndsAWaitingRequest) {
  LoggedServer s([](Request& req) { req.respond(stream_of(1'000'000, 5000ms)); });
  std::atomic<bool> cancel{false};
  ClientRequest r;
  r.url = s.origin() + "/slow";
  r.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto out = send_with({}, r);
  // Joined before the checks: an ASSERT that fails returns at once, and destroying a thread that
  // was not joined ends the program.
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<Error>(out));
  EXPECT_EQ(std::get<Error>(out).kind, FailureKind::Cancelled);
  // The next piece is due after 5 s, so ending within 2.5 s shows that the cancel at 300 ms broke
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // A code without a known phrase gives just its number, with no trailing space.
  EXPECT_EQ(status_text(999), "999");
  // A space becomes +, and other reserved bytes are escaped one by one; é is two bytes in UTF-8
  // and so gives two escapes.
  EXPECT_EQ(form_encode("a b&c/é"), "a+b%26c%2F%C3%A9");
}

}  // namespace
}  // namespace varnel::net
