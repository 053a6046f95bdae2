// Series shapes, volume counts and the volumes of one series.
#include "library/model/volumes.h"

#include <gtest/gtest.h>

#include "library/model/chapter_cache.h"
#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::TempDir;

struct Shape {
  std::uint64_t vols;
  // The first flag is set when the series consists of volume archives, the second when no volumes
  // were found and the count is derived from the chapters.
  bool archives, estimated;
};

Shape shape(const fs::path& series) {
  auto info = volume_info(series, list_chapters_impl(series, true));
  return {info.vols, info.volume_archives, info.volumes_estimated};
}

// The estimates fit one volume for every eight chapters, rounded up: 16 chapters give 2 and 17
// give 3. Real volumes are counted instead, and then estimated is false.
TEST(VolumeInfo, CountsAndShapeFlags) {
  TempDir t;
  for (int n : {7, 16, 17, 20})
    for (int i = 1; i <= n; ++i) t.chapter("f" + std::to_string(n) + "/Ch " + std::to_string(i), 1);
  for (int i = 1; i <= 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Title vol%02d.cbz", i);
    make_zip(t / "v" / name, {"1.jpg"});
  }
  // Archives named as chapters do not count as volumes, so these four give an estimate of 1.
  for (int i = 1; i <= 4; ++i) make_zip(t / "c" / ("Chapter " + std::to_string(i) + ".cbz"), {"1.jpg"});
  // Vol 1 holds two inner chapters, which clears the archives flag for the series although both
  // files are still counted as volumes.
  make_zip(t / "i/Vol 1.cbz", {"A/1.jpg", "B/1.jpg"});
  make_zip(t / "i/Vol 2.cbz", {"1.jpg"});
  t.chapter("d/Volume 1/Ch 1");
  t.chapter("d/Volume 2/Ch 2");
  t.chapter("d/Volume 3/Ch 3");
  struct Case {
    const char* series;
    std::uint64_t vols;
    bool archives, estimated;
  };
  // A missing series is no error: it yields the smallest estimate, 1.
  const Case cases[] = {
      {"f7", 1, false, true},  {"f16", 2, false, true}, {"f17", 3, false, true},
      {"f20", 3, false, true}, {"v", 10, true, false},  {"c", 1, false, true},
      {"i", 2, false, false},  {"d", 3, false, false},  {"missing", 1, false, true},
  };
  for (const auto& c : cases) {
    auto s = shape(t / c.series);
    EXPECT_EQ(s.vols, c.vols) << c.series;
    EXPECT_EQ(s.archives, c.archives) << c.series;
    EXPECT_EQ(s.estimated, c.estimated) << c.series;
  }
}

