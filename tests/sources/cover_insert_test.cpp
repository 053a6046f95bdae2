/*
 * Checks that cover images are downloaded and written as the first entry of CBZ volumes, and that
 * a failed download or rewrite leaves the volume's bytes unchanged. The tests build small zips in
 * a temporary folder and either run insert_covers against a local fake host or call
 * rewrite_cbz_with_cover directly, without a network. Results are read back through libzip, and
 * messages from captured stderr. The fake host has to exist before FakeMangadexEnv, which takes
 * its address.
 */
#include "sources/cover_insert.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/sources/fake_env.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
namespace vt = varnel::testing;
using varnel::testing::FakeMangadex;

struct Entry {
  std::string name;
  std::string bytes;
  std::uint16_t method;
  time_t mtime;
};

std::vector<Entry> entries(const fs::path& p) {
  std::vector<Entry> out;
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  // An archive that cannot be opened yields an empty list, so callers assert the entry count
  // before they index into the result.
  if (!z) return out;
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, bytes, st.comp_method, st.mtime});
  }
  zip_discard(z);
  return out;
}

class CoverInsert : public ::testing::Test {
 protected:
  // The pacing factor outlives the fixture object, so TearDown sets it to 1.0 and later tests do
  // not run with 0.01.
  void SetUp() override { mangadex::set_pacing_ForTesting(0.01); }
  void TearDown() override { mangadex::set_pacing_ForTesting(1.0); }
  fs::path volume(int n) {
    fs::path p = dir_ / "volumes cbz" / ("Vol " + std::to_string(n) + ".cbz");
    // Only a missing volume is built. Calling volume(n) again after a bake therefore returns the
    // baked file, not a fresh one.
    if (!fs::exists(p)) vt::make_zip(p, {"001_0001_a.jpg", "001_0002_b.jpg", "ComicInfo.xml"});
    return p;
  }
  mangadex::ChosenCover chosen(const FakeMangadex& fake, const std::string& file, const std::string& locale) {
    return {file, locale, fake.origin() + "/covers/m1/" + file};
  }
  vt::TempDir t_;
  // Initialized from t_, so t_ must stay declared before it.
  const fs::path dir_ = t_.path();
};

TEST_F(CoverInsert, BakesTheChosenCoversFirstAndReportsEachVolume) {
  FakeMangadex fake(
      {{"manga",
        {{{"id", "m1"},
          {"covers", {vt::cover("1", "c1.jpg", "ja"), vt::cover("2", "c2.png", "en"), vt::cover("4", "c4", "")}}}}}},
      dir_ / "tls");
  vt::FakeMangadexEnv env(fake);
  mangadex::CoverMap covers = {
      {1, chosen(fake, "c1.jpg", "ja")}, {2, chosen(fake, "c2.png", "en")}, {4, chosen(fake, "c4", "")}};
  mangadex::VolumeFiles vols;
  // Volumes 3 and 5 have no entry in the cover map: they count towards the progress total but are
  // absent from the result.
  for (int n = 1; n <= 5; ++n) vols.emplace_back(n, volume(n));
  const std::string untouched = vt::read_all(volume(3));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  ::testing::internal::CaptureStderr();
  auto got =
      mangadex::insert_covers([&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, covers, vols);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                     {1, covers[1].url}, {2, covers[2].url}, {4, covers[4].url}}));
  EXPECT_EQ(progress,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
  EXPECT_NE(err.find("[covers] volume 3: no MangaDex cover resolved for this volume\n"), std::string::npos) << err;
  EXPECT_EQ(vt::read_all(volume(3)), untouched);

  // The entry name takes its locale and extension from the chosen cover. Volume 4 has the file
  // name "c4" and no locale, which gives an empty locale part and the fallback extension jpg.
  const std::pair<int, std::string> first[] = {
      {1, "!0000_cover_ja.jpg"}, {2, "!0000_cover_en.png"}, {4, "!0000_cover_.jpg"}};
  for (const auto& [n, name] : first) {
    auto e = entries(volume(n));
    // Three original entries plus the cover. The leading "!" sorts before the digits of the page
    // names, so the cover also comes first for readers that order entries by name.
    ASSERT_EQ(e.size(), 4u) << n;
    EXPECT_EQ(e[0].name, name);
    // The fake host derives an image's bytes from its request path, so the origin is cut off the
    // URL to get the same bytes.
    EXPECT_EQ(e[0].bytes, FakeMangadex::cover_bytes(covers[n].url.substr(fake.origin().size())));
    EXPECT_EQ(e[1].name, "001_0001_a.jpg");
    EXPECT_EQ(e[1].bytes, "001_0001_a.jpg");
    for (const auto& x : e) EXPECT_EQ(x.method, ZIP_CM_DEFLATE) << x.name;
    EXPECT_FALSE(fs::exists(fs::path(volume(n)).replace_extension("cbz.covertmp")));
  }
}

