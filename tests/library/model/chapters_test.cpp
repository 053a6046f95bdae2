// Chapter listings of the series layouts people keep on disk.
#include "library/model/chapters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "library/model/archive_layout.h"
#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::TempDir;
// Builds small series trees and archives on disk, lists them and checks the labels, numbers, order
// and paths of the chapters found. Most tests call list_chapters_impl, passing true for the
// reader's view, where volume archives count, and false for tools that want loose chapters. The
// labels and numbers helpers reduce a listing to one column, so a single comparison checks both
// content and order. Archive layouts are remembered between listings and the shallow scan is
// switched by globals, so some tests depend on the order of their steps.
constexpr std::nullopt_t none = std::nullopt;

std::vector<std::string> labels(const std::vector<Chapter>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.label);
  return out;
}

std::vector<std::optional<double>> numbers(const std::vector<Chapter>& cs) {
  std::vector<std::optional<double>> out;
  for (const auto& c : cs) out.push_back(c.number);
  return out;
}

using Labels = std::vector<std::string>;
using Numbers = std::vector<std::optional<double>>;

TEST(ChapterOrder, NumberThenLabelBytesNoNumberLast) {
  TempDir t;
  // Made out of order on purpose. "Ch 1" and "Ch 1 (v2)" share the number 1, so their labels
  // decide, as they do for the unnumbered "Bonus" and "Extra".
  for (auto n : {"Ch 2", "Ch 10", "Extra", "Ch 1", "Ch 1 (v2)", "Bonus"}) t.chapter(std::string("s/") + n);
  auto cs = list_chapters_impl(t / "s", true);
  EXPECT_EQ(labels(cs), (Labels{"Ch 1", "Ch 1 (v2)", "Ch 2", "Ch 10", "Bonus", "Extra"}));
  EXPECT_EQ(numbers(cs), (Numbers{1, 1, 2, 10, none, none}));
  EXPECT_EQ(cs[0].kind, ChapterKind::Folder);
  EXPECT_EQ(cs[0].path, t / "s/Ch 1");
}

TEST(ChapterListing, SkipsFoldersThatAreNotChapters) {
  TempDir t;
  t.chapter("s/Ch 1");
  t.dir("s/Ch 2");  // empty
  // This folder and the next three do hold page images, so it is their names that keep them out.
  t.chapter("s/.hidden");
  t.chapter("s/chapters");
  t.chapter("s/optimized webp (small)");
  t.chapter("s/__MACOSX");
  t.file("s/volumes cbz/notes.txt");
  t.file("s/notes.txt");
  t.file("s/book.pdf");
  EXPECT_EQ(labels(list_chapters_flat_with(t / "s", none)), (Labels{"Ch 1"}));
}

TEST(ChapterListing, LooseImagesAreChapterOne) {
  TempDir t;
  t.file("s/001.jpg");
  t.file("s/._001.jpg");
  auto cs = list_chapters_impl(t / "s", true);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].label, "Chapter 1");
  EXPECT_EQ(cs[0].number, 1.0);
  // The pages lie directly in the series folder, so the chapter's path is the series folder
  // itself.
  EXPECT_EQ(cs[0].path, t / "s");
  EXPECT_EQ(cs[0].kind, ChapterKind::Loose);

  // AppleDouble files alone are no pages.
  t.file("m/._001.jpg");
  t.chapter("m/__MACOSX/s");
  EXPECT_TRUE(list_chapters_impl(t / "m", true).empty());
  // A missing folder gives an empty list and does not throw.
  EXPECT_TRUE(list_chapters_impl(t / "missing", true).empty());
}

TEST(ChapterListing, ArchivesHideFoldersUnlessToolsAskForLooseChapters) {
  TempDir t;
  t.chapter("s/Ch 2");
  t.chapter("s/Ch 1");
  make_zip(t / "s/Vol 01.cbz", {"001.jpg", "002.jpg"});
  auto reader = list_chapters_impl(t / "s", true);
  ASSERT_EQ(reader.size(), 1u);
  EXPECT_EQ(reader[0].label, "Vol 01.cbz");
  EXPECT_EQ(reader[0].number, 1.0);
  // No inner name means the archive is read whole as one chapter.
  EXPECT_FALSE(reader[0].inner);
  EXPECT_EQ(labels(list_chapters_impl(t / "s", false)), (Labels{"Ch 1", "Ch 2"}));
}

