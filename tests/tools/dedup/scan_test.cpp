// The duplicate scan on series made at test time: the groups and their
// order, the kind rules, thresholds, the cache across scans, cancelling and
// the failures.
#include "tools/dedup/scan.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "tests/tools/dedup/fixture.h"
#include "tools/dedup/hash_cache.h"
#include "tools/dedup/thumbnail.h"

namespace varnel::dedup {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the duplicate scan on series written into a temporary folder and compares the outcome with
// groups known from how the pages were made. The tests build files with series() or by hand, pass
// the folder to scan(), and read the returned report, the ScanStats counters or the progress
// calls. The hash cache and the cancel flag are globals that outlive a test, so both are reset
// before a fixture test starts. The last two tests check the cache class and the grouping
// functions directly, without a folder.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The read and decode counts below assume a cold cache; entries left from another test could
    // lower them.
    DEDUP_HASH_CACHE.clear_for_testing();
    DEDUP_CANCEL = false;
  }
  // A cancel test ends with the flag raised, and it must not reach code that runs later in the
  // same process.
  void TearDown() override { DEDUP_CANCEL = false; }

  // The ASSERT macros need a function returning void, so a missing 7z is recorded with ADD_FAILURE
  // and the series is returned without chapter 3. The page counts of the caller then fail as well.
  testing::DedupSeries series() {
    auto s = testing::make_dedup_series(tmp.path() / "Series");
    if (!s.has_7z) ADD_FAILURE() << "7z is needed to make the fixture";
    return s;
  }
  // Puts the arguments in the order the tests need: stats and progress are optional, and an empty
  // progress function is passed on as it is.
  Result<DuplicateReport> scan(const fs::path& path, ScanOptions o, ScanStats* stats = nullptr,
                               const ProgressFn& progress = {}) {
    return scan_series_duplicates_impl(progress, path, o, stats);
  }
  // GoogleTest builds a new fixture object for each test, so each gets its own folder.
  TempDir tmp;
};

// "chapter:name" of every page, in group order.
std::vector<std::string> names(const DuplicateGroup& g) {
  std::vector<std::string> out;
  for (const auto& p : g.pages) out.push_back(std::to_string(p.chapter_index) + ":" + p.name);
  return out;
}

