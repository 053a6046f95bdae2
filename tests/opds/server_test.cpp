// The catalog server over HTTP on 127.0.0.1: start and status, the access
// gate, feeds, downloads, pages, covers and the phone's endpoints, on a
// library made at test time.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "app/startup.h"
#include "library/thumbs/thumbs.h"
#include "opds/serving.h"
#include "opds/state.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "tests/http_client.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/support/fixtures.h"

namespace varnel::opds {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using testing::HttpClient;
using testing::HttpReply;

// Sent by `get` when the caller names no Authorization of its own, so it has to match the default
// user and password of `start`.
constexpr const char* kAuth = "Basic bWU6cHc=";  // me:pw

// Runs a command through the dispatcher and hands back its reply. The callback writes into a local
// variable, so the reply must arrive before handle returns; without one the caller sees the "no
// answer" failure.
Result<json> invoke(const std::string& name, const json& args = json::object()) {
  Result<json> out = fail("no answer");
  dispatcher::handle(name, &args, [&](Result<json> r) { out = std::move(r); });
  return out;
}

// A free port below the ephemeral range, in a band of this process's own:
// test processes running side by side never pick the same one (two servers
// binding one port at the same moment could both end up listening).
std::uint16_t free_port() {
  static std::atomic<int> next{0};
  // With process id 12345 the band is 20000 + 345 * 10, that is ports 23450 to 23459. The static
  // counter moves on with each probe, so two calls in a row start at different ports.
  int band = 20000 + static_cast<int>(::getpid() % 1000) * 10;
  boost::asio::io_context io;
  for (int i = 0; i < 10; ++i) {
    auto port = static_cast<std::uint16_t>(band + next++ % 10);
    boost::system::error_code ec;
    // The probe is closed when it goes out of scope, which frees the port for the server. It does
    // not ask for address reuse, so a port still occupied by an older connection fails to bind and
    // is passed over.
    boost::asio::ip::tcp::acceptor a(io);
    a.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) a.bind({boost::asio::ip::address_v4::any(), port}, ec);
    if (!ec) return port;
  }
  // When the whole band is taken, port 0 lets the system choose one.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Builds the arguments of opds_start with all five keys present; a test of a missing key erases it
// afterwards.
json start_args(const std::vector<std::string>& roots, std::uint16_t port, const std::string& user,
                const std::string& password, const std::string& bind) {
  return {{"roots", roots}, {"port", port}, {"username", user}, {"password", password}, {"bind", bind}};
}

// Returns {0, 0} for bytes that libvips cannot open, so a size comparison fails instead of
// crashing. The image refers to the caller's buffer without copying it and is released before the
// function returns.
std::pair<int, int> image_size(const std::string& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) return {0, 0};
  std::pair<int, int> out{vips_image_get_width(img), vips_image_get_height(img)};
  g_object_unref(img);
  return out;
}

