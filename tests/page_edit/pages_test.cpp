// Page transforms, trim suggestions and the unit listings.
#include <gtest/gtest.h>

#include <functional>

#include "library/reader/reader_scheme.h"
#include "page_edit/listing.h"
#include "page_edit/transform.h"
#include "page_edit/trim.h"
#include "tests/page_edit/fixture.h"
#include "tests/support/fixtures.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;

// A grey PNG whose pixel (x, y) is f(x, y).
std::string grey_png(int w, int h, const std::function<int(int, int)>& f) {
  // Pixels lie row after row, so (x, y) sits at y * w + x. The cast comes before the
  // multiplication so that the product is computed as size_t, not int.
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<std::size_t>(y) * w + x] = static_cast<unsigned char>(f(x, y));
  // libvips does not copy this memory: px has to outlive img, and it does, because the PNG is
  // written and img released before the function returns.
  VipsImage* img = vips_image_new_from_memory(px.data(), px.size(), w, h, 1, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  vips_pngsave_buffer(img, &buf, &len, nullptr);
  g_object_unref(img);
  // The string takes a copy of the encoder's buffer, which GLib allocated and g_free must
  // therefore release.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Decodes the bytes and encodes them again at quality 95. There is no check for a failed decode,
// so callers must pass a readable image, as the trim cases do with fresh PNGs.
std::string as_jpeg(const std::string& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  void* buf = nullptr;
  size_t len = 0;
  vips_jpegsave_buffer(img, &buf, &len, "Q", 95, nullptr);
  g_object_unref(img);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Gives 0 for bytes that do not decode, a value that can't be mistaken for the 1 of a grey page or
// the 3 of a colour page.
int bands_of(const std::string& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) return 0;
  int b = vips_image_get_bands(img);
  g_object_unref(img);
  return b;
}

// Every test here is skipped without 7z, also those that never make a 7z file, because the check
// sits in the shared SetUp.
class PagesTest : public PageEditTest {
 protected:
  void SetUp() override {
    // The base class goes first: GoogleTest runs TearDown even after a skip, and that resets the
    // store root and removes the folder made here.
    PageEditTest::SetUp();
    if (!have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  }
  // A 7z archive without images.
  void text_7z(const fs::path& to) {
    // The text file lives beside lib, not in it, so only the finished archive shows up in the
    // series.
    write_bytes(dir / "txt" / "readme.txt", "no pages here");
    // A failed assertion in a helper leaves the helper alone; the calling test runs on and fails
    // later at its own checks.
    ASSERT_TRUE(sh_in(dir / "txt", "7z a -t7z '" + to.string() + "' readme.txt"));
  }
};

TEST_F(PagesTest, RarVolumesAreConvertedAndNeverMeasured) {
  VARNEL_FIXTURE(rar, "archives/rar5_stored.rar");
  auto s = series();
  fs::copy_file(rar, s / "Vol 1.cbr");
  auto units = units_impl(s);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 1u);
  EXPECT_TRUE((*units)[0].convert);
  // A volume marked for conversion still forms a unit, but it yields no pages, so asking for its
  // info is an error and not an empty list.
  EXPECT_EQ(info_impl(s, {0}).error(), "No pages found");
}

TEST_F(PagesTest, TransformGeometry) {
  // An odd width shows where the spare column goes: 1001 / 2 gives 500 for the left half, and the
  // right half takes the other 501, so no column is lost or doubled.
  const auto png = picture(1001, 10, ".png");
  auto left = transform_page(png, Half::Left, std::nullopt, 0);
  auto right = transform_page(png, Half::Right, std::nullopt, 0);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(dims(left->bytes), (std::pair{500, 10}));
  EXPECT_EQ(dims(right->bytes), (std::pair{501, 10}));
  // Cutting 45 of 100 pixels from each of the four sides leaves 100 - 45 - 45 = 10 both ways.
  auto crop = transform_page(picture(100, 100, ".png"), std::nullopt, Crop{0.45f, 0.45f, 0.45f, 0.45f}, 0);
  ASSERT_TRUE(crop);
  EXPECT_EQ(dims(crop->bytes), (std::pair{10, 10}));
  // Only the first and third fractions are set and only the width shrinks, so those are the left
  // and right sides. 45% twice would leave 0.4 of 4 pixels; the result must still be one pixel
  // wide.
  auto thin = transform_page(picture(4, 4, ".png"), std::nullopt, Crop{0.45f, 0, 0.45f, 0}, 0);
  ASSERT_TRUE(thin);
  EXPECT_EQ(dims(thin->bytes), (std::pair{1, 4}));
  auto turned = transform_page(picture(30, 20, ".png"), std::nullopt, std::nullopt, 90);
  ASSERT_TRUE(turned);
  EXPECT_STREQ(turned->ext, "png");
  EXPECT_EQ(dims(turned->bytes), (std::pair{20, 30}));
  // An angle that is no multiple of 90 is not refused: the page comes back with its width and
  // height unswapped.
  auto half_turn = transform_page(picture(30, 20, ".png"), std::nullopt, std::nullopt, 45);
  EXPECT_EQ(dims(half_turn->bytes), (std::pair{30, 20}));
}

TEST_F(PagesTest, TransformPixelsMoveClockwise) {
  // A 2 × 1 image, dark on the left: after a quarter turn the dark pixel is on top.
  auto turned =
      transform_page(grey_png(2, 1, [](int x, int) { return x == 0 ? 0 : 255; }), std::nullopt, std::nullopt, 90);
  ASSERT_TRUE(turned);
  VipsImage* img = vips_image_new_from_buffer(turned->bytes.data(), turned->bytes.size(), "", nullptr);
  ASSERT_TRUE(img);
  double top = 0, bottom = 0;
  double* v = nullptr;
  int n = 0;
  // The turned image is 1 wide and 2 high, so its pixels are (0, 0) and (0, 1). Each vips_getpoint
  // call allocates a new array for v, which is why v is freed before the second call.
  vips_getpoint(img, &v, &n, 0, 0, nullptr);
  top = v[0];
  g_free(v);
  vips_getpoint(img, &v, &n, 0, 1, nullptr);
  bottom = v[0];
  g_free(v);
  g_object_unref(img);
  // Exact values can be compared because PNG is lossless from input to output.
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 255);
}

