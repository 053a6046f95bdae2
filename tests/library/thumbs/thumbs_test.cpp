/*
 * Checks how page images are rendered into thumbnails, how the disk cache stores and prunes them,
 * and how reader URLs and cover priming use that cache. A request turns its key into a hashed file
 * name and answers from that file if it can; otherwise it takes a generation permit, calls the
 * source for the page bytes, renders them and stores the result. Rendered images are decoded again
 * with libvips, so most checks compare dimensions, not pixels. The cache folder, the byte limit,
 * the generation counters and EDIT_EPOCH are process-wide, so the tests set them before use and
 * put back what would disturb others.
 */
#include "library/thumbs/thumbs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "library/model/chapter_cache.h"
#include "library/model/dir_stat.h"
#include "library/pages/page_epoch.h"
#include "library/reader/b64url.h"
#include "library/reader/covers.h"
#include "library/reader/reader_scheme.h"
#include "library/thumbs/thumb_image.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::image_bytes;
using testing::read_all;
using testing::TempDir;
using thumbs::Size;

// Width and height of encoded image bytes, read back with libvips.
std::optional<Size> dims_of(const std::string& bytes) {
  // libvips does not copy the buffer, so bytes has to outlive img. The empty string passes no
  // loader options and the nullptr ends the argument list.
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) {
    // The libvips error buffer collects messages until it is cleared; without this, later failures
    // would carry this one's text.
    vips_error_clear();
    return std::nullopt;
  }
  Size s{static_cast<std::uint32_t>(img->Xsize), static_cast<std::uint32_t>(img->Ysize)};
  g_object_unref(img);
  return s;
}

