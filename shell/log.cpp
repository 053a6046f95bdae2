#include "shell/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace varnel {
namespace {
std::atomic<bool> g_quiet{false};
std::mutex g_log_mutex;
}  // namespace

void log_set_quiet(bool quiet) { g_quiet = quiet; }

void log_line(std::string_view prefix, std::string_view text) {
  if (g_quiet) return;
  std::string line;
  line.reserve(prefix.size() + text.size() + 3);
  line.append(prefix).append(": ").append(text).push_back('\n');
  std::lock_guard lock(g_log_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace varnel