TEST(ChapterListing, VolumeArchivesWithInnerChapterFolders) {
  TempDir t;
  make_zip(t / "s/Series v03.cbz",
           {"!0000_cover.jpg", "Chapter 10/001.jpg", "Chapter 2/001.jpg", "Chapter 2/002.jpg", "Chapter 10/002.jpg"});
  auto cs = list_chapters_impl(t / "s", true);
  ASSERT_EQ(cs.size(), 2u);
  // The bytes C2 B7 are the UTF-8 middle dot. Folders sort by number, so 2 comes before 10
  // although the archive stores 10 first.
  EXPECT_EQ(labels(cs), (Labels{"Vol 3 \xC2\xB7 Chapter 2", "Vol 3 \xC2\xB7 Chapter 10"}));
  // Inner chapters are numbered by their position in the series, not by the 2 and 10 in their
  // folder names.
  EXPECT_EQ(numbers(cs), (Numbers{1, 2}));
  EXPECT_EQ(cs[0].inner, "Chapter 2");
  // The cover lies outside both folders; the first chapter takes such entries, so they are shown
  // once.
  EXPECT_TRUE(cs[0].takes_root_entries);
  EXPECT_FALSE(cs[1].takes_root_entries);
  EXPECT_FALSE(cs[0].by_prefix);
  EXPECT_EQ(cs[1].path, t / "s/Series v03.cbz");
  EXPECT_EQ(cs[1].kind, ChapterKind::Archive);
}

TEST(ChapterListing, InnerLayoutsFromEntryNames) {
  using V = std::vector<std::string>;
  // root is the expected root_entries: true when a divided archive also has images outside its
  // chapters. It stays false for Whole, even with a cover beside the one folder, since nothing is
  // divided.
  struct Case {
    const char* what;
    V entries;
    InnerMode mode;
    V names;
    bool root;
  };
  // An archive is divided only when at least two chapters remain: dropping the "._" twin leaves
  // just "001_", hence Whole. A prefix also needs a second number after it, so "001_abc.jpg" is a
  // page name and "001_0001_a.jpg" is not. Folders go by number with unnumbered ones last, and "Ch
  // 9/a/1.jpg" counts for "Ch 9".
  const Case cases[] = {
      {"organized volume",
       {"!0000_cover_x.jpg", "001_0001_a.jpg", "001_0002_b.jpg", "002_0003_c.jpg"},
       InnerMode::Prefixes,
       {"001_", "002_"},
       true},
      {"organized volume without cover",
       {"002_0003_c.jpg", "001_0001_a.jpg"},
       InnerMode::Prefixes,
       {"001_", "002_"},
       false},
      {"prefixes plus one folder",
       {"001_0001_a.jpg", "002_0002_b.jpg", "extra/1.jpg"},
       InnerMode::Prefixes,
       {"001_", "002_"},
       true},
      {"one chapter with numbered page names",
       {"001_abc.jpg", "002_abc.jpg", "003_abc.jpg"},
       InnerMode::Whole,
       {},
       false},
      {"one folder", {"Ch 1/001.jpg", "Ch 1/002.jpg", "cover.jpg"}, InnerMode::Whole, {}, false},
      {"plain pages", {"a.jpg", "b.jpg"}, InnerMode::Whole, {}, false},
      {"folders by number",
       {"Ch 10/1.jpg", "Extra/1.jpg", "Ch 9/a/1.jpg", "Ch 9.5/1.png"},
       InnerMode::Folders,
       {"Ch 9", "Ch 9.5", "Ch 10", "Extra"},
       false},
      {"folders without images", {"Ch 1/notes.txt", "Ch 2/notes.txt", "1.jpg"}, InnerMode::Whole, {}, false},
      {"macOS metadata tree",
       {"__MACOSX/Ch 1/._1.jpg", "Ch 1/1.jpg", "Ch 1/._2.jpg", ".thumb/1.jpg"},
       InnerMode::Whole,
       {},
       false},
      {"AppleDouble page twins", {"._001_0001_a.jpg", "001_0001_a.jpg", "001_0002_b.jpg"}, InnerMode::Whole, {}, false},
  };
  for (const auto& c : cases) {
    auto layout = inner_layout_from_names(c.entries);
    EXPECT_EQ(layout.mode, c.mode) << c.what;
    EXPECT_EQ(layout.names, c.names) << c.what;
    EXPECT_EQ(layout.root_entries, c.root) << c.what;
  }
}

