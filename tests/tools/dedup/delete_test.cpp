// Deleting duplicate pages and the page preview: raw rewrites of ZIP
// chapters, the checks on what a selection may touch, warnings, the
// page-edit epoch, and how selections decode.
#include "tools/dedup/delete.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "library/pages/page_epoch.h"
#include "page_edit/undo.h"
#include "tests/support/fixtures.h"
#include "tests/tools/dedup/fixture.h"
#include "tools/dedup/page_image.h"
#include "tools/dedup/thumbnail.h"

namespace varnel::dedup {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempDir;
using testing::write_bytes;
using testing::zip_bytes;

// Name → (CRC, compressed size, method) of every entry, straight from libzip.
std::map<std::string, std::tuple<std::uint32_t, std::uint64_t, std::uint16_t>> stored(const fs::path& archive) {
  // Keyed by name, so the order of the entries is lost; tests that care about order use
  // `zip_contents`. An archive libzip can't open gives an empty map.
  std::map<std::string, std::tuple<std::uint32_t, std::uint64_t, std::uint16_t>> out;
  int err = 0;
  // ZIP_CHECKCONS adds libzip's stricter consistency checks, so a badly rewritten archive fails to
  // open here instead of passing unnoticed.
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    out[st.name] = {st.crc, st.comp_size, st.comp_method};
  }
  zip_close(za);
  return out;
}

// The epoch and the page-edit root are globals shared by the whole test program, so the fixture
// sets both before each test.
class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known start value: tests expect exactly 1 when nothing changed and more than 1 after a
    // delete.
    library::EDIT_EPOCH = 1;
    // Puts the backups a delete makes inside this test's own folder.
    library::set_page_edit_root_for_testing(tmp / "cache/page-edits");
  }
  // Must be cleared, or later tests would inherit a root inside a folder that belonged to this
  // one.
  void TearDown() override { library::set_page_edit_root_for_testing(std::nullopt); }
  TempDir tmp;
};

// What a delete removes is kept first: Undo in the page editor brings a
// loose page and an archive back byte-exact, and a chapter emptied keeps
// its folder.
TEST_F(DeleteTest, UndoBringsTheDeletedPagesBack) {
  const fs::path ch1 = tmp.dir("S/Ch 1");
  write_bytes(ch1 / "01.jpg", "only page");
  const fs::path cbz = tmp / "S/Ch 2.cbz";
  write_bytes(cbz, zip_bytes({{.name = "01.jpg", .data = "one", .method = 8}, {.name = "02.jpg", .data = "two"}}));
  const std::string archive_before = read_all(cbz);
  // One loose page, given by its full path, and one archive page, given by its entry name, share a
  // single undo id.
  auto r =
      delete_duplicate_pages_impl({{ch1.string(), (ch1 / "01.jpg").string(), false}, {cbz.string(), "02.jpg", true}});
  EXPECT_EQ(r.deleted, 2u);
  ASSERT_FALSE(r.undo_id.empty());
  EXPECT_TRUE(fs::is_directory(ch1));
  EXPECT_FALSE(fs::exists(ch1 / "01.jpg"));
  // Shows that the archive really was rewritten; without this the comparison after the undo would
  // prove nothing.
  EXPECT_NE(read_all(cbz), archive_before);

  auto undone = page_edit::undo_impl(r.undo_id);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(read_all(ch1 / "01.jpg"), "only page");
  // Compares the whole file and not only its entries, so the archive must come back exactly as it
  // was.
  EXPECT_EQ(read_all(cbz), archive_before);
}

TEST_F(DeleteTest, NothingIsDeletedWithoutABackup) {
  // Takes back the root set in SetUp, which leaves the delete without a place for its backup. The
  // page must then stay, with one warning saying so.
  library::set_page_edit_root_for_testing(std::nullopt);
  const fs::path ch1 = tmp.dir("S/Ch 1");
  write_bytes(ch1 / "01.jpg", "a");
  auto r = delete_duplicate_pages_impl({{ch1.string(), (ch1 / "01.jpg").string(), false}});
  EXPECT_EQ(r.deleted, 0u);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("Nothing was deleted"), std::string::npos);
  EXPECT_TRUE(fs::exists(ch1 / "01.jpg"));
}

