// The screen's questions: units, target, preview, analysis, undo, and the
// file collection under them.
#include "tools/optimize/queries.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/tools/optimize/fixture.h"
#include "tools/optimize/collect.h"

namespace varnel::optimize {
namespace {

namespace fs = std::filesystem;
using namespace varnel::testing;

// Exercises the optimizer's read-only questions and its undo against small directory trees. A test
// fills its own TempDir with files whose names, sizes or headers matter, calls one or two
// functions on it and compares what they return. Many of the files are not real images, so a test
// that needs decodable pages writes them with colour_page or picture, and builds archives with
// zip_bytes. Some tests add files halfway and ask again, so the order of the writes and calls
// within a test matters.
TEST(OptimizeCollect, SkipsGeneratedFoldersAndNamesOtherFormats) {
  TempDir tmp;
  tmp.file("S/Ch 1/a.JPG");
  tmp.file("S/b.ZIP");
  tmp.file("S/optimized cbz (webp)/c.jpg");
  tmp.file("S/volumes cbz/Vol 1.cbz");
  tmp.file("S/chapters/d.png");
  tmp.file("S/Vol 1.cbr");
  tmp.file("S/x/Vol 2.epub");
  tmp.file("S/Vol 3.cbr");
  tmp.file("S/e.rar");
  std::vector<fs::path> images, archives;
  // Only a.JPG may come back. The upper-case extension must still match, while c.jpg and d.png are
  // left out because of the folder they sit in, not because of their type.
  ASSERT_TRUE(collect_images_recursive(tmp / "S", images));
  ASSERT_TRUE(collect_cbz_recursive(tmp / "S", archives));
  EXPECT_EQ(images, std::vector<fs::path>{tmp / "S/Ch 1/a.JPG"});
  EXPECT_EQ(archives, std::vector<fs::path>{tmp / "S/b.ZIP"});
  // The two .cbr files collapse into one name, and e.rar adds none.
  EXPECT_EQ(other_archive_formats(tmp / "S"), (std::vector<std::string>{"CBR", "EPUB"}));
  std::vector<fs::path> none;
  // A missing root is reported as a failure, so a caller can tell it from a folder without images.
  EXPECT_FALSE(collect_images_recursive(tmp / "missing", none));

  tmp.file("z/damaged.cbz", "PK not really");
  write_bytes(tmp / "z/folders.cbz", zip_bytes({{"a/"}, {"b/"}}));
  write_bytes(tmp / "z/three.cbz", zip_bytes({{"a/"}, {"1.jpg", "x"}, {"2.jpg", "y"}, {"t.txt", "z"}}));
  // The count never drops below one here: an unreadable archive and one holding only folder
  // entries both give 1. In three.cbz the folder is left out but the text entry counts, hence 3.
  EXPECT_EQ(count_zip_entries(tmp / "z/damaged.cbz"), 1u);
  EXPECT_EQ(count_zip_entries(tmp / "z/folders.cbz"), 1u);
  EXPECT_EQ(count_zip_entries(tmp / "z/three.cbz"), 3u);
}

TEST(OptimizeUnits, KeysSortingAndOptimizedMarks) {
  TempDir tmp;
  const fs::path s = tmp / "S";
  // File contents are chosen by length, since the byte totals are checked below. Vol 10 and Vol 2
  // are there to tell number order from text order.
  tmp.file("S/Vol 10.cbz", "a");
  tmp.file("S/Vol 2.cbz", "bb");
  tmp.file("S/Extras/Vol 1.cbz", "c");
  tmp.file("S/Vol 3.zip", "d");
  tmp.file("S/Ch 1/p1.jpg", "1234");
  // A nested folder belongs to its chapter: Ch 1 gets 2 files and 4 + 2 = 6 bytes, and "extra"
  // gets no unit of its own.
  tmp.file("S/Ch 1/extra/p2.jpg", "56");
  tmp.file("S/loose.png", "x");
  tmp.file("S/Extras/art/a.jpg", "x");
  tmp.file("S/optimized cbz (avif, grayscale)/Vol 2.cbz");
  tmp.file("S/optimized cbz (webp)/Vol 3.cbz");
  for (int i = 0; i < 1; ++i) tmp.file("S/optimized cbz (webp)/Ch 1/p1.webp");
  auto units = optimize_units(s);
  ASSERT_TRUE(units) << units.error();
  std::vector<std::string> keys, labels;
  for (const auto& u : *units) keys.push_back(u.key), labels.push_back(u.label);
  // Numbers compare by value, so Vol 2 precedes Vol 10. The archive inside Extras is labelled
  // without its folder and takes its place by number, the unnumbered Extras follows the numbered
  // units, and the loose pages close the list.
  EXPECT_EQ(labels, (std::vector<std::string>{"Ch 1", "Vol 1", "Vol 2", "Vol 3", "Vol 10", "Extras", "Loose pages"}));
  // Keys are paths relative to the series, extension included. They keep Extras/Vol 1.cbz apart
  // from the folder Extras, and "." stands for the series folder itself.
  EXPECT_EQ(keys, (std::vector<std::string>{"Ch 1", "Extras/Vol 1.cbz", "Vol 2.cbz", "Vol 3.zip", "Vol 10.cbz",
                                            "Extras", "."}));
  const auto& ch1 = (*units)[0];
  EXPECT_EQ(ch1.kind, "folder");
  EXPECT_EQ(ch1.files, 2u);
  EXPECT_EQ(ch1.bytes, 6u);
  EXPECT_FALSE(ch1.optimized);         // one file of two
  EXPECT_TRUE((*units)[2].optimized);  // only in "avif, grayscale"
  EXPECT_TRUE((*units)[3].optimized);  // Vol 3.zip as Vol 3.cbz
  // Vol 10 has no counterpart in either output folder.
  EXPECT_FALSE((*units)[4].optimized);
  EXPECT_EQ((*units)[2].bytes, 2u);
  EXPECT_EQ((*units)[2].kind, "archive");
  // This second file brings the output folder level with the two files of Ch 1, which flips the
  // mark.
  tmp.file("S/optimized cbz (webp)/Ch 1/notes.txt");
  EXPECT_TRUE(optimize_units(s)->front().optimized);  // any regular file counts
  auto missing = optimize_units(tmp / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Not a folder: "));
}

TEST(OptimizeTarget, PointsAtTheVolumesFolder) {
  TempDir tmp;
  tmp.file("S/Ch 1/1.jpg");
  auto none = optimize_target_blocking(tmp / "S");
  // Without a volumes folder the target falls back to the series folder, with a count of zero.
  EXPECT_EQ(none.dir, (tmp / "S").string());
  EXPECT_EQ(none.volumes, 0u);
  // Of these four files the text file must not be counted, so 3 is expected below.
  for (const char* f : {"Vol 1.cbz", "Vol 2.cbz", "Vol 3.cbz", "notes.txt"})
    tmp.file(std::string("S/volumes cbz/") + f);
  auto t = optimize_target_blocking(tmp / "S");
  EXPECT_EQ(t.dir, (tmp / "S" / "volumes cbz").string());
  EXPECT_EQ(t.volumes, 3u);
  // The plain name "volumes" is recognised too, and the upper-case extension still counts.
  tmp.file("U/volumes/A 1.CBZ");
  tmp.file("U/volumes/A 2.CBZ");
  EXPECT_EQ(optimize_target_blocking(tmp / "U").volumes, 2u);
}

TEST(OptimizePreview, SamplesFromLooseImagesThenTheFirstArchive) {
  TempDir tmp;
  // Eight loose pages, more than the preview takes: the five samples are the four pages of Ch 1
  // and then the first of Ch 2. Names carry no folder, which is why p1.jpg appears twice.
  for (int c = 1; c <= 2; ++c)
    for (int p = 1; p <= 4; ++p)
      write_bytes(tmp / "S" / ("Ch " + std::to_string(c)) / ("p" + std::to_string(p) + (p == 2 ? ".gif" : ".jpg")),
                  colour_page(60, 80, p == 2 ? ".gif" : ".jpg[Q=95]"));
  // The format is matched without regard to case or surrounding spaces.
  auto p = preview_optimization_impl({tmp / "S", " WebP ", 0, 0, 0, false});
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->samples.size(), 5u);
  std::vector<std::string> names;
  for (const auto& s : p->samples) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"p1.jpg", "p2.gif", "p3.jpg", "p4.jpg", "p1.jpg"}));
  // A GIF page is shown as a JPEG, and the size check below holds its input_bytes to the bytes in
  // the data URL.
  EXPECT_TRUE(p->samples[1].input_data_url.starts_with("data:image/jpeg;base64,"));
  std::uint64_t in = 0;
  for (const auto& s : p->samples) {
    in += s.input_bytes;
    EXPECT_EQ(data_url_bytes(s.input_data_url).size(), s.input_bytes);
    EXPECT_EQ(data_url_bytes(s.output_data_url).size(), s.output_bytes);
    // A page that was not re-encoded may keep another type, so the WebP prefix is required only
    // under this flag.
    if (s.reencoded) EXPECT_TRUE(s.output_data_url.starts_with("data:image/webp;base64,"));
  }
  EXPECT_EQ(p->input_bytes, in);

  // Entries are stored out of order, with a folder and a text file between them. The expected
  // order is plain text order, where 10.jpg comes before 2.jpg, unlike the number order of the
  // units.
  write_bytes(tmp / "A" / "Vol 1.cbz", zip_bytes({{"10.jpg", colour_page(60, 80)},
                                                  {"d/"},
                                                  {"2.jpg", colour_page(60, 80)},
                                                  {"t.txt", "x"},
                                                  {"1.jpg", colour_page(60, 80)}}));
  auto a = preview_optimization_impl({tmp / "A", "avif", 0, 0, 200, false});
  ASSERT_TRUE(a) << a.error();
  names.clear();
  for (const auto& s : a->samples) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1.jpg", "10.jpg", "2.jpg"}));

  // Folder A gave samples a moment ago, so this error can only come from the format.
  auto bad = preview_optimization_impl({tmp / "A", "jpeg", 0, 0, 80, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Choose WebP or AVIF output");
  tmp.dir("E");
  EXPECT_EQ(preview_optimization_impl({tmp / "E", "webp", 0, 0, 80, false}).error(),
            "No image files or CBZ pages found for preview");
  // An archive without any page gets a different message from a folder with neither images nor
  // archives.
  write_bytes(tmp / "T" / "Vol 1.cbz", zip_bytes({{"t.txt", "x"}}));
  EXPECT_EQ(preview_optimization_impl({tmp / "T", "webp", 0, 0, 80, false}).error(),
            "No readable image page found in CBZ/ZIP");
}

TEST(OptimizeAnalysis, GroupsSizesFromHeaders) {
  TempDir tmp;
  auto put = [&](const std::string& name, int w, int h) { write_bytes(tmp / "S" / name, picture(w, h, ".png")); };
  // Five files each of two sizes, then eight sizes with one file each, 20 to 27 wide. That makes
  // ten sizes, of which the result lists six: the two groups of five first, then the widest single
  // ones from 27 down.
  for (int i = 0; i < 5; ++i) put("a" + std::to_string(i) + ".png", 10, 15);
  for (int i = 0; i < 5; ++i) put("b" + std::to_string(i) + ".png", 12, 15);
  for (int i = 0; i < 8; ++i) put("c" + std::to_string(i) + ".png", 20 + i, 5);
  // These two have no readable size, yet they count as files: 5 + 5 + 8 + 2 = 20.
  tmp.file("S/broken.jpg", "not a jpeg");
  tmp.file("S/page.avif", "....ftypavif");
  auto a = analyze_images_impl(tmp / "S");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->files, 20u);
  ASSERT_EQ(a->dimensions.size(), 6u);
  EXPECT_EQ(a->dimensions[0].width, 12u);  // wider wins a tie
  EXPECT_EQ(a->dimensions[0].files, 5u);
  EXPECT_EQ(a->dimensions[1].width, 10u);
  EXPECT_EQ(a->dimensions[2].width, 27u);
  EXPECT_EQ(a->average_bytes, a->total_bytes / 20);

  // An empty file without an image extension. If it were counted, the average below would be 3001
  // / 4 = 750 instead of 3001 / 3 = 1000, rounded down.
  tmp.file("B/1", "");
  tmp.file("B/a.jpg", std::string(1000, 'x'));
  tmp.file("B/b.jpg", std::string(1000, 'x'));
  tmp.file("B/c.jpg", std::string(1001, 'x'));
  auto b = analyze_images_impl(tmp / "B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->average_bytes, 1000u);
  EXPECT_TRUE(b->dimensions.empty());
  // A CBZ series: the pages inside the archives count, a text entry not.
  const std::string page = picture(30, 40, ".png");
  write_bytes(tmp / "Z" / "Vol 1.cbz", zip_bytes({{"001.png", page}, {"002.png", page, 8}, {"info.txt", "x"}}));
  write_bytes(tmp / "Z" / "Vol 2.zip", zip_bytes({{"p/001.png", page}}));
  auto z = analyze_images_impl(tmp / "Z");
  ASSERT_TRUE(z) << z.error();
  EXPECT_EQ(z->files, 3u);
  // The total adds up the pages' own sizes, not those of the archives around them.
  EXPECT_EQ(z->total_bytes, 3 * page.size());
  ASSERT_EQ(z->dimensions.size(), 1u);
  EXPECT_EQ(std::tuple(z->dimensions[0].width, z->dimensions[0].height, z->dimensions[0].files),
            std::tuple(30u, 40u, 3u));

  // An empty folder is a valid answer rather than an error, and its average must not divide by
  // zero files. Comparing the dumped text also fixes the JSON field names and their order.
  tmp.dir("E");
  EXPECT_EQ(to_json(*analyze_images_impl(tmp / "E")).dump(),
            R"({"files":0,"total_bytes":0,"average_bytes":0,"dimensions":[]})");
}

TEST(OptimizeUndo, DeletesOnlyOptimizerOutput) {
  TempDir tmp;
  tmp.file("S/optimized cbz (webp)/sub/Vol 1.cbz");
  // The folder name is matched without regard to case, and the call below adds a trailing slash
  // that must not get in the way.
  tmp.file("S/Optimized CBZ (AVIF, grayscale)/x.webp");
  tmp.file("S/volumes cbz/Vol 1.cbz");
  tmp.file("S/optimized/x");
  tmp.file("S/optimized file");
  ASSERT_TRUE(undo_optimize_blocking((tmp / "S/optimized cbz (webp)").string()));
  EXPECT_FALSE(fs::exists(tmp / "S/optimized cbz (webp)"));
  EXPECT_TRUE(undo_optimize_blocking((tmp / "S/optimized cbz (webp)").string()));  // already gone
  EXPECT_TRUE(undo_optimize_blocking((tmp / "S/Optimized CBZ (AVIF, grayscale)/").string()));
  EXPECT_FALSE(fs::exists(tmp / "S/Optimized CBZ (AVIF, grayscale)"));
  for (const char* refused : {"S/volumes cbz", "S/optimized", ""}) {
    // The empty path is passed on as it is; joined to tmp it would name the temporary folder
    // instead.
    const std::string dir = refused[0] ? (tmp / refused).string() : std::string();
    auto r = undo_optimize_blocking(dir);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), "Refusing to delete a folder that is not a varnel output: " + dir);
  }
  EXPECT_TRUE(fs::exists(tmp / "S/volumes cbz/Vol 1.cbz"));
  // The name begins like an output folder, but this is a regular file: the call succeeds and
  // leaves it in place.
  EXPECT_TRUE(undo_optimize_blocking((tmp / "S/optimized file").string()));
  EXPECT_TRUE(fs::exists(tmp / "S/optimized file"));
}

}  // namespace
}  // namespace varnel::optimize