TEST(ChapterListing, OrganizedVolumeDividesByPagePrefix) {
  TempDir t;
  make_zip(t / "s/Series 2.5.cbz", {"!0000_cover_m.jpg", "001_0001_a.jpg", "001_0002_b.jpg", "002_0001_c.jpg"});
  // Without a volume number this archive sorts after the numbered ones, and its labels have no
  // "Vol" part.
  make_zip(t / "s/Oneshot.cbz", {"001_0001_a.jpg", "002_0002_b.jpg"});
  make_zip(t / "s/Vol 9.cbz", {"001_abc.jpg", "002_abc.jpg", "003_abc.jpg"});
  auto cs = list_chapters_impl(t / "s", true);
  EXPECT_EQ(labels(cs), (Labels{"Vol 2.5 \xC2\xB7 Ch. 1", "Vol 2.5 \xC2\xB7 Ch. 2", "Vol 9.cbz", "Ch. 4", "Ch. 5"}));
  // "Vol 9.cbz" is whole and keeps its 9, yet it takes the third position, so the two chapters
  // after it become 4 and 5.
  EXPECT_EQ(numbers(cs), (Numbers{1, 2, 9, 4, 5}));
  EXPECT_TRUE(cs[0].by_prefix);
  EXPECT_EQ(cs[0].inner, "001_");
  EXPECT_TRUE(cs[0].takes_root_entries);
  EXPECT_FALSE(cs[3].takes_root_entries);
}

TEST(ChapterListing, WholeArchivesKeepTheirNumbersInnerChaptersTheirPosition) {
  TempDir t;
  make_zip(t / "s/Vol 2.cbz", {"1.jpg"});
  make_zip(t / "s/Vol 1.cbz", {"A/1.jpg", "B/1.jpg", "C/1.jpg"});
  // Neither this file nor the .cbr below can be divided, but both are still listed as whole
  // archives.
  t.file("s/broken.cbz", "not a zip");
  t.file("s/Vol 3.cbr", "rar bytes");
  auto cs = list_chapters_impl(t / "s", true);
  EXPECT_EQ(labels(cs), (Labels{"Vol 1 \xC2\xB7 A", "Vol 1 \xC2\xB7 B", "Vol 1 \xC2\xB7 C", "Vol 2.cbz", "Vol 3.cbr",
                                "broken.cbz"}));
  // Numbers may repeat and need not rise: Vol 1's inner chapters take positions 1 to 3, then whole
  // archives give 2 and 3 from their names. The order follows the archives, not this column.
  EXPECT_EQ(numbers(cs), (Numbers{1, 2, 3, 2, 3, none}));
}

TEST(ChapterListing, LayoutIsRebuiltWhenTheArchiveChanges) {
  TempDir t;
  auto zip = t / "s/Vol 1.cbz";
  // The names used here and in the rewrite below are equally long, so the file size does not
  // change.
  make_zip(zip, {"A/1.jpg", "B/1.jpg"});
  EXPECT_EQ(list_chapters_impl(t / "s", true).size(), 2u);
  auto when = fs::last_write_time(zip);
  // Same size, same time: the stored layout is used even though the names differ.
  make_zip(zip, {"A/1.jpg", "C/1.jpg"});
  fs::last_write_time(zip, when);
  EXPECT_EQ(list_chapters_impl(t / "s", true)[1].inner, "B");
  // Only the time moves here; the content has been the same since the rewrite. That alone must
  // make the layout be read again.
  fs::last_write_time(zip, when + std::chrono::seconds(5));
  EXPECT_EQ(list_chapters_impl(t / "s", true)[1].inner, "C");
}