TEST_F(DeleteTest, ALooseCopyAndTwoPagesOfOneCbz) {
  const fs::path ch1 = tmp.dir("S/Ch 1");
  write_bytes(ch1 / "01.jpg", "a");
  write_bytes(ch1 / "02.jpg", "b");
  const fs::path cbz = tmp / "S/Ch 2.cbz";
  // Highly repetitive, so Deflate shrinks it far below 5000 bytes and the compressed size in
  // `stored` differs clearly from the plain size.
  const std::string big(5000, 'z');
  write_bytes(cbz, zip_bytes({{.name = "ComicInfo.xml", .data = "<ComicInfo/>", .method = 8},
                              {.name = "01.jpg", .data = big, .method = 8},
                              {.name = "02.jpg", .data = "two"},
                              {.name = "extra/", .data = ""},
                              {.name = "03.jpg", .data = big + "3", .method = 8},
                              {.name = "04.jpg", .data = "four"}}));
  const auto before = stored(cbz);
  auto r = delete_duplicate_pages_impl({{(ch1).string(), (ch1 / "02.jpg").string(), false},
                                        {cbz.string(), "02.jpg", true},
                                        {cbz.string(), "03.jpg", true},
                                        {cbz.string(), "02.jpg", true}});  // twice: counted once
  // Four selections but three pages: the loose 02.jpg, plus 02.jpg and 03.jpg from the archive.
  EXPECT_EQ(r.deleted, 3u);
  EXPECT_EQ(r.repacked_archives, 1u);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_FALSE(fs::exists(ch1 / "02.jpg"));
  EXPECT_TRUE(fs::exists(ch1 / "01.jpg"));
  // The rewrite's temporary file beside the chapter must not be left behind.
  EXPECT_FALSE(fs::exists(tmp / "S/Ch 2.cbz.part"));
  // Kept entries are the same stored bytes, in order; metadata and folders stay.
  auto after = stored(cbz);
  auto expect = before;
  expect.erase("02.jpg");
  expect.erase("03.jpg");
  // Equal CRC, compressed size and method for each kept entry; the order is checked next, through
  // `zip_contents`.
  EXPECT_EQ(after, expect);
  auto contents = testing::zip_contents(cbz);
  // Six entries less the two deleted. The folder entry `extra/` and ComicInfo.xml count too,
  // although neither is a page.
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0].first, "ComicInfo.xml");
  EXPECT_EQ(contents[1], (std::pair<std::string, std::string>{"01.jpg", big}));
  EXPECT_EQ(contents[2].first, "extra/");
  EXPECT_EQ(contents[3], (std::pair<std::string, std::string>{"04.jpg", "four"}));
  EXPECT_GT(library::EDIT_EPOCH.load(), 1u);

  nlohmann::ordered_json j = r;
  // Comparing the full text fixes the names and order of the keys as well: `undoId` comes last and
  // is the one key in camel case.
  EXPECT_EQ(j.dump(), R"({"deleted":3,"repacked_archives":1,"skipped":0,"warnings":[],"undoId":")" + r.undo_id + "\"}");
}

