/*
 * Runs the MangaDex cover lookup against a local fake server and checks two things: the covers it
 * returns and the requests the server logged. A test describes the server's answers as a JSON
 * scenario, points the lookup at it through environment variables for as long as the env object
 * lives, then calls resolve_covers with series names, wanted volumes and an expected volume count.
 * The last test takes the same path through the built program, so exit status and printed output
 * are covered too.
 */
#include "sources/mangadex.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/invoke_cli.h"
#include "tests/library/fixture.h"
#include "tests/sources/fake_env.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
namespace vt = varnel::testing;
using varnel::testing::cover;
using varnel::testing::FakeMangadex;
using varnel::testing::titled;

class MangadexLookup : public ::testing::Test {
 protected:
  // The pacing factor outlives a single test, so TearDown puts 1.0 back for whatever runs next in
  // this process.
  void SetUp() override { mangadex::set_pacing_ForTesting(0.01); }
  void TearDown() override { mangadex::set_pacing_ForTesting(1.0); }
  vt::TempDir t_;
  // Initialized from t_, so it must stay declared after it.
  const fs::path dir_ = t_.path();
};

TEST_F(MangadexLookup, PrefersJapaneseThenEnglishThenFrenchThenAnyThenNone) {
  // Covers are listed against the order of preference, so taking the first one would fail: volume
  // 1 has fr, en, ja and must give ja. "JA" counts as ja and is reported in lower case, two en
  // covers for volume 4 keep the earlier one, "12.5" serves volume 12, and "Extra" has no number
  // to match. Volume 5 has no cover and is absent from the result rather than empty.
  nlohmann::json covers = {
      cover("1", "fr1.jpg", "fr"),       cover("1", "en1.jpg", "en"),   cover("1", "ja1.jpg", "ja"),
      cover("2", "none2.jpg", ""),       cover("2", "fr2.png", "fr"),   cover("3", "none3.jpg", ""),
      cover("3", "JA3.jpg", "JA"),       cover("4", "en4a.jpg", "en"),  cover("4", "en4b.jpg", "en"),
      cover("Extra", "extra.jpg", "ja"), cover("12.5", "v12.jpg", "ja")};
  FakeMangadex fake({{"manga", {{{"id", "m1"}, {"attributes", titled("Blue Harbor")}, {"covers", covers}}}}}, dir_);
  ASSERT_TRUE(fake.ok());
  vt::FakeMangadexEnv env(fake);
  auto got = mangadex::resolve_covers({"Blue Harbor"}, {1, 2, 3, 4, 5, 12}, 0).value();
  std::map<std::int64_t, std::pair<std::string, std::string>> files;
  for (const auto& [v, c] : got) files[v] = {c.file_name, c.locale};
  EXPECT_EQ(files, (std::map<std::int64_t, std::pair<std::string, std::string>>{{1, {"ja1.jpg", "ja"}},
                                                                                {2, {"fr2.png", "fr"}},
                                                                                {3, {"JA3.jpg", "JA"}},
                                                                                {4, {"en4a.jpg", "en"}},
                                                                                {12, {"v12.jpg", "ja"}}}));
  EXPECT_EQ(got[1].url, fake.origin() + "/covers/m1/ja1.jpg");
  // The search goes out form-encoded, one cover count and one listing page.
  auto req = fake.requests();
  ASSERT_EQ(req.size(), 3u);
  EXPECT_EQ(req[0], "/manga?title=Blue+Harbor&limit=10&order%5Brelevance%5D=desc");
  EXPECT_EQ(req[1], "/cover?limit=100&manga%5B%5D=m1");
  EXPECT_EQ(req[2], "/cover?manga%5B%5D=m1&limit=100&offset=0");
}