TEST(ChapterListing, ShallowScanLeavesArchivesClosed) {
  TempDir t;
  make_zip(t / "s/Vol 1.cbz", {"A/1.jpg", "B/1.jpg"});
  t.file("r/Vol 1.cbr", "rar");
  SHALLOW_SCAN = true;
  SHALLOW_SAW_EXPANDABLE = false;
  auto rar = list_chapters_impl(t / "r", true);
  // Copied before the next listing, which may set the same global.
  bool saw_after_rar = SHALLOW_SAW_EXPANDABLE;
  auto zip = list_chapters_impl(t / "s", true);
  bool saw_after_zip = SHALLOW_SAW_EXPANDABLE;
  // Reset before the checks, because a failing ASSERT leaves the test at once and would keep later
  // tests in shallow mode.
  SHALLOW_SCAN = false;
  SHALLOW_SAW_EXPANDABLE = false;
  EXPECT_EQ(rar.size(), 1u);
  // A .cbr is not counted as expandable, so only the .cbz raises the flag.
  EXPECT_FALSE(saw_after_rar);
  ASSERT_EQ(zip.size(), 1u);
  EXPECT_EQ(zip[0].label, "Vol 1.cbz");
  EXPECT_TRUE(saw_after_zip);
  // The closed listing must not be remembered as the archive's layout: a normal scan still finds
  // both chapters.
  EXPECT_EQ(list_chapters_impl(t / "s", true).size(), 2u);
}

TEST(ChapterListing, OrganizedFolderAloneOrMergedWithNewChapters) {
  TempDir t;
  // Only an organized folder: its volumes are the chapters.
  make_zip(t / "a/volumes cbz/Vol 1.cbz", {"001_0001_a.jpg", "002_0002_b.jpg"});
  EXPECT_EQ(labels(list_chapters_impl(t / "a", true)), (Labels{"Vol 1 \xC2\xB7 Ch. 1", "Vol 1 \xC2\xB7 Ch. 2"}));

  // Loose chapters 1-12 beside volumes packing chapters 1-10.
  for (int i = 1; i <= 12; ++i) t.chapter("b/Chapter " + std::to_string(i));
  t.chapter("b/Special");
  // Both volumes use the prefixes 001_ to 005_, so the second volume's chapters can become 6 to 10
  // only by their position in the series.
  std::vector<std::string> v1, v2;
  for (int c = 1; c <= 5; ++c) v1.push_back("00" + std::to_string(c) + "_0001_p.jpg");
  for (int c = 1; c <= 5; ++c) v2.push_back("00" + std::to_string(c) + "_0001_p.jpg");
  make_zip(t / "b/volumes cbz/Vol 1.cbz", v1);
  make_zip(t / "b/volumes cbz/Vol 2.cbz", v2);
  auto cs = list_chapters_impl(t / "b", true);
  // Ten chapters from the volumes plus Chapter 11, Chapter 12 and Special. Loose chapters 1 to 10
  // are left out because the volumes already cover those numbers.
  ASSERT_EQ(cs.size(), 13u);
  EXPECT_EQ(cs[9].label, "Vol 2 \xC2\xB7 Ch. 10");
  EXPECT_EQ(labels(std::vector<Chapter>(cs.begin() + 10, cs.end())), (Labels{"Chapter 11", "Chapter 12", "Special"}));
  // Tools packing chapters see the loose ones only.
  EXPECT_EQ(list_chapters_impl(t / "b", false).size(), 13u);
  // The loose listing also has 13 entries, 12 numbered and Special, so the count alone would not
  // tell the two apart.
  EXPECT_EQ(list_chapters_impl(t / "b", false)[0].label, "Chapter 1");
}

TEST(ChapterListing, VolumesInSeriesFolderAndOutputFolderListOnce) {
  TempDir t;
  make_zip(t / "s/Vol 1.cbz", {"1.jpg"});
  make_zip(t / "s/volumes cbz/Vol 1.cbz", {"1.jpg"});
  make_zip(t / "s/volumes cbz/Vol 2.cbz", {"1.jpg"});
  make_zip(t / "s/volumes cbz/Extra.cbz", {"1.jpg"});
  auto cs = list_chapters_impl(t / "s", true);
  // The copy of Vol 1 in the series folder wins over the one in the output folder, which adds only
  // the missing number 2. "Extra.cbz" has no number to compare and is left out.
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].path, t / "s/Vol 1.cbz");
  EXPECT_EQ(cs[1].path, t / "s/volumes cbz/Vol 2.cbz");
}

