/*
 * Checks the model file reader against files built in memory by write_model and put64, and against
 * byte lists that break one rule at a time. Most cases go through load_error, which turns a load
 * into its error text. The others read tensors through typed views, which check the type and the
 * block size on access, so a file can load and still refuse a view. The last test maps a real file
 * and keeps an item after its model is gone.
 */
#include "pemlox/model.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/pemlox/model_writer.h"

namespace varnel::pemlox::model {
namespace {

using testing::put64;
using testing::Tensor;
using testing::write_model;

// Returns an empty string for a successful load, so an expected "" below means that the bytes were
// accepted.
std::string load_error(std::vector<std::uint8_t> b) {
  auto m = Model::from_mmap(Mapping::from_bytes(std::move(b)));
  return m ? "" : m.error().display();
}

const std::string kTruncated = "trace ended mid-record (truncated)";

TEST(ModelFile, EveryStructureRunningPastTheEndIsTruncated) {
  // The file opens with a 64-bit version, so fewer than 8 bytes are truncated whatever they
  // contain.
  for (std::size_t n = 0; n < 8; ++n) EXPECT_EQ(load_error(std::vector<std::uint8_t>(n, 1)), kTruncated) << n;
  std::vector<std::uint8_t> head;
  put64(head, 1);
  put64(head, 0);
  EXPECT_EQ(load_error(head), kTruncated);  // padding length missing
  put64(head, 0);
  EXPECT_EQ(load_error(head), "");

  // Cutting a one-tensor file anywhere before its last byte is truncation:
  // the count, the table, the name, the shape, the padding, the data.
  auto full = write_model({testing::f32("w", {2, 2}, {1, 2, 3, 4})}, 3);
  // Starts at 8 because a complete version is needed to get past the version check; shorter inputs
  // are covered above.
  for (std::size_t n = 8; n < full.size(); ++n)
    EXPECT_EQ(load_error({full.begin(), full.begin() + n}), kTruncated) << n;
  EXPECT_EQ(load_error(full), "");
  full.push_back(9);
  EXPECT_EQ(load_error(full), "");  // trailing bytes ignored

  // A count whose table cannot fit is refused before anything is sized from it.
  std::vector<std::uint8_t> huge;
  put64(huge, 1);
  put64(huge, UINT64_MAX / 2);
  put64(huge, 0);
  EXPECT_EQ(load_error(huge), kTruncated);
  // A shape length or padding length that overflows the position.
  std::vector<std::uint8_t> shape;
  put64(shape, 1);
  put64(shape, 1);
  // One table record: name length 1, type 0x404, a shape length of UINT64_MAX / 2 and no data.
  // Multiplying that length by the size of a dimension overflows 64 bits, so it must be checked
  // before the multiplication.
  for (std::uint64_t v : {std::uint64_t(1), std::uint64_t(0x404), UINT64_MAX / 2, std::uint64_t(0)}) put64(shape, v);
  shape.push_back(0);
  EXPECT_EQ(load_error(shape), kTruncated);
  std::vector<std::uint8_t> pad;
  put64(pad, 1);
  put64(pad, 0);
  // Adding UINT64_MAX to the position would wrap round to just before it and look as if it were in
  // range.
  put64(pad, UINT64_MAX);
  EXPECT_EQ(load_error(pad), kTruncated);
}

TEST(ModelFile, VersionAndTypeErrors) {
  std::vector<std::uint8_t> v2;
  put64(v2, 2);
  put64(v2, 0);
  EXPECT_EQ(load_error(v2), "unsupported model version 0x2");
  // The first eight bytes, read with the lowest first, give 0x1404034b50. Only two bytes follow,
  // too few for a count, so the version must be judged before the truncation.
  std::vector<std::uint8_t> zip = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0};
  EXPECT_EQ(load_error(zip),
            "unsupported model version 0x1404034b50 (this looks like a zip/.npz file \u2014 marian models must "
            "be converted with `marian-conv` first)");
  Tensor bad = testing::f32("a", {1}, {1});
  bad.code = 0x1801;
  Tensor bad2 = bad;
  bad2.code = 0x0808;
  // A valid tensor comes first and two bad types follow; the error names the first bad one in file
  // order.
  EXPECT_EQ(load_error(write_model({testing::f32("ok", {1}, {1}), bad, bad2})), "unknown marian type value 0x1801");
}

TEST(ModelFile, NamesAndViews) {
  Tensor nul{"abc\0x", 0x0404, {}, testing::f32_bytes({2.5f})};
  // Set again with an explicit length, because construction from a literal stops at the zero byte
  // and would drop the "x". The reader must cut the name there itself.
  nul.name = std::string("abc\0x", 5);
  Tensor raw{"whole", 0x0101, {2}, {1, 0xFF}, true};
  Tensor bad{"a\xFFz", 0x0404, {0}, {}};
  Tensor empty{"", 0x0404, {}, {}, true};
  auto m = Model::from_mmap(Mapping::from_bytes(write_model({nul, raw, bad, empty})));
  ASSERT_TRUE(m) << m.error().display();
  auto& items = m->items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].name(), "abc");
  EXPECT_EQ(items[1].name(), "whole");
  // 0xFF is never valid in UTF-8, so it is replaced by U+FFFD instead of failing the load.
  EXPECT_EQ(items[2].name(), "a\uFFFDz");
  EXPECT_EQ(items[3].name(), "");
  EXPECT_EQ(*items[0].to_f32(), std::vector<float>{2.5f});  // a scalar
  auto view = items[1].int8_transposed();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), 2u);
  // The stored byte 0xFF is read as signed.
  EXPECT_EQ((*view)[1], -1);
  EXPECT_EQ(items[1].to_f32().error().display(), "requested float32 view of a int8 tensor");
  EXPECT_EQ(items[0].int8_transposed().error().display(), "requested int8 view of a float32 tensor");
  EXPECT_EQ(items[0].int8_transposed().error().debug(), "DTypeMismatch { requested: \"int8\", actual: Float32 }");
  // A zero dimension means no elements, so an empty block is enough. An empty shape means one
  // element, so the same empty block is too short for the next item.
  EXPECT_TRUE(items[2].to_f32()->empty());
  EXPECT_TRUE(items[3].to_f32().ok() == false);  // a scalar needs 4 bytes
  EXPECT_EQ(m->find("whole"), &items[1]);
}

