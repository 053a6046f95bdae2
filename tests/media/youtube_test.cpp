// Search, oEmbed and the embed page server, against a fake of the site on
// 127.0.0.1.
#include "media/youtube.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_server.h"
#include "tests/http_client.h"

namespace varnel {
namespace {

// The search answer: a shelf whose member repeats a later hit, a live
// stream without a length, a length that is a word, a channel given only
// as a byline, and a hit without any channel.
const char* kSearchAnswer = R"({
  "contents": {"sectionListRenderer": {"contents": [
    {"itemSectionRenderer": {"contents": [
      {"shelfRenderer": {"content": {"items": [
        {"videoRenderer": {"videoId": "dupdupdup01", "title": {"runs": [{"text": "In a shelf"}]},
                           "lengthText": {"simpleText": "4:05"}, "ownerText": {"runs": [{"text": "Shelf"}]}}}]}}},
      {"videoRenderer": {"videoId": "longlonglon", "title": {"simpleText": "Long one"},
                         "lengthText": {"simpleText": "1:02:03"},
                         "longBylineText": {"runs": [{"text": "Byline Only"}]}}},
      {"videoRenderer": {"videoId": "livelivexx1", "title": {"simpleText": "Live now"},
                         "ownerText": {"runs": [{"text": "Live"}]}}},
      {"videoRenderer": {"videoId": "wordwordwo1", "title": {"simpleText": "Word"},
                         "lengthText": {"simpleText": "SHORTS"}}},
      {"videoRenderer": {"videoId": "dupdupdup01", "title": {"simpleText": "Again"},
                         "lengthText": {"simpleText": "9:99"}}},
      {"videoRenderer": {"videoId": "nochannel01", "title": {"simpleText": "Alone"},
                         "lengthText": {"simpleText": " 12 : 34 "}}}
    ]}}
  ]}}
})";

