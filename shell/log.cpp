/*
 * Builds each diagnostic line in full and writes it to standard error in one call under a lock, so
 * lines from several threads do not mix.
 */
#include "shell/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "base/mutex.h"

namespace varnel {
namespace {
std::atomic<bool> g_quiet{false};
base::Mutex g_log_mutex;
}  // namespace

void log_set_quiet(bool quiet) { g_quiet = quiet; }

std::string bounded_log_text(std::string_view text) {
  if (text.size() <= kLogTextLimit) return std::string(text);
  // Bytes of the form 10xxxxxx continue a character: when the one at 2048 is the third of its
  // character, cut steps back to 2046.
  std::size_t cut = kLogTextLimit;
  // Never split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size() - cut) + " more bytes)";
}

void log_line(std::string_view prefix, std::string_view text) {
  if (g_quiet) return;
  std::string line;
  line.reserve(prefix.size() + std::min(text.size(), kLogTextLimit) + 32);
  line.append(prefix).append(": ").append(bounded_log_text(text)).push_back('\n');
  base::MutexLock lock(g_log_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace varnel
