/*
 * Holds a process-wide edit timestamp in memory and keeps a copy on disk as decimal text. init()
 * has to run before bump_epoch() for the value to outlast the process, because it sets the root
 * that the file is written under. The mutex guards the path alone; the epoch is an atomic, read
 * without it.
 */
#include "page_edit/epoch.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

#include "library/reader/page_epoch.h"
#include "shell/log.h"

namespace varnel::page_edit {

std::atomic<std::uint64_t> EDIT_EPOCH{0};

namespace {
std::mutex g_root_mutex;
std::filesystem::path g_root;

// Reader URLs carry the epoch from the moment this file is linked in.
const bool kEpochInstalled =
    (library::set_page_epoch_source([] { return EDIT_EPOCH.load(std::memory_order_relaxed); }), true);
}  // namespace

void init(const std::filesystem::path& cache_dir) {
  std::filesystem::path root = cache_dir / "page-edits";
  {
    std::lock_guard lock(g_root_mutex);
    g_root = root;
  }
  std::ifstream in(root / "epoch");
  std::string text;
  if (in && std::getline(in, text)) {
    try {
      std::size_t used = 0;
      unsigned long long v = std::stoull(text, &used);
      // Text with a tail is refused: "1700x" parses four of five characters, so the epoch is left
      // as it was. Empty or overflowing text throws and ends the same way.
      if (used == text.size()) EDIT_EPOCH.store(v);
    } catch (...) {
    }
  }
}

std::filesystem::path store_root() {
  std::lock_guard lock(g_root_mutex);
  return g_root;
}

void bump_epoch() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EDIT_EPOCH.store(static_cast<std::uint64_t>(now));
  auto root = store_root();
  // Without a root the new epoch stays in memory only.
  if (root.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  auto tmp = root / "epoch.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << now;
    if (!out) {
      std::filesystem::remove(tmp, ec);
      log_line("page edit", "cannot write the epoch file");
      return;
    }
  }
  std::filesystem::rename(tmp, root / "epoch", ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    log_line("page edit", "cannot replace the epoch file: " + ec.message());
  }
}

}  // namespace varnel::page_edit
