/*
 * Builds ZIP files in memory, some deliberately damaged, and checks how ComicArchive opens them,
 * which entries it keeps as pages, how it orders them, which one it picks as cover and what bytes
 * it returns. Failures show at different stages: an unusable end record yields no archive, a
 * damaged directory yields an archive with fewer pages, and a bad entry is noticed only when bytes
 * is called on it. Archives are opened from memory except in the first test, which writes real
 * files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quicklook/archive/comic_archive.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using namespace varnel::quicklook;
using namespace varnel::quicklook::test;

namespace {

std::vector<std::string> page_names(const ComicArchive& a) {
  std::vector<std::string> out;
  for (const auto& p : a.pages()) out.push_back(p.name);
  return out;
}

ZipEntry page(const std::string& name, const std::string& data = "img") { return {name, data}; }

std::optional<ComicArchive> open_zip(const std::vector<ZipEntry>& entries, const ZipOptions& opt = {}) {
  return ComicArchive::open_bytes(build_zip(entries, opt));
}

// Deletes its directory with everything in it on scope exit. The name depends only on the process
// id, so two live instances in one process would share a folder.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("ql-archive-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(ComicArchiveOpen, UnreadableInputsYieldNone) {
  TempDir dir;
  const auto zip = build_zip({page("a.jpg")});
  // An end record takes at least 22 bytes, so 21 bytes cannot hold one, and neither can a valid
  // archive that has lost its last byte.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"21 bytes", Bytes(21, 0)},
      {"not a zip", text(std::string(4096, 'x'))},
      {"end record cut short", Bytes(zip.begin(), zip.end() - 1)},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / "in.cbz";
    write_file(file, c.bytes);
    EXPECT_FALSE(ComicArchive::open(file)) << c.what;
  }
  EXPECT_FALSE(ComicArchive::open(dir.path() / "missing.cbz"));
  EXPECT_FALSE(ComicArchive::open(dir.path()));
  write_file(dir.path() / "ok.cbz", zip);
  auto ok = ComicArchive::open(dir.path() / "ok.cbz");
  ASSERT_TRUE(ok);
  EXPECT_EQ(page_names(*ok), std::vector<std::string>{"a.jpg"});
}

TEST(ComicArchiveOpen, EndRecordSearchWindow) {
  const std::vector<ZipEntry> pages = {page("a.jpg")};
  ZipOptions longest;
  // The comment length is a 16-bit field, so a record can start at most 22 + 65535 = 65557 bytes
  // before the end. One more comment byte puts it outside the search.
  longest.comment = std::string(65535, 'c');
  auto found = open_zip(pages, longest);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pages().size(), 1u);

  ZipOptions too_long;
  too_long.comment = std::string(65536, 'c');
  EXPECT_FALSE(open_zip(pages, too_long));

  // A signature inside the comment, nearer the end, is taken as the record:
  // its zero total gives an archive without pages.
  ZipOptions decoy;
  decoy.comment = "note " + std::string("PK\x05\x06", 4) + std::string(18, '\0');
  auto taken = open_zip(pages, decoy);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->pages().empty());
}

TEST(ComicArchiveOpen, Zip64Records) {
  std::vector<ZipEntry> many;
  // 65537 entries exceed what the 16-bit total can state, so only ZIP64 records can give the full
  // count; without them the walk ends after 65535.
  for (int i = 0; i < 65537; ++i) many.push_back(page("p" + std::to_string(i) + ".png", ""));

  ZipOptions z64;
  z64.zip64_end = true;
  auto all = open_zip(many, z64);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->pages().size(), 65537u);
  EXPECT_EQ(all->pages()[2].name, "p2.png");  // numeric order: p2 before p10

  ZipOptions no_locator;
  no_locator.zip64_locator_only = true;
  auto capped = open_zip(many, no_locator);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->pages().size(), 65535u);

  // A ZIP64 record that cannot be read rejects the archive; there is no falling back to the 16-bit
  // total.
  ZipOptions past_end = z64;
  past_end.zip64_record_offset = 1ull << 40;
  EXPECT_FALSE(open_zip(many, past_end));
  ZipOptions wrong_sig = z64;
  wrong_sig.zip64_record_offset = 0;  // a local header, not the ZIP64 record
  EXPECT_FALSE(open_zip(many, wrong_sig));
}

TEST(ComicArchiveOpen, Zip64ExtraBlockCarriesSizesAndOffset) {
  ZipEntry e{"big.jpg", std::string(5000, 'q'), 8};
  e.zip64_extra = true;
  // a.jpg comes first so that big.jpg's local header offset is not zero and must be read from the
  // extra block.
  auto a = open_zip({page("a.jpg"), e});
  ASSERT_TRUE(a);
  ASSERT_EQ(a->pages().size(), 2u);
  const auto& big = a->pages()[1];
  EXPECT_EQ(big.size, 5000);
  auto bytes = a->bytes(big);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, text(std::string(5000, 'q')));
}

TEST(ComicArchiveOpen, DamagedDirectoryKeepsWhatWasRead) {
  const std::vector<ZipEntry> pages = {page("1.jpg"), page("2.jpg"), page("3.jpg")};
  ZipOptions beyond;
  // A directory offset beyond the file still gives an archive, only an empty one.
  beyond.dir_offset = 0x7FFFFFF0;
  auto none = open_zip(pages, beyond);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->pages().empty());

  // Break the signature of the third central header: two pages stay.
  Bytes zip = build_zip(pages);
  std::size_t seen = 0;
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    // The counter moves only after the four signature bytes match, since && stops early; the third
    // match is the header of 3.jpg. The bound i + 4 keeps the read of i + 3 inside the buffer.
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2 && ++seen == 3) {
      zip[i] = 'X';
      break;
    }
  }
  auto two = ComicArchive::open_bytes(zip);
  ASSERT_TRUE(two);
  EXPECT_EQ(page_names(*two), (std::vector<std::string>{"1.jpg", "2.jpg"}));

  // A total larger than the directory: the walk stops at the end record.
  ZipOptions more;
  more.total = 60000;
  auto three = open_zip(pages, more);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->pages().size(), 3u);
}

TEST(ComicArchivePages, Selection) {
  // Extensions match without regard to case. A __MACOSX folder is skipped only at the top level,
  // hence a/__MACOSX/p.jpg stays, and names whose last part starts with a dot or is empty are not
  // pages.
  struct Case {
    const char* name;
    bool page;
  } cases[] = {
      {"Page.JPG", true},        {"p.HEIC", true},          {"x.avif", true},
      {"a.jpeg", true},          {"b.webp", true},          {"c.gif", true},
      {"d.bmp", true},           {"sub/e.png", true},       {"p.tif", false},
      {"p.jpe", false},          {"noext", false},          {"ComicInfo.xml", false},
      {"__MACOSX/p.jpg", false}, {"__macosx/q.png", false}, {"a/__MACOSX/p.jpg", true},
      {"._page.jpg", false},     {"sub/.thumb.png", false}, {"dir.jpg/", false},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(page(c.name));
  auto a = open_zip(entries);
  ASSERT_TRUE(a);
  const auto names = page_names(*a);
  // The static name check must agree with what the archive kept, in both directions.
  for (const auto& c : cases) {
    const bool kept = std::find(names.begin(), names.end(), c.name) != names.end();
    EXPECT_EQ(kept, c.page) << c.name;
    EXPECT_EQ(ComicArchive::is_page_name(c.name), c.page) << c.name;
  }
}

TEST(ComicArchivePages, EncryptedEntriesAndBadNames) {
  ZipEntry secret = page("secret.jpg");
  // Bit 0 of the flags marks an encrypted entry, which is left out of the pages.
  secret.flags = 1;
  ZipEntry odd = page(std::string("caf\xE9.jpg"));  // a Latin-1 byte
  auto a = open_zip({secret, odd, page("ok.png")});
  ASSERT_TRUE(a);
  // The lone byte E9 is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(page_names(*a), (std::vector<std::string>{"caf\xEF\xBF\xBD.jpg", "ok.png"}));
}

TEST(ComicArchivePages, NaturalOrder) {
  // Digit runs compare by value and letters without case: 9 comes before 010, since 9 < 10, and
  // ch2 before ch10.
  struct Case {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"p10.jpg", "p2.jpg", "p1.jpg"}, {"p1.jpg", "p2.jpg", "p10.jpg"}},
      {{"b/1.jpg", "a/2.jpg"}, {"a/2.jpg", "b/1.jpg"}},
      {{"Page 3.png", "page 20.png", "PAGE 100.png"}, {"Page 3.png", "page 20.png", "PAGE 100.png"}},
      {{"B.jpg", "a.jpg", "C.jpg"}, {"a.jpg", "B.jpg", "C.jpg"}},
      // Equal under the comparison: directory order stays.
      {{"X.jpg", "x.jpg"}, {"X.jpg", "x.jpg"}},
      {{"x.jpg", "X.jpg"}, {"x.jpg", "X.jpg"}},
      {{"ch2/010.jpg", "ch10/001.jpg", "ch2/9.jpg"}, {"ch2/9.jpg", "ch2/010.jpg", "ch10/001.jpg"}},
  };
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries;
    for (const auto& n : c.in) entries.push_back(page(n));
    auto a = open_zip(entries);
    ASSERT_TRUE(a);
    EXPECT_EQ(page_names(*a), c.out) << c.in.front();
  }
  // A large archive makes its keys on several threads: the ranges must join
  // into one order, with equal names still in directory order.
  std::vector<ZipEntry> entries;
  std::vector<std::string> want;
  // Reversed input forces a real sort. P5000.jpg is last in the directory and equal to p5000.jpg
  // under the comparison, so it must land directly after it.
  for (int i = 9999; i >= 1; --i) entries.push_back(page("p" + std::to_string(i) + ".jpg"));
  entries.push_back(page("P5000.jpg"));
  for (int i = 1; i <= 9999; ++i) {
    want.push_back("p" + std::to_string(i) + ".jpg");
    if (i == 5000) want.push_back("P5000.jpg");
  }
  auto big = open_zip(entries);
  ASSERT_TRUE(big);
  EXPECT_EQ(page_names(*big), want);
}

TEST(ComicArchivePages, Cover) {
  // A cover is a page whose file name, without its folders, begins with cover in upper or lower
  // case; the folder covers and the name discover do not count. Otherwise the first page is used.
  struct Case {
    std::vector<std::string> names;
    std::string cover;
  } cases[] = {
      {{"001.jpg", "Cover.png"}, "Cover.png"},
      {{"000.jpg", "covers/001.jpg"}, "000.jpg"},
      {{"001.jpg", "discover.jpg"}, "001.jpg"},
      {{"b/COVER_back.jpg", "a/1.jpg", "b/cover.jpg"}, "b/COVER_back.jpg"},
  };
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries;
    for (const auto& n : c.names) entries.push_back(page(n));
    auto a = open_zip(entries);
    ASSERT_TRUE(a && a->cover());
    EXPECT_EQ(a->cover()->name, c.cover);
  }
  auto empty = open_zip({page("ComicInfo.xml")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->cover(), nullptr);
}

TEST(ComicArchiveBytes, Methods) {
  const Bytes data = text(std::string(3000, 'a') + "tail");
  // The size declared in the entry rules: one byte too many fails, one too few returns the shorter
  // prefix. Deflate expands at most about 1032 to 1, so even 20 compressed bytes could yield only
  // some 20640, far below the 200000 claimed.
  struct Case {
    const char* what;
    ZipEntry entry;
    std::optional<Bytes> want;
  } cases[] = {
      {"stored", {"s.jpg", body(data), 0}, data},
      {"deflated", {"d.jpg", body(data), 8}, data},
      {"method 14", {"l.jpg", body(data), 14}, std::nullopt},
      {"declared one byte more", {"m.jpg", body(data), 8, 0, false, data.size() + 1}, std::nullopt},
      {"declared one byte less",
       {"f.jpg", body(data), 8, 0, false, data.size() - 1},
       Bytes(data.begin(), data.end() - 1)},
      {"deflated with size 0", {"z.jpg", body(data), 8, 0, false, 0}, std::nullopt},
      {"declared terabytes", {"t.jpg", body(data), 8, 0, false, 0xFFFFFFF0}, std::nullopt},
      {"declared past the deflate ratio", {"r.jpg", std::string(20, 'a'), 8, 0, false, 200000}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = open_zip({c.entry});
    ASSERT_TRUE(a) << c.what;
    ASSERT_EQ(a->pages().size(), 1u) << c.what;
    EXPECT_EQ(a->bytes(a->pages()[0]), c.want) << c.what;
  }
}

TEST(ComicArchiveBytes, DamagedLocalData) {
  const Bytes zip = build_zip({page("a.jpg", "0123456789")});
  auto a = ComicArchive::open_bytes(zip);
  ASSERT_TRUE(a);
  auto entry = a->pages()[0];
  // The untouched entry reads correctly, so each failure below comes from the altered offset or
  // size of its copy.
  EXPECT_EQ(a->bytes(entry), text("0123456789"));

  // A local header has 30 fixed bytes, so an offset 29 before the end cannot hold one. In the last
  // two cases, simply adding offset and length would overflow a signed 64-bit integer.
  struct Case {
    const char* what;
    std::int64_t offset, csize;
  } cases[] = {
      {"local header past the end", std::int64_t(zip.size()) - 29, 10},
      {"not a local header", 1, 10},
      {"data past the end", 0, std::int64_t(zip.size())},
      {"offset overflow", INT64_MAX - 10, 10},
      {"size overflow", 0, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto e = entry;
    e.localHeaderOffset = c.offset;
    e.compressedSize = c.csize;
    EXPECT_FALSE(a->bytes(e)) << c.what;
  }
}

TEST(ComicArchiveBytes, DeclaredHugeSizeFailsWithoutReserving) {
  // A few hundred bytes claiming a ZIP64 size near 2^62 must fail at once.
  ZipEntry e{"bomb.jpg", "x", 8};
  // 2^40 does not fit the 32-bit size field, so the ZIP64 block has to carry it; the time limit
  // catches an attempt to allocate or fill that much.
  e.size = std::uint64_t{1} << 40;
  e.zip64_extra = true;
  auto a = open_zip({e});
  ASSERT_TRUE(a);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(a->bytes(a->pages()[0]));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}