bool is_jpeg(const std::string& b) { return b.size() > 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

// Uncompressed 24-bit BMP, bottom-up.
std::string bmp_bytes(int w, int h) {
  // BMP rows are padded to a multiple of four bytes. A width of 90 needs 270 bytes, and (270 + 3)
  // / 4 * 4 makes that 272.
  int row = (w * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header. An image of 90 by 60 takes 54 +
  // 272 * 60 = 16374 bytes.
  std::string b(54 + row * h, '\0');
  // Writes n bytes at offset o, lowest byte first as BMP requires: 54 in four bytes becomes 36 00
  // 00 00 in hex.
  auto put = [&](int o, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[o + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put(2, static_cast<std::uint32_t>(b.size()), 4);
  // In order: where the pixels start, the info header's size, width, height, one plane and 24 bits
  // per pixel. A positive height means bottom-up rows, and the fields left at zero include the
  // compression, where 0 stands for none.
  put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4), put(26, 1, 2), put(28, 24, 2);
  for (int i = 54; i < static_cast<int>(b.size()); ++i) b[i] = static_cast<char>(i * 7);
  return b;
}

// Each test gets its own cache folder and the default limit.
class ThumbCache : public ::testing::Test {
 protected:
  void SetUp() override {
    thumbs::thumbs_testing::set_dir(t.path() / "thumbs");
    // 2 GiB. The limit is process-wide and one test below lowers it, so it is set again for each
    // test.
    thumbs::set_limit_bytes(2147483648ull);
  }
  // Detaches the cache from this test's folder, so that later code does not write into a directory
  // whose test is over.
  void TearDown() override { thumbs::thumbs_testing::set_dir(std::nullopt); }

  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The cache folder may not exist yet. With the error_code the iterator then starts at its end
    // and the list is empty, where the plain constructor would throw.
    for (auto& e : fs::directory_iterator(t.path() / "thumbs", ec)) out.push_back(e.path());
    return out;
  }

  TempDir t;
};

thumbs::Source source_of(std::string name, std::string bytes, std::atomic<int>* calls = nullptr) {
  // Copies name and bytes into the closure, so the source does not depend on the arguments'
  // lifetime. The counter is captured as a pointer and has to outlive the source; it is atomic
  // because sources run on several threads.
  return [=]() -> std::optional<std::pair<std::string, std::string>> {
    if (calls) ++*calls;
    return std::pair{name, bytes};
  };
}

TEST(ThumbImage, BoxRule) {
  struct Case {
    Size image, box, want;
  } cases[] = {
      {{1000, 3000}, {360, 540}, {180, 540}}, {{100, 150}, {360, 540}, {360, 540}},
      {{1600, 2400}, {360, 540}, {360, 540}}, {{2400, 1600}, {360, 540}, {360, 240}},
      {{1, 100000}, {240, 360}, {1, 360}},    {{333, 1000}, {240, 360}, {120, 360}},
  };
  // The smaller of the two ratios sets the scale, and it may enlarge. 1000x3000 in 360x540 gives
  // min(0.36, 0.18), so 180x540; 100x150 grows by 3.6 to 360x540. 333x1000 in 240x360 gives
  // 119.88, rounded to 120, and a side that would round to 0 stays at 1.
  for (const auto& c : cases) EXPECT_EQ(thumbs::fit_box(c.image, c.box), c.want) << c.image.w << "x" << c.image.h;
}

TEST(ThumbImage, RendersEveryAllowedFormatIntoTheBox) {
  // JPEG decoders can shrink by up to 8 while loading, which the extreme shapes put to the test. A
  // 3x7000 image shrunk by 8 has less than one full pixel of width left, yet the result must still
  // be 1x540.
  struct Case {
    const char* what;
    std::string bytes;
    Size want;
  } cases[] = {
      {"jpeg shrunk on load", image_bytes(1600, 2400, ".jpg"), {360, 540}},
      {"jpeg too small to shrink", image_bytes(1000, 3000, ".jpg"), {180, 540}},
      {"jpeg narrower than the shrink", image_bytes(3, 7000, ".jpg"), {1, 540}},
      {"jpeg lower than the shrink", image_bytes(7000, 3, ".jpg"), {360, 1}},
      {"png enlarged", image_bytes(100, 150, ".png"), {360, 540}},
      {"gif", image_bytes(300, 200, ".gif"), {360, 240}},
      {"webp", image_bytes(720, 1080, ".webp"), {360, 540}},
      {"bmp", bmp_bytes(90, 60), {360, 240}},
  };
  for (const auto& c : cases) {
    auto jpeg = thumbs::render_jpeg(c.bytes, {360, 540});
    ASSERT_TRUE(jpeg) << c.what;
    EXPECT_TRUE(is_jpeg(*jpeg)) << c.what;
    EXPECT_EQ(dims_of(*jpeg), c.want) << c.what;
  }
}

TEST(ThumbImage, RefusesOtherFormatsWhateverTheName) {
  const std::string svg =
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
      "<rect width=\"10\" height=\"10\"/></svg>";
  const std::string pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  // The length is passed because the literal starts with a NUL and would otherwise give an empty
  // string. It is split after \x1c because a hex escape takes in all hex digits that follow, and
  // the f of ftyp is one.
  std::string avif(
      "\0\0\0\x1c"
      "ftypavif\0\0\0\0avifmif1miaf",
      28);
  std::string truncated = image_bytes(800, 1200, ".jpg");
  // Half a JPEG still has a valid signature and size in its header, so refusing it depends on the
  // decoder reporting the missing data.
  truncated.resize(truncated.size() / 2);
  for (const auto& bytes : {svg, pdf, avif, std::string("\xFF\xD8\xFFgarbage"), truncated, std::string()})
    EXPECT_FALSE(thumbs::render_jpeg(bytes, {360, 540}));
  // The generic loaders cannot reach the SVG decoder either once rendering
  // has started.
  VipsImage* img = vips_image_new_from_buffer(svg.data(), svg.size(), "", nullptr);
  EXPECT_EQ(img, nullptr);
  if (img) g_object_unref(img);
  vips_error_clear();
}

TEST_F(ThumbCache, KeysNameFilesBySha256OfTheirUtf8) {
  auto p = thumbs::cache_path("abc");
  ASSERT_TRUE(p);
  // The hash of "abc" is a published SHA-256 test value, so the file name is checked independently
  // of the project's own hashing.
  EXPECT_EQ(*p, t.path() / "thumbs/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg");
  EXPECT_EQ(thumbs::cache_path("chapter|v2|/Séries|0|1|2"), thumbs::cache_path("chapter|v2|/Séries|0|1|2"));
  EXPECT_NE(thumbs::cache_path("a"), thumbs::cache_path("b"));
  thumbs::thumbs_testing::set_dir(std::nullopt);
  EXPECT_FALSE(thumbs::cache_path("abc"));
}

TEST_F(ThumbCache, StoresOnceThenAnswersFromTheFile) {
  std::atomic<int> calls{0};
  auto src = source_of("001.jpg", image_bytes(1000, 3000), &calls);
  auto first = thumbs::get_or_make("k", 360, 540, src);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mime, "image/jpeg");
  EXPECT_EQ(dims_of(first->bytes), (Size{180, 540}));
  auto file = *thumbs::cache_path("k");
  // The caller that makes a thumbnail gets exactly the bytes that are stored, so a later hit gives
  // the same answer.
  EXPECT_EQ(read_all(file), first->bytes);
  EXPECT_EQ(files().size(), 1u) << "no temporary file is left";

  // A hit reads the file, calls no source and refreshes the last-seen time.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(48));
  // Read back instead of reusing the computed time, because the file system may store it with less
  // precision.
  auto old = fs::last_write_time(file);
  auto second = thumbs::get_or_make("k", 360, 540, src);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, first->bytes);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_GT(fs::last_write_time(file), old);

  // A name that cannot be read (here a folder) is no hit: the thumbnail is
  // made and answered, though it cannot be stored.
  fs::create_directories(*thumbs::cache_path("blocked"));
  auto blocked = thumbs::get_or_make("blocked", 360, 540, src);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(dims_of(blocked->bytes), (Size{180, 540}));
  // One call for "k" and one for "blocked"; the hit in between added none.
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ThumbCache, UnreadableImagesAnswerTheirOwnBytesUncached) {
  std::string avif(
      "\0\0\0\x1c"
      "ftypavif\0\0\0\0avifmif1miaf",
      28);
  // The type is taken from the name, not the content: SVG text called p.png is answered as
  // image/png.
  struct Case {
    std::string name, bytes, mime;
  } cases[] = {{"p.avif", avif, "image/avif"},
               {"p.jpg", "\xFF\xD8\xFF corrupt", "image/jpeg"},
               {"p.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/png"}};
  for (const auto& c : cases) {
    auto got = thumbs::get_or_make("bad|" + c.name, 360, 540, source_of(c.name, c.bytes));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->mime, c.mime);
    EXPECT_EQ(got->bytes, c.bytes);
  }
  // A failed rendering leaves no file behind, so the raw bytes cannot be found later as if they
  // were a thumbnail.
  EXPECT_TRUE(files().empty());
  // A source that has nothing to offer gives no answer at all, unlike bytes that cannot be
  // decoded.
  EXPECT_FALSE(
      thumbs::get_or_make("none", 360, 540, [] { return std::optional<std::pair<std::string, std::string>>(); }));
}

