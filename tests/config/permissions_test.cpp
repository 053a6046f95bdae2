// The policy and the HTTP allow list made from the origins table, and the
// interface's HTTP client against a local server with a request log.
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "config/http_plugin.h"
#include "config/install.h"
#include "config/policy.h"
#include "tests/config/logged_server.h"
#include "tests/config/raw_server.h"

namespace varnel::app_config {
namespace {

using varnel::testing::LoggedServer;

TEST(Policy, TwelveDirectivesWithOnlyTheSignInScriptsOriginForScripts) {
  Origins o;
  o.auth_script = "https://auth.example/v1/auth.js";
  o.challenge = "https://challenge.example";
  auto d = policy_directives(o);
  ASSERT_EQ(d.size(), 12u);
  std::map<std::string, std::string> m(d.begin(), d.end());
  EXPECT_EQ(m["script-src"], "'self' https://auth.example");
  EXPECT_EQ(m["frame-src"], "https://challenge.example https://auth.example http://127.0.0.1:*");
  EXPECT_EQ(m["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(m["form-action"], "'none'");
  EXPECT_EQ(m["object-src"], "'none'");
  // reader: for images and fetches, music: for images and media only.
  EXPECT_NE(m["connect-src"].find("reader:"), std::string::npos);
  EXPECT_EQ(m["connect-src"].find("music:"), std::string::npos);
  EXPECT_EQ(m["media-src"].find("reader:"), std::string::npos);
  EXPECT_NE(m["img-src"].find("music:"), std::string::npos);
}

TEST(AllowList, NormalizesBeforeMatching) {
  const std::vector<std::string> allow = {"https://svc.example/api/*", "https://site.example/v1/oauth2/token"};
  struct Case {
    const char* url;
    const char* normalized;  // "" for none
    bool allowed;
  };
  const Case cases[] = {
      {"https://svc.example/api/me", "https://svc.example/api/me", true},
      {"HTTPS://SVC.example:443/api/me?x=1#frag", "https://svc.example/api/me?x=1", true},
      {"https://svc.example/api/../updates/latest.json", "https://svc.example/updates/latest.json", false},
      {"https://svc.example/api/%2e%2e/updates/latest.json", "https://svc.example/updates/latest.json", false},
      {"https://svc.example/api%2F..%2Fupdates", "https://svc.example/updates", false},
      {"https://svc.example/apix", "https://svc.example/apix", false},
      {"https://svc.example/api", "https://svc.example/api", false},
      {"https://svc.example:8443/api/me", "https://svc.example:8443/api/me", false},
      {"http://svc.example/api/me", "http://svc.example/api/me", false},
      {"https://user:pw@svc.example/api/me", "", false},
      {"https://svc.example.evil/api/me", "https://svc.example.evil/api/me", false},
      {"https://site.example/v1/oauth2/token", "https://site.example/v1/oauth2/token", true},
      {"https://site.example/v1/oauth2/token?x=1", "https://site.example/v1/oauth2/token?x=1", false},
      {"https://site.example/v1/oauth2/tokens", "https://site.example/v1/oauth2/tokens", false},
      {"ftp://svc.example/api/x", "", false},
      {"/api/me", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto n = normalized_url(c.url);
    EXPECT_EQ(n.value_or(""), c.normalized);
    EXPECT_EQ(allowed(c.url, allow), c.allowed);
  }
}

TEST(AllowList, ThePartsEightPatternsInOrder) {
  Origins o;
  o.account = "https://svc.example";
  o.mal_api = "https://api.mal.example";
  o.mal = "https://mal.example";
  o.mangabaka_api = "https://api.baka.example";
  o.kitsu = "https://kitsu.example";
  o.mangaupdates_api = "https://api.mu.example";
  o.shikimori = "https://shiki.example";
  o.anilist_api = "https://graphql.anilist.example";
  EXPECT_EQ(http_allow_list(o),
            (std::vector<std::string>{"https://svc.example/api/*", "https://api.mal.example/v2/*",
                                      "https://mal.example/v1/oauth2/token", "https://api.baka.example/v1/*",
                                      "https://kitsu.example/api/*", "https://api.mu.example/v1/*",
                                      "https://shiki.example/api/*", "https://shiki.example/oauth/token"}));
}

TEST(AllowList, TheRelaysRoomLookupsAreAllowed) {
  for (auto [relay, base] : std::initializer_list<std::pair<const char*, const char*>>{
           {"wss://relay.example/together", "https://relay.example/together"},
           {"ws://127.0.0.1:4100/together/", "http://127.0.0.1:4100/together"}}) {
    Origins o;
    o.together = relay;
    auto list = http_allow_list(o);
    EXPECT_EQ(list, (std::vector<std::string>{std::string(base) + "/rooms", std::string(base) + "/rooms?*"}));
    EXPECT_TRUE(allowed(std::string(base) + "/rooms", list));
    EXPECT_TRUE(allowed(std::string(base) + "/rooms?code=AB12", list));
    EXPECT_FALSE(allowed(std::string(base) + "/roomsx", list));
    EXPECT_FALSE(allowed(std::string(base) + "/kick", list));
  }
}

TEST(Grants, OnlyTheMainWindowsPageCallsGrantedOperations) {
  AppConfig c;
  install(c);
  struct Case {
    const char* window;
    const char* plugin;
    const char* cmd;
    bool granted;
  };
  for (const auto& g : std::initializer_list<Case>{
           {"main", "window", "minimize", true},
           {"main", "window", "start_dragging", true},
           {"main", "window", "set_fullscreen", true},
           {"main", "http", "fetch_read_body", true},
           {"main", "updater", "download_and_install", true},
           {"main", "updater", "download", true},
           {"main", "updater", "install", true},
           {"main", "opener", "open_url", true},
           {"main", "window", "set_title", false},
           {"main", "window", "set_size", false},
           {"main", "deep_link", "get_current", false},
           {"main", "app", "hide", false},
           {"main", "window", "minimizes", false},
           {"main", "windo", "w.minimize", false},
           {"other", "window", "minimize", false},
       })
    EXPECT_EQ(granted(c, g.window, g.plugin, g.cmd), g.granted) << g.window << " " << g.plugin << "." << g.cmd;
}

std::string body_of(HttpPlugin& p, std::uint64_t rid) {
  std::string out;
  for (;;) {
    auto piece = p.read_body(rid);
    if (!piece || piece->empty()) return out;
    out += *piece;
  }
}

// The allowed addresses arrive; nothing else does, not even after a
// redirect: the page gets the redirect itself.
TEST(HttpPlugin, OnlyAllowedAddressesEverArrive) {
  LoggedServer account([](net::Request& req) {
    if (req.url() == "/api/hop") {
      net::Response r = net::Response::text(302, "");
      r.headers.emplace_back("Location", "/updates/latest.json");
      return req.respond(std::move(r));
    }
    req.respond(net::Response::text(200, "from " + req.url()));
  });
  LoggedServer mal([](net::Request& req) { req.respond(net::Response::text(200, "mal")); });
  LoggedServer other([](net::Request& req) { req.respond(net::Response::text(200, "other")); });
  Origins o;
  o.account = account.origin();
  o.mal_api = o.mal = o.shikimori = mal.origin();
  o.anilist_api = other.origin();
  HttpPlugin plugin(http_allow_list(o));

  struct Case {
    std::string url;
    bool arrives;
  };
  const std::string a = account.origin(), m = mal.origin();
  const Case cases[] = {
      {a + "/api/me", true},
      {m + "/v2/users/@me", true},
      {m + "/v1/oauth2/token", true},
      {m + "/api/users", true},
      {m + "/oauth/token", true},
      {a + "/updates/latest.json", false},
      {other.origin() + "/", false},
      {a + "/api/../updates/latest.json", false},
      {a + "/api/%2e%2e/updates/latest.json", false},
      {"http://me:pw@127.0.0.1:" + std::to_string(account.port()) + "/api/me", false},
      {other.origin() + "/api/me", false},
      {a + "/api/hop", true},  // arrives; its redirect to /updates/ does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto rid = plugin.start({.url = c.url});
    if (!c.arrives) {
      ASSERT_FALSE(rid.ok());
      EXPECT_TRUE(rid.error().starts_with("Varnel's HTTP client may not reach http://127.0.0.1:")) << rid.error();
      EXPECT_EQ(rid.error().find("pw"), std::string::npos) << rid.error();
      continue;
    }
    ASSERT_TRUE(rid.ok()) << rid.error();
    auto head = plugin.send(*rid);
    ASSERT_TRUE(head.ok()) << head.error();
    if (c.url.ends_with("/api/hop")) {
      EXPECT_EQ(head->status, 302);
      EXPECT_EQ(net::Reply{.headers = head->headers}.header("location"), "/updates/latest.json");
      continue;
    }
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->status, 200);
    EXPECT_FALSE(body_of(plugin, *rid).empty());
  }
  EXPECT_EQ(account.log(), (std::vector<std::string>{"GET /api/me", "GET /api/hop"}));
  EXPECT_EQ(mal.log(), (std::vector<std::string>{"GET /v2/users/@me", "GET /v1/oauth2/token", "GET /api/users",
                                                 "GET /oauth/token"}));
  EXPECT_TRUE(other.log().empty());
}

// A request with a body is never sent on as a GET: 301, 302 and 303 come
// back to the page; 307 and 308 go on with the method and the body. A GET
// follows a 301 as before.
TEST(HttpPlugin, ARedirectNeverTurnsAPostIntoAGet) {
  LoggedServer site([](net::Request& req) {
    const std::string url = req.url();
    if (url.starts_with("/oauth/token/")) {
      net::Response r = net::Response::text(std::stoi(url.substr(13)), "moved");
      r.headers.emplace_back("Location", "/api/new");
      return req.respond(std::move(r));
    }
    auto body = req.read_all(1u << 20).value_or("");
    req.respond(net::Response::text(200, req.method() + ":" + body));
  });
  Origins o;
  o.shikimori = site.origin();
  std::vector<std::string> patterns = http_allow_list(o);
  for (const char* code : {"301", "302", "303", "307", "308"}) patterns.push_back(o.shikimori + "/oauth/token/" + code);
  HttpPlugin plugin(patterns);

  struct Case {
    std::string method, code;
    long status;
    std::string arrived;  // the request at /api/new, "" for none
  };
  const Case cases[] = {
      {"POST", "301", 301, ""},
      {"POST", "302", 302, ""},
      {"POST", "303", 303, ""},
      {"PUT", "301", 301, ""},
      {"POST", "307", 200, "POST /api/new"},
      {"POST", "308", 200, "POST /api/new"},
      {"GET", "301", 200, "GET /api/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.code);
    const bool body = c.method != "GET";
    auto rid = plugin.start(
        {.url = site.origin() + "/oauth/token/" + c.code, .method = c.method, .body = body ? "code=x" : ""});
    ASSERT_TRUE(rid.ok()) << rid.error();
    auto head = plugin.send(*rid);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->status, c.status);
    // The last request the site saw: the first one when nothing followed.
    EXPECT_EQ(site.log().back(), c.arrived.empty() ? c.method + " /oauth/token/" + c.code : c.arrived);
    if (c.status == 200) {
      EXPECT_EQ(body_of(plugin, *rid), c.method + ":" + (body ? "code=x" : ""));
    }
  }
}

TEST(HttpPlugin, StreamsTheBodyAndCancels) {
  const std::string big(9u << 20, 'b');
  LoggedServer server([&](net::Request& req) {
    if (req.url() == "/api/echo") {
      auto body = req.read_all(1u << 20).value_or("");
      return req.respond(net::Response::text(201, req.method() + ":" + body));
    }
    net::Response r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.length = big.size();
    auto at = std::make_shared<std::size_t>(0);
    r.reader = [&big, at](char* buf, std::size_t size) {
      std::size_t n = std::min(size, big.size() - *at);
      std::memcpy(buf, big.data() + *at, n);
      *at += n;
      return n;
    };
    req.respond(std::move(r));
  });
  Origins o;
  o.account = server.origin();
  HttpPlugin plugin(http_allow_list(o));

  // Method, headers and body go as given; the answer's status and headers come back.
  auto rid = plugin.start(
      {.url = server.origin() + "/api/echo", .method = "POST", .headers = {{"X-A", "1"}}, .body = "hello"});
  ASSERT_TRUE(rid.ok());
  auto head = plugin.send(*rid);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->status_text, "Created");
  EXPECT_EQ(body_of(plugin, *rid), "POST:hello");

  // A large body comes in pieces, each at most what one read asks for.
  rid = plugin.start({.url = server.origin() + "/api/big"});
  ASSERT_TRUE(plugin.send(*rid).ok());
  std::size_t total = 0, pieces = 0;
  for (;;) {
    auto piece = plugin.read_body(*rid);
    ASSERT_TRUE(piece.ok());
    if (piece->empty()) break;
    EXPECT_LE(piece->size(), 1u << 20);
    total += piece->size();
    ++pieces;
  }
  EXPECT_EQ(total, big.size());
  EXPECT_GT(pieces, 8u);

  // Reading the body can stop half-way; the request is then gone.
  rid = plugin.start({.url = server.origin() + "/api/big"});
  ASSERT_TRUE(plugin.send(*rid).ok());
  ASSERT_TRUE(plugin.read_body(*rid).ok());
  plugin.cancel_body(*rid);
  EXPECT_FALSE(plugin.read_body(*rid).ok());

  // A request cancelled before it is sent is never sent.
  auto before = server.log().size();
  rid = plugin.start({.url = server.origin() + "/api/never"});
  plugin.cancel(*rid);
  EXPECT_FALSE(plugin.send(*rid).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.log().size(), before);
}

// A start that also sends answers a short body whole; a longer one comes
// partly with the head and the rest through read_body; a refusal stays one.
TEST(HttpPlugin, ShortAnswersComeWithTheHead) {
  const std::string big(HttpPlugin::kQueued + (1u << 20), 'b');
  LoggedServer server([&](net::Request& req) {
    if (req.url() == "/api/big") return req.respond(net::Response::text(200, big));
    if (req.url() == "/api/none") return req.respond(net::Response::text(204, ""));
    auto body = req.read_all(1u << 20).value_or("");
    req.respond(net::Response::text(200, req.method() + ":" + body));
  });
  Origins o;
  o.account = server.origin();
  HttpPlugin plugin(http_allow_list(o));
  using ojson = nlohmann::ordered_json;
  auto text = [](const ojson& a) { return *base::base64_decode(a.value("chunk", std::string())); };

  auto a = call_http(plugin, "fetch",
                     {{"url", server.origin() + "/api/put"}, {"method", "PUT"}, {"body", "x"}, {"send", true}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ((*a)["status"], 200);
  EXPECT_EQ(text(*a), "PUT:x");
  EXPECT_EQ((*a)["done"], true);
  EXPECT_FALSE(plugin.read_body((*a)["rid"].get<std::uint64_t>()).ok());  // gone once read

  a = call_http(plugin, "fetch", {{"url", server.origin() + "/api/none"}, {"send", true}});
  ASSERT_TRUE(a.ok());
  EXPECT_EQ((*a)["status"], 204);
  EXPECT_FALSE(a->contains("chunk") || a->contains("done"));

  // Started only, then sent with the body: the first piece, then read on.
  a = call_http(plugin, "fetch", {{"url", server.origin() + "/api/big"}});
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE(a->contains("status"));
  auto rid = (*a)["rid"].get<std::uint64_t>();
  auto s = call_http(plugin, "fetch_send", {{"rid", rid}, {"body", true}});
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(s->contains("done"));
  std::string got = text(*s);
  EXPECT_LE(got.size(), HttpPlugin::kQueued);
  got += body_of(plugin, rid);
  EXPECT_EQ(got, big);

  // A host that carries bytes takes the piece as it is.
  std::optional<std::string> raw;
  a = call_http(plugin, "fetch",
                {{"url", server.origin() + "/api/put"}, {"method", "PUT"}, {"body", "y"}, {"send", true}}, &raw);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->contains("chunk"));
  EXPECT_EQ(raw, "PUT:y");

  a = call_http(plugin, "fetch", {{"url", server.origin() + "/other"}, {"send", true}});
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().find("may not reach"), std::string::npos);
}

// What a relayed call wrote: the answer's line, the bytes after it, and
// whether they came whole.
struct Relayed final : net::BodySink {
  std::string bytes;
  int whole_calls = 0, writes = 0;
  int gone_after = -1;  // the client goes after this many writes
  bool whole(std::string_view body) override {
    ++whole_calls;
    bytes.append(body);
    return true;
  }
  bool write(std::string_view piece) override {
    if (gone_after >= 0 && writes >= gone_after) return false;
    ++writes;
    bytes.append(piece);
    return true;
  }
  nlohmann::ordered_json line() const { return nlohmann::ordered_json::parse(bytes.substr(0, bytes.find('\n'))); }
  std::string body() const { return bytes.substr(bytes.find('\n') + 1); }
};

// A host that carries bytes has the request sent on its own thread and the
// answer written as it arrives: a short body whose length the head gives
// comes whole with the line; any other streams after it.
TEST(HttpPlugin, ARelayedAnswerComesWholeOrAsItArrives) {
  const std::string big(RelayCall::kHeld * 3 + 5, 'f');
  LoggedServer server([&](net::Request& req) {
    if (req.url() == "/api/none") return req.respond(net::Response::text(204, ""));
    if (req.url() == "/api/moved") {
      net::Response r = net::Response::text(302, "");
      r.headers.emplace_back("Location", "http://127.0.0.1:1/elsewhere");
      return req.respond(std::move(r));
    }
    if (req.url() == "/api/short") return req.respond(net::Response::text(200, "short"));
    net::Response r;  // no length: chunks
    r.chunked = true;
    auto at = std::make_shared<std::size_t>(0);
    std::string body = req.url() == "/api/big" ? big : "abc";
    r.reader = [body, at](char* buf, std::size_t size) {
      std::size_t n = std::min(size, body.size() - *at);
      std::memcpy(buf, body.data() + *at, n);
      *at += n;
      return n;
    };
    req.respond(std::move(r));
  });
  HttpPlugin plugin({server.origin() + "/api/*", "http://127.0.0.1:1/api/*"});
  struct Case {
    const char* path;
    long status;
    bool whole;
    std::string body;
  };
  const Case cases[] = {
      {"/api/short", 200, true, "short"},  {"/api/none", 204, true, ""},
      {"/api/moved", 302, true, ""},  // off the list: the page gets the 3xx
      {"/api/chunked", 200, false, "abc"}, {"/api/big", 200, false, big},
  };
  for (const auto& c : cases) {
    auto call = relay_call(plugin, "fetch", {{"url", server.origin() + c.path}, {"send", true}});
    ASSERT_TRUE(call && call->ok()) << c.path;
    Relayed out;
    EXPECT_TRUE(call->value().run(out)) << c.path;
    auto line = out.line()["ok"];
    EXPECT_EQ(line["status"], c.status) << c.path;
    EXPECT_TRUE(line.contains("rid")) << c.path;
    EXPECT_EQ(out.whole_calls, c.whole ? 1 : 0) << c.path;
    EXPECT_EQ(line.value("stream", false), !c.whole) << c.path;
    EXPECT_EQ(line.value("done", false), c.status != 204) << c.path;
    EXPECT_EQ(out.body(), c.body) << c.path;
    EXPECT_FALSE(plugin.read_body(line["rid"].get<std::uint64_t>()).ok()) << c.path;  // gone
  }
  EXPECT_EQ(server.log().size(), std::size(cases));  // the refused hop was never asked

  // Started, then sent with the body: the line has no id of its own.
  auto started = call_http(plugin, "fetch", {{"url", server.origin() + "/api/short"}});
  ASSERT_TRUE(started.ok());
  auto call = relay_call(plugin, "fetch_send", {{"rid", (*started)["rid"]}, {"body", true}});
  ASSERT_TRUE(call && call->ok());
  Relayed sent;
  EXPECT_TRUE(call->value().run(sent));
  EXPECT_FALSE(sent.line()["ok"].contains("rid"));
  EXPECT_EQ(sent.body(), "short");

  // Nothing to answer before the head: the line is the failure.
  call = relay_call(plugin, "fetch", {{"url", "http://127.0.0.1:1/api/x"}, {"send", true}});
  ASSERT_TRUE(call && call->ok());
  Relayed refused;
  EXPECT_TRUE(call->value().run(refused));
  EXPECT_EQ(refused.whole_calls, 1);
  EXPECT_TRUE(refused.line().contains("err"));

  // Refusals come before anything runs; other calls are not relayed.
  call = relay_call(plugin, "fetch", {{"url", server.origin() + "/other"}, {"send", true}});
  ASSERT_TRUE(call && !call->ok());
  EXPECT_NE(call->error().find("may not reach"), std::string::npos);
  EXPECT_FALSE(relay_call(plugin, "fetch", {{"url", server.origin() + "/api/short"}}));
  EXPECT_FALSE(relay_call(plugin, "fetch_send", {{"rid", 1}}));
  EXPECT_FALSE(relay_call(plugin, "fetch_read_body", {{"rid", 1}}));
}

// A relayed body that breaks off, or whose reader goes, ends the answer
// and the request; a cancel from the page stops it too.
TEST(HttpPlugin, ARelayedBodyThatBreaksOffEndsTheRequest) {
  const std::string big(RelayCall::kHeld * 4, 'g');
  LoggedServer server([&](net::Request& req) {
    net::Response r;
    r.length = big.size();  // promised, then cut short on /api/cut
    auto at = std::make_shared<std::size_t>(0);
    bool cut = req.url() == "/api/cut";
    r.reader = [&big, at, cut](char* buf, std::size_t size) -> std::size_t {
      if (cut && *at >= big.size() / 2) return 0;
      std::size_t n = std::min(size, big.size() - *at);
      std::memcpy(buf, big.data() + *at, n);
      *at += n;
      return n;
    };
    req.respond(std::move(r));
  });
  HttpPlugin plugin({server.origin() + "/api/*"});

  auto call = relay_call(plugin, "fetch", {{"url", server.origin() + "/api/cut"}, {"send", true}});
  ASSERT_TRUE(call && call->ok());
  Relayed cut;
  EXPECT_FALSE(call->value().run(cut));
  EXPECT_EQ(cut.line()["ok"]["stream"], true);
  EXPECT_LT(cut.body().size(), big.size());

  call = relay_call(plugin, "fetch", {{"url", server.origin() + "/api/whole"}, {"send", true}});
  ASSERT_TRUE(call && call->ok());
  Relayed gone;
  gone.gone_after = 1;
  EXPECT_FALSE(call->value().run(gone));
  auto rid = gone.line()["ok"]["rid"].get<std::uint64_t>();
  EXPECT_FALSE(plugin.read_body(rid).ok());
  EXPECT_TRUE(plugin.start({.url = server.origin() + "/api/whole"}).ok());  // its place is free

  // The page cancels while the answer is on its way.
  call = relay_call(plugin, "fetch", {{"url", server.origin() + "/api/whole"}, {"send", true}});
  ASSERT_TRUE(call && call->ok());
  struct Cancelling final : net::BodySink {
    HttpPlugin& plugin;
    explicit Cancelling(HttpPlugin& p) : plugin(p) {}
    bool whole(std::string_view) override { return true; }
    bool write(std::string_view piece) override {
      auto line = nlohmann::ordered_json::parse(piece.substr(0, piece.find('\n')), nullptr, false);
      if (line.is_object()) plugin.cancel(line["ok"]["rid"].get<std::uint64_t>());
      return true;
    }
  } cancelling(plugin);
  EXPECT_FALSE(call->value().run(cancelling));
}

// The plug-in's end waits for its workers, so none is still closing its
// connection (and its TLS state) while the process exits.
TEST(HttpPlugin, NoWorkerOutlivesThePlugin) {
  const std::string big(HttpPlugin::kQueued + (1u << 20), 'f');
  LoggedServer server([&](net::Request& req) { req.respond(net::Response::text(200, big)); });
  auto workers = [] {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      n += name == HttpPlugin::kWorkerName;
    }
    return n;
  };
  {
    Origins o;
    o.account = server.origin();
    HttpPlugin plugin(http_allow_list(o));
    for (int i = 0; i < 3; ++i) {  // each left with its body unread
      auto rid = plugin.start({.url = server.origin() + "/api/big"});
      ASSERT_TRUE(rid.ok()) << rid.error();
      ASSERT_TRUE(plugin.send(*rid).ok());
    }
    ASSERT_GT(workers(), 0);
  }
  EXPECT_EQ(workers(), 0);
}

// Nothing the page puts in a method or a header can add a line, a header
// or a request on the wire: each is refused at start, naming the field, and
// not one byte reaches the server.
TEST(HttpPlugin, FieldsThatWouldChangeTheWireAreRefusedUnsent) {
  varnel::testing::RawServer wire("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  varnel::testing::RawServer other("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  HttpPlugin plugin({wire.origin() + "/api/*", other.origin() + "/api/*"});
  const std::string smuggled = "GET /updates/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string method;
    net::Headers headers;
    std::string body;
    std::string names;  // what the refusal says
  };
  const Case cases[] = {
      {"CR LF in the method", "GET /updates/latest.json HTTP/1.1\r\nHost: x\r\n\r\nGET", {}, "", "method"},
      {"space in the method", "GET /updates/latest.json", {}, "", "method"},
      {"NUL in the method", std::string("GET\0X", 5), {}, "", "method"},
      {"space in a header name", "GET", {{"X Trace", "1"}}, "", "header name"},
      {"CR LF in a header name", "GET", {{"X-Trace\r\nAuthorization", "Bearer secret"}}, "", "header name"},
      {"NUL in a header name", "GET", {{std::string("X\0Trace", 7), "1"}}, "", "header name"},
      {"LF in a header value", "GET", {{"X-Trace", "1\nX-Other: 2"}}, "", "header X-Trace"},
      {"NUL in a header value", "GET", {{"X-Trace", std::string("1\0", 2)}}, "", "header X-Trace"},
      {"a second request smuggled in a value", "GET", {{"X-Trace", "1\r\n\r\n" + smuggled}}, "", "header X-Trace"},
      {"an Authorization line that would follow a redirect to another origin",
       "GET",
       {{"X-Trace", "1\r\nAuthorization: Bearer secret"}},
       "",
       "header X-Trace"},
      {"a body framed as a second request", "POST", {{"Content-Length", "0"}}, smuggled, "Content-Length"},
      {"a chunked frame of the page's own",
       "POST",
       {{"Transfer-Encoding", "chunked"}},
       "0\r\n\r\n" + smuggled,
       "Transfer-Encoding"},
      {"another host", "GET", {{"Host", "127.0.0.1:1"}}, "", "Host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rid =
        plugin.start({.url = wire.origin() + "/api/hop", .method = c.method, .headers = c.headers, .body = c.body});
    ASSERT_FALSE(rid.ok());
    EXPECT_NE(rid.error().find(c.names), std::string::npos) << rid.error();
    EXPECT_EQ(rid.error().find('\n'), std::string::npos) << rid.error();
  }
  EXPECT_EQ(wire.connections(), 0);
  EXPECT_EQ(wire.received(), "");
  EXPECT_EQ(other.connections(), 0);

  // The same request with clean fields goes out as it is.
  auto rid = plugin.start({.url = wire.origin() + "/api/hop", .headers = {{"X-Trace", "1"}}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  auto head = plugin.send(*rid);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_TRUE(wire.received().starts_with("GET /api/hop HTTP/1.1\r\n")) << wire.received();
  EXPECT_NE(wire.received().find("\r\nX-Trace: 1\r\n"), std::string::npos);
}

// A request the page starts and never sends, or whose body it never reads,
// is dropped after the idle deadline; only a few are open at once; an
// answer past the cap fails and is not handed on.
TEST(HttpPlugin, RequestsThePageLeavesAloneAreDroppedAndAnswersAreCapped) {
  LoggedServer server([](net::Request& req) {
    net::Response r;
    auto left = std::make_shared<std::uint64_t>(req.url() == "/api/big" ? 9u << 20 : 300'000);
    r.length = *left;
    r.reader = [left](char* b, std::size_t size) -> std::size_t {
      std::size_t n = std::min<std::uint64_t>(size, *left);
      std::fill(b, b + n, 'x');
      *left -= n;
      return n;
    };
    req.respond(std::move(r));
  });
  HttpPlugin plugin({server.origin() + "/api/*"}, {.idle = std::chrono::milliseconds(300), .open = 3, .cap = 9u << 20});
  const std::string url = server.origin() + "/api/big";
  auto a = plugin.start({.url = url});
  auto b = plugin.start({.url = url, .method = "POST", .body = std::string(1 << 20, 'b')});
  auto c = plugin.start({.url = url});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  auto d = plugin.start({.url = url});
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().find("too many requests"), std::string::npos) << d.error();

  // One sent, its body never read: more than the queue holds waits, unread.
  ASSERT_TRUE(plugin.send(*c).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  for (auto rid : {*a, *b, *c}) {
    auto gone = plugin.send(rid);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "That request is no longer open.");
  }
  EXPECT_EQ(server.log(), (std::vector<std::string>{"GET /api/big"}));

  // Room again; and an answer past the cap fails instead of arriving whole.
  HttpPlugin capped({server.origin() + "/api/*"}, {.cap = 100'000});
  auto e = capped.start({.url = server.origin() + "/api/small"});
  ASSERT_TRUE(e.ok()) << e.error();
  auto head = capped.send(*e);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "The answer is larger than 100000 bytes, so nothing of it was kept.");
  EXPECT_TRUE(plugin.start({.url = url}).ok());
}

}  // namespace
}  // namespace varnel::app_config
