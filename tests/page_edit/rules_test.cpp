// The page editor's pure rules: name helpers, the epoch file's number,
// ComicInfo.xml page counts and the decoding of argument records.
#include <gtest/gtest.h>

#include "library/pages/page_epoch.h"
#include "page_edit/archive_entries.h"
#include "page_edit/names.h"
#include "page_edit/records.h"

namespace varnel::page_edit {
namespace {

TEST(Names, Helpers) {
  EXPECT_EQ(ext_of("a/P01.JPG"), "jpg");
  EXPECT_EQ(ext_of("notes"), "");
  // A dot that starts the name does not begin an extension, and a backslash separates folders just
  // as a slash does, so the dot in dir.x is not looked at.
  EXPECT_EQ(ext_of(".hidden"), "");
  EXPECT_EQ(ext_of("dir.x\\file"), "");
  EXPECT_EQ(with_ext("v/012.png", "jpg"), "v/012.jpg");
  EXPECT_EQ(with_ext("cover", "png"), "cover.png");
  // Unlike ext_of, with_ext cuts at a leading dot as well, so .x turns into .jpg and not .x.jpg.
  EXPECT_EQ(with_ext(".x", "jpg"), ".jpg");
  EXPECT_EQ(with_ext("a.b/c", "jpg"), "a.b/c.jpg");
  // The tag goes before the extension, or at the end when there is none.
  EXPECT_EQ(sub_name("012.jpg", "1"), "012.1.jpg");
  EXPECT_EQ(sub_name("a/b", "000"), "a/b.000");
  EXPECT_EQ(sub_name("x", "001"), "x.001");
  EXPECT_EQ(split_name("p.webp", 2), "p.2.webp");
}

TEST(Epoch, FileText) {
  // Surrounding white space and one plus sign are accepted; other text gives 0 and not the digits
  // read so far. The largest 64-bit number is kept, and one more gives 0 instead of wrapping.
  struct Case {
    const char* text;
    std::uint64_t value;
  } cases[] = {{" 1700000000123\n", 1700000000123},
               {"+42", 42},
               {"-1", 0},
               {"+", 0},
               {"12abc", 0},
               {"", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 0},
               {"1 2", 0}};
  for (const auto& c : cases) EXPECT_EQ(library::parse_epoch(c.text), c.value) << c.text;
}

TEST(Epoch, BumpWithoutAStoreChangesOnlyMemory) {
  library::set_page_edit_root_for_testing(std::nullopt);
  // The epoch is shared by the whole process, so it is set to 0 first; a value above 0 afterwards
  // can only come from the bump.
  library::EDIT_EPOCH = 0;
  library::bump_epoch();
  EXPECT_GT(library::EDIT_EPOCH.load(), 0u);
  EXPECT_FALSE(library::page_edit_root());
  EXPECT_EQ(library::page_edit_root().error(), "Page editor isn't ready");
}

TEST(ComicInfo, PageCount) {
  // An existing count is replaced in place, and the Pages element goes together with the line
  // break after it, while the indentation before it stays. A missing count is added before the
  // closing ComicInfo tag; without that tag nothing is added. A closing tag that comes before its
  // opening tag is no pair, so that text is left alone.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<ComicInfo>\n  <PageCount>9</PageCount>\n    <Pages>\n      <Page Image=\"0\"/>\n    </Pages>\r\n</ComicInfo>",
       "<ComicInfo>\n  <PageCount>12</PageCount>\n    </ComicInfo>"},
      {"<ComicInfo><Pages/><PageCount>1</PageCount></ComicInfo>", "<ComicInfo><PageCount>12</PageCount></ComicInfo>"},
      {"<ComicInfo><Pages /></ComicInfo>", "<ComicInfo>  <PageCount>12</PageCount>\n</ComicInfo>"},
      {"<Title>x</Title>", "<Title>x</Title>"},
      {"<Pages>a</Pages><Title/>", "<Title/>"},
      {"</PageCount><PageCount>1\n</ComicInfo>", "</PageCount><PageCount>1\n  <PageCount>12</PageCount>\n</ComicInfo>"},
      {"</Pages><Pages>", "</Pages><Pages>"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_comicinfo(c.in, 12), c.out) << c.in;
}

TEST(ComicInfo, EntryNames) {
  // Only the last part of the path counts, in any letter case, and it has to match as a whole.
  EXPECT_TRUE(is_comicinfo("ComicInfo.xml"));
  EXPECT_TRUE(is_comicinfo("vol/COMICINFO.XML"));
  EXPECT_FALSE(is_comicinfo("ComicInfo.xml.bak"));
  EXPECT_FALSE(is_comicinfo("x/"));
  EXPECT_TRUE(is_cover_entry("!0000_cover_mangadex.jpg"));
  EXPECT_TRUE(is_cover_entry("v/Cover.PNG"));
  // The word cover is not enough; the entry must also have an image extension.
  EXPECT_FALSE(is_cover_entry("cover.txt"));
  EXPECT_FALSE(is_cover_entry("001.jpg"));
}

TEST(Records, PageEditKeep) {
  auto k = keep_from_json(json::parse(R"({"id":3})"));
  ASSERT_TRUE(k);
  EXPECT_EQ(k->id, 3u);
  EXPECT_EQ(k->rotate, 0);
  EXPECT_FALSE(k->half || k->crop || k->chapter || k->newVolume);
  // A record may also come as an array, read in the order id, rotate, half, crop, chapter,
  // newVolume. A short array leaves the rest unset.
  auto arr = keep_from_json(json::parse("[3]"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->id, 3u);
  // Null means the same as a missing field, and the unknown key x is ignored.
  auto nulls = keep_from_json(json::parse(R"({"id":1,"half":null,"crop":null,"x":5})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->half || nulls->crop);
  auto full = keep_from_json(json::parse(R"([1,-90,"left",[0.1,0,0,0.2],4,"Extra"])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->rotate, -90);
  EXPECT_FLOAT_EQ((*full->crop)[3], 0.2f);
  EXPECT_EQ(full->newVolume, "Extra");

  // Numbers are not converted: 90.0 is refused although it is whole, and 4294967296 is 2^32, too
  // large for i32. Only id is required.
  struct Case {
    const char* json;
    const char* message;
  } bad[] = {
      {R"({"id":1,"rotate":90.0})", "invalid type: floating point `90.0`, expected i32"},
      {R"({"rotate":90})", "missing field `id`"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"crop":[0,0,0,0,0]})", "invalid length 5, expected an array of length 4"},
      {R"({"id":1,"rotate":4294967296})", "invalid value: integer `4294967296`, expected i32"},
      {"[]", "invalid length 0, expected struct PageEditKeep with 6 elements"},
      {"[1,0,null,null,null,null,7]", "invalid length 7, expected fewer elements in array"},
      {"\"x\"", "invalid type: string \"x\", expected struct PageEditKeep"},
  };
  for (const auto& c : bad) {
    auto r = keep_from_json(json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(Records, TrimItemsAndIndices) {
  // Both record forms may be mixed in one list.
  auto items = trim_items_from_json(json::parse(R"([{"id":2,"half":"left"},[4]])"));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].half, "left");
  EXPECT_EQ((*items)[1].id, 4u);
  EXPECT_EQ(trim_items_from_json(json::parse(R"([{"half":"left"}])")).error(), "missing field `id`");
  EXPECT_EQ(indices_from_json(json::parse("[0,2]")).value(), (std::vector<std::uint64_t>{0, 2}));
  // Indices follow the same strict rule, so 1.0 is no index.
  EXPECT_EQ(indices_from_json(json::parse("[1.0]")).error(), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(indices_from_json(json::parse("{}")).error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace varnel::page_edit