TEST_F(ThumbCache, WithoutAFolderGeneratesButWritesNothing) {
  thumbs::thumbs_testing::set_dir(std::nullopt);
  auto got = thumbs::get_or_make("k", 240, 360, source_of("a.png", image_bytes(100, 150, ".png")));
  ASSERT_TRUE(got);
  EXPECT_EQ(dims_of(got->bytes), (Size{240, 360}));
  EXPECT_FALSE(fs::exists(t.path() / "thumbs"));
  EXPECT_EQ(thumbs::used_bytes(), 0u);
}

// Sources that block until released, to hold generations open.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> released;
  void release(const std::string& k) {
    std::lock_guard l(mu);
    released.insert(k);
    // Waiters for different keys share one condition variable. notify_one could wake a thread
    // whose key is still closed and leave the right one asleep.
    cv.notify_all();
  }
  thumbs::Source source(const std::string& k, const std::string& bytes) {
    // Captures this, so the Gate has to outlive every thread that uses one of its sources.
    return [this, k, bytes]() -> std::optional<std::pair<std::string, std::string>> {
      std::unique_lock l(mu);
      // The wait tests membership in the set, so a key released before its source is called does
      // not block.
      cv.wait(l, [&] { return released.count(k) > 0; });
      return std::pair{std::string("p.jpg"), bytes};
    };
  }
};

