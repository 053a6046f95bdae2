// Page edits through the real program (`varnel --invoke`), with the archive
// tools of the system checking what it wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tests/invoke_cli.h"
#include "tests/page_edit/fixture.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;
using ojson = nlohmann::ordered_json;

// Runs commands through the built program and reads its exit status, standard output and standard
// error. What one command leaves for the next, such as the backup an undo needs, has to be found
// again on disk under the test folder.
class CliTest : public PageEditTest {
 protected:
  CliRun invoke(const std::string& name, const ojson& args) { return invoke_cli(VARNEL_EXE, dir, name, args); }
  // For commands that must succeed. A bad status is recorded without stopping the test, and the
  // caller then gets a null value instead of a parse error on the message text.
  ojson ok(const std::string& name, const ojson& args) {
    auto r = invoke(name, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return r.status == 0 ? ojson::parse(r.out) : ojson();
  }
  bool tool(const fs::path& in, const std::string& cmd) { return sh_in(in, cmd); }
};

TEST_F(CliTest, EditReadUndoOfAStoredCbz) {
  // The other tools are needed for the checks, so one missing tool skips the whole test. webpinfo
  // isn't in the list, because its single check is guarded further down.
  for (const char* t : {"unzip", "7z", "bsdtar", "xmllint", "zipinfo"})
    if (!have_tool(t)) GTEST_SKIP() << t << " is not installed";
  auto s = series();
  const std::string info = "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <PageCount>4</PageCount>\n</ComicInfo>\n";
  // The names and the contents differ on purpose: 002.jpg holds a PNG. The first page is the grey
  // JPEG whose single band is checked at the end.
  write_bytes(s / "Vol 01.cbz", zip_bytes({{.name = "ComicInfo.xml", .data = info, .method = 8},
                                           {.name = "001.jpg", .data = picture(30, 20, ".jpg", 1, 90)},
                                           {.name = "002.jpg", .data = picture(40, 20, ".png")},
                                           {.name = "003.webp", .data = picture(50, 20, ".webp")},
                                           {.name = "004.jpg", .data = picture(60, 20, ".jpg"), .method = 8}}));
  const std::string original = read_all(s / "Vol 01.cbz");
  auto units = ok("page_edit_units", {{"path", s.string()}});
  ASSERT_EQ(units.size(), 1u);
  auto listed = ok("page_edit_info", {{"path", s.string()}, {"indices", units[0]["indices"]}});
  ASSERT_EQ(listed["pages"].size(), 4u);
  EXPECT_EQ(listed["pages"][3]["width"], 60);

  // Delete 004, turn the grey JPEG and the PNG in its ".jpg" slot, turn the WebP.
  ojson keep = ojson::array({{{"id", 2}, {"rotate", 90}}, {{"id", 1}, {"rotate", 90}}, {{"id", 0}, {"rotate", -90}}});
  // Calls invoke and not ok, because the progress events arrive on standard error and ok hands
  // back just the parsed result.
  auto run =
      invoke("apply_page_edits", {{"path", s.string()}, {"indices", {0}}, {"sig", listed["sig"]}, {"keep", keep}});
  ASSERT_EQ(run.status, 0) << run.out;
  // The total is 3 and not 4: the deleted page is no work to report.
  EXPECT_NE(run.err.find(R"({"event":"page_edit:progress","payload":{"done":3,"total":3,"label":"Vol 01.cbz"}})"),
            std::string::npos)
      << run.err;
  auto result = ojson::parse(run.out);
  EXPECT_EQ(result["deleted"], 1);

  const fs::path v = s / "Vol 01.cbz";
  EXPECT_TRUE(tool(s, "unzip -tq 'Vol 01.cbz'"));
  EXPECT_TRUE(tool(s, "7z t 'Vol 01.cbz'"));
  EXPECT_TRUE(tool(s, "bsdtar -tf 'Vol 01.cbz'"));
  auto entries = zip_contents(v);
  // ComicInfo.xml takes index 0, so the three kept pages are entries 1 to 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].first, "001.webp");  // slots keep page order; bytes bring their extension
  EXPECT_EQ(entries[2].first, "002.png");
  EXPECT_EQ(entries[3].first, "003.jpg");
  write_bytes(dir / "out" / "ComicInfo.xml", entries[0].second);
  EXPECT_TRUE(tool(dir / "out", "xmllint --noout ComicInfo.xml"));
  EXPECT_NE(entries[0].second.find("<PageCount>3</PageCount>"), std::string::npos);
  // Entries carry the earliest date a ZIP can hold rather than the time of the edit.
  EXPECT_TRUE(tool(
      s, "zipinfo -v 'Vol 01.cbz' | grep -q 'file last modified on (DOS date/time):          1980 Jan 1 00:00:00'"));
  // Looks at the attribute line after each stored entry for a digit from 1 to 9. Finding none
  // means the stored entries carry no file attributes.
  EXPECT_FALSE(
      tool(s, "zipinfo -v 'Vol 01.cbz' | grep -A3 'none (stored)' | grep -q 'external file attributes:.*[1-9]'"));
  write_bytes(dir / "out" / "p.webp", entries[1].second);
  if (have_tool("webpinfo")) {
    // A turned WebP is saved lossless, so the rotation itself costs no picture quality.
    EXPECT_TRUE(tool(dir / "out", "webpinfo p.webp | grep -q 'Format: Lossless'"));
  }
  write_bytes(dir / "out" / "g.jpg", entries[3].second);
  // The grey JPEG must still have one band after the turn; three would mean it was saved as
  // colour.
  EXPECT_TRUE(tool(dir / "out", "vipsheader -f bands g.jpg | grep -qx 1"));

  // The reader serves the edited volume; undo gives the original bytes back.
  auto page = ok("reader_page", {{"path", s.string()}, {"chapterIndex", 0}, {"pageIndex", 0}});
  EXPECT_NE(page["src"].get<std::string>().find("&e="), std::string::npos);
  auto history = ok("page_edit_history", ojson::object());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], result["undoId"]);
  ok("undo_page_edit", {{"undoId", result["undoId"]}});
  EXPECT_EQ(read_all(v), original);
  // The backup is gone after the first undo. Failures go to standard output as plain text, with
  // exit status 1.
  auto again = invoke("undo_page_edit", {{"undoId", result["undoId"]}});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "This edit can no longer be undone\n");
  // 90.0 equals a permitted angle but isn't an integer in the JSON, so it is turned down while the
  // arguments are read, before the sig is looked at: "x" would be wrong too, yet it isn't what the
  // message names.
  auto bad = invoke("apply_page_edits",
                    {{"path", s.string()}, {"indices", {0}}, {"sig", "x"}, {"keep", {{{"id", 0}, {"rotate", 90.0}}}}});
  EXPECT_EQ(bad.out,
            "invalid args `keep` for command `apply_page_edits`: invalid type: floating point `90.0`, expected i32\n");
  // The arguments are well formed this time, so the call gets as far as comparing the sig with the
  // files.
  auto stale = invoke("apply_page_edits",
                      {{"path", s.string()}, {"indices", {0}}, {"sig", "0000000000000000"}, {"keep", {{{"id", 0}}}}});
  EXPECT_EQ(stale.out, "These pages changed on disk since the editor opened. Reopen it and try again.\n");
}

