// The editor's cover download and the cover rewrite of a CBZ volume.
#include <gtest/gtest.h>

#include "page_edit/cover_archive.h"
#include "page_edit/cover_fetch.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/page_edit/fixture.h"
#include "tests/sources/fake_env.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
namespace vt = varnel::testing;
using varnel::testing::FakeMangadex;

class CoverTest : public ::testing::Test {
 protected:
  // The last download is remembered for the whole process, so without this a cover fetched by one
  // test could answer another without a request.
  void SetUp() override { page_edit::clear_last_cover_ForTesting(); }
  // Has to be declared before dir_, which is initialised from its path.
  vt::TempDir t_;
  const fs::path dir_ = t_.path();
};

// One series with two good covers and three special addresses: one that answers 404, one exactly
// at the size limit and one that offers 200 MiB.
nlohmann::json one_series() {
  return {{"manga", {{{"id", "m1"}, {"covers", {vt::cover("1", "a.jpg", "ja"), vt::cover("2", "b.jpg", "ja")}}}}},
          {"routes",
           {{"/covers/m1/gone.jpg", {{"status", 404}}},
            {"/covers/m1/exact.jpg", {{"size", page_edit::kMaxCoverBytes}}},
            {"/covers/m1/over.jpg", {{"size", 200ull << 20}}}}}};
}

TEST_F(CoverTest, FetchRefusesOtherHostsWithoutARequest) {
  FakeMangadex fake(one_series(), dir_);
  ASSERT_TRUE(fake.ok());
  vt::FakeMangadexEnv env(fake);
  // The redirect needs the server's own origin, which is known only once it runs, so the scenario
  // is replaced after the start.
  fake.set_scenario([&] {
    auto s = one_series();
    s["routes"]["/covers/m1/moved.jpg"] = {{"redirect", fake.origin() + "/covers/m1/a.jpg"}};
    return s;
  }());
  const std::string port = std::to_string(fake.port());
  // The addresses are near misses of the accepted origin: http in place of https, no path, a
  // longer host that merely begins with the right text, and localhost for 127.0.0.1. The third
  // would pass a plain prefix check without the slash after the port.
  for (const std::string url : {"http://127.0.0.1:" + port + "/covers/m1/a.jpg", "https://127.0.0.1:" + port,
                                "https://127.0.0.1:" + port + ".example.org/covers/m1/a.jpg",
                                "https://localhost:" + port + "/covers/m1/a.jpg", std::string("")}) {
    auto got = page_edit::fetch_mangadex_cover(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), "Covers are only fetched from MangaDex.") << url;
  }
  // The refusal has to come before any connection, so the server's own log must be empty.
  EXPECT_TRUE(fake.requests().empty());

  // A redirect, even to an accepted address, is not followed.
  auto moved = page_edit::fetch_mangadex_cover(fake.origin() + "/covers/m1/moved.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Couldn't download the cover: HTTP status 302");
  // The target of the redirect is a cover that would be accepted directly, so a count of zero
  // shows the redirect itself was not followed.
  EXPECT_EQ(fake.count("/covers/m1/a.jpg"), 0u);

  auto gone = page_edit::fetch_mangadex_cover(fake.origin() + "/covers/m1/gone.jpg");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Couldn't download the cover: HTTP status 404");
}

TEST_F(CoverTest, FetchCapsTheBodyAtFortyMegabytes) {
  FakeMangadex fake(one_series(), dir_);
  vt::FakeMangadexEnv env(fake);
  auto exact = page_edit::fetch_mangadex_cover(fake.origin() + "/covers/m1/exact.jpg");
  ASSERT_TRUE(exact) << exact.error();
  // The limit is inclusive: a body of exactly kMaxCoverBytes is accepted whole.
  EXPECT_EQ(exact->size(), page_edit::kMaxCoverBytes);

  const std::string over = fake.origin() + "/covers/m1/over.jpg";
  auto big = page_edit::fetch_mangadex_cover(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "That image is over 40 MB, too big for a cover.");
  // Reading stopped near the cap, far from the 200 MiB on offer.
  EXPECT_LT(fake.bytes_sent("/covers/m1/over.jpg"), 100ull << 20);
}

TEST_F(CoverTest, TheSameUrlIsDownloadedOnce) {
  FakeMangadex fake(one_series(), dir_);
  vt::FakeMangadexEnv env(fake);
  const std::string a = fake.origin() + "/covers/m1/a.jpg", b = fake.origin() + "/covers/m1/b.jpg";
  // Only the latest cover is remembered. In this order the first a and the first b are downloaded,
  // their repeats are answered from the slot, and the last a is downloaded again because b
  // replaced it.
  for (const auto& url : {a, a, b, b, a}) {
    auto got = page_edit::fetch_mangadex_cover(url);
    ASSERT_TRUE(got) << got.error();
    // Compares the bytes on each round, so a remembered cover returned for the wrong address would
    // show.
    EXPECT_EQ(*got, FakeMangadex::cover_bytes(url.substr(fake.origin().size())));
  }
  EXPECT_EQ(fake.count("/covers/m1/a.jpg"), 2u);  // the slot held b at the end
  EXPECT_EQ(fake.count("/covers/m1/b.jpg"), 1u);
  // A failed fetch leaves the slot as it was.
  EXPECT_FALSE(page_edit::fetch_mangadex_cover(fake.origin() + "/covers/m1/gone.jpg"));
  // The slot still holds a from the end of the loop, so the count of requests stays at 2.
  EXPECT_TRUE(page_edit::fetch_mangadex_cover(a));
  EXPECT_EQ(fake.count("/covers/m1/a.jpg"), 2u);
}

