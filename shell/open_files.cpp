/*
 * Queues archives the system asks to open and makes background work pause meanwhile. queue()
 * filters the paths, raises the deadline, stores the names and emits an event; take_open_files
 * then empties the list. The pause lasts while a ForegroundGuard lives or the deadline lies ahead,
 * and yield_to_foreground() polls both.
 */
#include "shell/open_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "shell/dispatcher.h"

namespace varnel::open_files {
namespace {

std::atomic<std::uint64_t> g_foreground_until_ms{0};
std::atomic<std::uint32_t> g_foreground_opens{0};

constexpr std::uint64_t kQueuedHoldMs = 8000;
constexpr std::uint64_t kAfterResolveMs = 3000;
constexpr auto kMaxWait = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(30);

bool is_archive_name(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".cbz" || ext == ".cbr";
}

}  // namespace

std::uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void raise_foreground_until(std::uint64_t until_ms) {
  std::uint64_t cur = g_foreground_until_ms.load();
  // A failed exchange reloads cur, so a later deadline set by another thread wins: with 9000
  // stored, 8000 changes nothing.
  while (cur < until_ms && !g_foreground_until_ms.compare_exchange_weak(cur, until_ms)) {
  }
}

std::uint64_t foreground_until() { return g_foreground_until_ms.load(); }

ForegroundGuard::ForegroundGuard() { g_foreground_opens.fetch_add(1); }

ForegroundGuard::~ForegroundGuard() {
  // Raised before the count drops; otherwise a waiter could see no opens beside an old deadline
  // and return early.
  raise_foreground_until(now_ms() + kAfterResolveMs);
  g_foreground_opens.fetch_sub(1);
}

void yield_to_foreground() {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (g_foreground_opens.load() == 0 && now_ms() >= g_foreground_until_ms.load()) return;
    // Timed on the steady clock, so setting the system clock back, which moves the deadline away,
    // cannot prolong the wait.
    if (std::chrono::steady_clock::now() - start >= kMaxWait) return;
    std::this_thread::sleep_for(kPoll);
  }
}

std::vector<std::string> keep_archives(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    std::error_code ec;
    // With ec, a path that cannot be examined is dropped instead of throwing.
    if (is_archive_name(p) && std::filesystem::is_regular_file(p, ec)) kept.push_back(base::lossy_utf8(p.native()));
  }
  return kept;
}

std::size_t queue(App& app, const std::vector<std::filesystem::path>& paths) {
  auto kept = keep_archives(paths);
  if (kept.empty()) return 0;
  raise_foreground_until(now_ms() + kQueuedHoldMs);
  {
    auto& pending = app.state<PendingOpenFiles>();
    base::MutexLock lock(pending.mu);
    pending.paths.insert(pending.paths.end(), kept.begin(), kept.end());
  }
  // The names are stored and the lock released before the event, so a take_open_files it prompts
  // finds them.
  app.reveal_main();
  app.emit("open-files");
  return kept.size();
}

void register_commands() {
  register_command("take_open_files", [](Call& c) -> Result<json> {
    auto& pending = c.app.state<PendingOpenFiles>();
    std::vector<std::string> out;
    {
      base::MutexLock lock(pending.mu);
      out.swap(pending.paths);
    }
    return json(out);
  });
}

}  // namespace varnel::open_files
