/*
 * Checks the cache that lends out open ZIP readers, together with the page and size lookups that
 * go through it. The fixture tests write real files into a temporary directory, then borrow
 * archives directly or reach them through chapter calls such as chapter_page_count and page_dims.
 * The cache is shared by the whole process, so it is emptied before and after each fixture test,
 * and cached() counts only the readers nobody holds at that moment. A separate test without the
 * fixture compares image header parsing with libvips.
 */
#include "library/pages/open_archives.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include "library/pages/pages.h"
#include "tests/library/page_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel;
using namespace varnel::library;
using varnel::testing::ZipEntry;

// The process id in the directory name keeps test processes running at the same time out of each
// other's files.
struct OpenArchivesTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("varnel-open-archives-" + std::to_string(::getpid()));
  void SetUp() override {
    open_archives::clear();
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Cached readers are dropped before the files they were opened on are deleted.
    open_archives::clear();
    fs::remove_all(dir);
  }
  // Entries are numbered from zero, so page index 4 of a five-page archive is p4.jpg. This match
  // holds up to ten pages; beyond that p10.jpg would sort before p2.jpg in byte order.
  fs::path cbz(const std::string& name, int pages) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < pages; ++i)
      entries.push_back({"p" + std::to_string(i) + ".jpg", varnel::testing::image_bytes(8, 6)});
    auto p = dir / name;
    varnel::testing::write_bytes(p, varnel::testing::zip_bytes(entries));
    return p;
  }
  static Chapter chapter_of(const fs::path& p) {
    Chapter c;
    c.path = p;
    c.kind = ChapterKind::Archive;
    c.takes_root_entries = true;
    return c;
  }
};

TEST_F(OpenArchivesTest, ALeaseComesBackAndIsLentAgain) {
  auto p = cbz("a.cbz", 3);
  {
    auto lease = open_archives::borrow(p);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->entries().size(), 3u);
    // Lent whole: a second borrower meanwhile gets a reader of its own.
    auto other = open_archives::borrow(p);
    ASSERT_TRUE(other);
    EXPECT_NE(&lease->zip(), &other->zip());
    EXPECT_EQ(open_archives::cached(), 0u);
  }
  // Both leases ended with the block above, so both readers are back, although they belong to the
  // same path. The next borrow takes one of them out again and leaves one.
  EXPECT_EQ(open_archives::cached(), 2u);
  auto again = open_archives::borrow(p);
  EXPECT_EQ(open_archives::cached(), 1u);
}

TEST_F(OpenArchivesTest, ARewrittenArchiveIsOpenedAgain) {
  auto p = cbz("a.cbz", 2);
  Chapter ch = chapter_of(p);
  EXPECT_EQ(chapter_page_count(ch), 2u);
  // Replaced under the same name (a new inode): the cached reader and its
  // listing are stale and go.
  auto q = cbz("b.cbz", 5);
  fs::rename(q, p);
  EXPECT_EQ(chapter_page_count(ch), 5u);
  // Index 4 exists only in the five-page replacement, so its name proves that the new listing is
  // in use.
  auto page = chapter_page(ch, 4);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->name, "p4.jpg");
  EXPECT_EQ(open_archives::cached(), 1u);
}

TEST_F(OpenArchivesTest, TheLeastRecentlyReturnedLeavesPastTheCapacity) {
  // Each lease is a temporary that is returned before the next iteration borrows. With three more
  // files than places, the count can only match the capacity if readers were dropped.
  for (std::size_t i = 0; i < open_archives::kCapacity + 3; ++i)
    EXPECT_TRUE(open_archives::borrow(cbz(std::to_string(i) + ".cbz", 1)));
  EXPECT_EQ(open_archives::cached(), open_archives::kCapacity);
}

TEST_F(OpenArchivesTest, NotAZipIsNoLease) {
  varnel::testing::write_bytes(dir / "x.cbz", "not a zip");
  EXPECT_FALSE(open_archives::borrow(dir / "x.cbz"));
  EXPECT_FALSE(open_archives::borrow(dir / "missing.cbz"));
  EXPECT_FALSE(open_archives::borrow(dir));
}