// `unzip -v` lines by entry name.
std::map<std::string, std::string> unzip_lines(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::istringstream in(vt::sh_output("unzip -v '" + p.string() + "'"));
  for (std::string line; std::getline(in, line);) {
    // The name is the last column, after two spaces, so the text behind the last double space
    // becomes the key. A name that itself contains two spaces in a row would be cut short.
    auto at = line.rfind("  ");
    // Lines of 60 characters or fewer are passed over. The whole line is kept as the value, so
    // method, sizes, date and checksum can be compared in one go.
    if (line.size() > 60 && at != std::string::npos) out[line.substr(at + 2)] = line;
  }
  return out;
}

TEST_F(CoverTest, WriteCoverArchivePutsOneStoredCoverFirst) {
  const std::string info =
      "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <PageCount>9</PageCount>\n  <Pages>\n    <Page Image=\"0\"/>\n"
      "  </Pages>\n</ComicInfo>\n";
  const fs::path vol = dir_ / "Vol 1.cbz";
  vt::write_bytes(vol, vt::zip_bytes({{"Cover.JPG", "old cover", 8},
                                      {"ch1/cover01.png", "older cover", 0},
                                      {"ch1/001.jpg", std::string(5000, 'a'), 8},
                                      {"ch1/002.jpg", "page two", 0},
                                      {"ComicInfo.xml", info, 8},
                                      {"ch2/comicinfo.xml", "caf\xE9 <PageCount>1</PageCount>", 0}}));
  // Taken now because the volume is replaced further down.
  auto before = unzip_lines(vol);
  auto reader = library::archive::ZipReader::open(vol);
  ASSERT_TRUE(reader);
  // The two listed names are the old covers to leave out, and the final 2 is the figure that ends
  // up in PageCount.
  page_edit::CoverArchive in{
      dir_ / "Vol 1.cbz.part", "!0000_cover_mangadex.jpg", "\xFF\xD8\xFF new", {"Cover.JPG", "ch1/cover01.png"}, 2};
  ASSERT_TRUE(page_edit::write_cover_archive(in, *reader));
  // The new archive is finished under a temporary name in the same folder and only then takes the
  // volume's place, so a failed write leaves the volume as it was.
  ASSERT_TRUE(page_edit::replace_volume_file(in.temporary, vol));
  EXPECT_FALSE(fs::exists(in.temporary));

  auto contents = vt::zip_contents(vol);
  // Six entries, less the two old covers, plus the new one.
  ASSERT_EQ(contents.size(), 5u);
  EXPECT_EQ(contents[0], (std::pair<std::string, std::string>{"!0000_cover_mangadex.jpg", "\xFF\xD8\xFF new"}));
  EXPECT_EQ(contents[1].first, "ch1/001.jpg");
  EXPECT_EQ(contents[3].second, "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <PageCount>2</PageCount>\n  </ComicInfo>\n");
  EXPECT_EQ(contents[4].second, "caf\xE9 <PageCount>1</PageCount>");  // not UTF-8: kept

  auto after = unzip_lines(vol);
  EXPECT_NE(after["!0000_cover_mangadex.jpg"].find("Stored"), std::string::npos) << after["!0000_cover_mangadex.jpg"];
  // The full line must match, so the pages keep their method, packed size, date and checksum.
  // 001.jpg is deflated and 002.jpg stored, which covers both kinds.
  for (const char* kept : {"ch1/001.jpg", "ch1/002.jpg"}) EXPECT_EQ(after[kept], before[kept]) << kept;
  // ComicInfo.xml was rewritten, yet it is still deflated as it was before.
  EXPECT_NE(after["ComicInfo.xml"].find("Defl"), std::string::npos);
}

TEST_F(CoverTest, WriteCoverArchiveFailsOnAFolderItCannotWriteIn) {
  const fs::path vol = dir_ / "Vol 1.cbz";
  vt::write_bytes(vol, vt::zip_bytes({{"001.jpg", "p", 0}}));
  auto reader = library::archive::ZipReader::open(vol);
  // The parent folder of the temporary file doesn't exist, so the archive can't be created there.
  page_edit::CoverArchive in{dir_ / "missing" / "Vol 1.cbz.part", "!0000_cover_custom.jpg", "x", {}, 1};
  auto r = page_edit::write_cover_archive(in, *reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // Here it is the finished temporary file that is missing, and the same system message has to
  // come through.
  auto moved = page_edit::replace_volume_file(dir_ / "none.part", vol);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No such file or directory");
}

TEST(CoverRemap, LeftOutCoversGoToTheNewCover) {
  // Each name maps to its chapter and page.
  const page_edit::Positions before = {{"Cover.JPG", {0, 0}},
                                       {"ch1/cover01.png", {0, 1}},
                                       {"ch1/001.jpg", {0, 2}},
                                       {"ch2/001.jpg", {1, 0}},
                                       {"gone.jpg", {1, 1}}};
  const page_edit::Positions after = {
      {"!0000_cover_mangadex.jpg", {0, 0}}, {"ch1/001.jpg", {0, 1}}, {"ch2/001.jpg", {1, 0}}};
  // Both old covers go to the new cover at {0, 0}, and the other names are looked up in the new
  // positions. gone.jpg is neither there nor among the covers left out, so it gets no row. Rows
  // follow the byte order of the names: Cover.JPG comes first, and ch1/001.jpg precedes
  // ch1/cover01.png.
  auto remap = page_edit::cover_remap(before, after, {"Cover.JPG", "ch1/cover01.png"}, "!0000_cover_mangadex.jpg");
  EXPECT_EQ(remap, (std::vector<std::array<std::uint64_t, 4>>{{0, 0, 0, 0}, {0, 2, 0, 1}, {0, 1, 0, 0}, {1, 0, 1, 0}}));
}

}  // namespace
