// Update manifests, minisign signatures made by Debian's minisign at test
// time, and a download from a fake manifest on 127.0.0.1.
#include "config/updater.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "config/minisign.h"
#include "tests/config/logged_server.h"
#include "tests/config/raw_server.h"
#include "tests/library/fixture.h"

namespace varnel::app_config {
namespace {

// Takes the updater through its steps: comparing versions, reading a manifest, verifying minisign
// signatures, downloading a package and fetching the manifest from its feed. The Signed fixture
// makes two key pairs and a package with the minisign tool, and its tests are skipped when the
// shell's command -v does not find that tool; the others need no tool. Downloads and feeds come
// from servers started inside the tests, whose logs also show which requests were really made.
bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Updater, VersionsAndManifests) {
  struct Order {
    const char* a;
    const char* b;
    int want;
  };
  // A leading v is dropped, a missing part counts as zero and a pre-release ranks below its
  // release, so 0.11 equals 0.11.0 while 0.11.0-beta.1 is older. Parts compare as numbers from the
  // left: 1.0.0 beats 0.99.99.
  for (const auto& c : std::initializer_list<Order>{{"0.11.0", "0.11.0", 0},
                                                    {"0.12.0", "0.11.0", 1},
                                                    {"v0.11.1", "0.11.0", 1},
                                                    {"0.11.0-beta.1", "0.11.0", -1},
                                                    {"0.11", "0.11.0", 0},
                                                    {"0.10.9", "0.11.0", -1},
                                                    {"1.0.0", "0.99.99", 1}})
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;

  auto top =
      read_manifest(json{{"version", "0.12.0"}, {"notes", "n"}, {"url", "https://x/p"}, {"signature", "s"}}, "0.11.0");
  // The result has two layers: ok() says the manifest could be read, and the optional inside it
  // says whether it offers a newer version.
  ASSERT_TRUE(top.ok() && *top);
  EXPECT_EQ((*top)->body, "n");
  EXPECT_EQ((*top)->url, "https://x/p");
  EXPECT_EQ((*top)->raw["version"], "0.12.0");
  auto per = read_manifest(json{{"version", "0.12.0"},
                                {"platforms",
                                 {{"darwin-x86_64", {{"url", "https://x/mac"}, {"signature", "m"}}},
                                  {"linux-x86_64", {{"url", "https://x/linux"}, {"signature", "l"}}}}},
                                {"plugins", {{"music", {{"notes", "x"}}}}}},
                           "0.11.0");
  ASSERT_TRUE(per.ok() && *per);
  // The Linux entry has to be picked by its key, as the mac one stands before it.
  EXPECT_EQ((*per)->url, "https://x/linux");
  EXPECT_EQ((*per)->signature, "l");
  EXPECT_TRUE((*per)->raw.contains("plugins"));
  // An equal version is a success with no update inside, unlike the manifest below that lacks its
  // url and signature, which is an error.
  auto same = read_manifest(json{{"version", "0.11.0"}, {"url", "u"}, {"signature", "s"}}, "0.11.0");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(*same);
  EXPECT_FALSE(read_manifest(json{{"version", "0.12.0"}}, "0.11.0").ok());
  EXPECT_FALSE(read_manifest(json::array(), "0.11.0").ok());
}

class Signed : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out, so no test runs
    // without keys.
    if (!have_tool("minisign")) GTEST_SKIP() << "minisign is not installed";
    keygen("a");
    keygen("b");
    // 3 * 1048576 + 3 = 3145731 bytes, which is no multiple of a power-of-two block, so a reader
    // working in such blocks ends on a short one.
    pkg_ = dir_.file("varnel-0.12.0.tar.gz", std::string(3u << 20, 'p') + "end");
  }
  void keygen(const std::string& k) {
    // With -W the secret key has no password, so neither this nor a later signing stops to ask for
    // one; -f overwrites an existing pair.
    sh("minisign -G -W -f -p '" + (dir_ / (k + ".pub")).string() + "' -s '" + (dir_ / (k + ".key")).string() + "'");
  }
  // The signature file's text; `legacy` signs the file itself.
  std::string sign(const fs::path& file, const std::string& k, bool legacy = false) {
    // Key and form are part of the name, as in varnel-0.12.0.tar.gz.a.l.minisig, so signatures of
    // one package don't overwrite each other.
    fs::path sig = dir_ / (file.filename().string() + "." + k + (legacy ? ".l" : "") + ".minisig");
    sh(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / (k + ".key")).string() + "' -m '" +
       file.string() + "' -x '" + sig.string() + "' -t 'release 0.12.0'");
    return read_text(sig);
  }
  std::string pub(const std::string& k) { return read_text(dir_ / (k + ".pub")); }
  // ASSERT needs a function returning void, and on failure it leaves only this one: the caller
  // goes on, with the test already marked as failed.
  static void sh(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

  varnel::testing::TempDir dir_;
  fs::path pkg_;
};