// Sizes come from the first bytes of each page; a JPEG whose header lies
// past them (a long metadata block first) is read whole instead.
TEST_F(OpenArchivesTest, PageSizesFromTheHeaderAndPastALongPreamble) {
  std::string jpeg = varnel::testing::image_bytes(30, 20);
  // The padding goes right after the two-byte start marker. A JPEG segment length counts its own
  // two bytes, so 0xFFFF is followed by 0xFFFD bytes of filler. Three such segments of 65537 bytes
  // push the frame header 196611 bytes further in.
  std::string padded = jpeg.substr(0, 2);
  for (int i = 0; i < 3; ++i) padded += std::string("\xFF\xE1\xFF\xFF", 4) + std::string(0xFFFD, 'x');
  padded += jpeg.substr(2);
  ASSERT_GT(padded.size(), 64u << 10);
  auto p = dir / "c.cbz";
  varnel::testing::write_bytes(
      p, varnel::testing::zip_bytes(
             {{"1.jpg", jpeg}, {"2.jpg", padded, 8}, {"3.png", varnel::testing::image_bytes(10, 40, ".png")}}));
  Chapter ch = chapter_of(p);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const auto& loc : chapter_page_locs(ch)) {
    auto d = page_dims(ch, loc);
    ASSERT_TRUE(d);
    got.push_back(*d);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{30, 20}, {30, 20}, {10, 40}}));
}

// Header sizes agree with the image library's loaders, for every layout
// those write; bytes whose header is missing or broken have none.
TEST(ImageDims, HeadersAgreeWithTheImageLibrary) {
  using Dims = std::pair<std::uint32_t, std::uint32_t>;
  (void)varnel::testing::image_bytes(1, 1);
  // Unequal sides make a swapped width and height show up as a failure.
  VipsImage* black = nullptr;
  vips_black(&black, 37, 23, "bands", 4, nullptr);
  const char* kinds[] = {".jpg",  ".jpg[interlace]", ".jpg[subsample_mode=off,Q=95]",
                         ".png",  ".png[interlace]", ".gif",
                         ".webp", ".webp[lossless]", ".webp[alpha_q=50]"};
  for (const char* kind : kinds) {
    void* buf = nullptr;
    size_t len = 0;
    // Both branches leave one reference owned by rgb: a new three-band image, or black with an
    // extra reference. The unref after writing therefore suits either case and keeps black alive
    // for the next format.
    VipsImage* rgb = nullptr;
    // JPEG has no alpha; WebP keeps it (an extended header), PNG too.
    if (std::string_view(kind).starts_with(".jpg"))
      vips_extract_band(black, &rgb, 0, "n", 3, nullptr);
    else
      rgb = black, g_object_ref(rgb);
    ASSERT_EQ(vips_image_write_to_buffer(rgb, kind, &buf, &len, nullptr), 0) << kind;
    g_object_unref(rgb);
    std::string bytes(static_cast<const char*>(buf), len);
    g_free(buf);
    EXPECT_EQ(image_dims(bytes), (Dims{37, 23})) << kind;
  }
  g_object_unref(black);

  std::string jpeg = varnel::testing::image_bytes(30, 20);
  std::string png = varnel::testing::image_bytes(30, 20, ".png");
  std::string zero_wide = png;
  // PNG keeps its width in bytes 16 to 19, after the signature, chunk length and chunk type. A
  // width of zero must give no size.
  zero_wide[16] = zero_wide[17] = zero_wide[18] = zero_wide[19] = 0;
  // A start-of-scan marker placed before the frame header must end the search, even though a valid
  // frame header still follows.
  std::string scan_first = jpeg.substr(0, 2) + std::string("\xFF\xDA\x00\x08", 4) + jpeg.substr(2);
  for (const std::string& bad : {jpeg.substr(0, 20), scan_first, png.substr(0, 20), zero_wide,
                                 std::string("GIF89a\0\0\0\0"), std::string("RIFF\0\0\0\0WEBPVP8 "), std::string()})
    EXPECT_EQ(image_dims(bad), std::nullopt) << bad.size();
}

// For loose files the extension picks the format, so JPEG bytes named b.png have no size. The
// chapter can be empty because PageFile carries its own full path.
TEST_F(OpenArchivesTest, AFilesSizeNeedsTheFormatItsNameSays) {
  varnel::testing::write_bytes(dir / "S/a.jpg", varnel::testing::image_bytes(30, 20));
  varnel::testing::write_bytes(dir / "S/b.png", varnel::testing::image_bytes(30, 20));
  EXPECT_EQ(page_dims(Chapter{}, PageFile{dir / "S/a.jpg"}), (std::pair<std::uint32_t, std::uint32_t>{30, 20}));
  EXPECT_EQ(page_dims(Chapter{}, PageFile{dir / "S/b.png"}), std::nullopt);
  EXPECT_EQ(page_dims(Chapter{}, PageFile{dir / "S/missing.jpg"}), std::nullopt);
}

}  // namespace
