// Page edits end to end on series made at test time: the plan's slots and
// names, the rewritten files, the backup, undo, and what a failure leaves.
#include "page_edit/apply.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "page_edit/listing.h"
#include "page_edit/rewrite.h"
#include "page_edit/store.h"
#include "page_edit/undo.h"
#include "tests/page_edit/fixture.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;

// Leaves everything but the id at its default, so the entry names no target, rotation or half. Ids
// count pages across the selected chapters in order: with two chapters of three pages, id 3 is the
// first page of the second.
PageEditKeep K(std::uint64_t id) {
  PageEditKeep k;
  k.id = id;
  return k;
}
class ApplyTest : public PageEditTest {
 protected:
  // Lists the unit first and passes the fresh sig straight on, so the check for changed files
  // passes unless a test needs it to fail; such a test calls apply_impl itself. A listing error is
  // returned just as an apply error would be, so callers can't tell which step refused.
  Result<PageEditResult> edit(const fs::path& s, std::vector<std::uint64_t> indices, std::vector<PageEditKeep> keep) {
    auto info = info_impl(s, indices);
    if (!info) return fail(info.error());
    return apply_impl(s, indices, info->sig, keep, std::string("T"), progress);
  }
  // Three pages told apart by width: 10, 20, 30 pixels.
  fs::path cbz(const fs::path& s, const std::string& name, std::uint16_t method = 0, std::vector<ZipEntry> extra = {}) {
    // The extra entries go in before the pages, so they shift the page indices: with one extra,
    // 001.jpg is entry 1 and 003.jpg is entry 3.
    std::vector<ZipEntry> entries = std::move(extra);
    for (int i = 1; i <= 3; ++i)
      entries.push_back(
          {.name = "00" + std::to_string(i) + ".jpg", .data = picture(10 * i, 8, ".jpg"), .method = method});
    write_bytes(s / name, zip_bytes(entries));
    return s / name;
  }
  // Only the done count is kept. The vector lives as long as the fixture, so a test that edits
  // more than once has to clear it between runs.
  std::vector<std::uint64_t> progress_calls;
  ProgressFn progress = [this](std::uint64_t done, std::uint64_t, const std::string&) {
    progress_calls.push_back(done);
  };
};

// Reads the page order out of the pictures rather than the names, since an edit can put other
// bytes under a name that was there before. Entries with extensions other than .jpg and .png are
// skipped, so .webp pages would go missing from the result.
std::vector<int> widths(const fs::path& zip) {
  std::vector<int> out;
  for (const auto& [name, bytes] : zip_contents(zip))
    if (name.ends_with(".jpg") || name.ends_with(".png")) out.push_back(dims(bytes).first);
  return out;
}

TEST_F(ApplyTest, ReversingAZipKeepsItsEntryNamesAndItsOtherEntriesFirst) {
  // In the ZIP format 0 means stored, 8 deflate and 93 Zstandard. Each method gets a series of its
  // own, so one round never sees the volume of another.
  for (std::uint16_t method : {0, 8, 93}) {
    SCOPED_TRACE(method);
    auto s = series("S" + std::to_string(method));
    auto v = cbz(s, "Vol 01.cbz", method, {{.name = "notes.txt", .data = "hello", .method = method}});
    const auto before = zip_contents(v);
    // The names stay in place while the bytes move: slot 001.jpg receives page 2 and slot 003.jpg
    // page 0.
    auto r = edit(s, {0}, {K(2), K(1), K(0)});
    ASSERT_TRUE(r) << r.error();
    auto after = zip_contents(v);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], before[0]);  // notes.txt first, unchanged
    EXPECT_EQ(after[1].first, "001.jpg");
    // Entry 3 of the old archive is 003.jpg, because notes.txt holds index 0.
    EXPECT_EQ(after[1].second, before[3].second);
    EXPECT_EQ(after[3].second, before[1].second);
    // A remap row reads old chapter, old page, new chapter, new page. Reversing three pages sends
    // page 0 to 2, leaves 1 where it is and sends 2 to 0.
    EXPECT_EQ(r->remap, (std::vector<std::array<std::uint64_t, 4>>{{0, 0, 0, 2}, {0, 1, 0, 1}, {0, 2, 0, 0}}));
    EXPECT_EQ(r->chapterMap, (std::vector<std::array<std::uint64_t, 2>>{{0, 0}}));
    // Progress counts pages and not entries: the archive has four entries but the last call
    // reports 3.
    EXPECT_EQ(progress_calls.back(), 3u);
    progress_calls.clear();
  }
}