TEST_F(Signed, BothFormsVerifyAndAChangedByteOrAnotherKeyDoNot) {
  auto key = parse_public_key(pub("a"));
  ASSERT_TRUE(key.ok()) << key.error();
  // Settings hold the key file encoded once more in Base64.
  ASSERT_TRUE(parse_public_key(base::base64_encode(pub("a"))).ok());
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = parse_signature(sign(pkg_, "a", legacy));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_TRUE(verify_file(pkg_, *sig, *key).ok());
    auto other = parse_signature(sign(pkg_, "b", legacy));
    ASSERT_TRUE(other.ok());
    // The signature from key b parses well and matches the file, so only the comparison with key a
    // can refuse it, and the message must say so.
    EXPECT_EQ(verify_file(pkg_, *other, *key).error(), "The update was signed with another key.");
    // A changed trusted comment breaks the global signature.
    auto comment = *sig;
    comment.trusted_comment += "!";
    EXPECT_EQ(verify_file(pkg_, comment, *key).error(), "The update's signature has a changed comment.");
  }
  auto sig = parse_signature(sign(pkg_, "a"));
  std::string bytes = read_text(pkg_);
  // Flips the lowest bit of one filler byte, turning p into q, so the size stays the same and only
  // the contents differ.
  bytes[1000] ^= 1;
  auto changed = dir_.file("changed.tar.gz", bytes);
  EXPECT_EQ(verify_file(changed, *sig, *key).error(), "The update's signature does not match its contents.");
  EXPECT_FALSE(parse_signature("untrusted comment: x\nnot base64\n").ok());
  EXPECT_FALSE(parse_public_key("RWQ").ok());
}