TEST_F(CoverInsert, ABadDownloadLeavesTheVolumeAsItWas) {
  struct Case {
    const char* what;
    nlohmann::json route;
    // Requests expected at the host. An error status, a redirect and an oversized body are each
    // tried three times, while a body that arrives but is no image is refused after one.
    std::size_t attempts;
    const char* why;
  };
  const Case cases[] = {
      {"an error status",
       {{"status", 404}, {"body", "not here"}},
       3,
       "cover fetch failed after retries: HTTP status 404"},
      {"a redirect", {{"redirect", "https://example.invalid/x.jpg"}}, 3, "HTTP status 302"},
      {"a page that is no image", {{"status", 200}, {"body", "<html>rate limited</html>"}}, 1, "not a JPEG"},
      {"a body past 40 MiB", {{"size", mangadex::kMaxCoverBytes + 1}}, 3, "over 40 MB"},
  };
  const fs::path vol = volume(1);
  const std::string before = vt::read_all(vol);
  for (const auto& c : cases) {
    FakeMangadex fake({{"routes", {{"/covers/m1/c1.jpg", c.route}}}}, dir_ / "tls");
    vt::FakeMangadexEnv env(fake);
    ::testing::internal::CaptureStderr();
    auto got = mangadex::insert_covers({}, {{1, chosen(fake, "c1.jpg", "ja")}}, {{1, vol}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got.empty()) << c.what;
    EXPECT_EQ(fake.count("/covers/m1/c1.jpg"), c.attempts) << c.what;
    EXPECT_NE(err.find("[covers] volume 1: cover insert failed: "), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(vt::read_all(vol), before) << c.what;
  }
}

TEST_F(CoverInsert, ABakeAgainInAnotherLocaleKeepsOneCover) {
  const fs::path vol = volume(1);
  ASSERT_TRUE(mangadex::rewrite_cbz_with_cover(vol, "!0000_cover_ja.jpg", "\xFF\xD8\xFF first"));
  // The second cover has another entry name, so replacing by exact name would leave both and give
  // five entries instead of four.
  ASSERT_TRUE(mangadex::rewrite_cbz_with_cover(vol, "!0000_cover_en.png", "\x89PNG second"));
  auto e = entries(vol);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "!0000_cover_en.png");
  EXPECT_EQ(e[0].bytes, "\x89PNG second");
  for (const auto& x : e) EXPECT_EQ(x.mtime, entries(vol)[0].mtime);
}

TEST_F(CoverInsert, RewriteFailuresTouchNothing) {
  const fs::path bad = dir_ / "Vol 9.cbz";
  std::ofstream(bad) << "not a zip";
  // Replacing the extension "cbz" with "cbz.covertmp" gives "Vol 9.cbz.covertmp", a temporary
  // beside the volume itself.
  const fs::path tmp = fs::path(bad).replace_extension("cbz.covertmp");
  EXPECT_FALSE(mangadex::rewrite_cbz_with_cover(bad, "!0000_cover_ja.jpg", "x"));
  EXPECT_EQ(vt::read_all(bad), "not a zip");
  EXPECT_FALSE(fs::exists(tmp));

  // A temporary left by an interrupted run goes first.
  const fs::path vol = volume(2);
  std::ofstream(fs::path(vol).replace_extension("cbz.covertmp")) << "left over";
  ASSERT_TRUE(mangadex::rewrite_cbz_with_cover(vol, "!0000_cover_ja.jpg", "\xFF\xD8\xFF"));
  EXPECT_FALSE(fs::exists(fs::path(vol).replace_extension("cbz.covertmp")));
  EXPECT_EQ(entries(vol).size(), 4u);
}

TEST(CoverEntryName, KeepsOnlyLettersDigitsAndDashes) {
  // The extension is what follows the last dot, filtered like the locale. In "a.b/../../evil" that
  // is "/evil", which becomes "evil"; in "a.%%%" nothing is left, so jpg is used. The case of
  // "PNG" is kept.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"x.png", "ja", "!0000_cover_ja.png"},
      {"x", "ja", "!0000_cover_ja.jpg"},
      {"x.PNG", "pt-br", "!0000_cover_pt-br.PNG"},
      {"x.", "", "!0000_cover_.jpg"},
      {"a.b/../../evil", "../../x", "!0000_cover_x.evil"},
      {"a.%%%", "e n", "!0000_cover_en.jpg"},
  };
  for (const auto& [file, locale, want] : cases)
    EXPECT_EQ(mangadex::cover_entry_for({file, locale, ""}), want) << file << " " << locale;
}

}  // namespace