TEST_F(PagesTest, TransformFormats) {
  // A one-band JPEG must stay at one band after the decode and encode, and a three-band one at
  // three.
  auto grey = transform_page(picture(20, 10, ".jpg", 1), std::nullopt, std::nullopt, 180);
  ASSERT_TRUE(grey);
  EXPECT_STREQ(grey->ext, "jpg");
  EXPECT_EQ(bands_of(grey->bytes), 1);
  auto colour = transform_page(picture(20, 10, ".jpg", 3), std::nullopt, std::nullopt, 180);
  EXPECT_EQ(bands_of(colour->bytes), 3);
  auto webp = transform_page(picture(20, 10, ".webp"), std::nullopt, std::nullopt, 90);
  ASSERT_TRUE(webp);
  EXPECT_STREQ(webp->ext, "webp");
  EXPECT_NE(webp->bytes.find("VP8L"), std::string::npos);  // lossless
  // GIF and AVIF pages are not written back in their own format: the result is a PNG, and its ext
  // says so, which means the page's file name has to change with it.
  auto gif = transform_page(picture(20, 10, ".gif"), std::nullopt, std::nullopt, 90);
  ASSERT_TRUE(gif) << gif.error();
  EXPECT_STREQ(gif->ext, "png");
  const std::string avif = picture(24, 16, ".avif");
  // picture() returns an empty string when the encoder fails, so this check tells a libvips that
  // can't write AVIF from a transform that can't read it.
  ASSERT_FALSE(avif.empty());
  auto from_avif = transform_page(avif, std::nullopt, std::nullopt, 90);
  ASSERT_TRUE(from_avif) << from_avif.error();
  EXPECT_STREQ(from_avif->ext, "png");
  EXPECT_EQ(dims(from_avif->bytes), (std::pair{16, 24}));
  auto junk = transform_page("not an image", std::nullopt, std::nullopt, 90);
  ASSERT_FALSE(junk);
  // Only the start of the message is fixed; whatever follows is printed on failure but not
  // compared.
  EXPECT_TRUE(junk.error().starts_with("Can't decode page: ")) << junk.error();
}

