/*
 * Keeps the edit stamp in memory and in a small file, so that it outlives the process.
 * init_page_epoch reads the file and fixes the store folder; bump_epoch then sets a new stamp and
 * writes it there. The stamp is an atomic, while the folder path is guarded by its own mutex and
 * handed out as a copy.
 */
#include "library/pages/page_epoch.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/mutex.h"
#include "shell/log.h"

namespace varnel::library {
namespace fs = std::filesystem;

std::atomic<std::uint64_t> EDIT_EPOCH{0};

namespace {
base::Mutex g_root_mu;
fs::path g_root GUARDED_BY(g_root_mu);
}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Only one sign is dropped: "+5" gives 5, while "++5" and a lone "+" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit 5
    // still fits, giving the 64-bit maximum, and 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t parse_epoch(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // "42\n" gives 42; "4 2" gives 0, because inner space is not a digit.
  return parse_decimal(text).value_or(0);
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void init_page_epoch(const fs::path& cache_dir) {
  fs::path root = cache_dir / "page-edits";
  std::ifstream in(root / "epoch", std::ios::binary);
  std::uint64_t value = 0;
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    value = parse_epoch(text.str());
  }
  EDIT_EPOCH.store(value, std::memory_order_relaxed);
  base::MutexLock lock(g_root_mu);
  // A later call reloads the stamp but leaves the folder as it is.
  if (g_root.empty()) g_root = std::move(root);
}

fs::path page_edit_store_root() {
  base::MutexLock lock(g_root_mu);
  return g_root;
}

Result<fs::path> page_edit_root() {
  auto r = page_edit_store_root();
  if (r.empty()) return fail("Page editor isn't ready");
  return r;
}

void set_page_edit_root_for_testing(std::optional<fs::path> root) {
  base::MutexLock lock(g_root_mu);
  g_root = root ? *root : fs::path();
}

void bump_epoch() {
  // Read once, so that memory and file hold the same number.
  const std::uint64_t now = now_ms();
  EDIT_EPOCH.store(now, std::memory_order_relaxed);
  auto root = page_edit_store_root();
  if (root.empty()) return;
  std::error_code ec;
  fs::create_directories(root, ec);
  // Written beside the target, so the rename stays within one folder and a reader of the file
  // finds the old or the new number, not half of one.
  auto tmp = root / "epoch.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out << now;
    // Closing flushes the buffer, so the check below also catches a write that fails late, as on a
    // full disk. A folder that could not be created shows up here too.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      log_line("page edit", "cannot write the epoch file");
      return;
    }
  }
  fs::rename(tmp, root / "epoch", ec);
  if (ec) {
    fs::remove(tmp, ec);
    log_line("page edit", "cannot replace the epoch file: " + ec.message());
  }
}

}  // namespace varnel::library