TEST_F(ScanTest, BothKindsGiveOneSimilarClusterAndAnExactGroup) {
  auto s = series();
  // A distance of 5 is enough to bring the re-compressed and the resized credits page into the
  // cluster of the three identical copies.
  auto r = scan(s.root, {.exact = true, .similar = true, .threshold = 5});
  ASSERT_TRUE(r) << r.error();
  // The chapters hold 3 + 3 + 2 + 3 + 2 pages; the cover in the Covers folder is not among them.
  EXPECT_EQ(r->scanned_pages, 13u);
  EXPECT_EQ(r->chapters, 5u);
  EXPECT_FALSE(r->cancelled);
  // The tests below index into the groups, so a wrong count has to stop here.
  ASSERT_EQ(r->groups.size(), 2u);
  const auto& credits = r->groups[0];
  EXPECT_EQ(credits.id, 0u);
  EXPECT_EQ(credits.kind, "similar");
  EXPECT_EQ(credits.chapters, 5u);
  // The chapter index follows the chapter number across the volume folders: Ch 4 lies in Vol 1 but
  // gets index 3, after Ch 2 and Ch 3 from Vol 2.
  EXPECT_EQ(names(credits), (std::vector<std::string>{"0:03.jpg", "1:03.jpg", "2:02.jpg", "3:03.jpg", "4:02.jpg"}));
  // Similar images were asked for too, but no other page is near the ad, so its two copies stay an
  // exact group. It comes after the larger cluster.
  const auto& ad = r->groups[1];
  EXPECT_EQ(ad.id, 1u);
  EXPECT_EQ(ad.kind, "exact");
  EXPECT_EQ(ad.chapters, 2u);
  EXPECT_EQ(names(ad), (std::vector<std::string>{"1:02.jpg", "3:02.jpg"}));

  // Loose pages carry their full path, archive pages their entry name; 7z
  // pages cannot be deleted.
  const auto& loose = credits.pages[0];
  EXPECT_EQ(loose.entry, (s.ch1() / "03.jpg").string());
  EXPECT_EQ(loose.chapter_path, s.ch1().string());
  EXPECT_EQ(loose.chapter_label, "Ch 1");
  EXPECT_FALSE(loose.in_archive);
  EXPECT_TRUE(loose.deletable);
  const auto& zipped = credits.pages[1];
  EXPECT_EQ(zipped.entry, "03.jpg");
  EXPECT_EQ(zipped.chapter_path, s.ch2().string());
  EXPECT_TRUE(zipped.in_archive);
  EXPECT_TRUE(zipped.deletable);
  const auto& seven = credits.pages[2];
  EXPECT_EQ(seven.chapter_path, s.ch3().string());
  EXPECT_TRUE(seven.in_archive);
  EXPECT_FALSE(seven.deletable);
  for (const auto& g : r->groups)
    for (const auto& p : g.pages) {
      const std::string webp = testing::data_url_bytes(p.thumb);
      EXPECT_EQ(webp.substr(8, 4), "WEBP") << p.entry;
      const auto [w, h] = testing::dims(webp);
      // The pages in the groups are 240 × 320, 180 × 240 and 120 × 160, and with the box of 160
      // their height becomes 160 in each case.
      EXPECT_EQ(std::max(w, h), 160) << p.entry;
    }
  // Copies of one page share its thumbnail, and only theirs.
  for (const auto& p : ad.pages) EXPECT_EQ(p.thumb, page_thumbnail(s.ad)) << p.entry;
  EXPECT_EQ(credits.pages[0].thumb, page_thumbnail(s.credits));
  EXPECT_EQ(credits.pages[1].thumb, page_thumbnail(s.credits));

  // ordered_json keeps the order in which fields were inserted, so the comparisons below check the
  // order of the keys and not just their names.
  nlohmann::ordered_json j = *r;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"groups", "scanned_pages", "chapters", "cancelled"}));
  keys.clear();
  for (auto& [k, v] : j["groups"][0]["pages"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"chapter_index", "chapter_label", "chapter_path", "entry", "name", "thumb",
                                            "in_archive", "deletable"}));
}

TEST_F(ScanTest, KindRules) {
  auto s = series();
  struct Case {
    const char* what;
    ScanOptions o;
    std::vector<std::pair<std::string, std::size_t>> groups;  // kind, pages
  };
  // With exact matches alone the altered credits pages drop out and 3 and 2 copies remain. With
  // similar images alone the ad pair is not listed, as it has joined nothing. A hash has 64 bits,
  // so a threshold of 64 admits any distance and the 13 pages become one cluster.
  const Case cases[] = {
      {"exact only: the identical copies", {.exact = true, .similar = false}, {{"exact", 3}, {"exact", 2}}},
      {"similar only: the cluster, never a lone exact group", {.exact = false, .similar = true}, {{"similar", 5}}},
      {"threshold 64: every hashed group in one cluster",
       {.exact = true, .similar = true, .threshold = 64},
       {{"similar", 13}}},
  };
  // The cases scan the same folder one after the other, so later ones find a warm cache; the
  // groups must not depend on that.
  for (const auto& c : cases) {
    auto r = scan(s.root, c.o);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& g : r->groups) got.emplace_back(g.kind, g.pages.size());
    EXPECT_EQ(got, c.groups) << c.what;
  }
}