// Checks that the document is well formed, not that it follows a schema. It overwrites feed.xml in
// `dir`, and also returns false when xmllint cannot be run.
bool xmllint_ok(const fs::path& dir, const std::string& doc) {
  auto file = dir / "feed.xml";
  testing::write_bytes(file, doc);
  return std::system(("xmllint --noout '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}

// Records the application's events while it is in scope. The subscription holds `this`, so the
// destructor must end it before the members go away. The mutex is there because an event may be
// emitted from a request thread while the test reads the list.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> seen;
  int id = 0;
  Events() {
    id = events::subscribe([this](const std::string& name, const json& payload) {
      std::lock_guard lock(mu);
      seen.emplace_back(name, payload);
    });
  }
  ~Events() { events::unsubscribe(id); }
  std::vector<std::pair<std::string, json>> take() {
    std::lock_guard lock(mu);
    // Leaves an empty list behind, so the next take returns only what came later.
    return std::exchange(seen, {});
  }
};

// The tests share one library on disk, built once for the suite, so a test that changes a file has
// to put it back. Servers are not stopped between tests: the next opds_start replaces the running
// one, and the teardown stops the last.
class OpdsServerTest : public ::testing::Test {
 protected:
  // The thumbnail directory is moved into the temporary library so that covers made here stay out
  // of the user's own. reveal_main touches only a static counter, so it may outlive a single test
  // object.
  static void SetUpTestSuite() {
    startup::prepare();
    lib_ = new testing::TempDir;
    library::thumbs::thumbs_testing::set_dir(*lib_ / "thumbs");
    build_library(*lib_);
    app().host().reveal_main = [] { ++reveals_; };
  }
  // The server is stopped and the thumbnail directory reset before the library they use is
  // deleted.
  static void TearDownTestSuite() {
    (void)invoke("opds_stop");
    library::thumbs::thumbs_testing::set_dir(std::nullopt);
    delete lib_;
  }

  // Lays out one case per folder. Names that reduce to the same id, Orbit and Orbit!!, test the -2
  // suffix; the hidden .cache, the chapter-only Loose and the stray plain.cbz must not show up as
  // series in the feed.
  static void build_library(const testing::TempDir& d) {
    using testing::ZipEntry;
    auto img = [](int w, int h) { return testing::image_bytes(w, h); };
    // The three page widths of the first volume, 1000, 200 and 100, let the tests tell by size
    // which page was served.
    auto vol = d / "r1/Night Train/volumes cbz";
    testing::write_bytes(vol / "Vol. 1 & 2.cbz", testing::zip_bytes({{"page1.jpg", img(1000, 1500)},
                                                                     {"page2.jpg", img(200, 300)},
                                                                     {"page10.jpg", img(100, 150)}}));
    testing::write_bytes(vol / "Vol 3.pdf", "%PDF-1.4 not really");
    testing::write_bytes(vol / "metadata.json", "{\"secret\":1}");
    // A file name that is not valid UTF-8, which the series feed has to leave out.
    testing::write_bytes(vol / "\xff.cbz", testing::zip_bytes({{"a.jpg", img(10, 10)}}));
    d.file("r1/Night Train/notes.txt", "notes");
    d.file("r1/Orbit/volumes pdf/Orbit 1.pdf", "%PDF");
    testing::write_bytes(d / "r1/Orbit!!/Orbit!! v2.cbz", testing::zip_bytes({{"x.txt", "no images"}}));
    testing::write_bytes(d / "r1/.cache/volumes cbz/x.cbz", testing::zip_bytes({{"a.jpg", img(10, 10)}}));
    d.chapter("r1/Loose/ch1");
    d.file("r1/plain.cbz", "x");
    // The control character in the folder name may not appear in XML, so the feed has to show this
    // series as BadTitle.
    testing::write_bytes(d / "r1/Bad\x01Title/volumes cbz/Vol 1.cbz", testing::zip_bytes({{"a.jpg", img(10, 10)}}));

    auto extras = d / "r1/Extras/volumes";
    std::string blob;
    // The byte at position i is 'a' + i % 26, so a range that starts a few bytes off gives a
    // different body and not just a different length.
    for (int i = 0; i < 1000; ++i) blob.push_back(static_cast<char>('a' + i % 26));
    testing::write_bytes(extras / "Blob.pdf", blob);
    testing::write_bytes(extras / "Empty.pdf", "");
    testing::write_bytes(extras / "Mac.cbz", testing::zip_bytes({{"img/002.PNG", testing::image_bytes(20, 20, ".png")},
                                                                 {"__MACOSX/img/._002.png", "junk"}}));
    // Only the declared size is large, 300 MiB; the data is four bytes, so the refusal has to come
    // from the size the archive claims.
    ZipEntry huge{"big.jpg", "tiny"};
    huge.size = 300u << 20;  // declared past the reader's limit
    testing::write_bytes(extras / "Huge.cbz", testing::zip_bytes({huge}));
    testing::write_bytes(d / "r1/outside.cbz", testing::zip_bytes({{"a.jpg", img(10, 10)}}));
    // The target lies in the library root but outside the series folder, so it must be refused.
    // The next link points inside the same folder and is served.
    fs::create_symlink(d / "r1/outside.cbz", extras / "Link out.cbz");
    fs::create_symlink(extras / "Mac.cbz", extras / "Link in.cbz");

    // The second root's series is a RAR volume; the tests that read it say
    // so when the fixture is missing.
    if (testing::missing_fixture("archives/rar.rar").empty()) {
      fs::create_directories(d / "r2/Night Train/volumes cbr");
      fs::copy_file(testing::fixture_path("archives/rar.rar"), d / "r2/Night Train/volumes cbr/Vol 1.cbr");
    }
  }

  // A started server; "lan" with me:pw unless told otherwise.
  std::uint16_t start(const std::string& user = "me", const std::string& password = "pw",
                      const std::string& bind = "lan") {
    std::uint16_t port = free_port();
    auto r = invoke("opds_start", start_args(roots(), port, user, password, bind));
    // The message is chosen with a condition because error() is asked for only on a failed result.
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return port;
  }
  // r1 comes first, and its Night Train has the id night-train; the one in r2 becomes
  // night-train-2.
  static std::vector<std::string> roots() { return {(*lib_ / "r1").string(), (*lib_ / "r2").string()}; }

  // Opens a new connection for the request and adds kAuth unless the caller set Authorization. To
  // send no credentials at all, a test has to use HttpClient directly.
  HttpReply get(std::uint16_t port, const std::string& target, std::map<std::string, std::string> headers = {},
                http::verb verb = http::verb::get, const std::string& body = {}) {
    if (!headers.count("Authorization")) headers["Authorization"] = kAuth;
    return HttpClient(port).request(verb, target, headers, body);
  }
  HttpReply post(std::uint16_t port, const std::string& target, const std::string& body) {
    return get(port, target, {}, http::verb::post, body);
  }

  static inline testing::TempDir* lib_ = nullptr;
  static inline std::atomic<int> reveals_{0};
};

TEST_F(OpdsServerTest, StartStopAndStatus) {
  // A blank user name and an empty password count as no login, which is not accepted for sharing
  // on the network.
  auto r = invoke("opds_start", start_args({}, 0, "  ", "", "lan"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Set a password before sharing on your network.");
  EXPECT_EQ(invoke("opds_status").value().dump(), R"({"running":false,"port":0,"auth":false,"urls":[]})");

  std::uint16_t port = start();
  auto st = invoke("opds_status").value();
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["auth"], true);
  // The loopback address is the last in the list. A network address may come before it, depending
  // on the machine, hence the condition below.
  EXPECT_EQ(st["urls"].back(), "http://127.0.0.1:" + std::to_string(port) + "/opds");
  if (st["urls"].size() == 2) {
    EXPECT_FALSE(st["urls"][0].get<std::string>().starts_with("http://127."));
  }

  // A restart on another port frees the first one; only the new one answers.
  std::uint16_t second = start("", "pw", "LOCAL");
  EXPECT_THROW(HttpClient{port}, boost::system::system_error);
  EXPECT_EQ(get(second, "/opds/caps", {{"Authorization", "Basic OnB3"}}).status, 200);
  // Without a password the server still starts, because "local" does not share on the network. It
  // then reports auth as false and lists the loopback address alone.
  auto local = invoke("opds_start", start_args({}, port, "", "", "local")).value();
  EXPECT_EQ(local["urls"], json::array({"http://127.0.0.1:" + std::to_string(port) + "/opds"}));
  EXPECT_EQ(local["auth"], false);

  // The running server is stopped before binding, so its own port is free.
  ASSERT_TRUE(invoke("opds_start", start_args({}, port, "me", "pw", "lan")).ok());
  // A port taken by another program: no fallback, and nothing left running.
  boost::asio::io_context io;
  std::uint16_t busy = free_port();
  // Holds the port on all interfaces, so the bind for "lan" is sure to collide with it.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("0.0.0.0"), busy});
  auto failed = invoke("opds_start", start_args({}, busy, "me", "pw", "lan"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not start OPDS server on port " + std::to_string(busy) + ": Address already in use");
  // The old server was stopped before the bind failed, so nothing is running now. The stop, take
  // and set commands that follow must work in that state too.
  EXPECT_EQ(invoke("opds_status").value()["running"], false);
  EXPECT_EQ(invoke("opds_stop").value()["running"], false);
  EXPECT_EQ(invoke("opds_take_tasks").value(), json::array());
  EXPECT_TRUE(invoke("opds_set_tools", {{"tools", {1}}}).ok());
  json no_bind = start_args({}, 0, "me", "pw", "lan");
  no_bind.erase("bind");
  auto missing = invoke("opds_start", no_bind);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `bind` for command `opds_start`: command opds_start missing required key bind");
}

TEST_F(OpdsServerTest, BasicAuthentication) {
  // The configured user name is trimmed, so "me" matches. The name a client sends is not, as the
  // untrimmed case in the table shows.
  std::uint16_t port = start("  me ", "pw");
  auto none = HttpClient(port).request(http::verb::get, "/opds");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "Authentication required");
  EXPECT_EQ(none.headers["www-authenticate"], "Basic realm=\"Varnel OPDS\"");
  struct Case {
    const char* value;
    int status;
  } cases[] = {{"Basic bWU6cHc=", 200},
               {"Basic    bWU6cHc=  ", 200},
               {"basic bWU6cHc=", 401},
               {"Basic bWU6cHc", 401},
               {"Basic IG1lIDpwdw==", 401} /* untrimmed user */,
               {"Bearer bWU6cHc=", 401},
               {"Basic", 401}};
  // Spaces around the credentials are tolerated, but the scheme is case-sensitive and base64
  // without its padding is refused.
  for (const auto& c : cases) EXPECT_EQ(get(port, "/opds", {{"Authorization", c.value}}).status, c.status) << c.value;

  // Only a password: the user name before the colon is empty.
  std::uint16_t only = start("", "pw");
  EXPECT_EQ(get(only, "/opds", {{"Authorization", "Basic OnB3"}}).status, 200);
  // Every route is behind the gate, the phone's endpoints too.
  EXPECT_EQ(HttpClient(only).request(http::verb::get, "/opds/caps").status, 401);
}

TEST_F(OpdsServerTest, WrongGuessesShutTheAddressOutForAMinute) {
  std::uint16_t port = start();
  // Requests without credentials are not counted as guesses: 20 of them are twice the ten wrong
  // ones allowed below, and each still gets 401, not 429.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(HttpClient(port).request(http::verb::get, "/opds").status, 401);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get(port, "/opds", {{"Authorization", "Basic d3Jvbmc="}}).status, 401);
  // The eleventh wrong guess is the first to be shut out.
  auto locked = get(port, "/opds", {{"Authorization", "Basic d3Jvbmc="}});
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.headers["retry-after"], "60");
  // While shut out, even the right password does not tell a guess apart.
  EXPECT_EQ(get(port, "/opds").status, 429);
  // A new server starts with no count.
  EXPECT_EQ(get(start(), "/opds").status, 200);
}

// With no password, the Host header decides. It must name the loopback host, in either case and
// with or without spaces around it; a port may be left out, but when given it must be the server's
// own.
TEST_F(OpdsServerTest, LoopbackModeChecksHostAndOrigin) {
  std::uint16_t port = start("", "", "local");
  std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int status;
  } cases[] = {{"127.0.0.1", 200},      {"LOCALHOST:" + p, 200},   {" [::1]:" + p + " ", 200},
               {"localhost:8080", 403}, {"192.168.1.5:" + p, 403}, {"evil.example", 403}};
  for (const auto& c : cases) {
    auto r = HttpClient(port).request(http::verb::get, "/opds/caps", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Forbidden");
    }
  }
  // The mere presence of an Origin header is refused, even when it is empty or names the server
  // itself.
  EXPECT_EQ(HttpClient(port).request(http::verb::get, "/opds/caps", {{"Origin", ""}}).status, 403);
  EXPECT_EQ(HttpClient(port).request(http::verb::get, "/opds/caps", {{"Origin", "http://127.0.0.1:" + p}}).status, 403);
  // On all interfaces there is no such check.
  std::uint16_t lan = start();
  EXPECT_EQ(get(lan, "/opds/caps", {{"Host", "evil.example"}, {"Origin", "x"}}).status, 200);
}

TEST_F(OpdsServerTest, FeedsMatchTheirBytes) {
  // The expected root feed lists night-train-2, which exists only when the RAR fixture was copied
  // into r2.
  VARNEL_FIXTURE(rar, "archives/rar.rar");
  std::uint16_t port = start();
  auto root = get(port, "/opds/");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.headers["content-type"], "application/atom+xml;profile=opds-catalog;kind=navigation");
  // Builds the expected entry of one series. The updated time in it is a fixed value, which is
  // what makes a comparison of whole feeds possible.
  auto entry = [](const std::string& id, const std::string& title) {
    return "<entry><id>urn:varnel:series:" + id + "</id><title>" + title +
           "</title><updated>2020-01-01T00:00:00Z</updated><link rel=\"subsection\" href=\"/opds/series/" + id +
           "\" type=\"application/atom+xml;profile=opds-catalog;kind=acquisition\"/><link "
           "rel=\"http://opds-spec.org/image/thumbnail\" href=\"/opds/cover/" +
           id + "\" type=\"image/jpeg\"/></entry>";
  };
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:opds=\"http://opds-spec.org/2010/catalog\"><id>urn:varnel:opds:root</id><title>Varnel "
      "Library</title><updated>2020-01-01T00:00:00Z</updated><link rel=\"self\" href=\"/opds\" "
      "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\"/><link rel=\"start\" href=\"/opds\" "
      "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\"/>";
  // The control character of one folder name is dropped, the rest is kept.
  EXPECT_EQ(root.body, head + entry("bad-title", "BadTitle") + entry("extras", "Extras") +
                           entry("night-train", "Night Train") + entry("night-train-2", "Night Train") +
                           entry("orbit", "Orbit") + entry("orbit-2", "Orbit!!") + "</feed>");
  EXPECT_TRUE(xmllint_ok(lib_->path(), root.body));
  // The bare root and /opds/catalog/ are further names for the same feed, whose self link stays
  // /opds.
  EXPECT_EQ(get(port, "/").body, root.body);
  EXPECT_EQ(get(port, "/opds/catalog/").body, root.body);

  auto series = get(port, "/opds/series/night-train");
  ASSERT_EQ(series.status, 200);
  EXPECT_EQ(series.headers["content-type"], "application/atom+xml;profile=opds-catalog;kind=acquisition");
  auto vol = lib_->path() / "r1/Night Train/volumes cbz";
  // Read from disk, because the size of the zip depends on the JPEG data made at test time.
  std::string cbz_len = std::to_string(fs::file_size(vol / "Vol. 1 & 2.cbz"));
  // Vol 3 comes before Vol. 1 & 2 because the names already differ at their fourth character,
  // where a space sorts before a dot; the numbers are not reached. The title and id are
  // XML-escaped, the links percent-encoded.
  std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:opds=\"http://opds-spec.org/2010/catalog\" xmlns:pse=\"http://vaemendis.net/opds-pse/ns\">"
      "<id>urn:varnel:series:night-train</id><title>Night Train</title><updated>2020-01-01T00:00:00Z</updated>"
      "<link rel=\"self\" href=\"/opds/series/night-train\" "
      "type=\"application/atom+xml;profile=opds-catalog;kind=acquisition\"/><link rel=\"start\" href=\"/opds\" "
      "type=\"application/atom+xml;profile=opds-catalog;kind=navigation\"/>"
      // The name that is not UTF-8 is left out; pdf gets no stream link.
      "<entry><id>urn:varnel:vol:night-train:Vol 3.pdf</id><title>Vol 3</title>"
      "<updated>2020-01-01T00:00:00Z</updated><link rel=\"http://opds-spec.org/acquisition\" "
      "href=\"/opds/file/night-train/Vol%203.pdf\" type=\"application/pdf\" length=\"19\"/><link "
      "rel=\"http://opds-spec.org/image/thumbnail\" href=\"/opds/vcover/night-train/Vol%203.pdf\" "
      "type=\"image/jpeg\"/></entry>"
      "<entry><id>urn:varnel:vol:night-train:Vol. 1 &amp; 2.cbz</id><title>Vol. 1 &amp; 2</title>"
      "<updated>2020-01-01T00:00:00Z</updated><link rel=\"http://opds-spec.org/acquisition\" "
      "href=\"/opds/file/night-train/Vol.%201%20%26%202.cbz\" type=\"application/vnd.comicbook+zip\" length=\"" +
      cbz_len +
      "\"/><link rel=\"http://opds-spec.org/image/thumbnail\" "
      "href=\"/opds/vcover/night-train/Vol.%201%20%26%202.cbz\" type=\"image/jpeg\"/><link "
      "rel=\"http://vaemendis.net/opds-pse/stream\" "
      "href=\"/opds/pse/night-train/Vol.%201%20%26%202.cbz?page={pageNumber}\" "
      "type=\"image/jpeg\" pse:count=\"3\"/></entry></feed>";
  EXPECT_EQ(series.body, want);
  EXPECT_TRUE(xmllint_ok(lib_->path(), series.body));
  auto missing = get(port, "/opds/series/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Series not found");
  // A zip volume without images has no stream link.
  EXPECT_EQ(get(port, "/opds/series/orbit-2").body.find("pse:count"), std::string::npos);
  auto cbr = get(port, "/opds/series/night-train-2").body;
  // A RAR volume is offered for download with its own media type, but gets no page stream.
  EXPECT_NE(cbr.find("application/vnd.comicbook-rar"), std::string::npos);
  EXPECT_EQ(cbr.find("pse:count"), std::string::npos);
}

// The page count by XPath, and the links as an OPDS parser of its own
// (r2-opds-js, found through VARNEL_R2_OPDS_MODULES or ui/node_modules)
// reads them.
// The root feed carries an entity tag; a client that names it gets 304 and
// no body, and a library that changed on restart gives a new tag.
TEST_F(OpdsServerTest, RootFeedEntityTag) {
  // Uses a library of its own, since the test adds a series to it and the shared one must keep its
  // contents.
  testing::TempDir lib;
  fs::create_directories(lib.path() / "Alpha/volumes cbz");
  testing::write_bytes(lib.path() / "Alpha/volumes cbz/Vol 1.cbz",
                       testing::zip_bytes({{.name = "1.jpg", .data = "x"}}));
  auto start_on = [&] {
    std::uint16_t port = free_port();
    EXPECT_TRUE(invoke("opds_start", start_args({lib.path().string()}, port, "me", "pw", "lan")).ok());
    return port;
  };
  std::uint16_t port = start_on();
  auto first = get(port, "/opds");
  ASSERT_EQ(first.status, 200);
  ASSERT_NE(first.body.find("urn:varnel:series:alpha"), std::string::npos);
  const std::string tag = first.headers["etag"];
  // An entity tag includes its quotes, so they have to be part of the header value.
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
  EXPECT_EQ(get(port, "/opds").headers["etag"], tag);
  // The four forms of If-None-Match that must match: the tag itself, its weak form, a list that
  // contains it, and the star that matches whatever is there.
  for (const std::string asked : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    auto again = get(port, "/opds", {{"If-None-Match", asked}});
    EXPECT_EQ(again.status, 304) << asked;
    EXPECT_EQ(again.body, "") << asked;
    EXPECT_EQ(again.headers["etag"], tag) << asked;
  }
  auto stale = get(port, "/opds", {{"If-None-Match", "\"other\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, first.body);

  fs::create_directories(lib.path() / "Beta/volumes cbz");
  // A second series in the same folder changes the feed, so after the restart the old tag must
  // bring the full body and not a 304.
  fs::copy_file(lib.path() / "Alpha/volumes cbz/Vol 1.cbz", lib.path() / "Beta/volumes cbz/Vol 1.cbz");
  port = start_on();
  auto changed = get(port, "/opds", {{"If-None-Match", tag}});
  ASSERT_EQ(changed.status, 200);
  EXPECT_NE(changed.headers["etag"], tag);
  EXPECT_NE(changed.body.find("urn:varnel:series:beta"), std::string::npos);
}

TEST_F(OpdsServerTest, FeedsReadByIndependentReaders) {
  std::uint16_t port = start();
  auto feed = lib_->path() / "series.xml";
  testing::write_bytes(feed, get(port, "/opds/series/night-train").body);
  // Matching by local-name() spares the expression from having to register the feed's namespaces.
  std::string count = testing::sh_output(
      "xmllint --xpath 'string(//*[local-name()=\"link\"][@rel=\"http://vaemendis.net/opds-pse/"
      "stream\"]/@*[local-name()=\"count\"])' '" +
      feed.string() + "'");
  // Cuts the trailing newline: in "3\n" the last other character is at 0, so substr(0, 1) is left.
  // Output of newlines alone becomes empty, since npos + 1 is 0.
  EXPECT_EQ(count.substr(0, count.find_last_not_of('\n') + 1), "3");
  const char* env = std::getenv("VARNEL_R2_OPDS_MODULES");
  fs::path modules = env ? fs::path(env) : fs::path(VARNEL_SOURCE_DIR) / "ui/node_modules";
  // The skip comes after the XPath check, so the page count is tested even without the node
  // module.
  if (!fs::exists(modules / "r2-opds-js") || !testing::have_tool("node"))
    GTEST_SKIP() << "r2-opds-js is not installed in " << modules;
  std::string out = testing::sh_output("node '" + std::string(VARNEL_SOURCE_DIR) + "/tests/opds/read_feed.js' '" +
                                       feed.string() + "' '" + modules.string() + "'");
  std::vector<json> entries;
  std::size_t at = 0;
  // The script's output is read as one JSON object per line. A last line without a newline is
  // taken to the end, and `at` is then set to the size to end the loop.
  while (at < out.size()) {
    auto nl = out.find('\n', at);
    entries.push_back(json::parse(out.substr(at, nl - at)));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  ASSERT_EQ(entries.size(), 2u);
  // The parser has undone the XML escaping, so the title shows a plain ampersand again.
  EXPECT_EQ(entries[1]["title"], "Vol. 1 & 2");
  EXPECT_EQ(
      entries[1]["links"],
      json::parse(
          R"([{"rel":"http://opds-spec.org/acquisition","href":"/opds/file/night-train/Vol.%201%20%26%202.cbz","type":"application/vnd.comicbook+zip"},)"
          R"({"rel":"http://opds-spec.org/image/thumbnail","href":"/opds/vcover/night-train/Vol.%201%20%26%202.cbz","type":"image/jpeg"},)"
          R"({"rel":"http://vaemendis.net/opds-pse/stream","href":"/opds/pse/night-train/Vol.%201%20%26%202.cbz?page={pageNumber}","type":"image/jpeg"}])"));
  EXPECT_EQ(entries[0]["links"].size(), 2u);  // the pdf: no stream link
}

TEST_F(OpdsServerTest, DownloadsWithRanges) {
  std::uint16_t port = start();
  const std::string blob = "/opds/file/extras/Blob.pdf";
  std::string full = testing::read_all(lib_->path() / "r1/Extras/volumes/Blob.pdf");
  // Ends are inclusive. On 1000 bytes, -100 gives 900 to 999, -5000 is cut to the whole file, and
  // an end of 5000 is cut to 999. Of several ranges the first is served. A range that is
  // malformed, reversed, starts past the end or uses another unit is ignored, and the whole file
  // comes with 200.
  struct Case {
    const char* range;
    int status;
    std::uint64_t from, to;
  } cases[] = {
      {"bytes=0-99", 206, 0, 99},    {"bytes=-100", 206, 900, 999},     {"bytes=-5000", 206, 0, 999},
      {"bytes=900-", 206, 900, 999}, {"bytes=900-5000", 206, 900, 999}, {"bytes=0-9,20-29", 206, 0, 9},
      {"bytes=+5-+9", 206, 5, 9},    {" bytes=3-3 ", 206, 3, 3},        {"bytes=1000-", 200, 0, 999},
      {"bytes=50-10", 200, 0, 999},  {"bytes=abc-", 200, 0, 999},       {"bytes=+-5", 200, 0, 999},
      {"items=0-9", 200, 0, 999},    {"bytes=5", 200, 0, 999},          {"Bytes=0-1", 200, 0, 999},
  };
  for (const auto& c : cases) {
    auto r = get(port, blob, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    // Both ends count, hence the + 1: bytes 5 to 9 are five characters.
    EXPECT_EQ(r.body, full.substr(c.from, c.to - c.from + 1)) << c.range;
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    if (c.status == 206) {
      EXPECT_EQ(r.headers["content-range"], "bytes " + std::to_string(c.from) + "-" + std::to_string(c.to) + "/1000")
          << c.range;
    }
  }
  // HEAD must announce the length of the file without sending any of it.
  auto head = HttpClient(port).request(http::verb::head, blob, {{"Authorization", kAuth}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_EQ(head.headers["content-type"], "application/pdf");
  EXPECT_TRUE(head.body.empty());
  // An empty file has no byte 0, so the range cannot be met and the plain 200 answer is used.
  auto empty = get(port, "/opds/file/extras/Empty.pdf", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body.empty());
  auto cbz = get(port, "/opds/file/night-train/Vol.%201%20%26%202.cbz");
  EXPECT_EQ(cbz.headers["content-type"], "application/vnd.comicbook+zip");
  EXPECT_EQ(cbz.body, testing::read_all(lib_->path() / "r1/Night Train/volumes cbz/Vol. 1 & 2.cbz"));
  EXPECT_EQ(get(port, "/opds/file/extras/Link%20in.cbz").status, 200);
}

TEST_F(OpdsServerTest, RefusedVolumePaths) {
  std::uint16_t port = start();
  // notes.txt, metadata.json and the target of Link out do exist, so their 404 comes from the path
  // rules and not from a missing file. Escaped slashes, backslashes, dots and a NUL are refused as
  // well, and the answer is the same as for a name that is not there.
  for (const char* path :
       {"/opds/file/night-train/..%2Fnotes.txt", "/opds/file/night-train/a%2Fb.cbz", "/opds/file/night-train/a%5Cb.cbz",
        "/opds/file/night-train/Vol..1.cbz", "/opds/file/night-train/Vol%203.pdf%00.cbz",
        "/opds/file/night-train/metadata.json", "/opds/file/night-train/..", "/opds/file/night-train",
        "/opds/file/extras/Link%20out.cbz", "/opds/file/nope/Vol%203.pdf", "/opds/file/night-train/Missing.cbz",
        "/opds/file/night-train/../notes.txt", "/opds/file/night-train/%2E%2E/notes.txt"}) {
    auto r = get(port, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "Not found") << path;
  }
  // The route name has to match as a whole segment, not as a prefix.
  EXPECT_EQ(get(port, "/opds/filex/night-train/Vol%203.pdf").status, 404);
}

TEST_F(OpdsServerTest, PageStreaming) {
  std::uint16_t port = start();
  const std::string base = "/opds/pse/night-train/Vol.%201%20%26%202.cbz";
  struct Case {
    const char* query;
    int status;
    // The width tells which page was served: 1000, 200 and 100 stand for page1, page2 and page10.
    // Plain byte order would put page10 before page2. Pages count from 0, so page 3 of three is
    // missing.
    int width;
  } cases[] = {{"?page=0", 200, 1000}, {"?page=1", 200, 200}, {"?page=+2", 200, 100},
               {"?page=3", 404, 0},    {"?page=abc", 404, 0}, {"", 404, 0}};
  for (const auto& c : cases) {
    auto r = get(port, base + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    if (c.status != 200) continue;
    EXPECT_EQ(r.headers["content-type"], "image/jpeg");
    EXPECT_EQ(r.headers["cache-control"], "private, max-age=86400");
    EXPECT_EQ(image_size(r.body).first, c.width) << c.query;
  }
  auto mac = get(port, "/opds/pse/extras/Mac.cbz?page=0");
  EXPECT_EQ(mac.body, "junk");  // '__MACOSX/…' sorts before 'img/…'
  // The type follows the entry's name, not its bytes. The next page, 002.PNG, shows that the case
  // of the extension does not matter.
  EXPECT_EQ(mac.headers["content-type"], "image/png");
  EXPECT_EQ(get(port, "/opds/pse/extras/Mac.cbz?page=1").headers["content-type"], "image/png");
  // A volume rewritten on disk is read again, not from its old opened copy.
  auto mac_path = lib_->path() / "r1/Extras/volumes/Mac.cbz";
  // Kept so that the shared library can be restored below. Writing it back also checks that a
  // second change on disk is noticed.
  std::string original = testing::read_all(mac_path);
  testing::write_bytes(mac_path, testing::zip_bytes({{"a.png", "new page"}}));
  EXPECT_EQ(get(port, "/opds/pse/extras/Mac.cbz?page=0").body, "new page");
  // The rewritten archive has a single entry, so its second page must be gone too.
  EXPECT_EQ(get(port, "/opds/pse/extras/Mac.cbz?page=1").status, 404);
  testing::write_bytes(mac_path, original);
  EXPECT_EQ(get(port, "/opds/pse/extras/Mac.cbz?page=0").body, "junk");
  // An entry past the reader's limit is refused rather than read.
  EXPECT_EQ(get(port, "/opds/pse/extras/Huge.cbz?page=0").status, 404);
  EXPECT_EQ(get(port, "/opds/pse/extras/Blob.pdf?page=0").status, 404);
}

TEST_F(OpdsServerTest, Covers) {
  VARNEL_FIXTURE(rar, "archives/rar.rar");
  std::uint16_t port = start();
  auto series = get(port, "/opds/cover/night-train");
  ASSERT_EQ(series.status, 200);
  EXPECT_EQ(series.headers["content-type"], "image/jpeg");
  // page1.jpg sorts first by bytes (1000 × 1500); the cover fits 400 × 600.
  EXPECT_EQ(image_size(series.body), std::make_pair(400, 600));
  auto volume = get(port, "/opds/vcover/night-train/Vol.%201%20%26%202.cbz");
  // Compared inside EXPECT_TRUE so that a failure does not print the image bytes.
  EXPECT_TRUE(volume.body == series.body);
  auto mac = get(port, "/opds/vcover/extras/Mac.cbz");
  // In this archive the entry that sorts first holds no image data, yet a cover is made, so the
  // cover must come from another entry than page 0.
  EXPECT_EQ(mac.status, 200);
  // Orbit holds just a PDF, night-train-2 a RAR volume without an image, and the link leaves its
  // series folder. They get the same answer as the unknown series.
  for (const char* none : {"/opds/cover/orbit", "/opds/vcover/orbit/Orbit%201.pdf", "/opds/cover/nope",
                           "/opds/cover/night-train-2", "/opds/vcover/extras/Link%20out.cbz"}) {
    auto r = get(port, none);
    EXPECT_EQ(r.status, 404) << none;
    EXPECT_EQ(r.body, "No cover") << none;
  }
}

TEST_F(OpdsServerTest, FirstImageOfOtherArchives) {
  if (!testing::have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  testing::TempDir d;
  testing::write_bytes(d / "in/b.jpg", testing::image_bytes(30, 40));
  d.file("in/a.txt", "text");
  // The archive is written beside the `in` folder. Its text file has to be passed over to reach
  // b.jpg.
  ASSERT_TRUE(testing::sh_in(d / "in", "7z a -bd ../v.7z a.txt b.jpg"));
  auto got = first_image_in_archive(d / "v.7z");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "b.jpg");
  EXPECT_EQ(image_size(got->second), std::make_pair(30, 40));
  VARNEL_FIXTURE(rar, "archives/rar.rar");
  EXPECT_FALSE(first_image_in_archive(rar).has_value());
}

TEST_F(OpdsServerTest, QueuesAndTheirTakes) {
  std::uint16_t port = start();
  EXPECT_EQ(post(port, "/opds/task", R"({"id":"t1","kind":"organize","at":5})").body, R"({"ok":true})");
  // The repeated id is answered like the first request, so a phone that sends twice sees no error,
  // but the queue keeps the first record and its kind.
  EXPECT_EQ(post(port, "/opds/task", R"({"id":"t1","kind":"flow"})").body, R"({"ok":true})");
  struct Bad {
    const char* path;
    std::string body;
    const char* answer;
  } bad[] = {{"/opds/task", R"({"id":"t2","kind":"Organize"})", "bad request"},
             {"/opds/task", R"({"id":"   ","kind":"flow"})", "bad request"},
             {"/opds/task", R"({"id":"t","id":"u","kind":"flow"})", "bad request"},
             {"/opds/task", "not json", "bad request"},
             {"/opds/task", "{\"id\":\"\xff\"}", "bad body"},
             {"/opds/control", R"({"id":"s","action":"stop"})", "bad request"},
             {"/opds/download", R"({"title":"no id"})", "bad request"}};
  // "bad body" means that the bytes are not valid UTF-8; "bad request" covers text that is not
  // JSON as well as records that break a rule.
  for (const auto& b : bad) {
    auto r = post(port, b.path, b.body);
    EXPECT_EQ(r.status, 400) << b.body;
    EXPECT_EQ(r.body, b.answer) << b.body;
  }
  post(port, "/opds/control", R"({"id":"s","action":"pause"})");
  // Replaces the pause for the same series, so a single control is left to take.
  post(port, "/opds/control", R"({"id":"s","action":"resume"})");
  post(port, "/opds/download", R"({"id":"s","vol":2,"at":1})");
  // The array form of the same request. Its id and volume equal those of the line before, so it
  // counts as a duplicate and one download is queued.
  post(port, "/opds/download", R"(["s","",2])");
  auto tasks = invoke("opds_take_tasks").value();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["kind"], "organize");
  EXPECT_NE(tasks[0]["at"], 5);
  EXPECT_EQ(invoke("opds_take_tasks").value(), json::array());
  auto controls = invoke("opds_take_controls").value();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0]["action"], "resume");
  EXPECT_EQ(invoke("opds_take_downloads").value().size(), 1u);
  // The queue routes are POST only; plurals list instead.
  EXPECT_EQ(get(port, "/opds/task").body, "Not found");
  EXPECT_EQ(get(port, "/opds/disconnect").status, 404);
  EXPECT_EQ(post(port, "/opds/tasks", "{}").body, "[]");
  EXPECT_EQ(post(port, "/opds/caps", "").body, R"({"features":["music","chapters","clear","volumes","rejected"]})");
}

TEST_F(OpdsServerTest, PublishedStateAndLists) {
  VARNEL_FIXTURE(rar, "archives/rar.rar");
  std::uint16_t port = start();
  ASSERT_TRUE(invoke("opds_set_tasks", {{"items", json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])")}}).ok());
  // Setting replaces the list and does not add to it: a, b and c are gone afterwards.
  ASSERT_TRUE(invoke("opds_set_tasks", {{"items", json::parse(R"([{"id":"d","progress":0.5}])")}}).ok());
  auto bad = invoke("opds_set_tasks", {{"items", json::parse(R"([{"kind":"x"}])")}});
  ASSERT_FALSE(bad.ok());
  // The message gives the index of the bad item. The refused call leaves the earlier list in
  // place, as the next request shows.
  EXPECT_EQ(bad.error(), "invalid args `items` for command `opds_set_tasks`: item 0: missing field `id`");
  EXPECT_EQ(
      json::parse(get(port, "/opds/tasks").body),
      json::parse(
          R"([{"id":"d","kind":"","title":"","status":"","progress":0.5,"message":"","result":null,"run_at":0}])"));
  ASSERT_TRUE(invoke("opds_set_downloads", {{"items", json::parse(R"([{"id":"s","vol":1,"chapters":[2]}])")}}).ok());
  EXPECT_EQ(json::parse(get(port, "/opds/downloads").body)[0]["chapters"], json::array({2.0}));
  ASSERT_TRUE(invoke("opds_set_activity", {{"items", json::parse(R"([{"kind":"organize","at":17}])")}}).ok());
  EXPECT_EQ(json::parse(get(port, "/opds/activity").body)[0]["at"], 17);
  ASSERT_TRUE(invoke("opds_set_library_meta", {{"organizable", {"a", "b"}}}).ok());
  // The answer joins two slots that are set by separate commands; tools stays null until the
  // second one has run.
  EXPECT_EQ(get(port, "/opds/library-meta").body, R"({"organizable":["a","b"],"tools":null})");
  ASSERT_TRUE(invoke("opds_set_tools", {{"tools", {{"x", 1}}}}).ok());
  EXPECT_EQ(get(port, "/opds/library-meta").body, R"({"organizable":["a","b"],"tools":{"x":1}})");
  EXPECT_FALSE(invoke("opds_set_tools", json::object()).ok());

  EXPECT_EQ(get(port, "/opds/remote").body, R"({"reader":null})");
  auto series = (lib_->path() / "r1/Loose").string();
  ASSERT_TRUE(invoke("opds_set_reader_state",
                     {{"reader", {{"path", series}, {"chapter", 0}, {"page", 1}, {"recent", {{{"path", series}}}}}}})
                  .ok());
  // The phone sees the chapter and page but no paths. The server keeps the paths, since the page
  // and cover requests below read their images from that folder.
  EXPECT_EQ(get(port, "/opds/remote").body, R"({"reader":{"chapter":0,"page":1,"recent":[{}]}})");
  auto page = get(port, "/opds/remote/page?c=0&p=0");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["cache-control"], "max-age=300");
  EXPECT_EQ(get(port, "/opds/remote/page?c=x").status, 200);  // falls back to the state's chapter
  // Loose has one chapter, index 0, so chapter 1 has no page.
  EXPECT_EQ(get(port, "/opds/remote/page?c=1").body, "no page");
  // i is an index into the recent list, which has one entry here. A missing index and one past the
  // end both give "no cover".
  auto cover = get(port, "/opds/remote/cover?i=0");
  EXPECT_EQ(cover.status, 200);
  EXPECT_EQ(cover.headers["cache-control"], "max-age=600");
  EXPECT_EQ(get(port, "/opds/remote/cover").body, "no cover");
  EXPECT_EQ(get(port, "/opds/remote/cover?i=1").body, "no cover");
  EXPECT_EQ(get(port, "/opds/remote/other").body, "not found");
  ASSERT_TRUE(invoke("opds_set_reader_state", {{"reader", nullptr}}).ok());
  EXPECT_EQ(get(port, "/opds/remote").body, R"({"reader":null})");
  // Clearing the state also ends access to its pages, even for a chapter and page that were served
  // before.
  EXPECT_EQ(get(port, "/opds/remote/page?c=0&p=0").body, "no page");

  ASSERT_TRUE(
      invoke("opds_set_music_state", {{"music", {{"path", "/m"}, {"art", "/local.jpg"}, {"title", "T"}}}}).ok());
  EXPECT_EQ(get(port, "/opds/music").body, R"({"music":{"title":"T"}})");

  auto vols = json::parse(get(port, "/opds/volumes").body);
  ASSERT_EQ(vols.size(), 6u);
  // The numbers come from the file names "Vol. 1 & 2" and "Vol 3". The list is in the order of the
  // root feed, so index 2 is the first Night Train.
  EXPECT_EQ(vols[2], json::parse(R"({"id":"night-train","title":"Night Train","vols":[1,3]})"));
  // "Orbit!! v2" has a bare v and not a word that volume_number accepts, so the list is empty.
  EXPECT_EQ(vols[5], json::parse(R"({"id":"orbit-2","title":"Orbit!!","vols":[]})"));

  // A restart starts every slot again.
  port = start();
  EXPECT_EQ(get(port, "/opds/library-meta").body, R"({"organizable":[],"tools":null})");
}

TEST_F(OpdsServerTest, CommandsBecomeEvents) {
  std::uint16_t port = start();
  Events ev;
  // The counter runs through the whole suite, so the test compares with its value at this point.
  int before = reveals_;
  EXPECT_EQ(post(port, "/opds/remote", R"({"action":"open","value":{"series":"x"}})").body, R"({"ok":true})");
  EXPECT_EQ(reveals_, before + 1);
  EXPECT_EQ(post(port, "/opds/music", R"({"action":"seek","value":42})").body, R"({"ok":true})");
  auto zoom = post(port, "/opds/remote", R"({"action":"zoom"})");
  EXPECT_EQ(zoom.status, 400);
  EXPECT_EQ(zoom.body, R"({"error":"unknown action"})");
  // Text that is not JSON gets the same answer as an unknown action; bytes that are not UTF-8 are
  // reported as a bad body further down.
  EXPECT_EQ(post(port, "/opds/remote", "nope").body, R"({"error":"unknown action"})");
  EXPECT_EQ(post(port, "/opds/music", R"({"action":"next"})").status, 200);
  EXPECT_EQ(post(port, "/opds/music", "\xff").body, R"({"error":"bad body"})");
  auto seen = ev.take();
  // Six requests, three events: the refused ones must not reach the application.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "remote:command");
  EXPECT_EQ(seen[0].second, json::parse(R"({"action":"open","value":{"series":"x"}})"));
  EXPECT_EQ(seen[1].first, "music:command");
  EXPECT_EQ(seen[1].second["value"], 42);
  // An action sent without a value is passed on with an explicit null, so listeners find the key
  // in either case.
  EXPECT_EQ(seen[2].second, json::parse(R"({"action":"next","value":null})"));
  // Of the accepted commands, only open brought the main window forward.
  EXPECT_EQ(reveals_, before + 1);
}

TEST_F(OpdsServerTest, ClientLog) {
  std::uint16_t port = start();
  get(port, "/opds/caps");  // the phone's endpoints are not logged
  EXPECT_EQ(invoke("opds_clients").value(), json::array());
  get(port, "/opds", {{"X-Varnel-Device", "  Phone A  "}});
  get(port, "/opds/file/night-train/Vol%203.pdf", {{"X-Varnel-Device", "Phone A"}});
  get(port, "/opds/file/extras/Blob.pdf", {{"X-Varnel-Device", "Phone A"}});
  get(port, "/opds/cover/night-train", {{"X-Varnel-Device", "Phone A"}});
  std::string long_name(100, 'n');
  get(port, "/opds/series/night-train", {{"X-Varnel-Device", long_name}});
  get(port, "/nowhere");
  auto clients = invoke("opds_clients").value();
  // Requests from one address are told apart by device name. The names are trimmed and cut to 60
  // characters, and requests without one share an entry with an empty name.
  ASSERT_EQ(clients.size(), 3u);
  std::map<std::string, json> by_name;
  for (const auto& c : clients) by_name[c["name"].get<std::string>()] = c;
  // The feed, the two files and the cover make four requests.
  EXPECT_EQ(by_name["Phone A"]["requests"], 4);
  EXPECT_EQ(by_name["Phone A"]["downloads"], 2);
  // The cover was asked for after Blob.pdf. It counts as a request but does not replace the last
  // activity.
  EXPECT_EQ(by_name["Phone A"]["last_activity"], "Downloading Blob.pdf");
  EXPECT_EQ(by_name[std::string(60, 'n')]["last_activity"], "Browsing night-train");
  EXPECT_EQ(by_name[""]["ip"], "127.0.0.1");
  EXPECT_EQ(by_name[""]["last_activity"], "");
  EXPECT_EQ(post(port, "/opds/disconnect", "").body, R"({"ok":true})");
  // The disconnect named no device, and it takes one of the three entries away.
  EXPECT_EQ(invoke("opds_clients").value().size(), 2u);
}

TEST_F(OpdsServerTest, TheSixtyFifthRequestIsBusy) {
  std::uint16_t port = start();
  // Each holder keeps a request thread: the server asks for its body (100
  // Continue) only from inside the handler, and the body is held back. So
  // once all 64 have been asked, all 64 slots are taken.
  auto hold = [&] {
    auto c = std::make_unique<HttpClient>(port);
    // Announces a body of 100 bytes and sends none of it, so the handler waits after its interim
    // answer.
    std::string head = "POST /opds/task HTTP/1.1\r\nHost: x\r\nAuthorization: " + std::string(kAuth) +
                       "\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
    boost::asio::write(c->socket(), boost::asio::buffer(head));
    std::string interim;
    boost::asio::read_until(c->socket(), boost::asio::dynamic_buffer(interim), "\r\n\r\n");
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    return c;
  };
  // The clients must stay alive here: destroying one would close its connection and could free a
  // slot.
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 64; ++i) slow.push_back(hold());
  // Comes on a connection of its own while the 64 others hold their slots, and is turned away even
  // with the right password.
  HttpReply busy = get(port, "/opds/caps");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Server busy");

  // A holder that finishes gives its slot back before its connection takes
  // the next request, which is then admitted beside the 63 still holding.
  HttpClient& first = *slow.front();
  // Exactly the 100 bytes announced. Spaces alone are not a record, so the request ends with 400,
  // and the handler is finished.
  boost::asio::write(first.socket(), boost::asio::buffer(std::string(100, ' ')));
  http::response_parser<http::string_body> answer;
  // Reads through the client's own buffer, so bytes that arrive beyond this answer are not lost
  // for the next request on the same connection.
  http::read(first.socket(), first.buffer(), answer);
  EXPECT_EQ(answer.get().result_int(), 400u);
  HttpReply next = first.request(http::verb::get, "/opds/caps", {{"Authorization", kAuth}});
  EXPECT_EQ(next.status, 200);
  EXPECT_NE(next.body.find("features"), std::string::npos);
}

}  // namespace
}  // namespace varnel::opds
