// The reader's cached chapter lists: shared, revalidated, one listing per path.
#include "library/model/chapter_cache.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "tests/library/fixture.h"

namespace varnel::library {
namespace {

namespace cct = chapter_cache_testing;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

class ChapterCache : public ::testing::Test {
 protected:
  void SetUp() override {
    cct::clear();
    cct::set_clock([this] { return base_ + offset_; });
  }
  void TearDown() override {
    cct::set_clock(nullptr);
    cct::set_wall_clock(nullptr);
    cct::set_listing_hook(nullptr);
    cct::clear();
  }
  Clock::time_point base_ = Clock::now();
  Clock::duration offset_{};
};

TEST_F(ChapterCache, TwoThreadsAskingForOneSeriesCauseOneListing) {
  TempDir t;
  for (int i = 1; i <= 5; ++i) t.chapter("s/Ch " + std::to_string(i));
  // A slow listing, so the second caller arrives while the first still lists.
  cct::set_listing_hook([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
  auto before = cct::listings();
  std::barrier start(2);
  ChapterList a, b;
  std::thread ta([&] {
    start.arrive_and_wait();
    a = list_chapters_cached(t / "s");
  });
  std::thread tb([&] {
    start.arrive_and_wait();
    b = list_chapters_cached(t / "s");
  });
  ta.join();
  tb.join();
  EXPECT_EQ(cct::listings() - before, 1u);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->size(), 5u);
}

TEST_F(ChapterCache, ChangedSignatureOrAgeListsAgain) {
  TempDir t;
  t.chapter("s/Ch 1");
  auto first = list_chapters_cached(t / "s");
  auto n = cct::listings();
  EXPECT_EQ(list_chapters_cached(t / "s"), first);
  EXPECT_EQ(cct::listings(), n);

  t.chapter("s/Ch 2");
  auto second = list_chapters_cached(t / "s");
  EXPECT_EQ(cct::listings(), n + 1);
  EXPECT_EQ(second->size(), 2u);

  offset_ = std::chrono::milliseconds(29990);
  EXPECT_EQ(list_chapters_cached(t / "s"), second);
  offset_ = std::chrono::seconds(30);
  EXPECT_NE(list_chapters_cached(t / "s"), second);
  EXPECT_EQ(cct::listings(), n + 2);
}

TEST_F(ChapterCache, MissingFolderIsCachedEmpty) {
  TempDir t;
  auto n = cct::listings();
  auto a = list_chapters_cached(t / "missing");
  auto b = list_chapters_cached(t / "missing");
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(cct::listings(), n + 1);
}

TEST_F(ChapterCache, The33rdSeriesEvictsTheOldestInsertion) {
  TempDir t;
  for (int i = 0; i < 33; ++i) t.chapter("s" + std::to_string(i) + "/Ch 1");
  for (int i = 0; i < 32; ++i) {
    offset_ = std::chrono::milliseconds(i);
    list_chapters_cached(t / ("s" + std::to_string(i)));
  }
  auto n = cct::listings();
  list_chapters_cached(t / "s0");  // a hit does not renew the entry
  list_chapters_cached(t / "s32");
  EXPECT_EQ(cct::listings(), n + 1);
  list_chapters_cached(t / "s1");
  EXPECT_EQ(cct::listings(), n + 1);
  list_chapters_cached(t / "s0");
  EXPECT_EQ(cct::listings(), n + 2);
}

// A series listed again reads only the chapter folders whose own stat moved
// since they were read; the answer is the one a fresh listing gives.
TEST_F(ChapterCache, ListingAgainRecallsOnlyUnchangedChapterFolders) {
  TempDir t;
  t.chapter("s/Ch 1");
  t.chapter("s/Ch 2");
  t.dir("s/Ch 3");            // empty: not a chapter
  t.chapter("s/Ch 9/inner");  // holds a folder: always read
  std::filesystem::create_directory_symlink(t / "s/Ch 1", t / "s/Ch 8");
  auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
  cct::set_wall_clock([&] { return later; });
  auto r = cct::recalled();
  EXPECT_EQ(list_chapters_cached(t / "s")->size(), 4u);
  EXPECT_EQ(cct::recalled(), r);

  t.file("s/Ch 3/001.jpg");
  t.chapter("s/Ch 4");  // the series' signature changes
  auto again = list_chapters_cached(t / "s");
  EXPECT_EQ(cct::recalled(), r + 2);  // Ch 1 and Ch 2; not the link, Ch 9 or the changed Ch 3
  std::vector<std::string> labels;
  for (const auto& c : *again) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Ch 1", "Ch 2", "Ch 3", "Ch 4", "Ch 8", "Ch 9"}));
  EXPECT_EQ(labels.size(), list_chapters_impl(t / "s", true).size());
}

// Folders changed within two seconds of being read, and memories past the
// cache's 30 seconds, are read again.
TEST_F(ChapterCache, FreshFoldersAndOldMemoriesAreReadAgain) {
  TempDir t;
  t.chapter("s/Ch 1");
  auto r = cct::recalled();
  list_chapters_cached(t / "s");
  t.chapter("s/Ch 2");
  list_chapters_cached(t / "s");
  EXPECT_EQ(cct::recalled(), r);  // Ch 1 was too fresh to remember

  auto later = std::chrono::system_clock::now() + std::chrono::minutes(1);
  cct::set_wall_clock([&] { return later; });
  t.chapter("s/Ch 3");
  list_chapters_cached(t / "s");
  offset_ = std::chrono::seconds(30);
  t.chapter("s/Ch 4");
  EXPECT_EQ(list_chapters_cached(t / "s")->size(), 4u);
  EXPECT_EQ(cct::recalled(), r);
}

}  // namespace
}  // namespace varnel::library
