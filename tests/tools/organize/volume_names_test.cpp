// Entry names of the volumes the organizer writes.
#include "library/model/volume_names.h"

#include <gtest/gtest.h>

#include "library/model/names.h"

namespace varnel::organize {

using library::cover_entry_name;
using library::volume_page_entry_name;
namespace {

TEST(VolumeNames, PagesKeepTheShapeTheListingDividesBy) {
  EXPECT_EQ(volume_page_entry_name(1, 1, "01.jpg"), "001_0001_01.jpg");
  EXPECT_EQ(volume_page_entry_name(2, 3, "001.png"), "002_0003_001.png");
  // An empty source name becomes "page", and the widths of three and four digits are minimums, so
  // 1234 and 56789 stay whole.
  EXPECT_EQ(volume_page_entry_name(1234, 56789, ""), "1234_56789_page");
  // The last two arguments raise those minimums, here to 4 and 5 digits.
  EXPECT_EQ(volume_page_entry_name(7, 42, "a.png", 4, 5), "0007_00042_a.png");
  for (auto name : {volume_page_entry_name(1, 1, "a.jpg"), volume_page_entry_name(12, 9999, "x_y.webp")})
    EXPECT_TRUE(library::has_volume_page_shape(name)) << name;
  auto cover = cover_entry_name("mangadex", "folder/Cover.PNG");
  EXPECT_EQ(cover, "!0000_cover_mangadex.PNG");
  EXPECT_TRUE(library::is_cover_entry_name(cover));
  // A source name without an extension gives .jpg.
  EXPECT_EQ(cover_entry_name("t", "cover"), "!0000_cover_t.jpg");
  // '!' sorts before the digits, so the cover is listed ahead of page one.
  EXPECT_LT(cover, volume_page_entry_name(1, 1, "0.jpg"));
}

}  // namespace
}  // namespace varnel::organize