TEST_F(PagesTest, TrimSuggestions) {
  // l, t, r and b are margin widths in pixels, not coordinates. With w = 1000 and l = r = 50, the
  // ink covers columns 50 to 949.
  auto white_with_box = [](int w, int h, int l, int t, int r, int b, int margin, int ink) {
    return grey_png(w, h, [=](int x, int y) { return x >= l && x < w - r && y >= t && y < h - b ? ink : margin; });
  };
  // want holds the fractions to cut in the order left, top, right, bottom. With half set, they are
  // fractions of that half and not of the whole page.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<Half> half;
    std::array<float, 4> want;
  };
  // Suggestions stay 0.01 inside the margin: 50 of 1000 pixels is 0.05 and gives 0.04. They stop
  // at 0.25, so 180 of 600 (0.30) does not give 0.29, and 6 of 600 (0.01) leaves nothing to cut.
  // In the left half of a 1200 pixel page, 120 of 600 is 0.20 and gives 0.19, while the side at
  // the split is ink and gives 0. A mid-grey margin, a blank page, an image 10 pixels high and
  // undecodable bytes all give zeros.
  const std::vector<Case> cases = {
      {"white margins",
       white_with_box(1000, 1000, 50, 100, 50, 100, 255, 0),
       std::nullopt,
       {0.04f, 0.09f, 0.04f, 0.09f}},
      {"black margins", white_with_box(600, 600, 60, 60, 60, 60, 0, 255), std::nullopt, {0.09f, 0.09f, 0.09f, 0.09f}},
      {"grey margin", white_with_box(600, 600, 100, 100, 100, 100, 128, 0), std::nullopt, {0, 0, 0, 0}},
      {"blank page", grey_png(300, 300, [](int, int) { return 255; }), std::nullopt, {0, 0, 0, 0}},
      {"wide margin", white_with_box(600, 600, 180, 30, 30, 30, 255, 0), std::nullopt, {0.25f, 0.04f, 0.04f, 0.04f}},
      {"thin margin", white_with_box(600, 600, 6, 30, 30, 30, 255, 0), std::nullopt, {0, 0.04f, 0.04f, 0.04f}},
      {"too flat", white_with_box(2000, 10, 100, 0, 100, 0, 255, 0), std::nullopt, {0, 0, 0, 0}},
      {"not an image", "garbage", std::nullopt, {0, 0, 0, 0}},
      {"left half", white_with_box(1200, 600, 120, 60, 60, 60, 255, 0), Half::Left, {0.19f, 0.09f, 0, 0.09f}},
      // Large JPEGs are shrunk while they decode; the fractions stay.
      {"large jpeg",
       as_jpeg(white_with_box(2400, 2400, 120, 240, 120, 240, 255, 0)),
       std::nullopt,
       {0.04f, 0.09f, 0.04f, 0.09f}},
      {"right half of a jpeg",
       as_jpeg(white_with_box(4800, 2400, 60, 240, 480, 240, 255, 0)),
       Half::Right,
       {0, 0.09f, 0.19f, 0.09f}},
  };
  for (const auto& c : cases) {
    auto got = measure_trim(c.bytes, c.half);
    // The tolerance allows for pixel rounding and JPEG noise, yet is below 0.01, so a result that
    // ignored the 0.01 held back would fail.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 0.004) << c.what << " side " << i;
  }
}

TEST_F(PagesTest, TrimRequestsAnswerInItemOrder) {
  auto s = series();
  std::vector<ZipEntry> entries;
  // Each page gets its own left margin, (i + 2) hundredths of 600 pixels: 12 pixels for page 0, 78
  // for page 11. An answer thus tells which page it belongs to.
  for (int i = 0; i < 12; ++i) {
    int l = 6 * (i + 2);
    // Numbering from 10 keeps the names at two digits, so sorting by name keeps the pages in the
    // order of i.
    entries.push_back(
        {.name = "p" + std::to_string(10 + i) + ".png",
         .data = grey_png(600, 600, [l](int x, int y) { return x >= l && x < 540 && y >= 60 && y < 540 ? 0 : 255; })});
  }
  write_bytes(s / "v.cbz", zip_bytes(entries));
  std::vector<TrimItem> items;
  // The test compares before it decrements, so the body sees 11 down to 0 and the unsigned id
  // never wraps inside it. Asking backwards tells item order from page order.
  for (std::uint64_t id = 12; id-- > 0;) items.push_back({id, std::nullopt});
  auto r = trim_impl(s, {0}, items);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 12u);
  // Item k asks for page 11 - k: k = 0 has a margin of 0.13 and expects 0.12, k = 11 has 0.02 and
  // expects 0.01. Neighbours differ by 0.01, five times the tolerance, so swapped answers fail.
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR((*r)[k][0], 0.01f * (11 - k + 2) - 0.01f, 0.002) << k;
  // The ids run from 0 to 11, which makes 12 the first invalid one. An empty request is valid and
  // gives an empty answer.
  EXPECT_EQ(trim_impl(s, {0}, {{12, std::nullopt}}).error(), "Invalid page");
  EXPECT_TRUE(trim_impl(s, {0}, {})->empty());
}