// Polls for at most 1000 * 5 ms, about five seconds, and then returns whether or not the condition
// holds. Callers have to assert the condition afterwards.
void wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ThumbCache, AtMostThreeGenerationsAndAWaiterFindsTheFreshFile) {
  const std::string page = image_bytes(400, 600);
  Gate gate;
  // The peak is kept across tests, so an earlier one could otherwise have set it.
  thumbs::thumbs_testing::reset_peak();
  std::vector<std::thread> held;
  for (const char* k : {"k1", "k2", "k3"})
    held.emplace_back([&, k] { (void)thumbs::get_or_make(k, 360, 540, gate.source(k, page)); });
  wait_for([] { return thumbs::thumbs_testing::generations() == 3; });
  ASSERT_EQ(thumbs::thumbs_testing::generations(), 3u);

  std::atomic<int> fourth_calls{0};
  std::atomic<bool> fourth_done{false};
  std::thread fourth([&] {
    // Asks for the key that the first held thread is still making. There is no file yet, so it has
    // to wait, and it must look again once it gets its permit.
    auto got = thumbs::get_or_make("k1", 360, 540, source_of("p.jpg", page, &fourth_calls));
    EXPECT_TRUE(got && is_jpeg(got->bytes));
    fourth_done = true;
  });
  // The sleep cannot cause a false failure: on a slow machine the fourth thread is simply even
  // less far along.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fourth_done.load()) << "a fourth generation waits for a permit";
  // Frees one permit. The file for k1 has to be in place before the permit is given back, or the
  // fourth thread would call its own source.
  gate.release("k1");
  fourth.join();
  EXPECT_EQ(fourth_calls.load(), 0) << "the waiter answers from the file the first caller wrote";
  // Both remaining gates have to open before the joins, which would otherwise wait forever.
  gate.release("k2");
  gate.release("k3");
  for (auto& th : held) th.join();
  EXPECT_EQ(thumbs::thumbs_testing::peak_generations(), 3u);
  EXPECT_EQ(thumbs::thumbs_testing::generations(), 0u);
}

TEST_F(ThumbCache, ConcurrentWritersOfOneKeyNeverPublishAPartialFile) {
  // Pages of different sizes, so writers of one key race with different
  // bytes; whichever wins, the stored file is one whole thumbnail.
  std::vector<std::string> pages = {image_bytes(360, 540), image_bytes(2000, 3000), image_bytes(900, 1350)};
  // Six threads per round, two for each page, and a new key per round so that every race starts
  // without a file.
  for (int round = 0; round < 8; ++round) {
    std::string key = "same|" + std::to_string(round);
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; ++i)
      ts.emplace_back([&, i] { (void)thumbs::get_or_make(key, 360, 540, source_of("p.jpg", pages[i % 3])); });
    for (auto& th : ts) th.join();
    auto stored = read_all(*thumbs::cache_path(key));
    // All three pages have the ratio 2:3 and fit the box as 360x540, so the expected size is the
    // same whichever writer wins. A partial file would not give these dimensions back.
    EXPECT_EQ(dims_of(stored), (Size{360, 540})) << "round " << round;
  }
  // Another extension here would be a temporary file that a writer left behind.
  for (const auto& f : files()) EXPECT_EQ(f.extension(), ".jpg") << f;
  EXPECT_EQ(files().size(), 8u);
}

TEST_F(ThumbCache, PruneDeletesLeastRecentlySeenDownToTheTarget) {
  constexpr std::uint64_t MiB = 1048576;
  fs::path dir = t.dir("prune");
  auto now = fs::file_time_type::clock::now();
  // Twelve files of 10 MiB (sparse), the oldest first.
  for (int i = 0; i < 12; ++i) {
    auto p = t.file("prune/f" + std::to_string(i), "");
    fs::resize_file(p, 10 * MiB);
    // f0 is 100 minutes old and f11 is 89, so the numbers follow the order from oldest to newest.
    fs::last_write_time(p, now - std::chrono::minutes(100 - i));
  }
  t.dir("prune/sub");         // folders are neither counted nor removed
  thumbs::touch(dir / "f0");  // seen just now: last in the order
  // The total of 120 MiB is over the limit of 100, so files go until at most 75 is left. After f1
  // to f4 it is still 80; f5 brings it to 70 and the deleting stops. f0 would have gone first
  // without the touch.
  thumbs::prune(dir, 100 * MiB, 100 * MiB / 4 * 3);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"f0", "f6", "f7", "f8", "f9", "f10", "f11", "sub"}));

  // At the limit exactly, nothing goes.
  fs::path full = t.dir("full");
  for (int i = 0; i < 10; ++i) fs::resize_file(t.file("full/g" + std::to_string(i), ""), 10 * MiB);
  // 10 * 10 MiB equals the limit. Pruning starts above the limit, not above the target, so being
  // over 75 MiB does not matter here.
  thumbs::prune(full, 100 * MiB, 75 * MiB);
  EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 10);
  // A missing folder must be accepted without an exception.
  thumbs::prune(t.path() / "missing", 0, 0);
}