TEST_F(Signed, DownloadKeepsOnlyAVerifiedPackage) {
  std::string good = read_text(pkg_);
  std::string bad = good;
  // The tampered package keeps its length, so a size check can't tell it from the good one.
  bad[good.size() / 2] ^= 1;
  varnel::testing::LoggedServer server([&](net::Request& req) {
    // Every path but /bad.tar.gz serves the good bytes, so the cases with another key or no key
    // fail because of the key alone.
    req.respond(net::Response::typed(200, "application/gzip", req.url() == "/bad.tar.gz" ? bad : good));
  });
  // A length past 2^64 is refused, not trusted or thrown on.
  varnel::testing::RawServer huge(
      "HTTP/1.1 200 OK\r\nContent-Length: 184467440737095516160\r\nConnection: close\r\n\r\npppp");
  const std::string sig = base::base64_encode(sign(pkg_, "a"));
  auto out = dir_.path() / "updates";

  struct Case {
    std::string name, url, key, error;
  };
  // An empty error marks the case that must succeed. The last case announces ten times 2^64 bytes,
  // which would wrap to 0 in a 64-bit count, so it must end as too large and not as a short or
  // empty package.
  const Case cases[] = {
      {"signed", server.origin() + "/varnel-0.12.0.tar.gz", pub("a"), ""},
      {"tampered", server.origin() + "/bad.tar.gz", pub("a"),
       "The update's signature does not match its contents. Nothing was kept."},
      {"another key", server.origin() + "/other.tar.gz", pub("b"),
       "The update was signed with another key. Nothing was kept."},
      {"no key", server.origin() + "/nokey.tar.gz", "",
       "No update signing key is set, so the download can't be checked."},
      {"a length past 2^64", huge.origin() + "/huge.tar.gz", pub("a"),
       "The update package is too large. Nothing was kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    std::uint64_t length = 0, chunks = 0;
    // Each case carries the same signature, made with key a over the good package; only the
    // address and the key change.
    Update u{.version = "0.12.0", .url = c.url, .signature = sig};
    auto kept = download_update(u, c.key, out, [&](const std::string& e, const json& data) {
      events.push_back(e);
      if (e == "Started") length = data["contentLength"].get<std::uint64_t>();
      // Progress reports the size of each piece, not a running total, so the sum must reach the
      // announced length.
      if (e == "Progress") chunks += data["chunkLength"].get<std::uint64_t>();
    });
    if (c.error.empty()) {
      ASSERT_TRUE(kept.ok()) << kept.error();
      EXPECT_EQ(read_text(*kept), good);
      EXPECT_EQ(kept->filename(), "varnel-0.12.0.tar.gz");
      EXPECT_EQ(events.front(), "Started");
      EXPECT_EQ(events.back(), "Finished");
      EXPECT_EQ(length, good.size());
      EXPECT_EQ(chunks, good.size());
      // Removed so that the check for an empty folder below holds after a success too.
      fs::remove(*kept);
    } else {
      ASSERT_FALSE(kept.ok());
      EXPECT_EQ(kept.error(), c.error);
    }
    // is_empty throws when the folder is missing. The test never makes it, so the successful first
    // case, whose download creates it, has to stay ahead of the refused ones.
    EXPECT_TRUE(fs::is_empty(out)) << "kept something";
  }
}

// The manifest comes only from the feed addresses, every hop of it, and at
// most 16 MB of it.
TEST(Updater, ReadsTheManifestOnlyFromItsFeed) {
  const std::string manifest =
      R"({"version":"0.12.0","notes":"New","pub_date":"2026-12-01T00:00:00Z","url":"https://x/p","signature":"s"})";
  varnel::testing::LoggedServer other([&](net::Request& req) { req.respond(net::Response::json(200, manifest)); });
  varnel::testing::LoggedServer server([&](net::Request& req) {
    if (req.url() == "/updates/hop") {
      net::Response r = net::Response::text(302, "");
      // The target has an allowed path but another origin, so following the redirect would leave
      // the feed.
      r.headers.emplace_back("Location", other.origin() + "/updates/latest.json");
      return req.respond(std::move(r));
    }
    if (req.url() == "/updates/huge") return req.respond(net::Response::json(200, std::string(17u << 20, ' ')));
    req.respond(net::Response::json(200, manifest));
  });
  const std::vector<std::string> feeds = {server.origin() + "/updates/*"};
  auto found = check_update(server.origin() + "/updates/latest.json", "0.11.0", feeds);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.12.0");
  EXPECT_EQ((*found)->body, "New");

  const std::string port = std::to_string(server.port());
  struct Case {
    std::string endpoint, error;
  };
  // The first three differ from the feed in port, host or path and must be refused before a
  // request goes out; the last two start inside the feed and fail on what it answers.
  const Case cases[] = {
      {other.origin() + "/updates/latest.json", "Varnel reads updates only from its own update feed, not "},
      {"http://127.0.0.2:" + port + "/updates/latest.json", "Varnel reads updates only from its own update feed"},
      {server.origin() + "/api/latest.json", "Varnel reads updates only from its own update feed"},
      {server.origin() + "/updates/hop", "is not allowed"},
      {server.origin() + "/updates/huge", "The answer is larger than 16 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto refused = check_update(c.endpoint, "0.11.0", feeds);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
  // Neither the direct address nor the redirect may have reached the other server.
  EXPECT_TRUE(other.log().empty());
  // The three are latest.json, hop and huge; a request for /api/latest.json would make it four.
  EXPECT_EQ(server.log().size(), 3u);

  Origins o;
  o.update_endpoint = "https://varnel.app/updates/latest.json";
  // The feed is the endpoint itself plus everything beside it in its folder.
  EXPECT_EQ(update_feeds(o),
            (std::vector<std::string>{"https://varnel.app/updates/latest.json", "https://varnel.app/updates/*"}));
  EXPECT_EQ(call_updater("install", json::object()).error(), "Download the update first.");
}

}  // namespace
}  // namespace varnel::app_config