TEST_F(ScanTest, ThresholdsAndTransitiveClusters) {
  // A ramp of nine steps; the same pixels as JPEG (other bytes, the same
  // hash); the ramp with step 4 dark (bit 3 of each row lost: 8 bits away)
  // and with steps 4 and 6 dark (16 bits from the first, 8 from the second).
  auto page = [](std::set<int> dark, const char* suffix) {
    std::vector<std::uint8_t> px(90 * 80 * 3);
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 90; ++x) {
        // Each step is 10 pixels wide, so the nine steps line up with the nine columns of the
        // hash.
        const int col = x / 10;
        // Darkening step 4 turns the rise from step 3 into a fall, which clears bit 3 of a row.
        // The next step goes from 0 up to 145 and still rises, so bit 4 stays set. One bit in each
        // of 8 rows makes the distance 8.
        const int v = dark.count(col) ? 0 : 20 + 25 * col;
        for (int c = 0; c < 3; ++c) px[(y * 90 + x) * 3 + c] = static_cast<std::uint8_t>(v);
      }
    return testing::encode_rgb(px, 90, 80, suffix);
  };
  auto root = tmp.dir("Ramps");
  testing::write_bytes(root / "Ch 1" / "a.png", page({}, ".png"));
  // The digest differs from that of the PNG, so only the hash comparison can join the two, even at
  // threshold 0.
  testing::write_bytes(root / "Ch 2" / "a.jpg", page({}, ".jpg[Q=95]"));
  testing::write_bytes(root / "Ch 3" / "b.png", page({4}, ".png"));
  testing::write_bytes(root / "Ch 4" / "c.png", page({4, 6}, ".png"));
  struct Case {
    std::uint32_t threshold;
    std::vector<std::string> pages;  // of the one similar group
  };
  // The limit is inclusive: 7 leaves the darkened ramps out and 8 takes them in. The page c.png is
  // 16 bits from the first ramp and gets in through b.png, which is 8 bits from both.
  for (const Case& c : {Case{0, {"0:a.png", "1:a.jpg"}}, Case{7, {"0:a.png", "1:a.jpg"}},
                        Case{8, {"0:a.png", "1:a.jpg", "2:b.png", "3:c.png"}}}) {
    auto r = scan(root, {.exact = true, .similar = true, .threshold = c.threshold});
    ASSERT_TRUE(r) << r.error();
    // At the lower thresholds b.png and c.png stand alone, and a single page is not listed as a
    // group.
    ASSERT_EQ(r->groups.size(), 1u) << c.threshold;
    EXPECT_EQ(r->groups[0].kind, "similar");
    EXPECT_EQ(names(r->groups[0]), c.pages) << c.threshold;
  }
}

TEST_F(ScanTest, SecondScanTakesDigestsAndHashesFromTheCache) {
  auto s = series();
  ScanStats first, second, third;
  // Fills the cache from nothing: each of the 13 pages has to be read once for its digest.
  ASSERT_TRUE(scan(s.root, {.exact = true, .similar = true}, &first));
  EXPECT_EQ(first.hash_reads, 13u);
  EXPECT_GT(first.dhash_decodes, 0u);
  auto again = scan(s.root, {.exact = true, .similar = true}, &second);
  ASSERT_TRUE(again);
  EXPECT_EQ(second.hash_reads, 0u);
  EXPECT_EQ(second.dhash_decodes, 0u);
  // The credits cluster lists 5 pages and the ad group 2, so a read is counted for each listed
  // page; counting distinct pictures would give 4.
  EXPECT_EQ(second.thumb_reads, 7u);  // thumbnails are made anew
  EXPECT_EQ(again->groups.size(), 2u);

  // A changed file has a new signature and is read again.
  testing::write_bytes(s.ch4() / "01.jpg", testing::noise_page(55));
  ASSERT_TRUE(scan(s.root, {.exact = true, .similar = false}, &third));
  // The other 12 pages keep their path, time and size and are served from the cache.
  EXPECT_EQ(third.hash_reads, 1u);
}

TEST_F(ScanTest, CancelGivesTheCancelledReport) {
  auto s = series();
  for (const char* stage : {"Reading pages", "Comparing images"}) {
    // The previous round left the flag raised, which would cancel this scan before it reaches its
    // stage.
    DEDUP_CANCEL = false;
    std::set<std::string> labels;
    // The callback fills the set without a lock, so the scan is held to one worker.
    auto r = scan(s.root, {.exact = true, .similar = true, .threads = 1}, nullptr,
                  [&](std::uint64_t, std::uint64_t, const std::string& label) {
                    labels.insert(label);
                    // Raised on the first report of the stage, so the cancel falls while that
                    // stage is at work.
                    if (label == stage) DEDUP_CANCEL = true;
                  });
    ASSERT_TRUE(r) << r.error();
    // Being cancelled is not a failure: the result holds a report, with no groups but with the
    // totals of pages and chapters, which are known even when the first stage is cut short.
    EXPECT_TRUE(r->cancelled) << stage;
    EXPECT_TRUE(r->groups.empty()) << stage;
    EXPECT_EQ(r->scanned_pages, 13u);
    EXPECT_EQ(r->chapters, 5u);
    // After a cancel during reading, the comparing stage must not have reported anything. The
    // second round looks up the word none instead.
    EXPECT_FALSE(labels.count(std::string(stage) == "Reading pages" ? "Comparing images" : "none")) << stage;
  }
}

