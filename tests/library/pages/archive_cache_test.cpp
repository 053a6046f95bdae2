/*
 * Exercises the disk cache of extracted archive pages with real 7z and tar files, from a page
 * request down to the folder listing. The first three pages are streamed; a later one makes the
 * cache fill a temporary folder, which takes its final name, a key made from the archive's path
 * and signature, once it is complete. The extract hook runs while that folder is being filled, and
 * the tests use it to count, delay, break or pause extractions. Root and hook are shared state, so
 * the fixture sets the root before each test and clears both afterwards.
 */
#include "library/pages/archive_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "library/pages/pages.h"
#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// No inner name is set, so the chapter covers the whole archive.
Chapter archive_chapter(const fs::path& p) {
  Chapter c;
  c.label = p.filename().string();
  c.path = p;
  c.kind = ChapterKind::Archive;
  return c;
}

// With the error code a missing folder gives an empty list instead of an exception. Sorting is
// needed because directory order is unspecified. Dot files are included, so the ".used" marker
// shows up in the counts.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A 7z chapter of `n` pages named 01.jpg … with distinct bytes.
fs::path make_7z(const TempDir& t, const std::string& name, int n) {
  std::string files;
  for (int i = 1; i <= n; ++i) {
    std::string page = (i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
    // Length and letter both depend on the page number, so a mix-up of pages is noticed: page 4 is
    // 1004 bytes of 'e'.
    t.file("src-" + name + "/" + page, std::string(1000 + i, static_cast<char>('a' + i % 26)));
    files += " " + page;
  }
  // -ms=on makes the archive solid, so reaching a late page means decompressing those before it.
  EXPECT_TRUE(testing::sh_in(t / ("src-" + name), "7z a -ms=on ../" + name + files));
  return t / name;
}

class ArchiveCache : public ::testing::Test {
 protected:
  // Only the path is set here; the "archives" folder itself appears with the first extraction,
  // which some tests rely on.
  void SetUp() override { archive_cache::testing::reset(cache.path() / "archives"); }
  // The hooks capture locals of the test by reference, so the hook must not outlive the test body.
  void TearDown() override {
    archive_cache::testing::set_extract_hook(nullptr);
    archive_cache::testing::reset(std::nullopt);
  }
  TempDir cache;
  // Archives are kept apart from the cache, so a listing of the root shows only what the cache put
  // there.
  TempDir lib;
};

// The index is padded to five digits but not cut, as 123456 shows. Of the extension, ASCII letters
// and digits are kept in lowercase, at most five of them: "j-p_g" becomes "jpg". If nothing
// remains, "img" takes its place.
TEST(ArchiveCacheNames, FileNamesKeepIndexAndShortExtension) {
  struct Case {
    std::size_t index;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {0, "cover.JPEG", "00000.jpeg"},  {7, "ch1/p.JPG", "00007.jpg"}, {12, "noext", "00012.img"},
      {3, "x.abcdefg", "00003.abcde"},  {4, "x.j-p_g", "00004.jpg"},   {5, "x.!!!", "00005.img"},
      {123456, "a.png", "123456.png"},  {6, ".hidden", "00006.img"},   {8, "d.x/page", "00008.img"},
      {9, "bad.\xff\xfe", "00009.img"},
  };
  for (const auto& c : cases) EXPECT_EQ(archive_cache::file_name(c.index, c.name), c.want) << c.name;
}

TEST_F(ArchiveCache, LatePageExtractsOnceUnderConcurrentRequests) {
  auto arc = make_7z(lib, "v.7z", 12);
  Chapter ch = archive_chapter(arc);
  auto locs = chapter_page_locs(ch);
  ASSERT_EQ(locs.size(), 12u);
  // The first three pages are streamed: no extraction folder yet.
  for (int i = 0; i < 3; ++i) {
    auto p = read_page_loc(ch, locs[i]);
    ASSERT_TRUE(p);
    // Index i is page i + 1, which make_7z gave 1000 + i + 1 bytes.
    EXPECT_EQ(p->bytes.size(), 1001u + i);
  }
  EXPECT_FALSE(fs::exists(cache / "archives"));

  std::atomic<int> extractions{0};
  // The pause keeps the extraction open long enough for other threads to ask for pages while it is
  // still running.
  archive_cache::testing::set_extract_hook([&](const fs::path&) {
    ++extractions;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      // 3 + i % 9 covers indexes 3 to 11, the pages beyond the streamed ones. For i = 0 that is
      // page 4, so 1004 bytes of 'e' are expected.
      auto p = read_page_loc(ch, locs[3 + i % 9]);
      if (p && p->bytes == std::string(1004 + i % 9, static_cast<char>('a' + (4 + i % 9) % 26))) ++good;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 20);
  EXPECT_EQ(extractions, 1);
  auto key = archive_cache::key_for(arc, *archive_cache::signature(arc));
  EXPECT_EQ(folder_names(cache / "archives"), std::vector<std::string>{key});
  auto files = folder_names(cache / "archives" / key);
  // Twelve pages and the ".used" marker, which sorts first because a dot comes before the digits.
  ASSERT_EQ(files.size(), 13u);
  EXPECT_EQ(files.front(), ".used");
  EXPECT_EQ(files[1], "00000.jpg");
  EXPECT_EQ(testing::read_all(cache / "archives" / key / "00011.jpg"), std::string(1012, 'm'));

  // A touched archive gets a new folder; the old one stays.
  fs::last_write_time(arc, fs::last_write_time(arc) + std::chrono::hours(1));
  // The new modification time changes the signature and with it the key. The old locations still
  // work because the entries have not changed.
  ASSERT_TRUE(read_page_loc(ch, locs[5]));
  EXPECT_EQ(folder_names(cache / "archives").size(), 2u);
  EXPECT_EQ(extractions, 2);
}

// After a failed extraction, callers that were waiting and callers that
// arrive later still take turns: never two extractions of one folder.
TEST_F(ArchiveCache, ExtractionsOfOneArchiveNeverOverlapAfterAFailure) {
  auto arc = make_7z(lib, "v.7z", 6);
  Chapter ch = archive_chapter(arc);
  // active counts the hooks running at this moment, and most keeps the highest value it reached.
  std::atomic<int> calls{0}, active{0}, most{0};
  archive_cache::testing::set_extract_hook([&](const fs::path& tmp) {
    int now = ++active;
    // Raises most to now without a lock: a failed exchange reloads m, and the loop ends once m is
    // no longer below now.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    // Post-increment on the atomic lets exactly one call see 0, so only the first extraction loses
    // its folder.
    if (calls++ == 0) fs::remove_all(tmp);  // the first extraction cannot write
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --active;
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto p = read_page_loc(ch, PageOther{"06.jpg"});
      if (p && p->bytes.size() == 1006) ++good;
    });
    // Starts 15 ms apart against a 40 ms hook put some readers in the queue during the failing
    // extraction and others after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 8);
  EXPECT_EQ(most, 1);
  // One failure and one success; the remaining readers are served from the published folder.
  EXPECT_EQ(calls, 2);
}

TEST_F(ArchiveCache, FailedExtractionPublishesNothingAndPagesStillStream) {
  // A tar whose later part is cut off: the early pages are intact.
  for (int i = 1; i <= 6; ++i) lib.file("src/" + std::to_string(i) + ".jpg", std::string(20000, 'a' + i));
  ASSERT_TRUE(testing::sh_in(lib / "src", "tar cf ../whole.tar 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg 6.jpg"));
  auto whole = testing::read_all(lib / "whole.tar");
  // Each tar member takes a 512-byte header plus 20000 bytes padded to 20480, 20992 in all. The
  // cut therefore keeps five whole members and 100 bytes of the sixth header.
  testing::write_bytes(lib / "cut.tar", whole.substr(0, 5 * 20992 + 100));
  Chapter ch = archive_chapter(lib / "cut.tar");
  auto names = archive_cache::image_names(ch.path, ch);
  ASSERT_GE(names->size(), 5u);
  // Extraction is all or nothing: the missing sixth page makes it fail, and the next line checks
  // that no temporary folder remains either.
  EXPECT_FALSE(archive_cache::extracted_dir(ch.path, names, ch));
  EXPECT_TRUE(folder_names(cache / "archives").empty());
  // Page 4 lies past the first three, so it would normally come from the cache. With extraction
  // failing it is streamed, which works because it sits before the cut.
  auto p = read_page_loc(ch, PageOther{"4.jpg"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes, std::string(20000, 'a' + 4));
  EXPECT_TRUE(folder_names(cache / "archives").empty());
}

TEST_F(ArchiveCache, WithoutRootPagesStreamAndNamesStillCache) {
  // Takes away the root that SetUp has just set, which turns the disk cache off. The name list is
  // kept in memory and does not need it.
  archive_cache::testing::reset(std::nullopt);
  auto arc = make_7z(lib, "v.7z", 5);
  Chapter ch = archive_chapter(arc);
  auto p = read_page_loc(ch, PageOther{"05.jpg"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "05.jpg");
  EXPECT_EQ(archive_cache::testing::names_cached(), 1u);
  EXPECT_FALSE(fs::exists(cache / "archives"));
}

TEST_F(ArchiveCache, NameMapIsClearedPastTwoHundredFiftySixArchives) {
  lib.file("src/1.jpg", "x");
  ASSERT_TRUE(testing::sh_in(lib / "src", "tar cf ../a.tar 1.jpg"));
  auto bytes = testing::read_all(lib / "a.tar");
  // The contents are identical, but each path is an entry of its own. The map may hold 256; the
  // 257th archive empties it and is then the only one left.
  for (int i = 0; i < 257; ++i) {
    auto p = lib / ("t" + std::to_string(i) + ".tar");
    testing::write_bytes(p, bytes);
    EXPECT_EQ(archive_cache::image_names(p, archive_chapter(p))->size(), 1u);
  }
  EXPECT_EQ(archive_cache::testing::names_cached(), 1u);
}

TEST_F(ArchiveCache, PruneRemovesLeastRecentlyUsedAndLeftoverTemporaries) {
  fs::path root = cache / "archives";
  auto now = fs::file_time_type::clock::now();
  // (name, bytes, hours since last use or -1 for no marker)
  struct F {
    const char* name;
    int kb;
    int hours;
  };
  // Sizes add up to 1000 KiB. The age comes from the time of the ".used" file, and a folder
  // without one ranks among the first to go.
  const F folders[] = {{"old", 300, 50}, {"nomark", 100, -1}, {"mid", 300, 20}, {"new", 300, 1}};
  for (const auto& f : folders) {
    testing::write_bytes(root / f.name / "00000.jpg", std::string(f.kb * 1024, 'x'));
    if (f.hours >= 0) {
      testing::write_bytes(root / f.name / ".used", "");
      fs::last_write_time(root / f.name / ".used", now - std::chrono::hours(f.hours));
    }
  }
  testing::write_bytes(root / "crashed.tmp" / "00000.jpg", "x");
  testing::write_bytes(root / "stray-file", "x");
  // Total 1000 KiB over a 900 KiB limit: down to at most 500 KiB.
  archive_cache::prune(root, 900 * 1024, 500 * 1024);
  // Dropping nomark and old leaves 600 KiB, still above the target, so mid goes too and 300 KiB
  // remain. The plain file stays because only folders are removed.
  EXPECT_EQ(folder_names(root), (std::vector<std::string>{"new", "stray-file"}));

  // Under the limit nothing but temporaries goes.
  testing::write_bytes(root / "again.tmp" / "x", "x");
  archive_cache::prune(root, 900 * 1024, 500 * 1024);
  EXPECT_EQ(folder_names(root), (std::vector<std::string>{"new", "stray-file"}));
  // A root that does not exist must be accepted quietly, even with zero limits.
  archive_cache::prune(root / "missing", 0, 0);
}

TEST_F(ArchiveCache, PruneLeavesTheTemporaryOfARunningExtraction) {
  auto arc = make_7z(lib, "v.7z", 6);
  Chapter ch = archive_chapter(arc);
  std::mutex mu;
  std::condition_variable cv;
  bool filling = false, pruned = false;
  // Stops the extraction halfway: it announces that the folder is being filled, then waits until
  // the main thread has pruned. The predicates guard against spurious wakeups and against a signal
  // sent before the wait begins.
  archive_cache::testing::set_extract_hook([&](const fs::path&) {
    std::unique_lock lk(mu);
    filling = true;
    cv.notify_all();
    cv.wait(lk, [&] { return pruned; });
  });
  std::thread reader([&] { EXPECT_TRUE(read_page_loc(ch, PageOther{"06.jpg"})); });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return filling; });
  }
  auto key = archive_cache::key_for(arc, *archive_cache::signature(arc));
  auto tmp_names = folder_names(cache / "archives");
  ASSERT_EQ(tmp_names.size(), 1u);
  EXPECT_TRUE(tmp_names[0].starts_with(key + ".") && tmp_names[0].ends_with(".tmp")) << tmp_names[0];
  // The temporary belongs to a running extraction, so it must survive although a leftover of the
  // same form would be deleted.
  archive_cache::prune(cache / "archives", archive_cache::PRUNE_LIMIT, archive_cache::PRUNE_TARGET);
  EXPECT_EQ(folder_names(cache / "archives"), tmp_names);
  {
    std::lock_guard lk(mu);
    pruned = true;
  }
  cv.notify_all();
  // The folder gets its final name only when the reader finishes, so the checks have to come after
  // the join.
  reader.join();
  EXPECT_EQ(folder_names(cache / "archives"), std::vector<std::string>{key});
  EXPECT_EQ(folder_names(cache / "archives" / key).size(), 7u);
}

// Processes sharing one cache: two extract the same archive while a third
// prunes at its start. Every run publishes one complete folder and leaves
// no temporaries.
TEST_F(ArchiveCache, ProcessesExtractingOneArchiveWhileAnotherPrunesPublishCompleteFolders) {
  auto arc = make_7z(lib, "v.7z", 30);
  Chapter ch = archive_chapter(arc);
  // Listed once in the parent; the forked children inherit their own copy of the names.
  auto names = archive_cache::image_names(arc, ch);
  ASSERT_EQ(names->size(), 30u);
  auto key = archive_cache::key_for(arc, *archive_cache::signature(arc));
  for (int trial = 0; trial < 6; ++trial) {
    // A fresh root for each trial, since a folder published earlier would make the extraction
    // unnecessary.
    fs::path root = cache / ("trial" + std::to_string(trial));
    fs::create_directories(root);
    auto spawn = [&](auto work) {
      pid_t pid = fork();
      // _exit skips destructors and exit handlers. A normal exit from the child could run cleanup
      // that belongs to the parent, such as removing the temporary folders.
      if (pid == 0) _exit(work() ? 0 : 1);
      return pid;
    };
    auto extract = [&] {
      // Runs after the fork, so it changes the root and the hook in this child only.
      archive_cache::testing::reset(root);
      archive_cache::testing::set_extract_hook(
          [](const fs::path&) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
      auto dir = archive_cache::extracted_dir(arc, names, ch);
      return dir && folder_names(*dir).size() == 31u;  // 30 pages and ".used"
    };
    auto prune = [&] {
      // Pruning repeats for 150 ms, long enough to overlap the extractions, whose hooks hold them
      // for 30 ms.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
      while (std::chrono::steady_clock::now() < until)
        archive_cache::prune(root, archive_cache::PRUNE_LIMIT, archive_cache::PRUNE_TARGET);
      return true;
    };
    pid_t pids[] = {spawn(extract), spawn(prune), spawn(extract)};
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "trial " << trial;
    }
    // Exactly one name means that both extractors settled on the same folder and no temporary is
    // left.
    EXPECT_EQ(folder_names(root), std::vector<std::string>{key}) << "trial " << trial;
    EXPECT_EQ(folder_names(root / key).size(), 31u) << "trial " << trial;
  }
}

TEST_F(ArchiveCache, PruneRemovesATemporaryWhoseFillerIsGone) {
  fs::path root = cache / "archives";
  // Named for a process that no longer runs, or for none: leftovers.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Until it is waited for, the ended child remains as a zombie and its process number still
  // counts as in use.
  waitpid(gone, nullptr, 0);
  testing::write_bytes(root / ("k." + std::to_string(gone) + "-1.tmp") / "00000.jpg", "x");
  testing::write_bytes(root / "k.tmp" / "00000.jpg", "x");
  // Named for this process a moment ago: it may be about to lock it.
  testing::write_bytes(root / ("k." + std::to_string(getpid()) + "-7.tmp") / "00000.jpg", "x");
  archive_cache::prune(root, archive_cache::PRUNE_LIMIT, archive_cache::PRUNE_TARGET);
  EXPECT_EQ(folder_names(root), std::vector<std::string>{"k." + std::to_string(getpid()) + "-7.tmp"});
}

}  // namespace
}  // namespace varnel::library
