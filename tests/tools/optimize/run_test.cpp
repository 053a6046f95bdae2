// The optimizer run on folders made at test time: outputs and their names,
// entries of rewritten archives, reruns, cancel, `only`, the start-up
// failures and the worker count.
#include "tools/optimize/run.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <random>
#include <set>
#include <tuple>

#include "base/mutex.h"
#include "library/pages/archive.h"
#include "shell/commands.h"
#include "tests/tools/optimize/fixture.h"
#include "tools/optimize/collect.h"

namespace varnel::optimize {
namespace {

namespace fs = std::filesystem;
using namespace varnel::testing;

// Quality 80 and two threads are the common start, and tests change fields on the returned value
// before they run it. The format goes in exactly as given, so a test can pass an odd spelling such
// as " WebP ".
OptimizeRequest request(const fs::path& p, std::string format = "webp") {
  OptimizeRequest r;
  r.path = p;
  r.format = std::move(format);
  r.quality = 80;
  r.threads = 2;
  return r;
}

// Directory iteration has no fixed order, so the relative paths are sorted before a test compares
// them with a literal list. A missing root gives an empty list instead of an exception, and
// directories are left out, so an empty result means "no regular files" and not "no folder".
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// OPTIMIZE_CANCEL is global and outlives a single test, so it is cleared on both sides: a test
// that sets it must not stop the next run before it starts.
class OptimizeRun : public ::testing::Test {
 protected:
  void SetUp() override { OPTIMIZE_CANCEL = false; }
  void TearDown() override { OPTIMIZE_CANCEL = false; }
  TempDir tmp;
};

TEST_F(OptimizeRun, WritesTheCopyAndARerunSkipsEverything) {
  auto s = make_optimize_series(tmp / "Series");
  // Workers report progress from their own threads.
  base::Mutex dones_mu;
  // Written only under dones_mu. Two workers can report out of order, so the list is sorted before
  // its last value is read.
  std::vector<std::uint64_t> dones;
  // The spaces and capitals in " WebP " must be gone by the time the folder is named, or the rerun
  // below with plain "webp" would look in another folder and skip nothing.
  auto r = optimize_images_impl(request(s.root, " WebP "), [&](std::uint64_t d, std::uint64_t, const std::string&) {
    base::MutexLock lock(dones_mu);
    dones.push_back(d);
  });
  ASSERT_TRUE(r) << r.error();
  // The output lies inside the folder being read. The rerun's counts of six files and two volumes
  // hold only if this folder is not collected as input.
  const fs::path out = s.root / "optimized cbz (webp)";
  EXPECT_EQ(r->output_dir, out.string());
  // p01.jpg and p01.png differ only by extension: the later keeps its own name.
  EXPECT_EQ(files_below(out), (std::vector<std::string>{"Ch 1/p01.png", "Ch 1/p01.webp", "Ch 1/p02.webp",
                                                        "Ch 2/p01.webp", "Vol 1.cbz", "Vol 2.cbz"}));
  // The page that keeps its name is also kept byte for byte, not encoded again.
  EXPECT_EQ(read_all(out / "Ch 1/p01.png"), read_all(s.root / "Ch 1/p01.png"));
  EXPECT_EQ(r->files, 6u);
  // Four loose pages, two in Vol 1 and one in Vol 2. Vol 1 has a third entry, info.txt, which
  // counts towards progress but not as an image.
  EXPECT_EQ(r->images, 4u + 2u + 1u);
  EXPECT_EQ(r->skipped, 0u);
  EXPECT_EQ(r->failed, 0u);
  EXPECT_FALSE(r->cancelled);
  EXPECT_LT(r->output_bytes, r->input_bytes);
  ASSERT_EQ(r->volumes.size(), 2u);
  // Volumes are reported under the source name, so the second is "Vol 2.zip" although its output
  // is "Vol 2.cbz".
  EXPECT_EQ(r->volumes[0].name, "Vol 1.cbz");
  EXPECT_EQ(r->volumes[1].name, "Vol 2.zip");
  EXPECT_FALSE(r->volumes[0].skipped);
  // Every unit of progress is reported, ending at the total (4 loose + 3 + 1 entries).
  std::sort(dones.begin(), dones.end());
  ASSERT_FALSE(dones.empty());
  EXPECT_EQ(dones.back(), 8u);

  auto zip = library::archive::ZipReader::open(out / "Vol 1.cbz");
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->count(), 3u);
  EXPECT_EQ(*zip->name(0), "pages/001.webp");
  EXPECT_EQ(*zip->name(1), "info.txt");
  EXPECT_EQ(*zip->name(2), "pages/002.webp");
  EXPECT_EQ(zip->read(1).value_or(""), s.text);
  // A WebP file is a RIFF container: four bytes "RIFF", four bytes of size, then "WEBP" at offset
  // 8.
  EXPECT_EQ(zip->read(0).value_or("").substr(8, 4), "WEBP");
  // Every entry of the rebuilt archive is stored and dated 1980-01-01, the
  // deflated info.txt too.
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip->handle(), i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << st.name;
    std::tm when{};
    // ZIP times carry no time zone and libzip reads them as local time, so only a local conversion
    // gives back the stored date.
    localtime_r(&st.mtime, &when);
    // tm_year counts from 1900 and tm_mon from 0, so (80, 0, 1) is 1 January 1980.
    EXPECT_EQ(std::tuple(when.tm_year, when.tm_mon, when.tm_mday), std::tuple(80, 0, 1)) << st.name;
  }