TEST_F(DeleteTest, ZipNamesComeBackUnderTheirOwnName) {
  const fs::path zip = tmp / "S/vol 01.zip";
  write_bytes(zip, zip_bytes({{.name = "01.jpg", .data = "1"}, {.name = "02.jpg", .data = "2"}}));
  // A name the archive doesn't hold must not stop the other page from being deleted, and it adds
  // nothing to the count.
  auto r = delete_duplicate_pages_impl({{zip.string(), "01.jpg", true}, {zip.string(), "missing.jpg", true}});
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_EQ(r.repacked_archives, 1u);
  EXPECT_EQ(testing::zip_contents(zip), (std::vector<std::pair<std::string, std::string>>{{"02.jpg", "2"}}));
  // The temporary name to look for ends in `.cbz.part` even though the chapter is a `.zip`.
  EXPECT_FALSE(fs::exists(tmp / "S/vol 01.cbz.part"));
  // Every page gone leaves an archive with no entries.
  r = delete_duplicate_pages_impl({{zip.string(), "02.jpg", true}});
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_TRUE(testing::zip_contents(zip).empty());
  int err = 0;
  // The emptied chapter must still exist as a file and open under the consistency checks;
  // ZIP_RDONLY never creates a missing one.
  zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr);
  // Closes the archive without writing anything.
  zip_discard(za);
}

TEST_F(DeleteTest, WhatCannotBeChangedBecomesAWarningAndStaysAsItWas) {
  VARNEL_FIXTURE(rar_fixture, "archives/rar.rar");
  const fs::path series = tmp.dir("S");
  const fs::path ch1 = tmp.dir("S/Ch 1");
  write_bytes(ch1 / "01.jpg", "a");
  // Lies inside the chapter folder but is not an image, so it passes the location check and must
  // fail the one on the file type.
  write_bytes(ch1 / "notes.txt", "keep");
  const fs::path outside = tmp.file("elsewhere/secret.jpg", "secret");
  const fs::path rar = tmp / "S/Ch 2.cbr";
  fs::copy_file(rar_fixture, rar);
  const fs::path bogus = tmp.file("S/Ch 3.cbz", "this is not a zip");
  const fs::path renamed = tmp / "S/Ch 4.cbr";  // a ZIP under a RAR name
  write_bytes(renamed, zip_bytes({{.name = "01.jpg", .data = "1"}}));
  // The second entry's central header points into the first one's data.
  std::string broken = zip_bytes({{.name = "01.jpg", .data = std::string(100, 'a')}, {.name = "02.jpg", .data = "2"}});
  // `rfind` finds the central header of 02.jpg, whose local header offset starts at byte 42,
  // lowest byte first. The first entry takes 30 + 6 + 100 = 136 bytes, so that offset is 136 and
  // fits in this one byte. Changing it to 10 points it inside the first entry, where no local
  // header starts.
  broken[broken.rfind("PK\x01\x02") + 42] = 10;
  const fs::path damaged = tmp / "S/Ch 5.cbz";
  write_bytes(damaged, broken);
  // Taken of the whole temporary folder, so a leftover `.part` file or a new backup folder would
  // also show as a difference.
  const auto tree_before = testing::tree(tmp.path());

  // Covers both kinds of selection. The fourth path begins with the chapter's own path as text but
  // climbs out of it through `..`, so comparing prefixes would not be enough. The last one selects
  // 01.jpg although the damage is in 02.jpg, an entry the rewrite would have to keep.
  auto r = delete_duplicate_pages_impl({
      {ch1.string(), (ch1 / "gone.jpg").string(), false},
      {ch1.string(), (ch1 / "notes.txt").string(), false},
      {ch1.string(), outside.string(), false},
      {ch1.string(), (ch1 / ".." / ".." / "elsewhere" / "secret.jpg").string(), false},
      {rar.string(), "01.jpg", true},
      {bogus.string(), "01.jpg", true},
      {renamed.string(), "01.jpg", true},
      {damaged.string(), "01.jpg", true},
  });
  EXPECT_EQ(r.deleted, 0u);
  EXPECT_EQ(r.repacked_archives, 0u);
  EXPECT_EQ(testing::tree(tmp.path()), tree_before);
  EXPECT_EQ(library::EDIT_EPOCH.load(), 1u);  // nothing changed
  // Not in the order of selection. Loose pages come first, sorted by path: after `Ch 1/` the `.`
  // sorts before `gone` and `notes`, and `elsewhere` follows because `S` sorts before `e`. The
  // archives come after them.
  const std::vector<std::string> expect = {
      "Could not delete " + (ch1 / ".." / ".." / "elsewhere" / "secret.jpg").string() +
          ": it is not inside its chapter folder",
      "Could not delete " + (ch1 / "gone.jpg").string() + ": No such file or directory",
      "Could not delete " + (ch1 / "notes.txt").string() + ": not an image page",
      "Could not delete " + outside.string() + ": it is not inside its chapter folder",
      "Could not update Ch 2.cbr: only CBZ and ZIP archives can be rewritten",
      "Could not update Ch 3.cbz: Not a zip archive",
      "Could not update Ch 4.cbr: only CBZ and ZIP archives can be rewritten",
      "Could not update Ch 5.cbz: The archive is damaged: 02.jpg has no local header",
  };
  EXPECT_EQ(r.warnings, expect);
  (void)series;
}