TEST_F(PagesTest, UnitsFollowTheFilesChaptersLiveIn) {
  auto s = series();
  // Three chapter folders inside one archive make three chapters but a single unit, since an edit
  // rewrites the whole file.
  write_bytes(s / "Vol 3.cbz", zip_bytes({{.name = "Ch 1/001.jpg", .data = picture(10, 8, ".jpg")},
                                          {.name = "Ch 2/001.jpg", .data = picture(20, 8, ".jpg")},
                                          {.name = "Ch 3/001.jpg", .data = picture(30, 8, ".jpg")}}));
  text_7z(s / "Vol 4.7z");
  auto units = units_impl(s);
  ASSERT_TRUE(units) << units.error();
  ASSERT_EQ(units->size(), 2u);
  EXPECT_EQ((*units)[0].label, "Vol 3");
  EXPECT_EQ((*units)[0].indices, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_FALSE((*units)[0].convert);
  EXPECT_EQ((*units)[0].thumb, library::reader_asset_url(s.string(), 0, 0) + "&t=2");
  EXPECT_TRUE((*units)[1].convert);

  auto loose = series("Loose");
  write_bytes(loose / "001.png", picture(10, 8, ".png"));
  auto l = units_impl(loose);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  // An image lying directly in the series folder forms a unit with this fixed label, not one named
  // after the folder.
  EXPECT_EQ((*l)[0].label, "Loose pages");
  EXPECT_EQ(units_impl(dir / "nothing").error(), "Not a folder: " + (dir / "nothing").string());
}

TEST_F(PagesTest, InfoIndexesChaptersByLabelAlsoWhenOneHasNoPages) {
  auto s = series();
  write_bytes(s / "A 1.cbz", zip_bytes({{.name = "001.jpg", .data = picture(64, 48, ".jpg"), .method = 8},
                                        {.name = "sub/002.jpg", .data = picture(8, 8, ".jpg")}}));
  // The chapter without pages sits in the middle on purpose: dropping it would shift the index of
  // the chapter after it.
  text_7z(s / "B 2.7z");
  write_bytes(s / "C 3.cbz", zip_bytes({{.name = "001.png", .data = picture(5, 7, ".png")},
                                        {.name = "002.avif", .data = picture(24, 16, ".avif")}}));
  auto info = info_impl(s, {0, 1, 2});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->chapters.size(), 3u);
  EXPECT_EQ(info->chapterFiles, (std::vector<std::string>{"A 1", "B 2", "C 3"}));
  EXPECT_EQ(info->chapterIndices, (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(info->pages.size(), 4u);
  EXPECT_EQ(info->pages[3].width, 24u);   // AVIF sizes come from its boxes
  EXPECT_EQ(info->pages[2].chapter, 2u);  // not 1: the empty chapter keeps its slot
  EXPECT_EQ(info->pages[0].width, 64u);
  EXPECT_EQ(info->pages[0].height, 48u);
  // The page name is the last part of the entry name; the folder sub is left out.
  EXPECT_EQ(info->pages[1].name, "002.jpg");
  // The address counts pages within the chapter, so the third page of the unit is page 0 of
  // chapter 2. It carries the signature, so it changes when the unit's files do.
  EXPECT_EQ(info->pages[2].src, library::reader_asset_url(s.string(), 2, 0) + "&v=" + info->sig);
  EXPECT_EQ(info->pages[2].thumb, library::reader_asset_url(s.string(), 2, 0) + "&tp=1&v=" + info->sig);
  // A chapter that exists but has no pages and indices that match no chapter are refused with
  // different messages.
  EXPECT_EQ(info_impl(s, {1}).error(), "No pages found");
  EXPECT_EQ(info_impl(s, {5, 9}).error(), "Nothing to edit here");

  // The signature follows the unit's files only.
  const std::string sig = info->sig;
  write_bytes(dir / "lib" / "Other" / "x.jpg", "x");
  // Only the modification time moves; the bytes stay the same, and the signature of the unit
  // holding this file must still change.
  fs::last_write_time(s / "C 3.cbz", fs::last_write_time(s / "C 3.cbz") + std::chrono::seconds(3));
  EXPECT_EQ(info_impl(s, {0})->sig, info_impl(s, {0})->sig);
  EXPECT_NE(info_impl(s, {0, 1, 2})->sig, sig);
}

// A JPEG with `n` APP1 segments of 64 KiB between its start and its header.
std::string after_preamble(const std::string& jpeg, int n, std::size_t first = 0xFFFD) {
  std::string out = jpeg.substr(0, 2);
  for (int i = 0; i < n; ++i) {
    // A JPEG segment's length field counts its own two bytes, so 0xFFFD bytes of body give the
    // largest length, 0xFFFF. first changes the size of the first segment only.
    const std::size_t body = i == 0 ? first : 0xFFFD;
    // The length is written high byte first: a body of 10000 gives 10002, which is 0x2712, so 0x27
    // and then 0x12.
    out += std::string("\xFF\xE1", 2) + static_cast<char>((body + 2) >> 8) + static_cast<char>((body + 2) & 0xFF);
    out += std::string(body, 'x');
  }
  return out + jpeg.substr(2);
}

// Sizes come from the first bytes of each entry however it is stored, with
// longer looks for a header behind metadata, up to 256 KiB.
TEST_F(PagesTest, InfoSizesEveryKindOfEntry) {
  auto s = series();
  const std::string jpeg = picture(40, 30, ".jpg");
  struct Case {
    ZipEntry entry;
    std::uint32_t w, h;
  };
  // Each full segment takes 65537 bytes with its marker and length. Three put the header near byte
  // 196613, inside the 262144 that are looked at; five put it near 327687, so the size stays 0 ×
  // 0.
  const std::vector<Case> cases = {
      {{.name = "01.jpg", .data = jpeg}, 40, 30},
      {{.name = "02.png", .data = picture(41, 31, ".png"), .method = 8}, 41, 31},
      {{.name = "03.jpg", .data = picture(42, 32, ".jpg"), .method = 93}, 42, 32},  // through libzip
      {{.name = "04.jpg", .data = jpeg, .crc = 7}, 40, 30},                         // the CRC is not read
      {{.name = "05.jpg", .data = after_preamble(jpeg, 1, 10000)}, 40, 30},
      {{.name = "06.jpg", .data = after_preamble(jpeg, 2), .method = 8}, 40, 30},
      {{.name = "07.jpg", .data = after_preamble(jpeg, 3)}, 40, 30},
      {{.name = "08.jpg", .data = after_preamble(jpeg, 5)}, 0, 0},  // past 256 KiB
      {{.name = "09.jpg", .data = after_preamble(jpeg, 5), .method = 8}, 0, 0},
      {{.name = "10.jpg", .data = "not an image at all"}, 0, 0},
      {{.name = "sub/\xC3\xA9t\xC3\xA9.jpg", .data = jpeg, .flags = 0x0800}, 40, 30},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  // A prefix moves every local header away from the offsets the entries would have.
  write_bytes(s / "Vol 1.cbz", zip_bytes(entries, {.prefix = std::string(333, 'p')}));
  auto info = info_impl(s, {0});
  ASSERT_TRUE(info) << info.error();
  // Unreadable pages are still listed, so the counts match. The names sort in the order of cases,
  // digits before sub, which lets one index serve both lists.
  ASSERT_EQ(info->pages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(info->pages[i].width, cases[i].w) << cases[i].entry.name;
    EXPECT_EQ(info->pages[i].height, cases[i].h) << cases[i].entry.name;
  }
}

TEST_F(PagesTest, FolderSignatureSeesAddedAndRemovedImages) {
  auto s = series();
  write_bytes(s / "Ch 1" / "001.jpg", picture(10, 8, ".jpg"));
  write_bytes(s / "Ch 2" / "001.jpg", picture(10, 8, ".jpg"));
  // Collects the unit from disk again on each call, for chapter 0 only, so the file added to Ch 2
  // must not show.
  auto sig = [&] { return unit_sig(collect_unit(s, {0})->pages); };
  const std::string a = sig();
  write_bytes(s / "Ch 2" / "002.jpg", picture(10, 8, ".jpg"));
  EXPECT_EQ(sig(), a);
  write_bytes(s / "Ch 1" / "002.jpg", picture(10, 8, ".jpg"));
  const std::string b = sig();
  EXPECT_NE(b, a);
  // Adding and removing a file both touch the folder's own modification time, so getting the first
  // signature back shows that it rests on the images and not on the folder.
  fs::remove(s / "Ch 1" / "002.jpg");
  EXPECT_EQ(sig(), a);
  EXPECT_EQ(a.size(), 16u);
}

}  // namespace
}  // namespace varnel::page_edit