// A hit's score starts from title similarity and is then moved by how its highest volume compares
// with the expected count. An exact title is preferred before scores are compared; an inexact hit
// needs at least 0.9.
TEST_F(MangadexLookup, ScoresHits) {
  // Covers for volumes 1 to n, which makes n the highest volume of that hit.
  auto vols = [](int n) {
    nlohmann::json c = nlohmann::json::array();
    for (int i = 1; i <= n; ++i) c.push_back(cover(std::to_string(i), "v" + std::to_string(i) + ".jpg", "en"));
    return c;
  };
  struct Case {
    const char* what;
    nlohmann::json manga;
    // Expected volume count, the third argument of resolve_covers.
    std::int64_t expected;
    std::string chosen;  // empty: nothing accepted
  };
  // In the first case the near hit scores 1.307 and the exact one 1.05, yet the exact one is
  // chosen. "1.5" gives no highest volume, so 0.957 stands unchanged and passes; six volumes short
  // it drops to 0.507. For the sequel the volume count agrees, but even a similarity of 1 would
  // end at 1 + 0.35 − 0.6 = 0.75.
  const Case cases[] = {
      // 0.957 + 0.35 against 1 + 0.5 − 0.45: the exact hit wins all the same.
      {"exact beats a higher inexact score",
       {{{"id", "near"}, {"attributes", titled("Blue Harbour")}, {"covers", vols(7)}},
        {{"id", "exact"}, {"attributes", titled("Blue Harbor")}, {"covers", vols(1)}}},
       7,
       "exact"},
      {"an inexact 0.957 with an unknown highest volume passes",
       {{{"id", "near"}, {"attributes", titled("Blue Harbour")}, {"covers", {cover("1.5", "a.jpg", "en")}}}},
       5,
       "near"},
      {"six volumes short of the expected count falls under 0.9",
       {{{"id", "near"}, {"attributes", titled("Blue Harbour")}, {"covers", vols(1)}}},
       7,
       ""},
      {"a sequel costs its hit 0.6",
       {{{"id", "seq"}, {"attributes", titled("Blue Harbor 2")}, {"covers", vols(3)}}},
       3,
       ""},
      {"an alternative title can be the exact one",
       {{{"id", "alt"},
         {"attributes", {{"title", {{"ja", "青い港"}}}, {"altTitles", {{{"en", "BLUE HARBOR!"}}}}}},
         {"covers", vols(1)}}},
       1,
       "alt"},
      {"equal scores keep the first hit",
       {{{"id", "first"}, {"attributes", titled("Blue Harbor")}, {"covers", vols(1)}},
        {{"id", "second"}, {"attributes", titled("Blue Harbor")}, {"covers", vols(1)}}},
       1,
       "first"},
  };
  for (const auto& c : cases) {
    FakeMangadex fake({{"manga", c.manga}}, dir_);
    ASSERT_TRUE(fake.ok());
    vt::FakeMangadexEnv env(fake);
    auto got = mangadex::resolve_covers({"Blue Harbor"}, {1}, c.expected).value();
    if (c.chosen.empty()) {
      EXPECT_TRUE(got.empty()) << c.what;
      // One count request per hit and no listing page, since a rejected hit's covers are not
      // fetched.
      EXPECT_EQ(fake.count("/cover"), c.manga.size()) << c.what << ": only the cover counts";
    } else {
      ASSERT_EQ(got.size(), 1u) << c.what;
      // The 8 is the length of "/covers/", so the comparison stops right after the manga id and
      // ignores the file name.
      EXPECT_EQ(got[1].url.substr(0, fake.origin().size() + 8 + c.chosen.size()), fake.origin() + "/covers/" + c.chosen)
          << c.what;
    }
  }
}

TEST_F(MangadexLookup, ListsPagesOfAHundredUntilAShortOne) {
  // With 150 covers the second page holds 50 and ends the listing. With 100 the first page is
  // full, so a second, empty one has to be requested before the end is known. Volume 120 is found
  // only on the second page of the larger set, hence 3 results against 2.
  for (int total : {150, 100}) {
    nlohmann::json covers = nlohmann::json::array();
    for (int i = 1; i <= total; ++i) covers.push_back(cover(std::to_string(i), std::to_string(i) + ".jpg", "ja"));
    FakeMangadex fake({{"manga", {{{"id", "m1"}, {"attributes", titled("Blue Harbor")}, {"covers", covers}}}}}, dir_);
    vt::FakeMangadexEnv env(fake);
    auto got = mangadex::resolve_covers({"Blue Harbor"}, {3, 100, 120, 151}, 0).value();
    EXPECT_EQ(got.size(), total == 150 ? 3u : 2u);
    EXPECT_EQ(fake.count("/cover"), 3u) << total;  // the count, then pages at 0 and 100
    EXPECT_EQ(fake.requests().back(), "/cover?manga%5B%5D=m1&limit=100&offset=100");
  }
}

TEST_F(MangadexLookup, SendsNothingWithoutUsableNamesOrVolumes) {
  FakeMangadex fake({{"manga", nlohmann::json::array()}}, dir_);
  vt::FakeMangadexEnv env(fake);
  // None of these names leaves anything to search for; the answer is a successful empty result,
  // not an error.
  EXPECT_TRUE(mangadex::resolve_covers({"?!", "  ", "\xED\x95\x9C\xEA\xB5\xAD"}, {1}, 0)->empty());
  EXPECT_TRUE(mangadex::resolve_covers({"Blue Harbor"}, {}, 0)->empty());
  EXPECT_TRUE(fake.requests().empty());
  // Names that differ only in case are searched once.
  (void)mangadex::resolve_covers({"Blue Harbor", " blue harbor "}, {1}, 0);
  // The second name also carries blanks at both ends, which must be trimmed before the two are
  // compared.
  EXPECT_EQ(fake.count("/manga"), 1u);
}

