#include "translate/store_dirs.h"

#include <mutex>

namespace varnel {
namespace {
std::mutex g_dirs_mutex;
std::filesystem::path g_context, g_history;

// The first value stays: a second call changes nothing.
void set_dir(std::filesystem::path& slot, const std::filesystem::path& dir) {
  {
    std::lock_guard lock(g_dirs_mutex);
    if (!slot.empty()) return;
    slot = dir;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}
}  // namespace

void llm::init(const std::filesystem::path& data_dir) { set_dir(g_context, data_dir / "translate-context"); }
std::filesystem::path llm::context_dir() {
  std::lock_guard lock(g_dirs_mutex);
  return g_context;
}
void history::init(const std::filesystem::path& data_dir) { set_dir(g_history, data_dir / "translate-history"); }
std::filesystem::path history::history_dir() {
  std::lock_guard lock(g_dirs_mutex);
  return g_history;
}

}  // namespace varnel