  auto again = optimize_images_impl(request(s.root, "webp"), nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->files, 0u);
  EXPECT_EQ(again->images, 0u);
  EXPECT_EQ(again->skipped, 6u);
  // Byte totals cover the work of this run only, so a run that skips everything reads as zero
  // input.
  EXPECT_EQ(again->input_bytes, 0u);
  ASSERT_EQ(again->volumes.size(), 2u);
  EXPECT_TRUE(again->volumes[0].skipped);
  // A skipped volume still reports a size, taken from the output that already stands on disk.
  EXPECT_EQ(again->volumes[0].output_bytes, fs::file_size(out / "Vol 1.cbz"));
  // The first 14 characters are the brace, the quoted key and the colon, which pins output_dir as
  // the first key of the JSON.
  EXPECT_EQ(to_json(*again).dump().substr(0, 14), R"({"output_dir":)");
}

// Both entries would become p01.webp. p01.jpg sorts first and is converted, while p01.png keeps
// its name and its bytes. The entries stay in the order of the source archive, so the PNG is still
// at index 0.
TEST_F(OptimizeRun, EntriesDifferingOnlyByExtensionKeepBothPages) {
  const std::string png = colour_page(100, 150, ".png");
  write_bytes(tmp / "S" / "Vol 1.cbz", zip_bytes({{"p01.png", png}, {"p01.jpg", colour_page(100, 150)}}));
  auto r = optimize_images_impl(request(tmp / "S"), nullptr);
  ASSERT_TRUE(r) << r.error();
  auto entries = zip_contents(tmp / "S" / "optimized cbz (webp)" / "Vol 1.cbz");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "p01.png");
  EXPECT_EQ(entries[0].second, png);
  EXPECT_EQ(entries[1].first, "p01.webp");
}

TEST_F(OptimizeRun, LoosePagesWithUpperCaseExtensionsAndGrayscaleFolders) {
  // The fixed seed gives the same noise on each run, so whether WebP comes out larger does not
  // change from run to run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> px(128 * 128 * 3);
  // The three channels of a pixel get the same value, 0 or 255, so the page is already grey before
  // the grayscale option is applied.
  for (std::size_t i = 0; i < px.size(); i += 3) px[i] = px[i + 1] = px[i + 2] = rng() & 1 ? 0 : 255;
  write_bytes(tmp / "S" / "a.PNG", encode_rgb(px, 128, 128, ".png"));  // black-and-white noise: WebP is larger
  auto r = optimize_images_impl(
      [&] {
        auto q = request(tmp / "S");
        q.quality = 100;
        q.grayscale = true;
        return q;
      }(),
      nullptr);
  ASSERT_TRUE(r) << r.error();
  // The folder name records the grayscale option, and says "images" instead of "cbz" because the
  // source holds no archive.
  EXPECT_EQ(r->output_dir, (tmp / "S" / "optimized images (webp, grayscale)").string());
  // The original format wins here, but the extension is written in lower case: a.PNG becomes
  // a.png.
  EXPECT_EQ(files_below(tmp / "S" / "optimized images (webp, grayscale)"), std::vector<std::string>{"a.png"});
  EXPECT_EQ(r->files, 1u);
  EXPECT_EQ(r->failed, 0u);
  auto q = request(tmp / "S");
  q.quality = 100;
  q.grayscale = true;
  auto again = optimize_images_impl(q, nullptr);
  ASSERT_TRUE(again);
  // The rerun has to recognise a.png as the finished output of a.PNG. Looking only for a.webp
  // would do the page again each time.
  EXPECT_EQ(again->skipped, 1u);
}

