// Volume covers: which units take one, the image check and preview, and
// the backed-up cover change with its maps and undo.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "library/reader/reader_scheme.h"
#include "page_edit/cover_fetch.h"
#include "page_edit/covers.h"
#include "page_edit/undo.h"
#include "tests/page_edit/fixture.h"
#include "tests/sources/fake_env.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;

class VolumeCoverTest : public PageEditTest {};

TEST_F(VolumeCoverTest, UnitsThatCannotTakeACoverSayWhy) {
  auto folder = series("Folder");
  write_bytes(folder / "Ch 1" / "001.jpg", picture(10, 14, ".jpg"));
  auto s = series();
  write_bytes(s / "Vol 2.cbz", zip_bytes({{.name = "001.jpg", .data = picture(10, 14, ".jpg")}}));
  write_bytes(s / "Vol 3.cbz", zip_bytes({{.name = "001.jpg", .data = picture(10, 14, ".jpg")}}));
  struct Case {
    fs::path series;
    std::vector<std::uint64_t> indices;
    std::string reason;
  };
  // The reason shown by the info call and the error of the set call must be the same text. A
  // refused unit still reports a current image, so the caller has something to show.
  for (const auto& c : std::vector<Case>{
           {folder, {0}, "This volume is a folder of images. Covers go into .cbz volumes."},
           {s, {0, 1}, "This card spans several files. Covers go into a volume that is one .cbz."},
       }) {
    auto info = cover_info_impl(c.series, c.indices);
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->editable);
    EXPECT_EQ(info->reason, c.reason);
    EXPECT_FALSE(info->hasCover);
    EXPECT_FALSE(info->current.empty());
    auto set = set_cover_impl(c.series, c.indices, picture(4, 4, ".png"), "custom", "");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.reason);
  }
  // Index 1 is Vol 3.cbz. Comparing rfind(..., 0) with 0 tests for a prefix; the value after "v="
  // is left out because it changes with the file.
  auto one = cover_info_impl(s, {1});
  ASSERT_TRUE(one) << one.error();
  EXPECT_TRUE(one->editable);
  EXPECT_FALSE(one->hasCover);
  EXPECT_EQ(one->current.rfind(library::reader_asset_url(s.string(), 1, 0) + "&tp=1&v=", 0), 0u);

  // The skip affects only the archive case below; the checks above have already run by then.
  if (!have_tool("7z")) GTEST_SKIP() << "7z is not installed";
  auto r = series("Rar");
  fs::create_directories(dir / "src");
  write_bytes(dir / "src" / "001.jpg", picture(10, 14, ".jpg"));
  ASSERT_TRUE(sh_in(dir / "src", "7z a -t7z '" + (r / "Vol 1.7z").string() + "' 001.jpg"));
  auto seven = cover_info_impl(r, {0});
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_FALSE(seven->editable);
  EXPECT_EQ(seven->reason,
            "Covers go into .cbz volumes. Edit this volume's pages once to convert it to CBZ, then add the cover.");
}

TEST_F(VolumeCoverTest, ImagesAreJudgedByTheirBytes) {
  // The extension comes back without its dot and is derived from the data alone, as no file name
  // is passed in.
  for (const char* ext : {"png", "jpg", "webp", "gif"}) {
    auto got = cover_image_ext(picture(5, 5, (std::string(".") + ext).c_str()));
    ASSERT_TRUE(got) << ext << ": " << got.error();
    EXPECT_EQ(*got, ext);
  }
  const std::string unreadable = "That file isn't an image Varnel can read (JPEG, PNG, WebP, GIF or BMP).";
  // The TIFF is a real image but not of an accepted kind. The PNG cut to 60 bytes still has its
  // signature and header, so looking at the first bytes alone would wrongly accept it.
  for (const std::string& bad :
       {picture(5, 5, ".tif"), std::string("not an image"), picture(50, 50, ".png").substr(0, 60)})
    EXPECT_EQ(cover_image_ext(bad).error(), unreadable);

  auto url = cover_preview(picture(1000, 3000, ".png"));
  ASSERT_TRUE(url) << url.error();
  const std::string head = "data:image/jpeg;base64,";
  ASSERT_EQ(url->rfind(head, 0), 0u);
  auto jpeg = base::base64_decode(url->substr(head.size()));
  ASSERT_TRUE(jpeg);
  // The preview is scaled by 0.24 on both sides: 1000 becomes 240 and 3000 becomes 720, which
  // keeps the 1:3 shape.
  EXPECT_EQ(dims(*jpeg), (std::pair<int, int>{240, 720}));
}