// Series a passes with two volume folders beside Extras, and series b fails with one out of four.
TEST(VolumeFolders, AtLeastHalfOfTheFoldersMustBeVolumes) {
  TempDir t;
  t.chapter("a/Volume 1/Ch 1");
  t.chapter("a/Volume 2/Ch 2");
  t.chapter("a/Extras");  // images only: not a volume folder
  // This has a subfolder as a volume folder would, but its generated output name keeps it out of
  // the result.
  t.chapter("a/volumes cbz/x");
  t.chapter("b/Volume 1/Ch 1");
  for (int i = 1; i <= 3; ++i) t.chapter("b/Ch " + std::to_string(i));
  // A chapter folder with macOS metadata below it is no volume folder.
  t.chapter("c/Ch 1");
  t.file("c/Ch 1/__MACOSX/._001.jpg");
  t.chapter("c/Ch 2");
  t.file("c/Ch 2/.thumbs/001.jpg");
  auto a = volume_folders(t / "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<fs::path>{t / "a/Volume 1", t / "a/Volume 2"}));
  EXPECT_FALSE(volume_folders(t / "b"));
  EXPECT_FALSE(volume_folders(t / "c"));
  EXPECT_FALSE(volume_folders(t / "missing"));
}

// A missing result becomes JSON null, which lets callers compare with nullptr. The ordered type
// also makes the key order part of each comparison.
nlohmann::ordered_json volumes_json(const fs::path& series) {
  auto v = series_volumes_impl(series.string());
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The index runs through the chapters of the whole series, so Vol 2 starts at 3. Its cover lies
// outside the chapter folders and adds no chapter.
TEST(SeriesVolumes, ArchiveVolumesWithInnerChapters) {
  TempDir t;
  make_zip(t / "s/Vol 1.cbz", {"Ch 1/1.jpg", "Ch 2/1.jpg", "Ch 3/1.jpg"});
  make_zip(t / "s/Vol 2.cbz", {"!0000_cover.jpg", "Ch 4/1.jpg", "Ch 5/1.jpg", "Ch 6/1.jpg"});
  // The expected bytes are the sizes of the archive files, read from disk because they depend on
  // the ZIP builder.
  auto s1 = fs::file_size(t / "s/Vol 1.cbz");
  auto s2 = fs::file_size(t / "s/Vol 2.cbz");
  auto want = nlohmann::ordered_json::parse(R"([
    {"n": 1, "chapters": [{"num": 1, "index": 0}, {"num": 2, "index": 1}, {"num": 3, "index": 2}], "bytes": )" +
                                            std::to_string(s1) + R"(},
    {"n": 2, "chapters": [{"num": 4, "index": 3}, {"num": 5, "index": 4}, {"num": 6, "index": 5}], "bytes": )" +
                                            std::to_string(s2) + "}]");
  EXPECT_EQ(volumes_json(t / "s"), want);
}

// Bytes cover the whole folder: Volume 1 has 6 because Omake's 2 are included, though Omake is
// missing from its chapters.
TEST(SeriesVolumes, VolumeFoldersMatchChaptersByNumber) {
  TempDir t;
  t.chapter("s/Volume 2/Ch 3", 3);
  t.chapter("s/Volume 1/Ch 2");
  t.chapter("s/Volume 1/Ch 1");
  t.chapter("s/Volume 1/Omake");    // no number: left out
  // The folders sort as Nothing, Specials, Volume 1, Volume 2, which gives the position. The
  // chapter is looked up by its number 2, and the first match is Ch 2 at index 1, not Omake 2
  // itself at index 2.
  t.chapter("s/Specials/Omake 2");  // position 2 gives n 2, like Volume 2
  t.chapter("s/Nothing/Extra");     // no numbered chapter: no volume
  // The series list: Ch 1, Ch 2, Omake 2, Ch 3, Extra, Omake.
  auto want = nlohmann::ordered_json::parse(R"([
    {"n": 1, "chapters": [{"num": 1, "index": 0}, {"num": 2, "index": 1}], "bytes": 6},
    {"n": 2, "chapters": [{"num": 2, "index": 1}], "bytes": 2},
    {"n": 2, "chapters": [{"num": 3, "index": 3}], "bytes": 3}])");
  EXPECT_EQ(volumes_json(t / "s"), want);
}

TEST(SeriesVolumes, NullForLayoutsWithoutVolumes) {
  TempDir t;
  for (int i = 1; i <= 20; ++i) t.chapter("loose/Chapter " + std::to_string(i));
  // Each archive here is a single chapter, so there are no chapters to group and the answer is
  // null, even though the names carry volume markers.
  for (int i = 1; i <= 3; ++i) make_zip(t / "single" / ("Title vol0" + std::to_string(i) + ".cbz"), {"1.jpg"});
  t.dir("empty");
  // Organized volumes followed by a newer loose chapter.
  t.chapter("mixedlive/Ch 9");
  make_zip(t / "mixedlive/volumes cbz/Vol 1.cbz", {"001_0001_a.jpg", "002_0002_b.jpg"});
  t.file("a-file.cbz");
  for (const char* s : {"loose", "single", "mixedlive", "empty", "missing", "a-file.cbz"})
    EXPECT_EQ(volumes_json(t / s), nullptr) << s;
}

TEST(DirSize, SumsEverythingAndStopsAtLinkCycles) {
  TempDir t;
  t.file("d/a.jpg", "12345");
  t.file("d/sub/.hidden", "12");
  t.file("d/sub/b.CBZ", "123");
  t.file("d/sub/noext", "1");
  // The link points back to its own ancestor, so a walk that followed it would go round without
  // end or count files twice.
  fs::create_directory_symlink(t / "d", t / "d/sub/loop");
  std::map<std::string, std::uint64_t> formats;
  auto with_formats = dir_size_and_formats(t / "d", formats);
  auto bytes = dir_size_bytes(t / "d");
  EXPECT_EQ(bytes, with_formats);
  // 5 + 2 + 3 + 1: hidden files and files without an extension count towards the size.
  EXPECT_EQ(bytes, 11u);
  // The map counts files, not bytes, under lowercase extensions. The files .hidden and noext have
  // no extension and are left out.
  EXPECT_EQ(formats, (std::map<std::string, std::uint64_t>{{"cbz", 1}, {"jpg", 1}}));
  EXPECT_EQ(dir_size_bytes(t / "missing"), 0u);
}

}  // namespace
}  // namespace varnel::library