TEST_F(OptimizeRun, AFailedPageWriteLeavesNoTemporaryFile) {
  tmp.file("S/p.jpg", colour_page(120, 160));
  // A directory with something in it stands at the page's output name, so the finished file cannot
  // be put there.
  tmp.dir("S/optimized images (webp)/p.webp/in the way");
  auto r = optimize_images_impl(request(tmp / "S"), nullptr);
  // The only page of the run failed, and that makes the whole run an error instead of a result
  // with a failed count.
  ASSERT_FALSE(r);
  EXPECT_TRUE(files_below(tmp / "S" / "optimized images (webp)").empty());
  EXPECT_FALSE(fs::exists(tmp / "S" / "optimized images (webp)" / "p.webp.part"));
}

TEST_F(OptimizeRun, StartFailuresAndTheOutputBase) {
  struct Case {
    // `want` is only the start of the message, so an error may go on after it, as "Not a folder: "
    // does.
    std::string folder, format, want;
  } cases[] = {
      {"missing", "webp", "Not a folder: "},
      {"S", "jpeg", "Choose WebP or AVIF output"},
      {"Empty", "webp", "No image files or CBZ/ZIP archives found."},
      {"Rar", "webp",
       "Nothing to optimize: this series is in CBR/PDF format, which the image optimizer can't re-encode (only loose "
       "images and CBZ/ZIP)."},
  };
  tmp.file("S/p.jpg", colour_page(50, 50));
  tmp.dir("Empty");
  tmp.file("Rar/Vol 1.cbr");
  tmp.file("Rar/sub/Vol 2.pdf");
  tmp.file("Rar/x.rar");
  for (const auto& c : cases) {
    auto r = optimize_images_impl(request(tmp / c.folder, c.format), nullptr);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
  }
  EXPECT_FALSE(fs::exists(tmp / "S" / "optimized images (webp)"));

  // When the source is itself a "volumes cbz" folder, the output goes beside it under T, not
  // inside it.
  write_bytes(tmp / "T" / "volumes cbz" / "Vol 1.cbz", zip_bytes({{"1.jpg", colour_page(60, 80)}}));
  auto r = optimize_images_impl(request(tmp / "T" / "volumes cbz"), nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(tmp / "T" / "optimized cbz (webp)" / "Vol 1.cbz"));
}

TEST_F(OptimizeRun, OnlyKeepsThePickedUnits) {
  auto s = make_optimize_series(tmp / "Series");
  auto q = request(s.root);
  // A unit is picked by its name directly below the series: a chapter folder as it is, an archive
  // with its source extension.
  q.only = std::vector<std::string>{"Ch 2"};
  auto r = optimize_images_impl(q, nullptr);
  ASSERT_TRUE(r) << r.error();
  // The folder keeps the "cbz" kind: archives exist even when none is picked.
  EXPECT_EQ(files_below(s.root / "optimized cbz (webp)"), std::vector<std::string>{"Ch 2/p01.webp"});
  // The pick uses the source name "Vol 2.zip", while the file to look for is "Vol 2.cbz".
  q.only = std::vector<std::string>{"Vol 2.zip"};
  ASSERT_TRUE(optimize_images_impl(q, nullptr));
  EXPECT_TRUE(fs::exists(s.root / "optimized cbz (webp)" / "Vol 2.cbz"));
  // A pick that matches nothing is an error, so a stale name does not pass for a run with nothing
  // to do.
  q.only = std::vector<std::string>{"Vol 9.cbz"};
  auto none = optimize_images_impl(q, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "None of the selected volumes/chapters were found in this folder.");
}