TEST_F(ApplyTest, RawCopiesKeepTheirCompressedBytesAndMethod) {
  auto s = series();
  auto v = cbz(s, "Vol 01.cbz", 93);
  auto r = edit(s, {0}, {K(1), K(0), K(2)});
  ASSERT_TRUE(r) << r.error();
  // zip_contents gives just names and unpacked bytes, so the method of each entry has to be asked
  // of libzip through the reader's handle.
  auto zip = library::archive::ZipReader::open(v);
  ASSERT_TRUE(zip);
  zip_stat_t st;
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(zip_stat_index(zip->handle(), i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, 93);
  }
  // Pages 1, 0, 2 were kept in that order, and their original widths are 20, 10 and 30.
  EXPECT_EQ(widths(v), (std::vector<int>{20, 10, 30}));
}

TEST_F(ApplyTest, DeletingPagesSetsThePageCountAndDropsThePageList) {
  auto s = series();
  // The Page element refers to its picture by index, so the list stops matching once pages are
  // deleted or moved.
  const std::string info =
      "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <PageCount>3</PageCount>\n  <Pages>\n    <Page Image=\"0\"/>\n  "
      "</Pages>\n</ComicInfo>\n";
  auto v = cbz(s, "Vol 01.cbz", 0, {{.name = "ComicInfo.xml", .data = info, .method = 8}});
  auto r = edit(s, {0}, {K(0), K(2)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, 1u);
  auto after = zip_contents(v);
  ASSERT_EQ(after.size(), 3u);
  // PageCount goes from 3 to 2. The Pages element is cut together with the line break after it,
  // but the two spaces before it stay, which is why the closing tag ends up indented.
  EXPECT_EQ(after[0].second, "<?xml version=\"1.0\"?>\n<ComicInfo>\n  <PageCount>2</PageCount>\n  </ComicInfo>\n");
  EXPECT_EQ(widths(v), (std::vector<int>{10, 30}));
  // The deleted page's position follows to the page after it.
  EXPECT_EQ(r->remap[1], (std::array<std::uint64_t, 4>{0, 1, 0, 1}));
}

TEST_F(ApplyTest, TransformedPagesTakeTheExtensionOfTheirNewBytes) {
  auto s = series();
  // The first entry holds PNG bytes under a .jpg name, so a name built from the old extension
  // would differ from one built from the bytes.
  write_bytes(s / "Vol 01.cbz", zip_bytes({{.name = "011.jpg", .data = picture(30, 20, ".png")},
                                           {.name = "012.jpg", .data = picture(40, 20, ".jpg")}}));
  // Id 1 may appear twice here because the two entries take different halves of the page.
  auto r = edit(s, {0},
                {PageEditKeep{.id = 0, .rotate = 90}, PageEditKeep{.id = 1, .half = "left"},
                 PageEditKeep{.id = 1, .half = "right"}});
  ASSERT_TRUE(r) << r.error();
  auto after = zip_contents(s / "Vol 01.cbz");
  ASSERT_EQ(after.size(), 3u);
  // The slot keeps its stem, 011, and takes .png from the rewritten bytes.
  EXPECT_EQ(after[0].first, "011.png");
  EXPECT_EQ(dims(after[0].second), (std::pair{20, 30}));
  // Two results share the slot 012.jpg, so they are told apart by .1 and .2 before the extension,
  // in the order of the keep list.
  EXPECT_EQ(after[1].first, "012.1.jpg");
  EXPECT_EQ(after[2].first, "012.2.jpg");
  // A 40 by 20 page cut down the middle gives two halves of 20 by 20.
  EXPECT_EQ(dims(after[1].second), (std::pair{20, 20}));
}

TEST_F(ApplyTest, FolderChaptersRenameTheirPagesAndUndoPutsThemBack) {
  auto s = series();
  for (int i = 1; i <= 3; ++i)
    write_bytes(s / "Ch 1" / ("00" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  write_bytes(s / "Ch 1" / "notes.txt", "keep me");
  // The snapshot holds paths and contents, so comparing it after the undo covers the renamed, the
  // rotated and the deleted page at once.
  const auto before = tree(s);
  // Turning by 180 degrees leaves the width alone, so 10 still identifies page 0 after it has been
  // re-encoded.
  auto r = edit(s, {0}, {K(2), PageEditKeep{.id = 0, .rotate = 180}});
  ASSERT_TRUE(r) << r.error();
  // The kept pages take the own names of the pages kept, in page order.
  EXPECT_EQ(dims(read_all(s / "Ch 1" / "001.jpg")).first, 30);
  // The pages kept were 003 and 001, so those two names are free to use. Sorted in page order, 001
  // goes to the first kept page and 003 to the second, while 002 disappears with its page.
  EXPECT_EQ(dims(read_all(s / "Ch 1" / "003.jpg")).first, 10);
  EXPECT_FALSE(fs::exists(s / "Ch 1" / "002.jpg"));
  EXPECT_TRUE(fs::exists(s / "Ch 1" / "notes.txt"));
  // No working file whose name starts with .varnel may stay behind among the pages once the edit
  // is done.
  for (auto& e : fs::directory_iterator(s / "Ch 1")) EXPECT_FALSE(e.path().filename().string().starts_with(".varnel"));
  auto u = undo_impl(r->undoId);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(tree(s), before);
  EXPECT_EQ(u->seriesPath, s.string());
}

TEST_F(ApplyTest, MovingPagesBetweenChaptersFillsTheSlotsOfTheReceivingChapter) {
  auto s = series();
  for (int c = 1; c <= 2; ++c)
    for (int i = 1; i <= 3; ++i)
      write_bytes(s / ("Ch " + std::to_string(c)) / ("p" + std::to_string(i) + ".jpg"), picture(10 * c + i, 8, ".jpg"));
  // Chapter 0 keeps two pages and gains two from chapter 1; chapter 1 keeps one.
  auto r = edit(
      s, {0, 1},
      {PageEditKeep{.id = 0, .chapter = 0}, PageEditKeep{.id = 1, .chapter = 0}, PageEditKeep{.id = 3, .chapter = 0},
       PageEditKeep{.id = 4, .chapter = 0}, PageEditKeep{.id = 5, .chapter = 1}});
  // The pictures are 11, 12, 13 pixels wide in Ch 1 and 21, 22, 23 in Ch 2, so a width tells both
  // the source chapter and the page. Ids 0 to 2 belong to Ch 1 and 3 to 5 to Ch 2.
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> names;
  for (auto& f : fs::directory_iterator(s / "Ch 1")) names.push_back(f.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // Ch 1 has three slots for four pages. The first two keep their plain names, and the last slot,
  // p3, is spread over p3.000 and p3.001.
  EXPECT_EQ(names, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.000.jpg", "p3.001.jpg"}));
  EXPECT_EQ(dims(read_all(s / "Ch 2" / "p3.jpg")).first, 23);
  EXPECT_FALSE(fs::exists(s / "Ch 2" / "p1.jpg"));
  // Id 4 is the second page of Ch 2, 22 pixels wide, and it comes last in the receiving chapter.
  EXPECT_EQ(dims(read_all(s / "Ch 1" / "p3.001.jpg")).first, 22);
}

TEST_F(ApplyTest, WithoutTargetsEachChapterKeepsAsManyPagesAsItKept) {
  auto s = series();
  std::vector<ZipEntry> entries;
  for (int c = 1; c <= 2; ++c)
    for (int i = 1; i <= 2; ++i)
      entries.push_back({.name = "Ch " + std::to_string(c) + "/00" + std::to_string(i) + ".jpg",
                         .data = picture(10 * c + i, 8, ".jpg")});
  write_bytes(s / "Vol 1.cbz", zip_bytes(entries));
  // No entry names a chapter, so the list is dealt out by count. Both chapters kept two pages: ids
  // 3 and 2 fill Ch 1, then 1 and 0 fill Ch 2.
  auto r = edit(s, {0, 1}, {K(3), K(2), K(1), K(0)});
  ASSERT_TRUE(r) << r.error();
  auto after = zip_contents(s / "Vol 1.cbz");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].first, "Ch 1/001.jpg");
  EXPECT_EQ(dims(after[0].second).first, 22);
  EXPECT_EQ(after[3].first, "Ch 2/002.jpg");
  EXPECT_EQ(dims(after[3].second).first, 11);
  // Id 0 was the first page of chapter 0 and is now the second page of chapter 1.
  EXPECT_EQ(r->remap[0], (std::array<std::uint64_t, 4>{0, 0, 1, 1}));
}

TEST_F(ApplyTest, ANewVolumeLandsBesideItsSourceAndWarnsWhenItSortsFirst) {
  auto s = series();
  cbz(s, "Vol 05.cbz");
  // Targets are all or nothing: K(0) has none while the other two do, so the whole list is
  // refused.
  auto r = edit(s, {0}, {K(0), PageEditKeep{.id = 1, .newVolume = " 01 "}, PageEditKeep{.id = 2, .newVolume = "01"}});
  ASSERT_FALSE(r);  // one entry names no target while others do
  EXPECT_EQ(r.error(), "Invalid page list");
  r = edit(s, {0},
           {PageEditKeep{.id = 0, .chapter = 0}, PageEditKeep{.id = 1, .newVolume = " 01 "},
            PageEditKeep{.id = 2, .newVolume = "01"}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(fs::exists(s / "01.cbz"));
  auto moved = zip_contents(s / "01.cbz");
  // " 01 " and "01" name the same volume once the spaces around them are trimmed, so both pages
  // land in one file.
  ASSERT_EQ(moved.size(), 2u);
  // Pages in a new volume don't keep their old names; they are numbered afresh from 0001.
  EXPECT_EQ(moved[0].first, "0001.jpg");
  // The created volume and the source that lost two pages both count as changed.
  EXPECT_EQ(r->changedFiles, 2u);
  // 01.cbz now lists first: the moved pages point at it.
  EXPECT_EQ(r->remap[1], (std::array<std::uint64_t, 4>{0, 1, 0, 0}));
  // The source keeps its page 0 but moves from chapter 0 to chapter 1, because the new volume took
  // the place in front of it.
  EXPECT_EQ(r->remap[0], (std::array<std::uint64_t, 4>{0, 0, 1, 0}));
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_NE(r->warnings[0].find("\u201c01\u201d sorts before"), std::string::npos);
  // Undo deletes the created volume and restores the source.
  ASSERT_TRUE(undo_impl(r->undoId));
  // A created file has no earlier content to restore, so undo has to delete it.
  EXPECT_FALSE(fs::exists(s / "01.cbz"));
  EXPECT_EQ(widths(s / "Vol 05.cbz"), (std::vector<int>{10, 20, 30}));
}

TEST_F(ApplyTest, AVolumeMadeOutsideTheSeriesIsLeftOutOfTheRemap) {
  auto s = series();
  // The pages lie directly in the series folder, which makes the folder itself the chapter. A
  // volume beside that chapter is therefore a sibling of the series and not part of it.
  for (int i = 1; i <= 3; ++i) write_bytes(s / ("00" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  auto r = edit(s, {0},
                {PageEditKeep{.id = 0, .chapter = 0}, PageEditKeep{.id = 1, .chapter = 0},
                 PageEditKeep{.id = 2, .newVolume = "Extra"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(dir / "lib" / "Extra" / "0001.jpg"));
  // Three pages were kept, but the one moved to Extra has no position in this series any more, so
  // just two rows remain.
  ASSERT_EQ(r->remap.size(), 2u);
  for (const auto& q : r->remap) EXPECT_LT(q[2], NEW_VOLUME_BASE);
  auto m = read_manifest(store() / r->undoId);
  ASSERT_TRUE(m);
  // The maps for the way back are stored with the backup, and they leave out the moved page too.
  EXPECT_EQ(m->unremap.size(), 2u);
}

TEST_F(ApplyTest, SevenZipBecomesACbzCarryingItsComicInfoAndUndoBringsItBack) {
  if (!have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  auto s = series();
  // The source pictures are kept away from the library folder, so the series contains nothing but
  // the archive and lists as a single unit.
  fs::path work = dir / "src";
  for (int i = 1; i <= 3; ++i) write_bytes(work / ("00" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  write_bytes(work / "ComicInfo.xml", "<ComicInfo>\n  <PageCount>3</PageCount>\n</ComicInfo>\n");
  ASSERT_TRUE(sh_in(work, "7z a -t7z '" + (s / "Vol 02.7z").string() + "' 001.jpg 002.jpg 003.jpg ComicInfo.xml"));
  const std::string original = read_all(s / "Vol 02.7z");
  auto units = units_impl(s);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 1u);
  EXPECT_TRUE((*units)[0].convert);
  auto info = info_impl(s, {0});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->note, CONVERT_NOTE);
  // Pages of an archive that has to be converted are listed with width 0, so callers must not take
  // the width as measured.
  EXPECT_EQ(info->pages[0].width, 0u);
  auto r = edit(s, {0}, {K(1), K(2)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(s / "Vol 02.7z"));
  auto after = zip_contents(s / "Vol 02.cbz");
  ASSERT_EQ(after.size(), 3u);
  // ComicInfo.xml leads the new archive, ahead of the pages, although the 7z command names it
  // last.
  EXPECT_EQ(after[0].first, "ComicInfo.xml");
  EXPECT_EQ(after[0].second, "<ComicInfo>\n  <PageCount>2</PageCount>\n</ComicInfo>\n");
  EXPECT_EQ(r->chapterMap, (std::vector<std::array<std::uint64_t, 2>>{{0, 0}}));
  auto m = read_manifest(store() / r->undoId);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->entries.size(), 1u);
  // The manifest ties the old archive to the file that took its place, and after the undo that
  // file is gone again.
  EXPECT_EQ(m->entries[0].replaced_by, (s / "Vol 02.cbz").string());
  ASSERT_TRUE(undo_impl(r->undoId));
  EXPECT_FALSE(fs::exists(s / "Vol 02.cbz"));
  EXPECT_EQ(read_all(s / "Vol 02.7z"), original);
}

TEST_F(ApplyTest, FailuresBeforeTheCommitLeaveTheTreeAndNoBackup) {
  auto s = series();
  cbz(s, "Vol 01.cbz");
  auto f = series("Folders");
  for (int i = 1; i <= 2; ++i) write_bytes(f / "Ch 9" / ("p" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  const auto before = tree(dir / "lib");
  auto info = info_impl(s, {0});
  ASSERT_TRUE(info);

  // A file of the unit changed since the editor listed it.
  write_bytes(s / "Vol 01.cbz", read_all(s / "Vol 01.cbz") + "");
  // The bytes just written are the same as before, and only the modification time is moved, by
  // five seconds. That alone must make the sig stale.
  fs::last_write_time(s / "Vol 01.cbz", fs::last_write_time(s / "Vol 01.cbz") + std::chrono::seconds(5));
  auto stale = apply_impl(s, {0}, info->sig, {K(1)}, std::nullopt, progress);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "These pages changed on disk since the editor opened. Reopen it and try again.");

  // The write fails half-way, in an archive and in a folder.
  for (const auto& unit : {s, f}) {
    // The hook sees the count of pages done and fails at 1, so the edit breaks off with part of
    // its output already written.
    set_rewrite_fault_for_testing([](std::uint64_t done) -> std::optional<std::string> {
      if (done == 1) return "No space left on device";
      return std::nullopt;
    });
    auto r = edit(unit, {0}, {K(1), PageEditKeep{.id = 0, .rotate = 90}});
    // The fault outlives the call that set it, so it is cleared before the checks; a failed
    // assertion would otherwise leave it on for the tests that follow.
    set_rewrite_fault_for_testing({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No space left on device");
  }
  const auto after = tree(dir / "lib");
  EXPECT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) EXPECT_EQ(after[i].first, before[i].first);
  EXPECT_EQ(read_all(f / "Ch 9" / "p1.jpg"), before[0].second);
  // A failed edit must not be offered for undo, so neither a backup folder nor a history entry may
  // remain.
  EXPECT_EQ(backups(), 0u);
  EXPECT_TRUE(history_impl()->empty());
}

TEST_F(ApplyTest, AConversionWhoseCbzNameIsTakenFailsAfterTheBackupAndCleansUp) {
  if (!have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  auto s = series();
  fs::path work = dir / "src";
  for (int i = 1; i <= 2; ++i) write_bytes(work / ("00" + std::to_string(i) + ".jpg"), picture(10 * i, 8, ".jpg"));
  ASSERT_TRUE(sh_in(work, "7z a -t7z '" + (s / "A.7z").string() + "' 001.jpg 002.jpg"));
  cbz(dir / "elsewhere", "x.cbz");
  // The name the conversion of A.7z needs is already in use, and the file there must not be
  // overwritten.
  write_bytes(s / "A.cbz", read_all(dir / "elsewhere" / "x.cbz"));
  const auto before = tree(s);
  auto units = units_impl(s);
  ASSERT_TRUE(units);
  std::vector<std::uint64_t> seven;
  // The unit is found by its convert flag instead of a fixed index, so the test doesn't depend on
  // how A.7z and A.cbz sort.
  for (const auto& u : *units)
    if (u.convert) seven = u.indices;
  ASSERT_FALSE(seven.empty());
  auto r = edit(s, seven, {K(1), K(0)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (s / "A.cbz").string() + " already exists, so this archive can't be converted to CBZ next to it.");
  EXPECT_EQ(tree(s), before);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(ApplyTest, PlanErrors) {
  auto s = series();
  cbz(s, "Vol 01.cbz");
  cbz(s, "Vol 02.cbz");
  struct Case {
    std::vector<std::uint64_t> indices;
    std::vector<PageEditKeep> keep;
    std::string message;
  };
  // Index 0 selects one volume with pages 0 to 2, so id 3 is out of range and chapter 1 isn't part
  // of the edit. A page may be used whole once or as two different halves, never both ways. A
  // blank name is trimmed first, hence the empty quotes in its message.
  const std::vector<Case> cases = {
      {{0}, {}, "Keep at least one page."},
      {{0}, {K(3)}, "Invalid page list"},
      {{0}, {K(0), K(0)}, "Invalid page list"},
      {{0}, {K(0), PageEditKeep{.id = 0, .half = "left"}}, "Invalid page list"},
      {{0}, {PageEditKeep{.id = 0, .half = "left"}, PageEditKeep{.id = 0, .half = "left"}}, "Invalid page list"},
      {{0}, {PageEditKeep{.id = 0, .half = "top"}}, "Invalid page list"},
      {{0}, {PageEditKeep{.id = 0, .chapter = 1}}, "Invalid page list"},
      {{0, 1},
       {PageEditKeep{.id = 3, .chapter = 1}, PageEditKeep{.id = 0, .chapter = 0}},
       "Each chapter's pages must stay together."},
      {{0}, {PageEditKeep{.id = 0, .newVolume = "  "}}, "\u201c\u201d can't be used as a volume name."},
      {{0}, {PageEditKeep{.id = 0, .newVolume = "a/b"}}, "\u201ca/b\u201d can't be used as a volume name."},
      {{0},
       {PageEditKeep{.id = 0, .newVolume = "Vol 02"}},
       (s / "Vol 02.cbz").string() + " already exists \u2014 pick another name for the new volume."},
      {{7}, {K(0)}, "Nothing to edit here"},
  };
  const auto before = tree(s);
  for (const auto& c : cases) {
    auto r = edit(s, c.indices, c.keep);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // One snapshot serves for the whole table: a case that wrote something would show up here.
  EXPECT_EQ(tree(s), before);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(ApplyTest, AnEditThatChangesNothingWritesNothing) {
  auto s = series();
  cbz(s, "Vol 01.cbz");
  auto r = edit(s, {0},
                {
                    K(0),
                    K(1),
                    K(2),
                });
  ASSERT_TRUE(r);
  // An empty undoId means there is nothing to undo, so callers have to check for it before
  // offering one.
  EXPECT_EQ(r->undoId, "");
  EXPECT_EQ(r->kept, 3u);
  EXPECT_TRUE(r->remap.empty());
  EXPECT_EQ(backups(), 0u);
  EXPECT_TRUE(progress_calls.empty());
}

TEST_F(ApplyTest, SixEditsKeepFiveBackupsAndAFailedEditPrunesNothing) {
  auto s = series();
  cbz(s, "Vol 01.cbz");
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    // Swapping the first two pages is a change each time, even when it restores an earlier order.
    // Keeping the order as it stands would make no backup, and the count would fall short.
    auto r = edit(s, {0}, {K(1), K(0), K(2)});
    ASSERT_TRUE(r) << r.error();
    ids.push_back(r->undoId);
  }
  // The sixth backup pushes out the oldest, ids[0], so ids[1] to ids[5] remain.
  EXPECT_EQ(backups(), 5u);
  auto gone = undo_impl(ids[0]);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "This edit can no longer be undone");
  // A failing edit leaves the five it found.
  set_rewrite_fault_for_testing([](std::uint64_t) { return std::optional<std::string>("disk full"); });
  // The old backups may be pruned only once the new edit has succeeded; otherwise a full disk
  // would cost the user an undo step as well.
  EXPECT_FALSE(edit(s, {0}, {K(2), K(1), K(0)}));
  set_rewrite_fault_for_testing({});
  EXPECT_EQ(backups(), 5u);
  EXPECT_TRUE(fs::exists(store() / ids[1]));
  // Undoing the newest twice: the second answers that it can't.
  ASSERT_TRUE(undo_impl(ids[5]));
  // The first undo used up its backup, so the same id is now as unknown as one that was pruned.
  EXPECT_EQ(undo_impl(ids[5]).error(), "This edit can no longer be undone");
}

TEST_F(ApplyTest, EditThenUndoIsByteIdenticalAndBumpsTheEpoch) {
  auto s = series();
  auto v = cbz(s, "Vol 01.cbz", 8);
  const std::string original = read_all(v);
  // The epoch is shared by the whole process, so it is set to zero first; a value above zero can
  // then only come from this edit.
  library::EDIT_EPOCH = 0;
  auto r = edit(s, {0}, {PageEditKeep{.id = 2, .rotate = 270}, K(0)});
  ASSERT_TRUE(r) << r.error();
  const auto edited_epoch = library::EDIT_EPOCH.load();
  EXPECT_GT(edited_epoch, 0u);
  EXPECT_NE(read_all(v), original);
  // The rows returned by undo start from the edited position. Page 0 had become page 1, so its row
  // is {0, 1, 0, 0}.
  auto u = undo_impl(r->undoId);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read_all(v), original);
  // The undo must not turn the epoch back, even though the bytes are the old ones again.
  EXPECT_GE(library::EDIT_EPOCH.load(), edited_epoch);
  EXPECT_FALSE(fs::exists(store() / r->undoId));
  // The undo maps point back: the rotated page was first after the edit.
  EXPECT_EQ(u->remap[0], (std::array<std::uint64_t, 4>{0, 1, 0, 0}));
}

}  // namespace
}  // namespace varnel::page_edit
