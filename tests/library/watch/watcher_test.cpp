/*
 * Checks which file changes make the library report itself as changed, first with the plain filter
 * functions and then on real folders. The TreeWatcher test collects debounced batches through a
 * callback. The LibraryWatcher tests count library:changed events and read the folder names kept
 * in the watcher's state. Changes arrive while the test thread sleeps, so what the callbacks write
 * is atomic or behind a mutex, and waits have a deadline. To show that nothing was reported, a
 * test has to sit out a full debounce window.
 */
#include "library/watch/watcher.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/events.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WatchFilter, OptimizedFoldersBelowTheRootAreIgnored) {
  struct Case {
    std::vector<fs::path> roots;
    std::string path;
    bool ignored;
  };
  const std::vector<fs::path> lib = {"/lib"};
  // Folder names below the root are judged one by one, trimmed and without regard to case, and
  // must begin with "optimized" and a space. So "optimized " is trimmed to "optimized" and no
  // longer matches, and "optimizedx" lacks the space. A matching folder above the root, as in
  // "/m/optimized old/lib", does not count.
  const Case cases[] = {
      {lib, "/lib/S/optimized cbz (WebP, grayscale)/v1.cbz", true},
      {lib, "/lib/S/Optimized CBZ/v1.cbz", true},
      {lib, "/lib/S/ \xe3\x80\x80optimized x/v1.cbz", true},  // trimmed first
      {lib, "/lib/S/optimized/v1.cbz", false},
      {lib, "/lib/S/optimized /v1.cbz", false},
      {lib, "/lib/S/optimizedx/v1.cbz", false},
      {lib, "/lib/S/ch 1/001.jpg", false},
      {lib, "/lib", false},
      {lib, "/lib/S/optimized \xff/v1.cbz", false},  // not text: skipped
      {{"/m/optimized old/lib"}, "/m/optimized old/lib/S/ch/1.jpg", false},
      {{"/lib", "/lib/S/optimized x"}, "/lib/S/optimized x/1.jpg", true},  // the outer root cuts first
      {{"/lib/"}, "/lib/S/optimized x/1.jpg", true},
      {lib, "/elsewhere/optimized x/1.jpg", true},  // outside every root: the whole path
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored_change_path(c.path, c.roots), c.ignored) << c.path;
}

TEST(WatchFilter, OneCountingPathMakesABatchEmit) {
  const std::vector<fs::path> roots = {"/lib"};
  auto batch = [](std::vector<Change> cs, std::vector<std::string> errors = {}) {
    return ChangeBatch{std::move(cs), std::move(errors)};
  };
  // `opt` is a path the filter ignores and `ch` is one that counts.
  const fs::path opt = "/lib/S/optimized cbz/1.webp", ch = "/lib/S/ch/1.jpg";
  EXPECT_FALSE(batch_emits(batch({}), roots));
  // An error in the batch silences it, although the Create on its own would count.
  EXPECT_FALSE(batch_emits(batch({{ChangeKind::Create, {ch}}}, {"overflow"}), roots));
  // Metadata and unclassified changes do not count, even on an ordinary path.
  EXPECT_FALSE(batch_emits(batch({{ChangeKind::ModifyMetadata, {ch}}, {ChangeKind::Other, {ch}}}), roots));
  EXPECT_FALSE(batch_emits(batch({{ChangeKind::ModifyData, {opt}}, {ChangeKind::Remove, {opt}}}), roots));
  EXPECT_TRUE(batch_emits(batch({{ChangeKind::ModifyData, {opt}}, {ChangeKind::Create, {ch}}}), roots));
  // One counting name out of the two in a rename is enough.
  EXPECT_TRUE(batch_emits(batch({{ChangeKind::Rename, {opt, ch}}}), roots));
  EXPECT_TRUE(batch_emits(batch({{ChangeKind::Remove, {"/lib"}}}), roots));
}