TEST_F(OptimizeRun, CancelDuringTheArchivePhaseLeavesNoPartFile) {
  std::vector<ZipEntry> pages;
  // Starting at 100 gives all 40 names the same width, so they sort in the order they were made.
  for (int i = 0; i < 40; ++i) pages.push_back({std::to_string(100 + i) + ".jpg", colour_page(120, 160)});
  write_bytes(tmp / "S" / "Vol 1.cbz", zip_bytes(pages));
  write_bytes(tmp / "S" / "Vol 2.cbz", zip_bytes(pages));
  std::uint64_t last_done = 0, total = 0;
  auto r = optimize_images_impl(request(tmp / "S"), [&](std::uint64_t d, std::uint64_t t, const std::string&) {
    last_done = std::max(last_done, d);
    total = t;
    // Ten finished pages are far fewer than the 40 in either archive, so neither can be complete
    // when the cancel comes.
    if (d >= 10) OPTIMIZE_CANCEL = true;
  });
  // A cancelled run is still a success with its flag set, not an error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_LT(last_done, total);
  EXPECT_EQ(r->files, 0u);
  // files_below would list a leftover part file as well as a finished archive, so the empty list
  // rules out both.
  EXPECT_EQ(files_below(tmp / "S" / "optimized cbz (webp)"), std::vector<std::string>{});
}

TEST_F(OptimizeRun, WorkerCount) {
  // The arguments are the wanted count and the machine's threads. One thread is left free, so 64
  // wanted of 8 gives 7. Zero wanted means as many as allowed, a smaller wish such as 3 is kept,
  // and the result does not drop below 1 even for 1 or 0 threads.
  EXPECT_EQ(optimize_worker_count(64, 8), 7u);
  EXPECT_EQ(optimize_worker_count(0, 8), 7u);
  EXPECT_EQ(optimize_worker_count(3, 8), 3u);
  EXPECT_EQ(optimize_worker_count(0, 1), 1u);
  EXPECT_EQ(optimize_worker_count(64, 0), 1u);
  tmp.file("S/p.jpg", colour_page(50, 50));
  auto q = request(tmp / "S");
  q.threads = 64;
  auto r = optimize_images_impl(q, nullptr);
  ASSERT_TRUE(r);
  // The result carries the count after limiting, and a wish for 64 is expected to end at the same
  // limit as 0.
  EXPECT_EQ(r->workers, optimize_worker_count(0, parallel_threads()));
  // Quality is held between 1 and 100: 0 is raised to 1 and 255 is lowered to 100.
  EXPECT_EQ(clamped_quality(0), 1);
  EXPECT_EQ(clamped_quality(255), 100);
}

// Which pages of a rebuilt archive keep their own name: all of a stem's
// images but the one converted, that one already in the output format
// where there is one, else the first by name.
TEST(OptimizeArchive, OwnNames) {
  // Each item is its index, its name and whether it is an image. `own` holds the indexes that must
  // keep their names.
  struct Case {
    std::vector<ArchiveItem> items;
    std::set<std::size_t> own;
  };
  // In the third case p01.webp already has the output format and takes the stem, so indexes 0 and
  // 2 keep their names. In the fourth, p01.xml is no image and does not compete with p01.jpg. In
  // the last, the folder is part of the stem, so a/p.jpg and b/p.jpg do not clash.
  const std::vector<Case> cases = {
      {{{0, "p01.jpg", true}, {1, "p02.jpg", true}}, {}},
      {{{0, "p01.png", true}, {1, "p01.jpg", true}}, {0}},
      {{{0, "p01.jpg", true}, {1, "p01.webp", true}, {2, "p01.png", true}}, {0, 2}},
      {{{0, "p01.xml", false}, {1, "p01.jpg", true}}, {}},
      {{{0, "a/p.jpg", true}, {1, "b/p.jpg", true}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(own_name_items(c.items, "webp"), c.own) << c.items.front().name;
}

}  // namespace
}  // namespace varnel::optimize