TEST_F(VolumeCoverTest, CoverFilesOverFortyMegabytesAreRefusedUnread) {
  const fs::path f = dir / "big.png";
  write_bytes(f, "");
  // resize_file fills the file with zero bytes. Reading succeeds all the same, since
  // read_cover_file checks the size and leaves judging the image to cover_image_ext. The limit
  // itself is allowed and one byte more is not.
  fs::resize_file(f, kMaxCoverBytes);
  auto exact = read_cover_file(f);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kMaxCoverBytes);
  fs::resize_file(f, kMaxCoverBytes + 1);
  EXPECT_EQ(read_cover_file(f).error(), "That image is over 40 MB, too big for a cover.");
  EXPECT_EQ(read_cover_file(dir / "none.png").error(), "No such file or directory");
}

TEST_F(VolumeCoverTest, SettingACoverDropsTheOldOnesAndUndoes) {
  auto s = series();
  const fs::path vol = s / "Vol 1.cbz";
  // Both Cover.JPG and ch1/cover01.png count as old covers, so neither letter case, a subfolder
  // nor a trailing number hides one.
  write_bytes(vol, zip_bytes({{.name = "Cover.JPG", .data = picture(10, 14, ".jpg")},
                              {.name = "ch1/cover01.png", .data = picture(10, 14, ".png")},
                              {.name = "ch1/001.jpg", .data = picture(11, 14, ".jpg"), .method = 8},
                              {.name = "ch1/002.jpg", .data = picture(12, 14, ".jpg")}}));
  const std::string original = read_all(vol);
  auto info = cover_info_impl(s, {0});
  ASSERT_TRUE(info && info->editable);
  EXPECT_TRUE(info->hasCover);

  // A PNG, whatever its file was called.
  const std::string png = picture(20, 30, ".png");
  auto r = set_cover_impl(s, {0}, png, "custom", "Series · Vol 1");
  ASSERT_TRUE(r) << r.error();
  // Two old covers go, and the three kept are the new cover and the two pages, matching the three
  // entries read back below.
  EXPECT_EQ(r->deleted, 2u);
  EXPECT_EQ(r->kept, 3u);
  EXPECT_EQ(r->changedFiles, 1u);
  auto contents = zip_contents(vol);
  ASSERT_EQ(contents.size(), 3u);
  // The name is built from the source label and the extension found in the bytes. Its leading "!"
  // sorts before digits and letters in ASCII, which puts the cover ahead of the pages.
  EXPECT_EQ(contents[0], (std::pair<std::string, std::string>{"!0000_cover_custom.png", png}));
  EXPECT_EQ(contents[1].first, "ch1/001.jpg");
  // Both old covers now point at the new one; the pages stay in order.
  std::set<std::array<std::uint64_t, 2>> to_cover;
  // A remap row is old unit, old page, new unit, new page. Rows ending in 0, 0 lead to the new
  // cover, and exactly the two dropped covers may do so.
  for (const auto& q : r->remap)
    if (q[2] == 0 && q[3] == 0) to_cover.insert({q[0], q[1]});
  EXPECT_EQ(to_cover.size(), 2u);
  EXPECT_TRUE(std::is_sorted(r->remap.begin(), r->remap.end()));
  EXPECT_EQ(r->chapterMap, (std::vector<std::array<std::uint64_t, 2>>{{0, 0}}));
  EXPECT_TRUE(sh_in(s, "unzip -tq 'Vol 1.cbz'"));

  auto again = cover_info_impl(s, {0});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->hasCover);
  EXPECT_NE(again->current, info->current);  // the signature moved

  auto u = undo_impl(r->undoId);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(read_all(vol), original);
  // Undo rows are the forward rows with their halves swapped: {0, 1, 0, 2} needs {0, 2, 0, 1} in
  // the first map. The check runs from the undo side only, so it does not demand a reverse for
  // each forward row.
  for (const auto& q : u->remap)
    EXPECT_NE(std::find(r->remap.begin(), r->remap.end(), std::array{q[2], q[3], q[0], q[1]}), r->remap.end());
  // A completed undo uses up its backup.
  EXPECT_EQ(backups(), 0u);
}

TEST_F(VolumeCoverTest, AVolumeWithoutACoverShiftsEveryPage) {
  auto s = series();
  write_bytes(s / "Vol 1.cbz", zip_bytes({{.name = "001.jpg", .data = picture(10, 14, ".jpg")},
                                          {.name = "002.jpg", .data = picture(11, 14, ".jpg")}}));
  auto r = set_cover_impl(s, {0}, picture(8, 12, ".jpg"), "mangadex", "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted, 0u);
  // No old cover makes room for the new one, so page 0 moves to 1 and page 1 to 2. Without these
  // rows a stored reading position would be one page off.
  EXPECT_EQ(r->remap, (std::vector<std::array<std::uint64_t, 4>>{{0, 0, 0, 1}, {0, 1, 0, 2}}));
  EXPECT_EQ(zip_contents(s / "Vol 1.cbz")[0].first, "!0000_cover_mangadex.jpg");
}

}  // namespace
}  // namespace varnel::page_edit