TEST_F(ThumbCache, TouchNeverCreatesOrTruncates) {
  auto p = t.file("thumbs/a.jpg", "12345");
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  thumbs::touch(p);
  EXPECT_EQ(read_all(p), "12345");
  EXPECT_GT(fs::last_write_time(p), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  // A prune may delete a file shortly before it is touched, so touching a missing path has to
  // leave it missing.
  thumbs::touch(t.path() / "thumbs/none.jpg");
  EXPECT_FALSE(fs::exists(t.path() / "thumbs/none.jpg"));
}

TEST_F(ThumbCache, LimitStatsAndItsPrune) {
  constexpr std::uint64_t MiB = 1048576;
  // A MiB is 2^20 bytes, so 2^44 MiB would be 2^64, one more than 64 bits can hold. 2^44 - 1 is
  // the largest count that still converts exactly; from there on the result stays at UINT64_MAX
  // instead of wrapping to 0.
  struct Case {
    std::uint64_t mb, bytes;
  } cases[] = {{0, 0},
               {50, 50 * MiB},
               {(1ull << 44) - 1, ((1ull << 44) - 1) * MiB},
               {1ull << 44, UINT64_MAX},
               {UINT64_MAX, UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(thumbs::mb_to_bytes(c.mb), c.bytes) << c.mb;

  for (int i = 0; i < 12; ++i) {
    auto p = t.file("thumbs/f" + std::to_string(i) + ".jpg", "");
    fs::resize_file(p, 10 * MiB);
  }
  // Half a MiB without a .jpg extension. The total is 120.5 MiB, which the statistics round down
  // to 120.
  t.file("thumbs/small", std::string(MiB / 2, 'x'));
  EXPECT_EQ(thumbs::cache_stats().used_mb, 120u) << "every regular file counts";
  thumbs::set_limit_bytes(thumbs::mb_to_bytes(50));
  // The 50 MiB asked for is raised to the smallest limit accepted, 100 MiB.
  EXPECT_EQ(thumbs::limit_bytes(), 100 * MiB);
  EXPECT_EQ(thumbs::cache_stats().limit_mb, 100u);
  // The prune may still be running when set_limit_bytes returns, so the result is polled for.
  wait_for([] { return thumbs::used_bytes() <= 75 * MiB; });
  EXPECT_LE(thumbs::used_bytes(), 75 * MiB);
  // Five of the large files have to go: 120.5 - 50 leaves 70.5, or 70 if the small one goes as
  // well. Both lie between 65 and 75.
  EXPECT_GT(thumbs::used_bytes(), 65 * MiB) << "only down to three quarters";
}

// ---- the reader scheme's thumbnails and the cover commands ----

std::string url_for(const fs::path& series, const std::string& rest) {
  return "reader://localhost/?p=" + b64url_encode(series.string()) + rest;
}

TEST_F(ThumbCache, SchemeAnswersChapterAndPageThumbnails) {
  fs::path s = t.dir("lib/Series");
  testing::write_bytes(s / "Ch 1/001.jpg", image_bytes(1000, 3000));
  testing::write_bytes(s / "Ch 1/002.jpg", image_bytes(300, 200));
  testing::write_bytes(s / "Ch 2/001.png", image_bytes(100, 150, ".png"));
  // The two kinds of request treat an index past the end differently. With t=2 the chapter is
  // clamped to the last one and the box is 360x540; with tp=1 just the page is clamped, the box is
  // 240x360 and an unknown chapter is a 404. Page 1 is 300x200, scaled by 0.8 to 240x160.
  struct Case {
    std::string rest;
    int status;
    Size dims;
  } cases[] = {
      {"&c=0&pg=0&t=2", 200, {180, 540}},       // chapter 0's cover
      {"&c=9&pg=0&t=2", 200, {360, 540}},       // past the end: the last chapter
      {"&c=0&pg=1&tp=1&v=x", 200, {240, 160}},  // page 1 in the page box
      {"&c=0&pg=7&tp=1&v=x", 200, {240, 160}},  // past the last page: the last page
      {"&c=2&pg=0&tp=1", 404, {}},              // past the last chapter: none
  };
  for (const auto& c : cases) {
    auto r = reader_scheme_response(url_for(s, c.rest));
    ASSERT_EQ(r.status, c.status) << c.rest;
    if (c.status != 200) {
      EXPECT_TRUE(r.body.empty());
      continue;
    }
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.header("Cache-Control"), "max-age=86400");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(dims_of(r.body), c.dims) << c.rest;
  }
  // The chapter thumbnail is stored under the key of the folder's signature.
  auto key = chapter_thumb_key(s.string(), 0, dir_stat(s));
  EXPECT_TRUE(fs::exists(*thumbs::cache_path(key)));
  EXPECT_TRUE(fs::exists(*thumbs::cache_path(page_thumb_key(s.string(), 0, 1, "x"))));

  fs::path empty = t.dir("lib/Empty");
  EXPECT_EQ(reader_scheme_response(url_for(empty, "&c=0&pg=0&t=2")).status, 404);
  EXPECT_EQ(reader_scheme_response(url_for(empty, "&c=0&pg=0&tp=1")).status, 404);
}

TEST_F(ThumbCache, ThumbnailUrlsCarryTheVersionAndTheEpoch) {
  EXPECT_TRUE(series_thumb_urls({}).empty());
  // With an epoch of 0 the e parameter is left out; a nonzero epoch appears in every URL, which
  // makes a viewer's stored copies under the old URLs miss.
  library::EDIT_EPOCH.store(0);
  auto two = series_thumb_urls({"/a", "/b"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], "reader://localhost/?p=" + b64url_encode("/a") + "&c=0&pg=0&t=2");
  EXPECT_EQ(two[1], "reader://localhost/?p=" + b64url_encode("/b") + "&c=0&pg=0&t=2");
  library::EDIT_EPOCH.store(1700000000123);
  EXPECT_EQ(
      chapter_thumb_urls("/a", {3, 0}),
      (std::vector<std::string>{"reader://localhost/?p=" + b64url_encode("/a") + "&e=1700000000123&c=3&pg=0&t=2",
                                "reader://localhost/?p=" + b64url_encode("/a") + "&e=1700000000123&c=0&pg=0&t=2"}));
  // The epoch is process-wide and would otherwise show up in URLs built by later tests.
  library::EDIT_EPOCH.store(0);
}

// A page edit and its undo inside one second: the archive is replaced twice
// and its whole-second time stays, yet the series cover follows each change.
TEST_F(ThumbCache, SeriesCoverFollowsReplacementsWithinOneSecond) {
  fs::path series = t.dir("lib/S");
  fs::path vol = series / "Vol 1.cbz";
  // Cut to the whole second, so that adding 1000 ns, 5 ms and 9 ms gives three times within the
  // same second.
  const auto second = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  auto put = [&](const fs::path& from, int ns) {
    fs::path part = series / "Vol 1.cbz.part";
    // The link shares the source's inode, so setting the volume's time below changes the source
    // file's time too.
    fs::create_hard_link(from, part);
    // Replaces the volume in one step. Consecutive calls need different source files, because
    // POSIX rename does nothing when both names already refer to the same inode.
    fs::rename(part, vol);
    fs::last_write_time(vol, second + std::chrono::nanoseconds(ns));
  };
  fs::path tall = t.path() / "tall.cbz", wide = t.path() / "wide.cbz";
  testing::write_bytes(tall, testing::zip_bytes({{"001.jpg", image_bytes(600, 900)}}));
  testing::write_bytes(wide, testing::zip_bytes({{"001.jpg", image_bytes(900, 600)}}));
  auto cover = [&] { return dims_of(reader_scheme_response(series_thumb_urls({series.string()})[0]).body); };
  const struct {
    const fs::path& file;
    int ns;
    Size dims;
  } steps[] = {{tall, 1000, {360, 540}}, {wide, 5000000, {360, 240}}, {tall, 9000000, {360, 540}}};
  // Tall pages give 360x540 and wide ones 360x240, so an old cover shows in its dimensions. A key
  // made from whole seconds alone would repeat the first cover in the second step.
  for (const auto& s : steps) {
    put(s.file, s.ns);
    EXPECT_EQ(cover(), std::optional<Size>(s.dims)) << s.ns;
  }
}

// A chapter folder's pages replaced (an edit, then its Restore) leave the
// series' signature as it was; what changed them drops the old cover.
TEST_F(ThumbCache, SeriesCoverOfChangedFolderPagesIsDrawnAgainOnceForgotten) {
  fs::path series = t.dir("lib/F");
  testing::write_bytes(series / "Ch 1/001.jpg", image_bytes(600, 900));
  auto cover = [&] { return dims_of(reader_scheme_response(series_thumb_urls({series.string()})[0]).body); };
  EXPECT_EQ(cover(), std::optional<Size>(Size{360, 540}));
  const auto stat = dir_stat(series);
  // The page lies one level down, so the series folder's own entries and time do not change.
  testing::write_bytes(series / "Ch 1/001.jpg", image_bytes(900, 600));
  ASSERT_EQ(dir_stat(series).stamp, stat.stamp) << "the signature cannot see the page";
  EXPECT_EQ(cover(), std::optional<Size>(Size{360, 540})) << "so the old cover stands";
  // The signature, and with it the key, is still the same here. The new 360x240 cover therefore
  // comes from dropping what was stored, not from a different file name.
  forget_chapters(series);
  forget_series_covers(series);
  EXPECT_EQ(cover(), std::optional<Size>(Size{360, 240}));
}

TEST_F(ThumbCache, PrimingStoresTheCoverTheSeriesUrlThenFinds) {
  fs::path lib = t.dir("lib");
  testing::write_bytes(lib / "A/Ch 1/001.jpg", image_bytes(800, 1200));
  testing::write_bytes(lib / "B/Vol 1.cbz", testing::zip_bytes({{"001.jpg", image_bytes(600, 900)}}));
  // Begins like a JPEG, so it passes a signature check and fails in the decoder.
  testing::write_bytes(lib / "Bad/Ch 1/001.jpg", "\xFF\xD8\xFF not a jpeg");
  t.dir("lib/NoChapters");
  t.file("lib/file.jpg");
  // Two of the six paths can give a cover. The bad image, the folder without chapters, the plain
  // file and the missing path must not keep the others from being primed.
  prime_series_covers({(lib / "A").string(), (lib / "B").string(), (lib / "Bad").string(),
                       (lib / "NoChapters").string(), (lib / "file.jpg").string(), (lib / "missing").string()});
  // Builds the key the series URL leads to: chapter 0 with the folder's current stat. Priming
  // helps just as long as both sides build the same key.
  auto cover_file = [&](const char* name) {
    return *thumbs::cache_path(chapter_thumb_key((lib / name).string(), 0, dir_stat(lib / name)));
  };
  EXPECT_TRUE(fs::exists(cover_file("A")));
  EXPECT_TRUE(fs::exists(cover_file("B")));
  EXPECT_EQ(files().size(), 2u) << "nothing is stored for an undecodable cover";

  // The URL's answer is the primed file; priming again only touches it.
  auto primed = read_all(cover_file("A"));
  auto r = reader_scheme_response(series_thumb_urls({(lib / "A").string()})[0]);
  EXPECT_EQ(r.body, primed);
  // Backdated by five hours, so the refresh shows clearly in the comparison below.
  fs::last_write_time(cover_file("A"), fs::file_time_type::clock::now() - std::chrono::hours(5));
  auto before = fs::last_write_time(cover_file("A"));
  prime_series_cover(lib / "A");
  EXPECT_GT(fs::last_write_time(cover_file("A")), before);
  EXPECT_EQ(read_all(cover_file("A")), primed);
}

}  // namespace
}  // namespace varnel::library
