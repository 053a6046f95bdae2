// Where a page edit's backup comes from (a second name of the archive on one
// file system, a copy across two), and what an edit or an undo killed at
// each of its steps leaves: the old archive, or the new one with a backup
// that undoes it, never neither.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "library/archive/run_journal.h"
#include "page_edit/apply.h"
#include "page_edit/listing.h"
#include "page_edit/rewrite.h"
#include "page_edit/store.h"
#include "page_edit/undo.h"
#include "tests/page_edit/fixture.h"
#include "tests/support/zip_builder.h"

namespace varnel::page_edit {
namespace {

using namespace varnel::testing;

class Interrupted : public PageEditTest {
 protected:
  void SetUp() override {
    PageEditTest::SetUp();
    // The run journal lives in the cache folder.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_cache_ = old;
    ::setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1);
  }
  void TearDown() override {
    store_testing::set_other_device(false);
    if (saved_cache_)
      ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    PageEditTest::TearDown();
  }
  // Three pages told apart by width: 10, 20, 30 pixels.
  fs::path volume() {
    std::vector<ZipEntry> entries;
    for (int i = 1; i <= 3; ++i)
      entries.push_back({.name = "00" + std::to_string(i) + ".jpg", .data = picture(10 * i, 8, ".jpg")});
    const fs::path v = series() / "Vol 01.cbz";
    write_bytes(v, zip_bytes(entries));
    return v;
  }
  // Deletes the first page.
  Result<PageEditResult> delete_first(const fs::path& v) {
    auto info = info_impl(v.parent_path(), {0});
    if (!info) return fail(info.error());
    PageEditKeep a, b;
    a.id = 1, b.id = 2;
    return apply_impl(v.parent_path(), {0}, info->sig, {a, b}, std::string("T"), {});
  }
  std::vector<int> widths(const fs::path& zip) {
    std::vector<int> out;
    for (const auto& [name, bytes] : zip_contents(zip)) out.push_back(dims(bytes).first);
    return out;
  }
  std::vector<fs::path> parts() {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(dir / "lib"))
      if (e.path().native().ends_with(".part")) out.push_back(e.path());
    return out;
  }
  fs::path runs() const { return dir / "xdg" / "com.varnel.desktop" / "runs"; }

  // Runs `work` in a child that ends itself when the edit passes `step`
  // (a number: after that many pages are staged); true when it was ended there.
  bool killed_at(const std::string& step, const std::function<void()>& work) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      set_step_hook_for_testing([step](std::string_view at) {
        if (at == step) ::_exit(9);
      });
      set_rewrite_fault_for_testing([step](std::uint64_t done) -> std::optional<std::string> {
        if (std::to_string(done) == step) ::_exit(9);
        return std::nullopt;
      });
      work();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    library::forget_chapters(dir / "lib" / "Series");
    return WIFEXITED(status) && WEXITSTATUS(status) == 9;
  }
  std::optional<std::string> saved_cache_;
};

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Interrupted, TheBackupIsTheOldArchiveOnOneFileSystemAndACopyAcrossTwo) {
  for (bool other : {false, true}) {
    SCOPED_TRACE(other ? "other file system" : "one file system");
    store_testing::set_other_device(other);
    const fs::path v = volume();
    const std::string old_bytes = read_all(v);
    const ino_t old_inode = inode(v);
    auto r = delete_first(v);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(widths(v), (std::vector<int>{20, 30}));
    const fs::path copy = store() / r->undoId / "0";
    EXPECT_EQ(read_all(copy), old_bytes);
    // One file system: the old archive itself, under its backup name only.
    EXPECT_EQ(inode(copy) == old_inode, !other);
    EXPECT_EQ(fs::hard_link_count(copy), 1u);
    EXPECT_EQ(history_impl()->front().bytes, old_bytes.size() + fs::file_size(store() / r->undoId / "manifest.json"));

    auto u = undo_impl(r->undoId);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(read_all(v), old_bytes);
    EXPECT_TRUE(parts().empty());
    EXPECT_FALSE(fs::exists(store() / r->undoId));
    fs::remove_all(dir / "lib");
  }
}

// A real second file system, where the machine has one.
TEST_F(Interrupted, AStoreOnAnotherFileSystemGetsACopy) {
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to write to";
  const fs::path elsewhere = fs::path("/dev/shm") / ("varnel-pe-store-" + std::to_string(::getpid()));
  library::set_page_edit_root_for_testing(elsewhere);
  const fs::path v = volume();
  const std::string old_bytes = read_all(v);
  auto r = delete_first(v);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(elsewhere / r->undoId / "0"), old_bytes);
  ASSERT_TRUE(undo_impl(r->undoId));
  EXPECT_EQ(read_all(v), old_bytes);
  fs::remove_all(elsewhere);
}

TEST_F(Interrupted, AnEditKilledAtAnyStepLeavesTheOldArchiveOrTheNewOneWithItsBackup) {
  for (bool other : {false, true}) {
    store_testing::set_other_device(other);
    // "1": while the new archive is being written.
    for (const std::string step : {"backed up", "1", "staged", "committed"}) {
      SCOPED_TRACE(step + (other ? ", other file system" : ""));
      const fs::path v = volume();
      ASSERT_TRUE(killed_at(step, [&] { (void)delete_first(v); }));
      const auto now = widths(v);
      ASSERT_TRUE(now == (std::vector<int>{10, 20, 30}) || now == (std::vector<int>{20, 30}));
      const auto history = history_impl();
      ASSERT_TRUE(history);
      if (now.size() == 2) {
        // The new archive: its backup takes it back.
        ASSERT_EQ(history->size(), 1u);
        ASSERT_TRUE(undo_impl(history->front().id));
        EXPECT_EQ(widths(v), (std::vector<int>{10, 20, 30}));
      }
      library::archive::recover_interrupted_runs(runs());
      EXPECT_TRUE(parts().empty());
      EXPECT_EQ(widths(v), (std::vector<int>{10, 20, 30}));
      fs::remove_all(dir / "lib");
      fs::remove_all(store());
    }
  }
}

TEST_F(Interrupted, AnUndoKilledAtAnyStepLeavesAnArchiveAndCanBeRepeated) {
  for (bool other : {false, true}) {
    store_testing::set_other_device(other);
    for (const std::string step : {"restoring", "restored"}) {
      SCOPED_TRACE(step + (other ? ", other file system" : ""));
      const fs::path v = volume();
      auto r = delete_first(v);
      ASSERT_TRUE(r) << r.error();
      ASSERT_TRUE(killed_at(step, [&] { (void)undo_impl(r->undoId); }));
      const auto now = widths(v);
      EXPECT_TRUE(now == (std::vector<int>{10, 20, 30}) || now == (std::vector<int>{20, 30}));
      library::archive::recover_interrupted_runs(runs());
      EXPECT_TRUE(parts().empty());
      auto again = undo_impl(r->undoId);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(widths(v), (std::vector<int>{10, 20, 30}));
      fs::remove_all(dir / "lib");
    }
  }
}

}  // namespace
}  // namespace varnel::page_edit