TEST(ChapterListing, StagingFolderAndVolumeFolders) {
  TempDir t;
  t.chapter("d/chapters/Chapter 2");
  t.chapter("d/chapters/Chapter 1");
  EXPECT_EQ(labels(list_chapters_impl(t / "d", true)), (Labels{"Chapter 1", "Chapter 2"}));
  EXPECT_EQ(labels(list_chapters_impl(t / "d", false)), (Labels{"Chapter 1", "Chapter 2"}));

  t.chapter("v/Volume 2/Ch 3");
  t.chapter("v/Volume 1/Ch 2");
  t.chapter("v/Volume 1/Ch 1");
  make_zip(t / "v/Volume 2/Ch 4.cbz", {"1.jpg"});
  auto cs = list_chapters_impl(t / "v", true);
  // Each volume folder is listed on its own: archives hide Volume 2's chapter folder.
  EXPECT_EQ(labels(cs), (Labels{"Ch 1", "Ch 2", "Ch 4.cbz"}));
}

// Chapters on the shelf (where a received chapter lands) are read with the
// volumes and chapter folders, and hide neither; where it lands is the
// series folder only when that keeps chapter archives or holds nothing.
TEST(ChapterListing, ShelfReadWithVolumesAndChapterFolders) {
  TempDir t;
  make_zip(t / "vols/volumes cbz/Vol 1.cbz", {"1.jpg"});
  make_zip(t / "vols/volumes cbz/Vol 2.cbz", {"1.jpg"});
  make_zip(t / "vols/chapters/Ch 5.cbz", {"1.jpg"});
  EXPECT_EQ(labels(list_chapters_impl(t / "vols", true)), (Labels{"Vol 1.cbz", "Vol 2.cbz", "Ch 5.cbz"}));

  t.chapter("dirs/Ch 1");
  t.chapter("dirs/Ch 3");
  make_zip(t / "dirs/chapters/Ch 2.cbz", {"1.jpg"});
  // Both views agree: an archive on the shelf is a chapter, not a volume, so it hides no folder
  // and is not dropped when volumes are off.
  for (bool volumes : {true, false})
    EXPECT_EQ(labels(list_chapters_impl(t / "dirs", volumes)), (Labels{"Ch 1", "Ch 2.cbz", "Ch 3"})) << volumes;

  make_zip(t / "arch/Ch 1.cbz", {"1.jpg"});
  struct Case {
    const char* series;
    fs::path lands;
  } cases[] = {{"vols", t / "vols/chapters"}, {"dirs", t / "dirs/chapters"}, {"arch", t / "arch"}, {"new", t / "new"}};
  // "new" is not created, so a series folder that does not exist yet counts as holding nothing.
  for (const auto& c : cases) EXPECT_EQ(new_chapter_folder(t / c.series), c.lands) << c.series;
}

TEST(ChapterListing, HasLooseChapters) {
  TempDir t;
  // An empty folder is enough here, although a listing would skip it.
  t.dir("a/Ch 1");
  // The upper-case extension shows that letter case is ignored.
  t.file("b/1.PNG");
  t.file("c/Chapter 3.cbz");
  // Everything in "d" is something that must not count: a volume archive, the output folder, macOS
  // metadata and an AppleDouble file. "x" is never created and gives false.
  t.file("d/Vol 3.cbz");
  t.dir("d/volumes cbz");
  t.dir("d/__MACOSX");
  t.file("d/._1.jpg");
  const std::pair<const char*, bool> cases[] = {{"a", true}, {"b", true}, {"c", true}, {"d", false}, {"x", false}};
  for (const auto& [name, want] : cases) EXPECT_EQ(has_loose_chapters(t / name), want) << name;
}

}  // namespace
}  // namespace varnel::library
