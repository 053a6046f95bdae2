// The Suwayomi client layer against the fake server: addresses, Basic
// credentials, the error texts and the loosely typed readers.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "sources/suwayomi/conn.h"
#include "tests/support/fake_suwayomi.h"

namespace varnel::suwayomi {
namespace {

using testing::FakeSuwayomi;

json obj(const char* text) { return json::parse(text); }

TEST(SuwayomiReaders, IntegersAndIds) {
  // v_i64 takes integers, also as text with one sign, and turns everything else into 0, including
  // blanks, fractions and floats. v_id keeps the text as it came. The large values test the range:
  // 9223372036854775808 is one above the largest signed 64-bit value and gives 0, while its
  // negative still fits.
  struct Case {
    const char* member;
    std::int64_t i64;
    const char* id;
  } cases[] = {
      {R"({"k": 42})", 42, "42"},
      {R"({"k": -3})", -3, "-3"},
      {R"({"k": "+7"})", 7, "+7"},
      {R"({"k": "-3"})", -3, "-3"},
      {R"({"k": "7.5"})", 0, "7.5"},
      {R"({"k": " 7"})", 0, " 7"},
      {R"({"k": ""})", 0, ""},
      {R"({"k": "-"})", 0, "-"},
      {R"({"k": "+-1"})", 0, "+-1"},
      {R"({"k": 7.5})", 0, "7.5"},
      {R"({"k": 1e3})", 0, "1000.0"},
      {R"({"k": 18446744073709551615})", 0, "18446744073709551615"},
      {R"({"k": "9223372036854775808"})", 0, "9223372036854775808"},
      {R"({"k": "-9223372036854775808"})", INT64_MIN, "-9223372036854775808"},
      {R"({"k": true})", 0, ""},
      {R"({"k": null})", 0, ""},
      {R"({})", 0, ""},
  };
  for (const auto& c : cases) {
    // A result of 0 can mean a real zero, a missing member or an unreadable value; v_id tells some
    // of these apart, as it is empty for null, booleans and missing members.
    EXPECT_EQ(v_i64(obj(c.member), "k"), c.i64) << c.member;
    EXPECT_EQ(v_id(obj(c.member), "k"), c.id) << c.member;
  }
}

TEST(SuwayomiReaders, ExtensionFromContentType) {
  // Case and parameters are ignored, and image/apng is stored as png. Anything unknown, even an
  // empty type, falls back to jpg, so there is always an extension to use.
  std::pair<const char*, const char*> cases[] = {
      {"IMAGE/PNG", "png"}, {"image/apng", "png"}, {"image/webp; q=1", "webp"},         {"image/avif", "avif"},
      {"image/gif", "gif"}, {"image/jpeg", "jpg"}, {"application/octet-stream", "jpg"}, {"", "jpg"},
  };
  for (auto [type, ext] : cases) EXPECT_EQ(ext_from_content_type(type), ext) << type;
}

TEST(SuwayomiConn, BaseAndCredentialsAreNormalized) {
  // The address loses its outer blanks and all trailing slashes, so that a path starting with a
  // slash can be appended. The user name is trimmed, but the password is kept exactly, since
  // blanks can be part of it.
  Conn c("  http://h:1/sub///  ", "  user ", " pw ");
  EXPECT_EQ(c.base_url, "http://h:1/sub");
  EXPECT_EQ(c.username, "user");
  EXPECT_EQ(c.password, " pw ");
  EXPECT_EQ(Conn("/", "", "").base_url, "");
}

class SuwayomiRequests : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with these routes and an
  // empty request log, even if another test replaced the scenario.
  FakeSuwayomi fake{json{{"sources", json::array()},
                         {"routes",
                          {{"/denied", {{"status", 401}}},
                           {"/broken", {{"status", 500}}},
                           {"/empty", {{"status", 204}}},
                           {"/html", {{"status", 200}, {"body", "<html>"}, {"type", "text/html"}}},
                           {"/odd", {{"status", 432}}},
                           {"/loop", {{"redirect", "/loop"}}},
                           {"/webp", {{"status", 200}, {"body", "RIFF"}, {"type", "image/webp; charset=x"}}},
                           {"/api/graphql", {{"status", 500}}},
                           {"/untyped", {{"status", 200}, {"body", "x"}, {"type", ""}}},
                           {"/bad-type", {{"status", 200}, {"body", "x"}, {"type", "image/png\xc3\xa9"}}}}}}};
  Client client;

