/*
 * Checks which cross-origin grant a page gets on a scheme answer, first by calling the header
 * functions directly and then through the reader and music handlers. One canned image answer with
 * a wildcard grant feeds both halves: the reader path narrows it to the asking origin, while the
 * music path hands it on as made. Answers arrive through a callback, which a promise turns into a
 * value the test can wait for. The handlers are shared settings, so each test that installs one
 * clears it at its end.
 */
#include "shell/scheme.h"

#include <gtest/gtest.h>

#include <future>

namespace varnel {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kOrigins = {"varnel-app://localhost", "http://127.0.0.1:5000"};

SchemeResponse page_answer() {
  SchemeResponse r;
  r.headers = {{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "max-age=600"}};
  r.body = "PNG";
  return r;
}

TEST(ScopeCors, FitsTheGrantToTheAskingPage) {
  struct Case {
    std::optional<std::string> origin;
    bool grants;  // the answer carried a wildcard
    std::optional<std::string> want_acao;
    // No value here means Vary goes unchecked, whereas no value in want_acao means the grant
    // header must be absent.
    std::optional<std::string> want_vary;
  };
  const Case cases[] = {
      {"varnel-app://localhost", true, "varnel-app://localhost", "Origin"},
      {"http://127.0.0.1:5000", true, "http://127.0.0.1:5000", "Origin"},
      {std::nullopt, true, "*", std::nullopt},
      {"https://evil.example", true, std::nullopt, std::nullopt},
      {"varnel-app://localhost", false, std::nullopt, std::nullopt},
      {"https://evil.example", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // An answer that had no grant must not gain one, even for a listed origin.
    SchemeResponse r = c.grants ? page_answer() : scheme::not_found();
    // With a Vary already present, a granted origin passes only if the lookup afterwards gives
    // exactly "Origin" and not "Accept".
    if (c.grants) r.headers.emplace_back("vary", "Accept");
    scheme::scope_cors(r, c.origin, kOrigins);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.want_acao) << c.origin.value_or("none");
    if (c.want_vary) EXPECT_EQ(r.header("Vary"), c.want_vary);
    if (c.grants) EXPECT_EQ(r.body, "PNG");
    if (c.grants) EXPECT_EQ(r.header("Cache-Control"), "max-age=600");
  }
}

// A control byte or a non-ASCII byte voids the whole origin, but a tab is kept. The lower-case
// "origin" shows that the header's name matches in either case.
TEST(ScopeCors, OriginWithInvisibleBytesCountsAsNone) {
  EXPECT_EQ(scheme::request_origin({{"Origin", "http://a\x01"}}), std::nullopt);
  EXPECT_EQ(scheme::request_origin({{"Origin", "http://a\xc3\xa9"}}), std::nullopt);
  EXPECT_EQ(scheme::request_origin({{"origin", "http://a\tb"}}), "http://a\tb");
  EXPECT_EQ(scheme::request_origin({{"Referer", "x"}}), std::nullopt);
}

SchemeResponse fetch_reader(const std::string& uri, Headers headers = {}) {
  std::promise<SchemeResponse> p;
  SchemeRequest req;
  req.uri = uri;
  req.headers = std::move(headers);
  // The promise keeps a value set before get_future is called, so the callback may run inside
  // handle_reader or later on another thread. It must run just once, as a second set_value would
  // throw.
  scheme::handle_reader(req, [&](SchemeResponse r) { p.set_value(std::move(r)); });
  auto f = p.get_future();
  EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
  return f.get();
}

TEST(SchemeFront, AbnormalEndIs500AndLaterRequestsAreServed) {
  scheme::set_page_origins(kOrigins);
  scheme::set_reader_handler([](const std::string& uri) -> SchemeResponse {
    if (uri.find("boom") != std::string::npos) throw std::runtime_error("boom");
    return page_answer();
  });
  // The handler's throw must turn into a bare 500, and the next request shows that the reader
  // still answers after it.
  auto bad = fetch_reader("reader://localhost/?boom");
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(bad.headers.empty());
  EXPECT_TRUE(bad.body.empty());

  auto good = fetch_reader("reader://localhost/?p=x", {{"Origin", "varnel-app://localhost"}});
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.header("Access-Control-Allow-Origin"), "varnel-app://localhost");
  scheme::set_reader_handler(nullptr);
  EXPECT_EQ(fetch_reader("reader://localhost/?p=x").status, 404);
}

TEST(SchemeFront, MusicAnswersPassThroughUntouched) {
  scheme::set_music_handler([](const SchemeRequest& req) {
    SchemeResponse r = page_answer();
    r.headers.emplace_back("X-Range", find_header(req.headers, "Range").value_or(""));
    return r;
  });
  std::promise<SchemeResponse> p;
  SchemeRequest req;
  req.uri = "music://localhost/t";
  // This origin is not in kOrigins, so scope_cors would have dropped the wildcard; here it must
  // survive. The echoed Range shows that the handler receives the request's headers.
  req.headers = {{"Origin", "https://evil.example"}, {"Range", "bytes=0-9"}};
  scheme::handle_music(req, [&](SchemeResponse r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.header("X-Range"), "bytes=0-9");
  scheme::set_music_handler(nullptr);
}

}  // namespace
}  // namespace varnel