TEST_F(ScanTest, ProgressCountsEveryPageOfEachStage) {
  auto s = series();
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> last;  // label → (calls, total)
  std::mutex mu;
  ASSERT_TRUE(scan(s.root, {.exact = true, .similar = true}, nullptr,
                   [&](std::uint64_t, std::uint64_t total, const std::string& label) {
                     // The thread count is left open here, so reports can come from several
                     // workers at once.
                     std::lock_guard lock(mu);
                     // Counts the calls themselves instead of relying on the number passed in, so
                     // a page that reports twice or not at all shows up.
                     ++last[label].first;
                     last[label].second = total;
                   }));
  EXPECT_EQ(last["Reading pages"], (std::pair<std::uint64_t, std::uint64_t>{13, 13}));
  // 13 pages, 10 distinct digests.
  EXPECT_EQ(last["Comparing images"], (std::pair<std::uint64_t, std::uint64_t>{10, 10}));
}

TEST_F(ScanTest, UnreadableAndUndecodablePages) {
  auto root = tmp.dir("Odd");
  // Two identical entries that are no image: an exact group without
  // thumbnails. An entry whose CRC is wrong cannot be read: counted, never
  // grouped, whatever the threshold.
  testing::write_bytes(root / "Ch 1.cbz", testing::zip_bytes({{.name = "01.jpg", .data = "not a picture"},
                                                              {.name = "02.jpg", .data = "not a picture"},
                                                              {.name = "03.jpg", .data = "not a picture", .crc = 7},
                                                              {.name = "04.jpg", .data = testing::noise_page(3)}}));
  // Threshold 64 would join any two pages that have a hash. The text entries have none and the
  // noise page has no partner, so the exact pair is what remains.
  auto r = scan(root, {.exact = true, .similar = true, .threshold = 64});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->groups.size(), 1u);
  EXPECT_EQ(r->groups[0].kind, "exact");
  // The third entry carries the same text, so it would appear here if its wrong checksum were
  // overlooked.
  EXPECT_EQ(names(r->groups[0]), (std::vector<std::string>{"0:01.jpg", "0:02.jpg"}));
  EXPECT_EQ(r->groups[0].pages[0].thumb, "");
  EXPECT_EQ(r->groups[0].pages[1].thumb, "");
  EXPECT_EQ(r->scanned_pages, 4u);
}

TEST_F(ScanTest, LoosePagesOfTheSeriesFolder) {
  auto root = tmp.dir("Loose");
  const std::string page = testing::noise_page(8);
  testing::write_bytes(root / "a.jpg", page);
  testing::write_bytes(root / "b.jpg", page);
  auto r = scan(root, {.exact = true, .similar = false});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->groups.size(), 1u);
  EXPECT_EQ(r->groups[0].pages[1].entry, (root / "b.jpg").string());
  EXPECT_FALSE(r->groups[0].pages[1].in_archive);
  // Counts distinct chapters, not pages: both copies lie in the series folder itself, which is
  // then the single chapter.
  EXPECT_EQ(r->groups[0].chapters, 1u);
}