TEST(ModelFile, ViewsNeverReadPastTheirBlock) {
  // The shapes ask for more than the blocks hold: 3 floats need 12 bytes where 8 are stored, and 8
  // int8 values meet 3 bytes. The negative dimension must yield no elements rather than a huge
  // count.
  Tensor shortf = testing::f32("s", {3}, {1, 2});
  Tensor neg = testing::f32("n", {-1, 4}, {1, 2});
  Tensor shorti{"i", 0x0101, {8}, {1, 2, 3}};
  auto m = Model::from_mmap(Mapping::from_bytes(write_model({shortf, neg, shorti})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->items()[0].to_f32().error().display(), kTruncated);
  EXPECT_TRUE(m->items()[1].to_f32()->empty());
  EXPECT_FALSE(m->items()[2].int8_transposed());
  // The multiplier can't be read either when the block is too short for the values.
  EXPECT_FALSE(m->items()[2].quant_mult());
}

TEST(ModelFile, MapsAFileAndKeepsTheMappingWhileItemsLive) {
  auto path = std::filesystem::temp_directory_path() / ("pemlox-model-" + std::to_string(::getpid()));
  auto bytes = write_model({testing::f32("w", {2}, {3, 4})});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The copied item outlives the model and even the file's name, so it has to keep the mapping
  // alive itself. On POSIX systems removing a mapped file leaves the mapping readable.
  std::optional<ModelItem> kept;
  {
    auto m = Model::load_mmapped(path);
    ASSERT_TRUE(m);
    kept = m->items()[0];
  }
  std::filesystem::remove(path);
  EXPECT_EQ(*kept->to_f32(), (std::vector<float>{3, 4}));
  auto missing = Model::load_mmapped(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "i/o error reading trace: No such file or directory");
}

}  // namespace
}  // namespace varnel::pemlox::model
