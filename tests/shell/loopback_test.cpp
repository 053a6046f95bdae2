#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/startup.h"
#include "shell/loopback.h"
#include "shell/runtime.h"
#include "tests/http_client.h"

namespace varnel {
namespace {

namespace http = boost::beast::http;
using testing::HttpClient;
using json = nlohmann::ordered_json;

class LoopbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startup::prepare();
    loop_ = new MainLoop;
    main_ = new std::thread([] { loop_->run(); });
    runtime::set_main_poster([](Job j) { loop_->post(std::move(j)); });
    loopback::Options o;
    o.test_emit = true;
    server_ = new loopback::Server(o);
  }
  static void TearDownTestSuite() {
    server_->stop();
    runtime::set_main_poster(nullptr);
    loop_->quit();
    main_->join();
  }
  static std::map<std::string, std::string> auth() { return {{"X-Varnel-Token", server_->token()}}; }

  static inline MainLoop* loop_ = nullptr;
  static inline std::thread* main_ = nullptr;
  static inline loopback::Server* server_ = nullptr;
};

TEST_F(LoopbackTest, CommandsNeedTheTokenHeader) {
  HttpClient c(server_->port());
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", {}, "{}").status, 403);
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", {{"X-Varnel-Token", "wrong"}}, "{}").status, 403);
  // The cookie is for page loads and images, not for calls.
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", {{"Cookie", "varnel_token=" + server_->token()}}, "{}").status,
            403);
  auto ok = c.request(http::verb::post, "/ipc/cpu_count", auth(), "{}");
  ASSERT_EQ(ok.status, 200);
  EXPECT_GE(json::parse(ok.body)["ok"].get<int>(), 1);
}

TEST_F(LoopbackTest, AnswersCarryOkOrErr) {
  HttpClient c(server_->port());
  auto bad = json::parse(c.request(http::verb::post, "/ipc/reader_pages", auth(), "{}").body);
  EXPECT_EQ(bad, (json{{"err", "Command reader_pages not found"}}));
  auto typed = json::parse(c.request(http::verb::post, "/ipc/set_close_to_tray", auth(), R"({"enabled":false})").body);
  EXPECT_EQ(typed, (json{{"ok", nullptr}}));
  auto garbage = json::parse(c.request(http::verb::post, "/ipc/cpu_count", auth(), "{nope").body);
  EXPECT_TRUE(garbage.contains("err"));
}

TEST_F(LoopbackTest, ForeignHostOrOriginIsRefused) {
  HttpClient c(server_->port());
  auto h = auth();
  h["Origin"] = "https://evil.example";
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", h, "{}").status, 403);
  h["Origin"] = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", h, "{}").status, 200);
  auto rebound = auth();
  rebound["Host"] = "evil.example:" + std::to_string(server_->port());
  EXPECT_EQ(c.request(http::verb::post, "/ipc/cpu_count", rebound, "{}").status, 403);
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
  auto again = c.request(http::verb::get, "/index.html", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  EXPECT_EQ(again.status, 200);
  auto gz = c.request(http::verb::get, "/index.html", {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                                       {"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(gz.headers["content-encoding"], "gzip");
  // Scheme routes answer through the front (no reader feature here: 404).
  EXPECT_EQ(c.request(http::verb::get, "/reader/?p=eA&c=0&pg=0", {{"Cookie", cookie.substr(0, cookie.find(';'))}}).status,
            404);
}

TEST_F(LoopbackTest, EventStreamDeliversABurstInOrder) {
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
  while (seen.find(": connected") == std::string::npos) {
    auto n = stream.socket().read_some(boost::asio::buffer(buf));
    seen.append(buf, n);
  }
  ASSERT_NE(seen.find("text/event-stream"), std::string::npos);
  HttpClient c(server_->port());
  ASSERT_EQ(c.request(http::verb::post, "/test/emit?n=200", auth()).status, 200);
  int next = 0;
  while (next < 200) {
    auto n = stream.socket().read_some(boost::asio::buffer(buf));
    seen.append(buf, n);
    std::size_t pos;
    while ((pos = seen.find("data: ")) != std::string::npos) {
      auto end = seen.find("\n\n", pos);
      if (end == std::string::npos) break;
      auto msg = json::parse(seen.substr(pos + 6, end - pos - 6));
      seen.erase(0, end + 2);
      ASSERT_EQ(msg["event"], "test:burst");
      ASSERT_EQ(msg["payload"]["i"], next);
      ++next;
    }
  }
}

}  // namespace
}  // namespace varnel
