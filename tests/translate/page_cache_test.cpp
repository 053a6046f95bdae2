// The memory of translated pages, its forgetting and its 300-page reset,
// and the claims that make a second caller of one key wait.
#include "translate/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace varnel::translate;
using namespace std::chrono_literals;

std::vector<TranslatedBubble> one(const std::string& text) {
  TranslatedBubble b;
  b.text = text;
  return {b};
}

// The cache is shared by the whole process, so each test of this fixture starts and ends with an
// empty one. TearDown mends the cache first, so that the clearing runs on a working one.
class PageCache : public ::testing::Test {
 protected:
  void SetUp() override { forget_all(); }
  void TearDown() override {
    page_cache_testing::break_cache(false);
    forget_all();
  }
};

TEST_F(PageCache, ForgetDropsOnlyThatSeriesAndForgetAllEverything) {
  // Only the first two keys begin with "/a/b|". /a/bc and the bare key /a/b would go too if forget
  // matched the path without its separator.
  for (const char* k : {"/a/b|0|1", "/a/b|2|0", "/a/bc|0|0", "/a|0|0", "/a/b"}) store(k, one(k));
  forget("/a/b");
  EXPECT_FALSE(cached("/a/b|0|1"));
  EXPECT_FALSE(cached("/a/b|2|0"));
  EXPECT_TRUE(cached("/a/bc|0|0"));
  EXPECT_TRUE(cached("/a|0|0"));
  EXPECT_TRUE(cached("/a/b"));
  forget_all();
  EXPECT_EQ(page_cache_testing::size(), 0u);
}

TEST_F(PageCache, HitsAreCopiesAndAStoreReplaces) {
  store("/s|0", one("first"));
  auto hit = cached("/s|0");
  ASSERT_TRUE(hit);
  (*hit)[0].text = "changed";
  EXPECT_EQ((*cached("/s|0"))[0].text, "first");
  store("/s|0", one("second"));
  EXPECT_EQ((*cached("/s|0"))[0].text, "second");
  EXPECT_EQ(page_cache_testing::size(), 1u);
}

TEST_F(PageCache, The301stPageEmptiesTheCacheWhole) {
  // Pages 0 to 299 fit without a loss; page 300 then clears them and is kept alone, so the size
  // goes from 300 to 1.
  for (int i = 0; i < 300; ++i) store("/s|" + std::to_string(i), one("p"));
  EXPECT_EQ(page_cache_testing::size(), 300u);
  EXPECT_TRUE(cached("/s|0"));
  store("/s|300", one("p"));
  EXPECT_EQ(page_cache_testing::size(), 1u);
  EXPECT_FALSE(cached("/s|0"));
  EXPECT_TRUE(cached("/s|300"));
}

TEST_F(PageCache, ABrokenCacheMissesAndIgnoresStoresButClaimsStillWork) {
  page_cache_testing::break_cache(true);
  store("/s|0", one("p"));
  EXPECT_FALSE(cached("/s|0"));
  forget("/s");
  forget_all();
  { Turn t = claim("/s|0"); }
  EXPECT_EQ(page_cache_testing::claimed(), 0u);
}

TEST(Claim, ASecondCallerOfOneKeyWaitsForTheFirst) {
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    Turn first = claim("/w|same");
    second = std::thread([&] {
      Turn t = claim("/w|same");
      second_in = true;
    });
    // Gives the second thread time to reach its claim. A slow start can't fail the test, as
    // second_in is then still false.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_in);
  }
  // The join has to come after the block: first is released at its closing brace, and a join
  // inside would wait for a thread that waits for first.
  second.join();
  EXPECT_TRUE(second_in);
  EXPECT_EQ(page_cache_testing::claimed(), 0u);
}

TEST(Claim, OtherKeysDoNotWait) {
  Turn a = claim("/w|a");
  std::atomic<bool> done{false};
  // Joined while a is still held, so a lock shared by all keys would hang here.
  std::thread([&] {
    Turn b = claim("/w|b");
    done = true;
  }).join();
  EXPECT_TRUE(done);
}

TEST(Claim, ReleasedWhenTheHolderThrowsAndWhenMoved) {
  try {
    Turn t = claim("/w|throw");
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(page_cache_testing::claimed(), 0u);
  {
    Turn t = claim("/w|moved");
    // Both objects are destroyed at the brace, but the claim went over to moved with its key: it
    // counts once and is given back once.
    Turn moved(std::move(t));
    EXPECT_EQ(moved.key(), "/w|moved");
    EXPECT_EQ(page_cache_testing::claimed(), 1u);
  }
  EXPECT_EQ(page_cache_testing::claimed(), 0u);
}

TEST(Claim, ManyWaitersAllGetTheirTurnOneAtATime) {
  std::atomic<int> inside{0}, most{0}, turns{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      Turn t = claim("/w|crowd");
      // A second holder at the same time would make this 2; the sleep keeps each turn open long
      // enough for an overlap to show.
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(1ms);
      --inside;
      ++turns;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(turns, 32);
  EXPECT_EQ(most, 1);
}

}  // namespace