TEST_F(DeleteTest, EmptySelection) {
  auto r = delete_duplicate_pages_impl({});
  nlohmann::ordered_json j = r;
  // An empty `undoId` means there is nothing to undo; the key is still present.
  EXPECT_EQ(j.dump(), R"({"deleted":0,"repacked_archives":0,"skipped":0,"warnings":[],"undoId":""})");
  EXPECT_EQ(library::EDIT_EPOCH.load(), 1u);
}

TEST(Selections, DecodeAsObjectsOrTriples) {
  struct Case {
    const char* json;
    const char* error;  // empty: decodes
  };
  // Objects and triples are equally valid, and so is an empty list. The messages are compared in
  // full because the command line passes them on, as the CLI test checks for the case of two
  // elements.
  const Case cases[] = {
      {R"([{"chapterPath":"/s/c.cbz","entry":"01.jpg","inArchive":true}])", ""},
      {R"([["/s/c.cbz","01.jpg",true]])", ""},
      {R"([])", ""},
      {R"([{"chapterPath":"/s/c.cbz","entry":"01.jpg"}])", "missing field `inArchive`"},
      {R"([["/s/c.cbz","01.jpg"]])", "invalid length 2, expected struct PageSel with 3 elements"},
      {R"([{"chapterPath":"/s/c.cbz","entry":"01.jpg","inArchive":"yes"}])",
       "invalid type: string \"yes\", expected a boolean for `inArchive`"},
      {R"([7])", "invalid type: integer `7`, expected struct PageSel"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = selections_from_json(nlohmann::ordered_json::parse(c.json));
    // Tests the first character: an empty message means the row has to decode.
    if (*c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
    }
  }
  auto two = selections_from_json(nlohmann::ordered_json::parse(R"([["/s/c.cbz","01.jpg",true]])"));
  ASSERT_TRUE(two);
  // Ties the positions of a triple to the fields: chapter, entry, then the flag.
  EXPECT_EQ((*two)[0].chapter_path, "/s/c.cbz");
  EXPECT_EQ((*two)[0].entry, "01.jpg");
  EXPECT_TRUE((*two)[0].in_archive);
}

TEST(PageImage, ServesStoredBytesWithTheNamesMediaType) {
  TempDir tmp;
  const fs::path ch = tmp.dir("S/Ch 1");
  // The upper-case extension must still give `image/png`.
  write_bytes(ch / "PAGE.PNG", "png bytes");
  write_bytes(ch / "a.jpeg", "jpeg bytes");
  const fs::path cbz = tmp / "S/Ch 2.cbz";
  write_bytes(cbz, zip_bytes({{.name = "p/01.webp", .data = "webp bytes", .method = 8},
                              {.name = "02.gif", .data = "gif", .method = 93}}));
  // An empty `url` stands for an expected refusal.
  struct Case {
    std::string chapter, entry;
    bool in_archive;
    std::string url;
  };
  const Case cases[] = {
      {ch.string(), (ch / "PAGE.PNG").string(), false, data_url("image/png", "png bytes")},
      {ch.string(), (ch / "a.jpeg").string(), false, data_url("image/jpeg", "jpeg bytes")},
      {"", (ch / "a.jpeg").string(), false, ""},  // no chapter to be inside of
      {cbz.string(), "p/01.webp", true, data_url("image/webp", "webp bytes")},
      {cbz.string(), "02.gif", true, data_url("image/gif", "gif")},
  };
  // The archive rows use methods 8 and 93, so the expected plain bytes show that both Deflate and
  // Zstandard entries are unpacked.
  for (const auto& c : cases) {
    auto r = dedup_page_image_impl(c.chapter, c.entry, c.in_archive);
    if (c.url.empty()) {
      EXPECT_FALSE(r) << c.entry;
      continue;
    }
    ASSERT_TRUE(r) << c.entry << ": " << r.error();
    EXPECT_EQ(*r, c.url);
  }
  // The table builds its expected values with `data_url` itself, so that function is checked once
  // against a literal. Nine bytes make twelve base64 characters with no padding: `png` gives
  // `cG5n`.
  EXPECT_EQ(data_url("image/png", "png bytes"), "data:image/png;base64,cG5nIGJ5dGVz");
}

TEST(PageImage, Refusals) {
  VARNEL_FIXTURE(rar_fixture, "archives/rar.rar");
  TempDir tmp;
  const fs::path ch = tmp.dir("S/Ch 1");
  write_bytes(ch / "01.jpg", "x");
  write_bytes(ch / "notes", "x");
  const fs::path secret = tmp.file("secret.jpg", "secret");
  // The link lies in the chapter folder and has an image name, but its target is outside. It must
  // be refused like the target itself, so the check has to follow links.
  fs::create_symlink(secret, ch / "link.jpg");
  const fs::path cbz = tmp / "S/Ch 2.cbz";
  write_bytes(cbz, zip_bytes({{.name = "01.jpg", .data = "1"}}));
  const fs::path rar = tmp / "S/Ch 3.cbr";
  fs::copy_file(rar_fixture, rar);
  // Past the library's entry limit (sparse, so it costs nothing).
  const fs::path huge = ch / "huge.jpg";
  { std::ofstream(huge) << ""; }
  // 256 MiB is 268435456 bytes, and the file is one byte longer, the smallest size that must be
  // refused.
  fs::resize_file(huge, (256ull << 20) + 1);
  struct Case {
    fs::path chapter;
    std::string entry;
    bool in_archive;
    std::string error;
  };
  // `01.JPG` fails because entry names are matched by exact case, though extensions are not.
  // ComicInfo.xml isn't in this archive, yet the answer is "Not an image page", so the name is
  // judged before the entry is looked up.
  const Case cases[] = {
      {ch, (ch / "gone.jpg").string(), false, "No such file or directory"},
      {ch, (ch / "notes").string(), false, "Not an image page"},
      {ch, secret.string(), false, "it is not inside its chapter folder"},
      {ch, (ch / ".." / ".." / "secret.jpg").string(), false, "it is not inside its chapter folder"},
      {ch, (ch / "link.jpg").string(), false, "it is not inside its chapter folder"},
      {ch, huge.string(), false, "The page is larger than 256 MiB"},
      {cbz, "gone.jpg", true, "No such file"},
      {cbz, "01.JPG", true, "No such file"},
      {cbz, "ComicInfo.xml", true, "Not an image page"},
      {rar, "01.jpg", true, "Not a zip archive"},
      {tmp / "S/none.cbz", "01.jpg", true, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = dedup_page_image_impl(c.chapter.string(), c.entry, c.in_archive);
    // Has to be fatal, because `error()` may be read only when there is no value.
    ASSERT_FALSE(r) << c.entry;
    EXPECT_EQ(r.error(), c.error) << c.entry;
  }
}

}  // namespace
}  // namespace varnel::dedup
