// Cover baking into organized volumes: the volume list and lookup names in
// process, and add_volume_covers through the real program against the fake
// MangaDex host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sources/covers/bake.h"
#include "tests/invoke_cli.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"
#include "tests/sources/fake_env.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"

namespace {

namespace fs = std::filesystem;
namespace vt = varnel::testing;
using json = nlohmann::ordered_json;
using varnel::testing::FakeMangadex;
using vt::TempDir;

TEST(CoverBake, VolumeNumbersFromFileNames) {
  TempDir t;
  // Only regular files with a .cbz extension in either case and a number in the name count. "Vol
  // 2.5" is read as 2 and "v03" as 3; "notes.cbz" has no number and is dropped.
  for (const char* n : {"Vol 2.5.cbz", "notes.cbz", "Vol 1.cbz", "Vol 1.pdf", "x 7.CBZ", "v03.cbz"}) t.file(n);
  t.dir("Vol 9.cbz");  // a folder
  std::vector<fs::path> files;
  // A directory iterator gives no fixed order, so the expected list also shows that the result is
  // sorted by volume number.
  for (auto& e : fs::directory_iterator(t.path())) files.push_back(e.path());
  auto got = varnel::sources::numbered_cbz_volumes(files);
  std::vector<std::pair<std::int64_t, std::string>> names;
  for (const auto& [n, p] : got) names.emplace_back(n, p.filename().string());
  EXPECT_EQ(names, (std::vector<std::pair<std::int64_t, std::string>>{
                       {1, "Vol 1.cbz"}, {2, "Vol 2.5.cbz"}, {3, "v03.cbz"}, {7, "x 7.CBZ"}}));
}

TEST(CoverBake, LookupNames) {
  // The trimmed title comes first, then the folder name as it stands. Names that differ only in
  // case are kept once, in the title's spelling, and a folder name that is not valid UTF-8 is
  // replaced by "series".
  const std::tuple<const char*, const char*, std::vector<std::string>> cases[] = {
      {"/lib/Blue Harbor", "  Blue Harbor Deluxe ", {"Blue Harbor Deluxe", "Blue Harbor"}},
      {"/lib/Blue Harbor", "", {"Blue Harbor"}},
      {"/lib/blue harbor/", "Blue Harbor", {"Blue Harbor"}},
      {"/lib/ Spaced ", "", {" Spaced "}},
      {"/lib/\xff\xfe", "", {"series"}},
      {"/lib/\xff\xfe", "Title", {"Title", "series"}},
  };
  for (const auto& [path, title, want] : cases)
    EXPECT_EQ(varnel::sources::cover_lookup_names(path, title), want) << path << " / " << title;
}

// Runs the real program as a child process, which finds the fake host through the environment
// variables env_ sets in this process.
class CoverBakeCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Covers exist for volumes 1, 2 and 4 only, so a run over five volumes adds three.
    json covers = {vt::cover("1", "c1.jpg", "ja"), vt::cover("2", "c2.jpg", "ja"), vt::cover("4", "c4.png", "en")};
    fake_ = std::make_unique<FakeMangadex>(
        json{{"manga", {{{"id", "m1"}, {"attributes", vt::titled("Blue Harbor")}, {"covers", covers}}}}}, t_ / "tls");
    ASSERT_TRUE(fake_->ok());
    // Built after the host has started, because it copies the host's origin and certificate path
    // into the environment.
    env_ = std::make_unique<vt::FakeMangadexEnv>(*fake_);
  }
  fs::path volume(const std::string& series, int n) {
    fs::path p = t_ / series / "volumes cbz" / ("Blue Harbor Vol. " + std::to_string(n) + ".cbz");
    if (!fs::exists(p)) vt::make_zip(p, {"001_0001_a.jpg", "001_0002_b.jpg"});
    return p;
  }
  vt::CliRun bake(const fs::path& series, const std::string& title, const json& files = nullptr) {
    json args = {{"path", series.string()}, {"title", title}};
    // Without a list the "files" key is left out, and the run covers every CBZ volume of the
    // series. A call that passes one braced string sends an array of one path.
    if (!files.is_null()) args["files"] = files;
    return vt::invoke_cli(VARNEL_EXE, t_.path(), "add_volume_covers", args);
  }
  fs::path epoch_file() const { return t_ / "xdg-cache/com.varnel.desktop/page-edits/epoch"; }
  TempDir t_;
  std::unique_ptr<FakeMangadex> fake_;
  // Declared last so that it is destroyed first: the settings are cleared while the host they
  // point at still exists.
  std::unique_ptr<vt::FakeMangadexEnv> env_;
};

