// The name rules, as tables of names and what they must give.
#include "library/model/names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "library/model/dir_stat.h"
#include "tests/library/fixture.h"

namespace varnel::library {
namespace {

using testing::TempDir;
constexpr std::nullopt_t none = std::nullopt;

// The first run of digits and dots is the only candidate. If it is no number the result is none,
// with no second try: "1.2.3 v4" does not fall through to 4.
TEST(Names, ParseNumReadsOnlyTheFirstRun) {
  // A single trailing dot is harmless, so "12." is 12, but "1..2" is one malformed run. A comma
  // ends the run, which makes "1,5" read as 1.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"Chapter 12.5", 12.5},
      {"12.", 12},
      {"Vol 01.cbz", 1},
      {"abc", none},
      {"", none},
      {"v1.2.3", none},
      {"1.2.3 v4", none},
      {"ch007", 7},
      {"x 1..2", none},
      {"Ep 3 - 4", 3},
      {"0", 0},
      {"1,5", 1},
      {"٣ 4", 4},  // Arabic-Indic digits are not ASCII digits
  };
  // Comparing optionals keeps zero apart from absence: "0" must give 0, not none.
  for (const auto& [name, want] : cases) EXPECT_EQ(parse_num(name), want) << name;
}

// A marker is a volume word or letter at the start of a token with digits after it. The last one
// in the name wins, so "Vol 3 (of 12) - T 9" gives 9, and a chapter marker such as "Ch.003" is
// passed over.
TEST(Names, MarkerVolumeNumTakesTheLastMarker) {
  // Only the whole part is read, so "Vol 2.5" is 2, and a letter after the digits is allowed, as
  // in "vol 3a". "version2" and "volx5" fail because other letters follow the marker. The
  // middle-dot literal is split in two because the hex escape would otherwise take in the digit 8.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"Naruto v05", 5},
      {"Naruto Vol.05 Ch.003", 5},
      {"Vol 1 - Vol 2", 2},
      {"Vol 2.5", 2},
      {"v2.5", 2},
      {"Tome 03", 3},
      {"T03", 3},
      {"Tomo 7", 7},
      {"VOL_02", 2},
      {"Vol 3 (of 12) - T 9", 9},
      {"version2", none},
      {"Series v", none},
      {"Series t", none},
      {"Chapter 12", none},
      {"Volume 4 x", 4},
      {"vol12", 12},
      {"vol 3a", 3},
      {"volx5", none},
      {"Séries Vol 6", 6},
      {"Vol\xC2\xB7"
       "8",
       8},  // a middle dot separates tokens
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(marker_volume_num(name), want) << name;
}

// A volume marker comes first and its zero is final: "Volume 0 (5)" is 0. Without a marker the
// first number counts, but a zero gives way to a number in parentheses, so "000 (5)" is 5 while
// "12 (3)" stays 12. The fallback serves only names with no number, such as "special".
TEST(Names, ParseVolumeNumFallsBackInOrder) {
  struct Case {
    const char* name;
    long long fallback;
    double want;
  };
  // Parentheses that do not hold a plain number leave the zero standing: both "000 (abc)" and "0
  // (x(7))" give 0, not the fallback.
  const Case cases[] = {
      {"Volume 0 (5)", 9, 0},         {"000 (5)", 9, 5}, {"000 (abc)", 9, 0}, {"special", 4, 4},
      {"Series 000 (12).cbz", 1, 12}, {"12 (3)", 1, 12}, {"0 (x(7))", 1, 0},  {"Book 3", 1, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_volume_num(c.name, c.fallback), c.want) << c.name;
}

// A chapter word needs a number and must start a word: "Chapter" alone fails, and the "ch" inside
// "Arch 2" does not count. A volume marker later in the name, as in "Ch.5 Vol 2", changes nothing.
TEST(Names, ChapterLikeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Chapter 3", true},  {"ch12", true},     {"Ch.5 Vol 2", true}, {"Capitulo 4", true}, {"Episode 1", true},
      {"Episodio 9", true}, {"Chapter", false}, {"Vol 3", false},     {"03", false},        {"Arch 2", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_chapter_like_name(name), want) << name;
}

// Each run of characters other than ASCII letters and digits becomes one hyphen, and hyphens at
// the ends are dropped. In "Café 2" the é and the space form one run, giving "caf-2". A title with
// nothing left becomes "series", so the slug is not empty.
TEST(Names, Slugify) {
  const std::pair<const char*, const char*> cases[] = {
      {"One Piece: Vol. 3!", "one-piece-vol-3"},
      {"ワンピース", "series"},
      {"--A--", "a"},
      {"!!!", "series"},
      {"Café 2", "caf-2"},
      {"", "series"},
      {"ABC123", "abc123"},
  };
  for (const auto& [title, want] : cases) EXPECT_EQ(slugify(title), want) << title;
}

TEST(Names, ExtensionsImagesAndMediaTypes) {
  // Only the last path component is searched, so the dot in "dir.d/file" is ignored. A leading dot
  // starts a hidden name, not an extension, and an extension that is not valid UTF-8 yields an
  // empty string.
  const std::pair<const char*, const char*> ext[] = {
      {"a/b/Page.JPG", "jpg"}, {".hidden", ""},    {"name", ""},   {"name.", ""},
      {"dir.d/file", ""},      {"x.tar.GZ", "gz"}, {"a.\xFF", ""},
  };
  for (const auto& [path, want] : ext) EXPECT_EQ(ext_lower(path), want) << path;

  // The last extension decides, so "page.jpg.txt" is no image, and a bare "jpg" has no extension
  // at all.
  const std::pair<const char*, bool> images[] = {
      {"page.JPEG", true}, {"ch1/001.JPG", true}, {"page.jpg.txt", false}, {"jpg", false},
      {"a.avif", true},    {"a.bmp", true},       {"a.tiff", false},
  };
  for (const auto& [name, want] : images) EXPECT_EQ(is_image_name(name), want) << name;

  // Names without a listed type fall back to image/jpeg, even "a.tiff", which is not accepted as
  // an image above.
  const std::pair<const char*, const char*> mime[] = {
      {"a.PNG", "image/png"}, {"a.webp", "image/webp"}, {"a.gif", "image/gif"},  {"a.avif", "image/avif"},
      {"a.bmp", "image/bmp"}, {"a.tiff", "image/jpeg"}, {"a.jpg", "image/jpeg"}, {"png", "image/jpeg"},
  };
  for (const auto& [name, want] : mime) EXPECT_STREQ(mime_for_name(name), want) << name;
}

// A single hidden or __MACOSX component anywhere in the path rules the entry out, even when the
// file itself has an ordinary page name. Components are compared whole, so the file "__MACOSX.jpg"
// remains a page.
TEST(Names, MetadataEntriesAreNeverPages) {
  const std::pair<const char*, bool> cases[] = {
      {"001.jpg", true},
      {"._001.jpg", false},
      {"__MACOSX/Ch 1/._001.jpg", false},
      {"Ch 1/._001.jpg", false},
      {"Ch 1/.thumbs/001.jpg", false},
      {"Ch 1/001.jpg", true},
      {"__MACOSX.jpg", true},
      {"a/__MACOSX/b.jpg", false},
      {"notes.txt", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_page_entry(name), want) << name;
}

TEST(Names, ArchiveKinds) {
  using K = ArchiveKind;
  // The double extensions have to be tried before the single one, or "a.tar.gz" would be taken for
  // plain Gzip. "a.cb7" has no kind although "a.7z" does.
  const std::pair<const char*, std::optional<K>> cases[] = {
      {"a.cbz", K::Zip}, {"a.ZIP", K::Zip}, {"a.cbr", K::Rar},      {"a.rar", K::Rar},   {"a.7z", K::SevenZip},
      {"a.cb7", none},   {"a.tar", K::Tar}, {"a.tar.gz", K::TarGz}, {"a.tgz", K::TarGz}, {"a.tar.bz2", K::TarBz2},
      {"a.gz", K::Gzip}, {"a.lzh", K::Lha}, {"a.arj", K::Arj},      {"a.pdf", none},     {"noext", none},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(archive_format_for_path(path), want) << path;
  EXPECT_TRUE(is_zip_archive("dir/Vol 1.CBZ"));
  EXPECT_FALSE(is_zip_archive("Vol 1.cbr"));
}

TEST(Names, EntryInChapter) {
  struct Case {
    const char* entry;
    std::optional<std::string> inner;
    // With root set, the chapter also takes in entries that belong to no chapter of their own,
    // such as a cover. With prefix set, inner is the start of a file name instead of a folder.
    bool root, prefix, want;
  };
  // Without an inner name the whole archive is one chapter and only metadata is refused. A folder
  // must match up to its slash, which keeps "Ch 10" out of "Ch 1".
  const Case cases[] = {
      {"anything/at/all.jpg", none, false, false, true},
      {"__MACOSX/._a.jpg", none, false, false, false},
      // Folder mode.
      {"Ch 1/001.jpg", "Ch 1", false, false, true},
      {"Ch 1/sub/001.jpg", "Ch 1", false, false, true},
      {"Ch 10/001.jpg", "Ch 1", false, false, false},
      {"Ch 1 extra/001.jpg", "Ch 1", false, false, false},
      {"!0000_cover.jpg", "Ch 1", false, false, false},
      {"!0000_cover.jpg", "Ch 1", true, false, true},
      {"Ch 1/._001.jpg", "Ch 1", false, false, false},
      // Prefix mode.
      {"002_0001_x.jpg", "002_", false, true, true},
      {"003_0001_x.jpg", "002_", false, true, false},
      {"extras/1.jpg", "002_", false, true, false},
      {"extras/1.jpg", "001_", true, true, true},
      {"!0000_cover_abc.jpg", "001_", true, true, true},
      {"!0000_cover_abc.jpg", "002_", false, true, false},
      {"._002_0001_x.jpg", "001_", true, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entry_in_chapter(c.entry, c.inner, c.root, c.prefix), c.want)
        << c.entry << " / " << c.inner.value_or("-");
}

TEST(Names, VolumePageShapeAndNumbers) {
  // The shape is digits, underscore, digits, underscore and then at least one more character. The
  // digit runs may have any length and no extension is needed, so "1_2_x" fits while "001_0001_"
  // does not.
  const std::pair<const char*, bool> shape[] = {
      {"001_0001_a.jpg", true}, {"1_2_x", true},       {"001_abc.jpg", false},    {"001_0001_", false},
      {"_0001_a.jpg", false},   {"001__a.jpg", false}, {"a01_0001_a.jpg", false},
  };
  for (const auto& [name, want] : shape) EXPECT_EQ(has_volume_page_shape(name), want) << name;
  EXPECT_EQ(format_number(3), "3");
  EXPECT_EQ(format_number(2.5), "2.5");
  // Numbers are written without an exponent at both ends of the scale: 1e20 prints its 21 digits,
  // and 0.00005 does not turn into 5e-05.
  EXPECT_EQ(format_number(1e20), "100000000000000000000");
  EXPECT_EQ(format_number(0.00005), "0.00005");
  EXPECT_EQ(format_number(1234567.25), "1234567.25");
}

TEST(DirStat, CountsVisibleEntriesAndNewestTime) {
  TempDir t;
  EXPECT_EQ(dir_stat(t / "missing"), (DirStat{0, 0}));
  t.file("s/.DS_Store");
  t.file("s/Thumbs.DB");
  t.file("s/desktop.ini");
  // The three system files were written just now, yet the time is still 0, so neither they nor the
  // folder's own time are counted.
  EXPECT_EQ(dir_stat(t / "s"), (DirStat{0, 0}));
  auto a = t.file("s/a.jpg");
  t.chapter("s/Ch 1", 3);
  // An hour ahead makes a.jpg the newest entry for certain, whatever the clock gives the others.
  std::filesystem::last_write_time(a, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  auto st = dir_stat(t / "s");
  EXPECT_EQ(st.entries, 2u);
  // The file clock may have another epoch than the system clock, so the time is converted first
  // and then cut to whole seconds, the unit of mtime.
  auto want = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(std::filesystem::last_write_time(a)).time_since_epoch())
                  .count();
  EXPECT_EQ(st.mtime, static_cast<std::uint64_t>(want));
  // A change inside a chapter folder leaves the series signature alone.
  t.file("s/Ch 1/004.jpg");
  // Ch 1 still counts as one entry and a.jpg still has the newest time, so both fields match.
  EXPECT_EQ(dir_stat(t / "s"), st);
  t.file("s/b.jpg");
  EXPECT_EQ(dir_stat(t / "s").entries, 3u);
}

}  // namespace
}  // namespace varnel::library
