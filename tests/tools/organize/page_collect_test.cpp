// Volume page collection (reading order, entry names, which archive
// entries count) and the volume file stems.
#include "tools/organize/page_collect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"
#include "tools/organize/cbz_writer.h"
#include "tools/organize/volume_stem.h"

namespace varnel::organize {
namespace {

namespace fs = std::filesystem;
using library::Chapter;
using library::ChapterKind;
using testing::quoted;
using testing::run;
using testing::TempDir;
using Names = std::vector<std::string>;

// The chapter has no number, which shows that the prefixes in entry names come from its place in
// the list handed to the collector.
Chapter folder(const fs::path& p) {
  return Chapter{std::nullopt, p.filename().string(), p, {}, false, false, ChapterKind::Folder};
}
// `inner` limits the chapter to one folder inside the archive; left out, the whole archive is the
// chapter.
Chapter archive(const fs::path& p, std::optional<std::string> inner = {}) {
  return Chapter{std::nullopt, p.filename().string(), p, std::move(inner), false, false, ChapterKind::Archive};
}

Names names_of(const VolumePages& v) {
  Names out;
  for (const auto& p : v.pages) out.push_back(p.name);
  return out;
}

// Reads the pages back through PageReader in volume order. A page that fails leaves its error text
// in its place, so a comparison shows which page failed and why.
Names bytes_of(const VolumePages& v) {
  PageReader reader(v);
  Names out;
  for (const auto& p : v.pages) {
    auto b = reader.read(p);
    out.push_back(b ? *b : "<unreadable: " + b.error() + ">");
  }
  return out;
}

// `kind` defaults to File, so a plain entry can be written as just its name.
struct ZipItem {
  std::string name;
  enum { File, Folder, Link, Encrypted } kind = File;
};

// A ZIP whose file entries hold their own names.
void make_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  std::vector<testing::ZipEntry> entries;
  for (const auto& it : items) {
    testing::ZipEntry e;
    e.name = it.name;
    e.data = it.kind == ZipItem::Folder ? "" : it.name;
    // The Unix mode of a symbolic link, which is how a ZIP entry is marked as one.
    if (it.kind == ZipItem::Link) e.unix_mode = 0120777;
    e.encrypted = it.kind == ZipItem::Encrypted;
    entries.push_back(std::move(e));
  }
  testing::write_zip(path, entries);
}

TEST(CollectVolumePages, NamesRunAcrossChaptersInReadingOrder) {
  TempDir t;
  t.chapter("s/Ch 1", 3);
  t.chapter("s/Ch 2", 2);
  std::vector<std::uint32_t> progress;
  auto v = collect_volume_pages({folder(t / "s/Ch 1"), folder(t / "s/Ch 2")},
                                [&](std::uint32_t p) { progress.push_back(p); });
  EXPECT_EQ(names_of(v), (Names{"001_0001_001.jpg", "001_0002_002.jpg", "001_0003_003.jpg", "002_0004_001.jpg",
                                "002_0005_002.jpg"}));
  // Five pages in two chapters give two reports, so progress moves by chapter here and not by
  // page.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{17, 30}));
  // Only where each page lives is kept; its bytes are read by the writer.
  for (const auto& p : v.pages) EXPECT_TRUE(std::holds_alternative<PageInFile>(p.source)) << p.name;
  // Folder pages are read from where they lie, so no scratch file is needed.
  EXPECT_FALSE(v.scratch);
}

TEST(CollectVolumePages, FolderKeepsItsOwnImagesInByteOrder) {
  TempDir t;
  // Byte order puts "10.jpg" before "9.jpg" and "B.jpg" before "a.jpg". The text file, the
  // subfolder's image and the "._" file are left out, while the upper-case extension counts. Each
  // file holds its own name, so the bytes show which file was read.
  for (const char* name : {"9.jpg", "10.jpg", "a.jpg", "B.jpg", "notes.txt", "sub/1.jpg", "._10.jpg", "c.JPEG"})
    t.file(std::string("ch/") + name, name);
  fs::create_symlink(t / "ch/a.jpg", t / "ch/link.png");  // links are followed
  auto v = collect_volume_pages({folder(t / "ch")}, [](std::uint32_t) {});
  EXPECT_EQ(names_of(v), (Names{"001_0001_10.jpg", "001_0002_9.jpg", "001_0003_B.jpg", "001_0004_a.jpg",
                                "001_0005_c.JPEG", "001_0006_link.png"}));
  // The linked page keeps the link's name but gives the bytes of a.jpg.
  EXPECT_EQ(bytes_of(v), (Names{"10.jpg", "9.jpg", "B.jpg", "a.jpg", "c.JPEG", "a.jpg"}));
}

TEST(CollectVolumePages, ZipEntries) {
  TempDir t;
  // Only the two images in "sub" may come out, in name order and not stored order. Folders, links,
  // encrypted entries, other file types and __MACOSX entries are passed over, even where the name
  // ends in .jpg.
  make_zip(t / "a.cbz", {{"sub/02.jpg"},
                         {"sub/"},
                         {"sub/01.jpg"},
                         {"dir.jpg/", ZipItem::Folder},
                         {"link.jpg", ZipItem::Link},
                         {"secret.jpg", ZipItem::Encrypted},
                         {"info.txt"},
                         {"__MACOSX/sub/._01.jpg"}});
  // The extension says RAR but the content is a ZIP. It must be read by content, and its pages are
  // then PageInZip like the others.
  make_zip(t / "really-a-zip.cbr", {{"p2.png"}, {"p1.png"}});
  make_zip(t / "volume.cbz", {{"ch1/a.jpg"}, {"ch2/b.jpg"}, {"ch2/a.jpg"}});
  t.file("broken.cbz", "not an archive");
  auto v = collect_volume_pages({archive(t / "a.cbz"), archive(t / "broken.cbz"), archive(t / "really-a-zip.cbr"),
                                 archive(t / "volume.cbz", "ch2")},
                                [](std::uint32_t) {});
  // The broken archive gives no pages but keeps its place, so chapter prefixes jump from 001 to
  // 003. Page numbers run on without a gap. From volume.cbz only the pages under "ch2" are taken.
  EXPECT_EQ(names_of(v), (Names{"001_0001_01.jpg", "001_0002_02.jpg", "003_0003_p1.png", "003_0004_p2.png",
                                "004_0005_a.jpg", "004_0006_b.jpg"}));
  EXPECT_EQ(bytes_of(v), (Names{"sub/01.jpg", "sub/02.jpg", "p1.png", "p2.png", "ch2/a.jpg", "ch2/b.jpg"}));
  for (const auto& p : v.pages) EXPECT_TRUE(std::holds_alternative<PageInZip>(p.source)) << p.name;
}

TEST(CollectVolumePages, OtherArchiveFormatsAreWalkedAndParked) {
  TempDir t;
  for (const char* name : {"02.jpg", "01.jpg", "10.png", "readme.txt"}) t.file(std::string("src/") + name, name);
  // Stored in this order; the pages come out sorted by their own names.
  for (const char* made : {"chapter.7z", "chapter.cbt"}) {
    // bsdtar must be installed; it writes both the 7z and the tar archive.
    const char* format = std::string(made).ends_with(".7z") ? "7zip" : "ustar";
    auto r = run("cd " + quoted(t / "src") + " && bsdtar --format " + format + " -cf " + quoted(t / made) +
                 " 02.jpg 01.jpg 10.png readme.txt");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  t.file("unknown.xyz", "x");
  // The last argument is the folder for the scratch file. unknown.xyz cannot be read as an
  // archive, so it gives no pages but still uses up prefix 002.
  auto v = collect_volume_pages(
      {archive(t / "chapter.7z"), archive(t / "unknown.xyz"), archive(t / "chapter.cbt")}, [](std::uint32_t) {},
      t.path());
  EXPECT_EQ(names_of(v), (Names{"001_0001_01.jpg", "001_0002_02.jpg", "001_0003_10.png", "003_0004_01.jpg",
                                "003_0005_02.jpg", "003_0006_10.png"}));
  EXPECT_EQ(bytes_of(v), (Names{"01.jpg", "02.jpg", "10.png", "01.jpg", "02.jpg", "10.png"}));
  for (const auto& p : v.pages) EXPECT_TRUE(std::holds_alternative<PageInScratch>(p.source)) << p.name;
  // The scratch file has no name: nothing new lies beside the chapters.
  Names left;
  for (const auto& e : fs::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Names{"chapter.7z", "chapter.cbt", "src", "unknown.xyz"}));
}

TEST(CollectVolumePages, OwnNamesThatAreNotUtf8AreMadeWritable) {
  TempDir t;
  // These two bytes are not valid UTF-8, and each of them becomes one replacement character in the
  // entry name.
  t.file("src/a\x93\xfa.jpg", "page");
  auto r = run("cd " + quoted(t / "src") + " && bsdtar --format ustar -cf " + quoted(t / "old.cbt") + " *");
  ASSERT_EQ(r.status, 0) << r.out;
  auto v = collect_volume_pages(
      {archive(t / "old.cbt")}, [](std::uint32_t) {}, t.path());
  EXPECT_EQ(names_of(v), (Names{"001_0001_a\uFFFD\uFFFD.jpg"}));
  // Carries the repaired name through the real writer and has 7z test the result, since the name
  // has to work inside a finished archive.
  auto cbz = write_cbz(t / "v.cbz", v, [](std::uint32_t) {});
  ASSERT_TRUE(cbz) << cbz.error();
  EXPECT_EQ(run("7z t " + quoted(t / "v.cbz")).status, 0);
}

TEST(CollectVolumePages, HugeVolumesPadTheirNumbersWider) {
  TempDir t;
  std::vector<Chapter> chapters;
  // A thousand chapters of one page each, so chapter and page numbers stay equal and both need a
  // fourth digit.
  for (int c = 1; c <= 1000; ++c) {
    auto dir = t.dir("s/" + std::to_string(c));
    t.file("s/" + std::to_string(c) + "/p.jpg");
    chapters.push_back(folder(dir));
  }
  auto names = names_of(collect_volume_pages(chapters, [](std::uint32_t) {}));
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "0001_0001_p.jpg");
  EXPECT_EQ(names[99], "0100_0100_p.jpg");
  EXPECT_EQ(names.back(), "1000_1000_p.jpg");
  // With three digits "1000" would sort before "999". Padding all the names to the same width
  // keeps text order and reading order alike.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(VolumeFileStem, Templates) {
  struct Case {
    std::optional<std::string> tmpl;
    const char* series;
    const char* slug;
    const char* number;
    const char* stem;
  };
  // A missing or blank template falls back to slug and padded number. {volume} drops leading
  // zeros, so "012" gives 12 and "00" gives 0, while {volume2} keeps two digits or more.
  // Characters unfit for file names and control characters become spaces, runs of spaces shrink to
  // one, and spaces and dots at the end go: "Abc: 07?" becomes "Abc 07". If nothing is left, the
  // stem is "volume".
  const Case cases[] = {
      {std::nullopt, "Blue Harbor", "blue-harbor", "03", "blue-harbor_v03"},
      {"   ", "Blue Harbor", "blue-harbor", "03", "blue-harbor_v03"},
      {"{series} - Vol. {volume}", "Blue Harbor", "blue-harbor", "03", "Blue Harbor - Vol. 3"},
      {"{series}: {volume2}?", "Abc", "abc", "07", "Abc 07"},
      {"...", "Abc", "abc", "07", "volume"},
      {"{volume}", "Abc", "abc", "00", "0"},
      {"{series} {volume2}", "AC/DC", "ac-dc", "123", "AC DC 123"},
      {"  <{series}>\t|{x}|  v{volume}.. ", "A\u00a0 B", "a-b", "012", "A B {x} v12"},
      {"{series}\x7f\u0085{volume}", "Q", "q", "1", "Q 1"},
      {"{slug}{series}", "{slug}", "s", "1", "ss"},  // filled in order, as written
  };
  for (const auto& c : cases)
    EXPECT_EQ(volume_file_stem(c.tmpl, c.series, c.slug, c.number), c.stem) << (c.tmpl ? *c.tmpl : "(none)");
}

TEST(CopyStem, FirstFreeName) {
  // Numbering starts at 2 and takes the first gap. A taken "S (2)" does not matter while plain "S"
  // is free.
  const std::pair<Names, std::string> cases[] = {
      {{}, "S"}, {{"S"}, "S (2)"}, {{"S", "S (2)", "S (3)"}, "S (4)"}, {{"S (2)"}, "S"}};
  for (const auto& [taken, want] : cases)
    EXPECT_EQ(
        copy_stem("S", [&](std::string_view n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); }),
        want);
}

}  // namespace
}  // namespace varnel::organize