TEST_F(CliTest, SevenZipVolumeBecomesCbzAndComesBack) {
  if (!have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  auto s = series();
  for (int i = 1; i <= 3; ++i)
    write_bytes(dir / "src" / ("00" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  ASSERT_TRUE(sh_in(dir / "src", "7z a -t7z '" + (s / "Vol 2.7z").string() + "' 001.jpg 002.jpg 003.jpg"));
  const std::string original = read_all(s / "Vol 2.7z");
  auto units = ok("page_edit_units", {{"path", s.string()}});
  EXPECT_EQ(units[0]["convert"], true);
  auto listed = ok("page_edit_info", {{"path", s.string()}, {"indices", {0}}});
  // The listing can't give sizes for this archive until it has been converted, so the width is 0.
  EXPECT_EQ(listed["pages"][0]["width"], 0);
  // Keeps the last page, then the first, and drops the middle one. The title contains a character
  // outside ASCII, which has to come back from the history unchanged.
  auto result = ok("apply_page_edits", {{"path", s.string()},
                                        {"indices", {0}},
                                        {"sig", listed["sig"]},
                                        {"keep", {{{"id", 2}}, {{"id", 0}}}},
                                        {"title", "S \u00b7 VOL.2"}});
  EXPECT_FALSE(fs::exists(s / "Vol 2.7z"));
  EXPECT_TRUE(sh_in(s, "unzip -tq 'Vol 2.cbz'"));
  auto history = ok("page_edit_history", ojson::object());
  EXPECT_EQ(history[0]["title"], "S \u00b7 VOL.2");
  ok("undo_page_edit", {{"undoId", result["undoId"]}});
  // Both halves of the undo matter: the CBZ has to go and the 7z has to return, or the volume
  // would be listed twice or not at all.
  EXPECT_FALSE(fs::exists(s / "Vol 2.cbz"));
  EXPECT_EQ(read_all(s / "Vol 2.7z"), original);
}

}  // namespace
}  // namespace varnel::page_edit