// Stands in for the site on a loopback port, answering on its own thread while a test calls the
// client code. The constructor publishes its address in VARNEL_YOUTUBE_ORIGIN, so a test must
// create it before the first call and keep it alive until the last; the destructor stops the
// thread and clears the variable. One instance at a time, since the variable belongs to the whole
// process.
class FakeSite {
 public:
  FakeSite() {
    // Port 0 lets the system choose a free port, which is read back below to build the origin.
    server_ = *net::Server::bind("127.0.0.1", 0);
    thread_ = std::thread([this] {
      while (auto req = server_->next()) {
        std::string url = req->url();
        // Path, query and method must all match; any other search request falls through to the 404
        // at the end.
        if (url == "/youtubei/v1/search?prettyPrint=false" && req->method() == "POST") {
          // Stored before the answer goes out, so a test can read it once its call has returned.
          // At most 1 MiB is accepted, and a failed read leaves it empty.
          search_body = req->read_all(1 << 20).value_or("");
          req->respond(net::Response::json(status_, kSearchAnswer));
        } else if (url.starts_with("/oembed?")) {
          oembed_url = url;
          // The word gone anywhere in the address selects the failure answer.
          if (url.find("gone") != std::string::npos)
            req->respond(net::Response::text(404, "Not Found"));
          else
            req->respond(net::Response::json(200, R"({"title":"A title","thumbnail_url":"http://t/x.jpg"})"));
        } else {
          req->respond(net::Response::text(404, ""));
        }
      }
    });
    std::string origin = "http://127.0.0.1:" + std::to_string(server_->port());
    ::setenv("VARNEL_YOUTUBE_ORIGIN", origin.c_str(), 1);
  }
  ~FakeSite() {
    // The thread may be waiting inside next(), so it has to be woken first; joining straight away
    // would wait forever.
    server_->unblock();
    thread_.join();
    ::unsetenv("VARNEL_YOUTUBE_ORIGIN");
  }
  // Used for each search answer, so a test can change it between two calls.
  unsigned status_ = 200;
  std::string search_body, oembed_url;

 private:
  std::shared_ptr<net::Server> server_;
  std::thread thread_;
};

TEST(YouTube, SearchKeepsFirstOfDuplicatesAndDropsLiveStreams) {
  FakeSite site;
  auto hits = youtube::search("lofi & chill");
  ASSERT_TRUE(hits) << hits.error();
  nlohmann::json got = nlohmann::json::array();
  // Written out and parsed again so that the comparison does not depend on the order of members.
  for (const auto& h : *hits) got.push_back(nlohmann::json::parse(youtube::to_json(h).dump()));
  // Lengths become seconds: 4:05 is 4*60+5 = 245, 1:02:03 is 3600+120+3 = 3723, and 12:34 is 754
  // despite its blanks. The second dupdupdup01 is dropped in favour of the one in the shelf. The
  // hits with no length or with a word for one are left out, while a missing channel only gives an
  // empty author.
  EXPECT_EQ(got, nlohmann::json::parse(R"([
    {"id": "dupdupdup01", "title": "In a shelf", "author": "Shelf", "duration": 245},
    {"id": "longlonglon", "title": "Long one", "author": "Byline Only", "duration": 3723},
    {"id": "nochannel01", "title": "Alone", "author": "", "duration": 754}
  ])"));
  // Members sorted by name, the query unchanged.
  EXPECT_EQ(site.search_body,
            R"({"context":{"client":{"clientName":"WEB","clientVersion":"2.20241120.01.00","hl":"en"}},)"
            R"("params":"EgIQAQ==","query":"lofi & chill"})");

  // The fake still sends the full list of hits, so the error has to come from the status alone.
  site.status_ = 429;
  auto refused = youtube::search("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "YouTube answered 429 Too Many Requests");
}

TEST(YouTube, OEmbedAnswersUnavailableOnFailure) {
  FakeSite site;
  auto info = youtube::oembed("https://www.youtube.com/watch?v=abc def");
  ASSERT_TRUE(info) << info.error();
  // The fake's answer names no author, which becomes an empty string and not an error.
  EXPECT_EQ(youtube::to_json(*info).dump(), R"({"title":"A title","author":"","thumbnail":"http://t/x.jpg"})");
  // The address is form-encoded as a query value: a colon becomes %3A and the space a plus sign.
  EXPECT_EQ(site.oembed_url, "/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc+def&format=json");
  auto gone = youtube::oembed("https://www.youtube.com/watch?v=gone");
  ASSERT_FALSE(gone);
  // A 404 comes back as this one word, without the status.
  EXPECT_EQ(gone.error(), "unavailable");
}

TEST(YouTube, EmbedServerServesOnlyThePlayerPage) {
  FakeSite site;
  auto first = youtube::embed_url();
  ASSERT_TRUE(first) << first.error();
  // A second call returns the same address, port included, so the page server is not started anew.
  EXPECT_EQ(*youtube::embed_url(), *first);
  ASSERT_TRUE(first->starts_with("http://127.0.0.1:") && first->ends_with("/player"));
  // The prefix checked above is 17 characters long, so the port's digits begin at index 17; atoi
  // stops at the slash before player.
  unsigned short port = static_cast<unsigned short>(std::atoi(first->c_str() + 17));
  testing::HttpClient client(port);
  // A query after the path does not stop the page from being served.
  auto page = client.request(boost::beast::http::verb::get, "/player?x");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["cache-control"], "no-store");
  EXPECT_NE(page.body.find("<title>Varnel · YouTube</title>"), std::string::npos);
  // The page must load its script from the configured origin, here the fake's.
  EXPECT_NE(page.body.find(std::string(std::getenv("VARNEL_YOUTUBE_ORIGIN")) + "/iframe_api"), std::string::npos);
  // The path must match exactly: a trailing slash or one more letter is a 404 with an empty body.
  for (const char* path : {"/", "/player/", "/playerx"}) {
    auto other = client.request(boost::beast::http::verb::get, path);
    EXPECT_EQ(other.status, 404) << path;
    EXPECT_TRUE(other.body.empty());
  }
}

TEST(YouTube, LengthTexts) {
  EXPECT_EQ(youtube::parse_length("12:34"), 754u);
  // A plus sign before a part is accepted, giving 1*60+2 = 62, while the minus sign below is
  // refused.
  EXPECT_EQ(youtube::parse_length("+1:+02"), 62u);
  EXPECT_EQ(youtube::parse_length("7"), 7u);
  // Every part needs a number, so an empty part at the start or in the middle is refused as well
  // as letters.
  for (const char* bad : {"", "1::2", "1:-2", "LIVE", "1:2a", ":30"}) EXPECT_FALSE(youtube::parse_length(bad)) << bad;
}

}  // namespace
}  // namespace varnel