TEST_F(MangadexLookup, RetriesARequestThreeTimesThenGivesUp) {
  FakeMangadex fake(
      {{"manga", nlohmann::json::array()}, {"routes", {{"/manga", {{"status", 502}, {"body", "<html>"}}}}}}, dir_);
  vt::FakeMangadexEnv env(fake);
  // A server that answers with something other than JSON ends as an empty result, unlike one that
  // can't be reached.
  EXPECT_TRUE(mangadex::resolve_covers({"Blue Harbor"}, {1}, 0)->empty());
  EXPECT_EQ(fake.count("/manga"), 3u);
  // A JSON error answer is an answer: no retry.
  fake.reset();
  // What decides about a retry here is whether the body parses, not the status: 429 with JSON is
  // sent once, 502 with HTML three times.
  fake.set_scenario({{"routes", {{"/manga", {{"status", 429}, {"body", R"({"result":"error"})"}}}}}});
  EXPECT_TRUE(mangadex::resolve_covers({"Blue Harbor"}, {1}, 0)->empty());
  EXPECT_EQ(fake.count("/manga"), 1u);
}

TEST_F(MangadexLookup, RefusesAHostWhoseCertificateIsNotTrusted) {
  FakeMangadex fake({{"manga", {{{"id", "m1"}, {"attributes", titled("Blue Harbor")}}}}}, dir_);
  vt::FakeMangadexEnv env(fake);
  // Has to come after env is built, which sets this variable. Without it the TLS handshake fails,
  // so no request reaches the server's log.
  unsetenv("VARNEL_MANGADEX_CA_FILE");
  mangadex::set_pacing_ForTesting(0.001);
  auto got = mangadex::resolve_covers({"Blue Harbor"}, {1}, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), mangadex::kUnreachable);
  EXPECT_TRUE(fake.requests().empty());
}

// No host listens: the lookup says MangaDex could not be reached, which
// "nothing found" (an answer without a match) does not.
TEST_F(MangadexLookup, TellsAnUnreachableHostFromNoMatch) {
  vt::ClosedPort closed;
  ASSERT_TRUE(closed.ok());
  setenv("VARNEL_MANGADEX_API", closed.origin().c_str(), 1);
  auto got = mangadex::resolve_covers({"Blue Harbor"}, {1}, 0);
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  unsetenv("VARNEL_MANGADEX_API");
  ASSERT_FALSE(got.ok());
  // Spelled out instead of using kUnreachable, so a change to the wording shows up here.
  EXPECT_EQ(got.error(), "Couldn't reach MangaDex. Check the internet connection, then try again.");

  FakeMangadex fake({{"manga", nlohmann::json::array()}}, dir_);
  vt::FakeMangadexEnv env(fake);
  auto none = mangadex::resolve_covers({"Blue Harbor"}, {1}, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The command through the real program.
TEST_F(MangadexLookup, ResolveVolumeCoversCommand) {
  nlohmann::json covers = {cover("1", "en1.jpg", "en"), cover("1", "ja1.jpg", "ja"), cover("2", "fr2.jpg", "fr")};
  FakeMangadex fake({{"manga", {{{"id", "m1"}, {"attributes", titled("Blue Harbor")}, {"covers", covers}}}}}, dir_);
  vt::FakeMangadexEnv env(fake);
  // Volume 2 is asked for twice but answered once, and volume 3, which has no cover, is left out.
  auto r = vt::invoke_cli(VARNEL_EXE, dir_, "resolve_volume_covers",
                          {{"seriesName", "Blue Harbor"}, {"volCount", 2}, {"vols", {1, 2, 2, 3}}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto answer = nlohmann::json::parse(r.out);
  // The answer is a list of [volume, url] pairs; sorting keeps the check independent of their
  // order.
  std::sort(answer.begin(), answer.end());
  EXPECT_EQ(answer, nlohmann::json::parse("[[1, \"" + fake.origin() + "/covers/m1/ja1.jpg\"], [2, \"" + fake.origin() +
                                          "/covers/m1/fr2.jpg\"]]"));
  fake.reset();
  // An empty volume list succeeds with an empty array and without touching the network.
  r = vt::invoke_cli(VARNEL_EXE, dir_, "resolve_volume_covers",
                     {{"seriesName", "Blue Harbor"}, {"volCount", 2}, {"vols", nlohmann::json::array()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::array());
  EXPECT_TRUE(fake.requests().empty());

  vt::ClosedPort closed;
  // Replaces the address env had set, so the next run of the program meets a port where nothing
  // listens.
  setenv("VARNEL_MANGADEX_API", closed.origin().c_str(), 1);
  r = vt::invoke_cli(VARNEL_EXE, dir_, "resolve_volume_covers",
                     {{"seriesName", "Blue Harbor"}, {"volCount", 2}, {"vols", {1}}});
  EXPECT_EQ(r.status, 1);
  // The failure message goes to standard output, with exit status 1.
  EXPECT_EQ(r.out, std::string(mangadex::kUnreachable) + "\n");
}

}  // namespace