TEST_F(ScanTest, Failures) {
  auto empty = tmp.dir("Empty");
  tmp.dir("Empty/Ch 1");
  tmp.file("Empty/Ch 1/notes.txt", "x");
  tmp.file("file.txt", "x");
  struct Case {
    fs::path path;
    ScanOptions o;
    std::string error;
  };
  // The third case would also fail for want of pages, so its message shows that the options are
  // checked before the search. The last case uses the default options, which must therefore ask
  // for at least one kind.
  const Case cases[] = {
      {tmp / "missing", {}, "Not a folder: " + (tmp / "missing").string()},
      {tmp / "file.txt", {}, "Not a folder: " + (tmp / "file.txt").string()},
      {empty, {.exact = false, .similar = false}, "Choose exact matches, similar images, or both."},
      {empty, {}, "No image pages found in this series."},
  };
  for (const auto& c : cases) {
    auto r = scan(c.path, c.o);
    // The error may be read only when there is one, so a scan that succeeds ends the test here.
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Uses a cache of its own instead of the global one, so filling it past the limit does not touch
// other tests.
TEST(HashCache, StoresUpdatesAndClearsWholePastItsLimit) {
  HashCache cache;
  PageSignature a{.path = "/s/a.cbz", .entry = "01.jpg", .mtime_ns = 5, .size = 10};
  Digest d{};
  d[0] = 1;
  EXPECT_FALSE(cache.get(a));
  cache.set_dhash(a, 7);  // nothing to update: not created
  EXPECT_EQ(cache.size(), 0u);
  cache.store(a, d);
  ASSERT_TRUE(cache.get(a));
  EXPECT_FALSE(cache.get(a)->dhash);
  cache.set_dhash(a, 7);
  EXPECT_EQ(cache.get(a)->dhash, 7u);
  PageSignature later = a;
  // The time is part of the signature, so the same path, entry and size with another time is a
  // miss.
  later.mtime_ns = 6;
  EXPECT_FALSE(cache.get(later));
  cache.store(a, d);  // stored again: the difference hash is gone
  EXPECT_FALSE(cache.get(a)->dhash);

  // One entry is already held, so starting at the current size fills the cache exactly to the
  // limit. Each number is a new path and thus a new entry.
  for (std::size_t i = cache.size(); i < kMaxEntries; ++i) cache.store({.path = std::to_string(i)}, d);
  EXPECT_EQ(cache.size(), kMaxEntries);
  cache.store({.path = "one more"}, d);  // 400,000 held: not cleared
  EXPECT_EQ(cache.size(), kMaxEntries + 1);
  cache.store({.path = "and another"}, d);  // 400,001 held: cleared first
  // Clearing happens before the new entry goes in, so that entry is the one left.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.get(a));
}

// Grouping without pages: exact groups by digest, then joined by hash
// distance; a lone exact group is listed only when exact matches are asked.
TEST(DuplicateGroups, ExactThenSimilar) {
  Digest a{}, b{};
  b[0] = 1;
  const auto exact = exact_groups({a, std::nullopt, b, a, std::nullopt});
  // Groups come in the order of their first page. The two pages without a digest appear nowhere
  // and are not grouped with each other. The single page stays as a group of one, since a near
  // hash may still join it to another.
  EXPECT_EQ(exact, (std::vector<std::vector<std::size_t>>{{0, 3}, {2}}));
  // A group of one is no duplicate, so just the pair of 0 and 3 is left.
  ASSERT_EQ(exact_candidates(exact).size(), 1u);

  struct Case {
    std::vector<std::optional<std::uint64_t>> hashes;
    std::uint32_t threshold;
    bool keep_exact;
    std::vector<std::pair<std::vector<std::size_t>, std::string>> groups;
  };
  // The hashes belong to the exact groups and not to pages: the first is for pages 0 and 3, the
  // second for page 2. Between 0 and 0b11 the distance is 2 and the groups join, with members kept
  // in group order; with 0b111 it is 3 and they do not. A group without a hash joins nothing, even
  // at 64.
  const std::vector<Case> cases = {
      {{0b0, 0b11}, 2, true, {{{0, 3, 2}, "similar"}}},
      {{0b0, 0b111}, 2, true, {{{0, 3}, "exact"}}},
      {{0b0, 0b111}, 2, false, {}},
      {{0b0, std::nullopt}, 64, true, {{{0, 3}, "exact"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::vector<std::size_t>, std::string>> got;
    for (const auto& g : similar_candidates(exact, c.hashes, c.threshold, c.keep_exact))
      got.emplace_back(g.members, g.kind);
    EXPECT_EQ(got, c.groups) << c.threshold << " " << c.keep_exact;
  }
}

}  // namespace
}  // namespace varnel::dedup