TEST(TreeWatcher, APathWrittenManyTimesQueuesOneChangeOfEachKind) {
  fs::path dir = fs::temp_directory_path() / ("varnel-tree-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Guards `seen`, which the callback fills while the test thread waits and reads.
  std::mutex mu;
  std::vector<Change> seen;
  auto w = TreeWatcher::create(1s, [&](const ChangeBatch& b) {
    std::lock_guard lock(mu);
    seen.insert(seen.end(), b.changes.begin(), b.changes.end());
  });
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE((*w)->watch(dir));
  {
    // Alternating files, so that the kernel cannot fold the writes together.
    std::ofstream a(dir / "a.cbz"), b(dir / "b.cbz");
    // Flushing after each write makes 300 separate writes per file, instead of one when the stream
    // closes.
    for (int i = 0; i < 300; ++i) a << "page" << std::flush, b << "page" << std::flush;
  }
  auto count = [&](const fs::path& p, ChangeKind k) {
    std::lock_guard lock(mu);
    return std::count_if(seen.begin(), seen.end(), [&](const Change& c) { return c.kind == k && c.paths.back() == p; });
  };
  auto until = std::chrono::steady_clock::now() + 5s;
  // A Create for both files shows that their changes have been delivered. After five seconds the
  // loop gives up, so a lost change fails the checks below instead of hanging the test.
  while ((count(dir / "a.cbz", ChangeKind::Create) == 0 || count(dir / "b.cbz", ChangeKind::Create) == 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  for (const char* name : {"a.cbz", "b.cbz"}) {
    EXPECT_EQ(count(dir / name, ChangeKind::Create), 1) << name;
    // The 300 writes must have been folded into a single change.
    EXPECT_EQ(count(dir / name, ChangeKind::ModifyData), 1) << name;
  }
  // Stops the watcher first, so that removing the folder is not reported to the callback.
  w->reset();
  fs::remove_all(dir);
}

struct WatchLibrary : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("varnel-watch-" + std::to_string(::getpid()));
  // Counts events since the last settle(), which sets it back to zero.
  std::atomic<int> changed{0};
  int sub = 0;
  LibraryWatcher state;

  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(root / "S" / "ch 1");
    fs::create_directories(root / "S" / "optimized cbz (WebP)");
    // Only an event with a null payload is counted, so one that carried data would show up as
    // missing.
    sub = events::subscribe([this](const std::string& name, const nlohmann::ordered_json& payload) {
      if (name == "library:changed" && payload.is_null()) ++changed;
    });
  }
  void TearDown() override {
    // The callback holds `this`, so it is unsubscribed first. The call with no roots then drops
    // the watcher before its folders are removed.
    events::unsubscribe(sub);
    (void)watch_library_blocking(app(), state, {});
    fs::remove_all(root);
  }
  void write(const fs::path& p) { std::ofstream(p) << "page"; }

  // Waits for the count to reach `want`, then for a quiet debounce window
  // in which it must not grow.
  int settle(int want) {
    auto until = std::chrono::steady_clock::now() + 4s;
    while (changed < want && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(25ms);
    // Longer than the debounce window, so a late extra batch has time to arrive and spoil the
    // count. With `want` at 0 the loop above ends at once and this sleep is the whole wait.
    std::this_thread::sleep_for(kWatchWindow + 600ms);
    // Reads and clears in one step, so the next call starts from zero and no event is lost in
    // between.
    return changed.exchange(0);
  }
};

TEST_F(WatchLibrary, OneEventPerDebouncedBatch) {
  // The missing root is passed over and the existing one is watched.
  ASSERT_TRUE(watch_library_blocking(app(), state, {(root / "missing").string(), root.string()}));
  ASSERT_TRUE(state.watcher);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) write(root / "S" / "ch 1" / (std::to_string(i) + ".jpg"));
  auto until = std::chrono::steady_clock::now() + 4s;
  while (changed == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The clock started before the first write, so an event earlier than this would mean that the
  // window was not waited out. The 100 ms are slack for timer steps.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWatchWindow - 100ms);  // not before the quiet window
  // The burst is coalesced. A loaded machine may read its notifications
  // across two debouncer ticks, so two batches are possible; five are not.
  int burst = settle(1);
  EXPECT_GE(burst, 1) << "a burst of writes";
  EXPECT_LT(burst, 5) << "a burst of writes";

  // Both a file written into an optimizer folder and the making of such a folder must stay silent.
  write(root / "S" / "optimized cbz (WebP)" / "v1.cbz");
  fs::create_directory(root / "S" / "Optimized CBZ");
  EXPECT_EQ(settle(0), 0) << "optimizer output";

  // utimes changes timestamps and no content, so it arrives as a metadata change.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimes((root / "S" / "ch 1" / "0.jpg").c_str(), times);
  EXPECT_EQ(settle(0), 0) << "new timestamps only";

  auto taken = [this] {
    // The watcher adds to this list while the test runs, so it is taken under the lock. Taking it
    // leaves it empty, and the next look shows only newer changes.
    base::MutexLock lock(state.changes_mu);
    return std::exchange(state.changes, {});
  };
  (void)taken();
  fs::rename(root / "S" / "ch 1", root / "S" / "Chapter 1");
  EXPECT_EQ(settle(1), 1) << "a rename";
  // The interface reads the reported folders once more after a settle:
  // both names of a rename are kept for it, the optimizer's are not.
  auto renamed = taken();
  EXPECT_NE(std::find(renamed.begin(), renamed.end(), (root / "S" / "ch 1").string()), renamed.end());
  EXPECT_NE(std::find(renamed.begin(), renamed.end(), (root / "S" / "Chapter 1").string()), renamed.end());

  // New folders are watched as they appear, moved ones under their new name.
  fs::create_directory(root / "S" / "ch 2");
  // Besides checking the event, this wait gives the watcher time to start on the new folder before
  // a file is written into it.
  EXPECT_EQ(settle(1), 1);
  write(root / "S" / "ch 2" / "1.jpg");
  EXPECT_EQ(settle(1), 1) << "inside a folder made after the start";
  fs::rename(root / "S" / "Chapter 1", root / "S" / "optimized cbz (old)");
  // The move still counts, because the old name, "Chapter 1", is not an ignored one.
  EXPECT_EQ(settle(1), 1);
  (void)taken();
  write(root / "S" / "optimized cbz (old)" / "9.jpg");
  EXPECT_EQ(settle(0), 0) << "inside a folder renamed into an optimizer name";
  // Ignored changes must leave no folder names behind either, not just send no event.
  EXPECT_TRUE(taken().empty());

  fs::remove(root / "S" / "ch 2" / "1.jpg");
  EXPECT_EQ(settle(1), 1) << "a removal";
}

TEST_F(WatchLibrary, EachCallReplacesTheWatcher) {
  ASSERT_TRUE(watch_library_blocking(app(), state, {}));
  EXPECT_FALSE(state.watcher);
  // Neither path exists, as "x" was never made. The call still succeeds, but there is nothing to
  // watch and so no watcher.
  ASSERT_TRUE(watch_library_blocking(app(), state, {(root / "missing").string(), (root / "S/ch 1/x").string()}));
  EXPECT_FALSE(state.watcher);

  ASSERT_TRUE(watch_library_blocking(app(), state, {(root / "S" / "ch 1").string()}));
  ASSERT_TRUE(state.watcher);
  // Watches are counted per folder, and this one has no folders inside.
  EXPECT_EQ(state.watcher->watch_count(), 1u);
  // Replacing the watcher takes the count from 1 to 4; adding to the old one would have given 5.
  ASSERT_TRUE(watch_library_blocking(app(), state, {root.string()}));
  EXPECT_EQ(state.watcher->watch_count(), 4u);  // root, S and its two folders

  ASSERT_TRUE(watch_library_blocking(app(), state, {}));
  EXPECT_FALSE(state.watcher);
  write(root / "S" / "ch 1" / "1.jpg");
  // The write would have counted under the previous watcher, so silence shows that it is really
  // gone.
  EXPECT_EQ(settle(0), 0) << "nothing watched";
}

}  // namespace
}  // namespace varnel::library