  // Call this only after a request has reached the fake, because it reads the last log entry. An
  // empty optional means that the request carried no Authorization header.
  std::optional<std::string> auth_of_last() { return fake.requests().back().authorization; }
};

TEST_F(SuwayomiRequests, FailuresCarryTheirTexts) {
  Conn c(fake.origin() + "/", "", "");
  struct Case {
    const char* path;
    std::string message;
  } cases[] = {
      {"/denied", "Suwayomi returned 401 Unauthorized for /denied"},
      {"/broken", "Suwayomi returned 500 Internal Server Error for /broken"},
      {"/odd", "Suwayomi returned 432 <unknown status code> for /odd"},
  };
  for (const auto& k : cases) {
    // A query is sent along, yet the expected texts name only the path. Status 432 has no
    // registered reason phrase, so a fixed placeholder takes its place.
    auto r = get_json(c, client, k.path, {{"a", "b"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.message);
  }
  // Both statuses mean success, so these failures come from reading the body as JSON. Only the
  // start of the text is compared, because the rest depends on the parser.
  for (const char* path : {"/empty", "/html"}) {
    auto r = get_json(c, client, path, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Bad Suwayomi response for " + std::string(path) + ": ")) << r.error();
  }
  auto loop = get_json(c, client, "/loop", {});
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("Could not reach Suwayomi: ")) << loop.error();
  // The first request plus ten followed redirects make 11; after that the client gives up and
  // reports the loop as an unreachable server.
  EXPECT_EQ(fake.count("/loop"), 11u);
  auto g = gql(c, client, "{ x }");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "Suwayomi returned 500 Internal Server Error for /api/graphql");
  auto bytes = get_bytes(c, client, "/denied");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Suwayomi returned 401 Unauthorized for /denied");
}

TEST_F(SuwayomiRequests, NothingListeningAndNoBase) {
  Client c2;
  Conn down("http://127.0.0.1:1", "", "");
  auto r = get_json(down, c2, "/api/v1/source/list", {});
  ASSERT_FALSE(r);
  // The prefix is 26 characters long, so a size above 27 means that an actual reason follows it.
  EXPECT_TRUE(r.error().starts_with("Could not reach Suwayomi: ") && r.error().size() > 27) << r.error();
  // get_bytes reports a failed connection without the prefix that get_json adds, so callers must
  // not look for that prefix here.
  auto b = get_bytes(down, c2, "/x");
  ASSERT_FALSE(b);
  EXPECT_FALSE(b.error().starts_with("Could not reach")) << b.error();
  EXPECT_FALSE(b.error().empty());
  // The address "/" is reduced to nothing by Conn, and the request then fails with the usual text
  // instead of being a special case.
  auto empty = get_json(Conn("/", "", ""), c2, "/api/v1/source/list", {});
  EXPECT_TRUE(!empty && empty.error().starts_with("Could not reach Suwayomi: ")) << empty.error();
}

TEST_F(SuwayomiRequests, PathsStayOnTheServer) {
  Conn c(fake.origin(), "u", "p");
  // A path is appended to the origin, so it must start with exactly one slash. With
  // "@evil.example/x" the server's host and port would turn into user info and the request would
  // go to the other host; "x" would run into the port number.
  for (const char* path : {"//evil.example/x", "@evil.example/x", "x"}) {
    auto r = get_bytes(c, client, path);
    EXPECT_FALSE(r) << path;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SuwayomiRequests, QueryAndBasicCredentials) {
  auto basic = [](const std::string& s) { return "Basic " + base::base64_encode(s); };
  // The query values are form-encoded: the blank becomes a plus and the ampersand %26, so it
  // cannot start a new parameter.
  ASSERT_TRUE(get_json(Conn(" " + fake.origin() + "/", " u ", ""), client, "/api/v1/source/list",
                       {{"searchTerm", "a b&c"}, {"pageNum", "1"}}));
  EXPECT_EQ(fake.requests().back().target, "/api/v1/source/list?searchTerm=a+b%26c&pageNum=1");
  // One of the two credentials is enough for the header to be sent. An empty password still gives
  // "u:", and an empty user name gives a colon followed by the password with its blanks; only when
  // both are empty is there no header.
  EXPECT_EQ(auth_of_last(), basic("u:"));
  ASSERT_TRUE(get_json(Conn(fake.origin(), "", " p "), client, "/api/v1/source/list", {}));
  EXPECT_EQ(fake.requests().back().target, "/api/v1/source/list");
  EXPECT_EQ(auth_of_last(), basic(": p "));
  ASSERT_TRUE(get_json(Conn(fake.origin(), "", ""), client, "/api/v1/source/list", {}));
  EXPECT_EQ(auth_of_last(), std::nullopt);
}

TEST_F(SuwayomiRequests, CredentialsStayOnTheirOrigin) {
  FakeSuwayomi other{json{{"sources", json::array()}}};
  // The redirect leads to a second fake, which is a different origin. The client has to follow it,
  // or the call would fail, but must leave the credentials behind.
  fake.set_scenario({{"routes", {{"/api/v1/source/list", {{"redirect", other.origin() + "/api/v1/source/list"}}}}}});
  auto r = get_json(Conn(fake.origin(), "u", "p"), client, "/api/v1/source/list", {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(fake.requests().empty());
  // The first server did receive the credentials, so their absence at the second one is due to the
  // redirect and not to a request that never had them.
  EXPECT_TRUE(fake.requests().back().authorization.has_value());
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].authorization, std::nullopt);
}

TEST_F(SuwayomiRequests, BytesAndTheirExtension) {
  Conn c(fake.origin(), "", "");
  auto webp = get_bytes(c, client, "/webp");
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->second, "webp");
  EXPECT_EQ(webp->first, "RIFF");
  // The type begins with image/png but contains bytes outside ASCII, so it is treated like a
  // missing type and gives jpg; the download itself still succeeds.
  auto odd = get_bytes(c, client, "/bad-type");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->second, "jpg");
  auto untyped = get_bytes(c, client, "/untyped");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->second, "jpg");
}

}  // namespace
}  // namespace varnel::suwayomi