TEST_F(CoverBakeCli, BakesTheCoversFoundAndAdvancesTheEpoch) {
  std::vector<std::string> before;
  for (int n = 1; n <= 5; ++n) before.push_back(vt::read_all(volume("Blue Harbor", n)));
  // With an empty title the series is matched by its folder name, "Blue Harbor".
  auto r = bake(t_ / "Blue Harbor", "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"added": 3, "total": 5})"));

  std::vector<std::pair<int, int>> progress;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    // Stderr carries log lines as well as JSON events, so parsing must not throw; a line that is
    // not JSON comes back discarded and is skipped.
    auto e = json::parse(line, nullptr, false);
    if (e.is_discarded() || e["event"] != "organize:progress") continue;
    EXPECT_EQ(e["payload"]["label"], "Adding covers…");
    progress.emplace_back(e["payload"]["done"], e["payload"]["total"]);
  }
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

  const std::pair<int, const char*> covered[] = {
      {1, "!0000_cover_ja.jpg"}, {2, "!0000_cover_ja.jpg"}, {4, "!0000_cover_en.png"}};
  for (const auto& [n, name] : covered) {
    const std::string q = vt::quoted(volume("Blue Harbor", n));
    auto listing = vt::run("zipinfo -1 " + q);
    // "zipinfo -1" prints one entry name per line in archive order, so the first line shows
    // whether the cover was put in front.
    EXPECT_EQ(listing.out.substr(0, listing.out.find('\n')), name) << n;
    EXPECT_EQ(vt::run("7z t " + q).status, 0) << n;
  }
  // Volume n was saved at index n - 1; the volumes without a cover must not be rewritten at all.
  for (int n : {3, 5}) EXPECT_EQ(vt::read_all(volume("Blue Harbor", n)), before[n - 1]) << n;
  ASSERT_TRUE(fs::exists(epoch_file()));
  EXPECT_GT(std::stoull(vt::read_all(epoch_file())), 0u);
}

TEST_F(CoverBakeCli, FailsWithItsMessages) {
  t_.chapter("Loose/Chapter 1");
  t_.file("Pdf Only/volumes pdf/Blue Harbor Vol. 1.pdf");
  volume("Unknown", 1);
  // Each case gets one step further than the one before: no folder, no volumes, volumes but no
  // CBZ, and a CBZ whose title and folder name both match nothing on the host.
  const std::tuple<fs::path, const char*, std::string> cases[] = {
      {t_ / "Missing", "", "Not a folder: " + (t_ / "Missing").string()},
      {t_ / "Loose", "Blue Harbor", "This series has no organized .cbz volumes yet — organize it into volumes first."},
      {t_ / "Pdf Only", "Blue Harbor", "No .cbz volumes found to add covers to (covers can only be baked into .cbz)."},
      {t_ / "Unknown", "Another Series", "Couldn't match this series on MangaDex to fetch its covers."},
  };
  for (const auto& [path, title, message] : cases) {
    auto r = bake(path, title);
    EXPECT_EQ(r.status, 1) << path;
    // Cuts the trailing newlines. If the output held nothing else, find_last_not_of returns npos,
    // and npos + 1 wraps to 0, giving an empty string.
    EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of('\n') + 1), message);
  }
  // Offline is not "no match".
  vt::ClosedPort closed;
  // Overrides the address set by env_, whose destructor unsets the variable, so the closed port
  // does not reach later tests.
  setenv("VARNEL_MANGADEX_API", closed.origin().c_str(), 1);
  auto offline = bake(t_ / "Unknown", "Blue Harbor");
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(offline.out, "Couldn't reach MangaDex. Check the internet connection, then try again.\n");
  // Checked after all the failures: none of them may advance the epoch, since no volume changed.
  EXPECT_FALSE(fs::exists(epoch_file()));
}

TEST_F(CoverBakeCli, OnlyTheVolumesOfTheRunAndNothingForAFailedDownload) {
  const fs::path v1 = volume("Blue Harbor", 1), v2 = volume("Blue Harbor", 2);
  const std::string v1_before = vt::read_all(v1), v2_before = vt::read_all(v2);
  // An EPUB run leaves the older CBZ set alone and asks nothing.
  auto epub =
      bake(t_ / "Blue Harbor", "Blue Harbor", {(t_ / "Blue Harbor/volumes epub/Blue Harbor Vol. 1.epub").string()});
  ASSERT_EQ(epub.status, 0) << epub.out;
  EXPECT_EQ(json::parse(epub.out), json::parse(R"({"added": 0, "total": 0})"));
  // A list without any CBZ file ends the run before the series is looked up, even though the
  // folder holds CBZ volumes.
  EXPECT_TRUE(fake_->requests().empty());

  auto one = bake(t_ / "Blue Harbor", "Blue Harbor", {v2.string()});
  EXPECT_EQ(json::parse(one.out), json::parse(R"({"added": 1, "total": 1})"));
  EXPECT_EQ(vt::read_all(v1), v1_before);
  EXPECT_NE(vt::read_all(v2), v2_before);

  // The image host answers 404: the volume stays byte for byte.
  fake_->set_scenario(
      {{"manga",
        {{{"id", "m1"}, {"attributes", vt::titled("Blue Harbor")}, {"covers", {vt::cover("1", "c1.jpg", "ja")}}}}},
       {"routes", {{"/covers/m1/c1.jpg", {{"status", 404}}}}}});
  auto failed = bake(t_ / "Blue Harbor", "Blue Harbor", {v1.string()});
  // A volume whose download failed still counts in the total, and the run reports it in its log
  // instead of failing.
  EXPECT_EQ(json::parse(failed.out), json::parse(R"({"added": 0, "total": 1})"));
  EXPECT_EQ(vt::read_all(v1), v1_before);
  EXPECT_NE(
      failed.err.find("[covers] volume 1: cover insert failed: cover fetch failed after retries: HTTP status 404"),
      std::string::npos)
      << failed.err;
}

}  // namespace
