/*
 * Keeps generated thumbnails as files and makes the ones that are absent. get_or_make() looks for
 * the key's file, and on a miss takes a Permit, looks again, calls the source, renders and stores.
 * The folder, the gate counters and the size limit are process-wide: the first two sit behind
 * their own mutexes and the limit is atomic. Pruning runs on detached threads that get their own
 * copies of the folder and the limit, so they depend on no caller.
 */
#include "library/thumbs/thumbs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "library/model/names.h"
#include "library/thumbs/thumb_image.h"

namespace varnel::library::thumbs {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kMaxGenerations = 3;

base::Mutex g_dir_mu;
// Replaced as a whole, never changed in place, so a caller can copy the pointer under the lock and
// use the path after releasing it. Null means there is no cache folder.
std::shared_ptr<const fs::path> g_dir GUARDED_BY(g_dir_mu);
std::atomic<std::uint64_t> g_max_bytes{2147483648ull};

// The gate: generations in progress, at most kMaxGenerations.
base::Mutex g_gate_mu;
base::CondVar g_gate_cv;
unsigned g_running GUARDED_BY(g_gate_mu) = 0;
unsigned g_peak GUARDED_BY(g_gate_mu) = 0;

// Holds one place at the gate for as long as the object lives. The constructor blocks until fewer
// than kMaxGenerations are running, and the destructor gives the place back on every way out,
// exceptions included.
class Permit {
 public:
  Permit() {
    base::MutexLock lock(g_gate_mu);
    while (g_running >= kMaxGenerations) g_gate_cv.wait(lock);
    ++g_running;
    g_peak = std::max(g_peak, g_running);
  }
  ~Permit() {
    {
      base::MutexLock lock(g_gate_mu);
      if (g_running > 0) --g_running;
    }
    // One place was freed, so one waiter is enough. Notifying after the lock is released spares
    // that waiter from blocking on it at once.
    g_gate_cv.notify_one();
  }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
};

std::shared_ptr<const fs::path> cache_dir() {
  base::MutexLock lock(g_dir_mu);
  return g_dir;
}

// Writes under a name no other writer uses, then renames over `path`.
void store(const fs::path& path, const std::string& bytes) {
  static std::atomic<std::uint64_t> counter{0};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The process id separates processes and the counter separates writers within one, as in
  // "<hash>.4711-0.jpg.tmp". The temporary file sits beside its target so that the rename stays on
  // one file system and replaces the file in one step.
  fs::path tmp = path.parent_path() / (path.stem().string() + "." + std::to_string(::getpid()) + "-" +
                                       std::to_string(counter.fetch_add(1)) + ".jpg.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may only show in the stream's state
    // afterwards. The check has to follow the close.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

void spawn_prune(const fs::path& dir, std::uint64_t limit) {
  try {
    // Dividing before multiplying keeps the target from overflowing even for the largest limit.
    // 2147483648 gives 1610612736.
    std::thread([dir, limit] { prune(dir, limit, limit / 4 * 3); }).detach();
  } catch (...) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace

void init(const fs::path& cache_dir) {
  fs::path dir = cache_dir / "thumbs";
  {
    base::MutexLock lock(g_dir_mu);
    // A later call returns here, so it neither moves the folder nor starts another prune.
    if (g_dir) return;
    g_dir = std::make_shared<const fs::path>(dir);
  }
  spawn_prune(dir, g_max_bytes.load());
}

std::optional<fs::path> cache_path(std::string_view key) {
  auto dir = cache_dir();
  if (!dir) return std::nullopt;
  return *dir / (base::sha256_hex(key) + ".jpg");
}

std::optional<Image> get_or_make(std::string_view key, std::uint32_t width, std::uint32_t height,
                                 const Source& source) {
  auto path = cache_path(key);
  if (path) {
    // Hits are served before the gate, so a cached thumbnail never waits behind running
    // generations.
    if (auto hit = base::read_file(*path)) {
      touch(*path);
      return Image{"image/jpeg", std::move(*hit)};
    }
  }
  // Held until the function returns, so fetching the source, rendering and storing all count as
  // one generation.
  Permit permit;
  // Another caller may have finished this key while this one waited.
  if (path) {
    if (auto hit = base::read_file(*path)) return Image{"image/jpeg", std::move(*hit)};
  }
  auto full = source();
  if (!full) return std::nullopt;
  auto jpeg = render_jpeg(full->second, {width, height});
  // Nothing is written in this case, so the next request for the key calls the source again.
  if (!jpeg) return Image{mime_for_name(full->first), std::move(full->second)};
  if (path) store(*path, *jpeg);
  return Image{"image/jpeg", std::move(*jpeg)};
}

void touch(const fs::path& file) {
  // Opened without O_CREAT, so a missing file stays missing.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  // The first entry is the access time, which is left alone; the second is the modification time
  // that prune() sorts by.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

std::uint64_t used_bytes() {
  auto dir = cache_dir();
  if (!dir) return 0;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec), end;
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Errors on a single entry get their own code, so a file deleted during the walk is skipped
    // without ending it.
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    auto size = it->file_size(e2);
    if (!e2) total += size;
  }
  return total;
}

void prune(const fs::path& dir, std::uint64_t limit, std::uint64_t target) {
  struct Kept {
    fs::file_time_type mtime;
    std::uint64_t size;
    fs::path path;
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  std::vector<Kept> files;
  std::uint64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e2;
    if (!it->is_regular_file(e2) || e2) continue;
    auto size = it->file_size(e2);
    if (e2) continue;
    auto mtime = it->last_write_time(e2);
    // A file whose time cannot be read is dated to the epoch, which puts it among the first to be
    // deleted.
    if (e2) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    files.push_back({mtime, size, it->path()});
    total += size;
  }
  if (total <= limit) return;
  std::stable_sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) { return a.mtime < b.mtime; });
  for (const auto& f : files) {
    // With a limit of 100, a target of 75 and twelve files of 10, the total of 120 falls to 70
    // after five deletions and the loop stops. Going well below the limit leaves room before the
    // next prune has work to do.
    if (total <= target) break;
    std::error_code e2;
    // Only a file this call removed is subtracted. One that could not be deleted still counts, so
    // the loop goes on to newer files.
    if (fs::remove(f.path, e2) && !e2) total -= std::min(total, f.size);
  }
}

void set_limit_bytes(std::uint64_t bytes) {
  std::uint64_t limit = std::max(bytes, kMinLimitBytes);
  g_max_bytes.store(limit);
  // Before init() there is no folder to prune; the stored limit is picked up by the prune that
  // init() starts.
  if (auto dir = cache_dir()) spawn_prune(*dir, limit);
}

std::uint64_t limit_bytes() { return g_max_bytes.load(); }

void to_json(nlohmann::ordered_json& j, const ThumbCacheStats& s) {
  j = {{"limit_mb", s.limit_mb}, {"used_mb", s.used_mb}};
}

ThumbCacheStats cache_stats() {
  std::uint64_t limit = g_max_bytes.load();
  return {limit / 1048576, used_bytes() / 1048576};
}

std::uint64_t mb_to_bytes(std::uint64_t mb) {
  constexpr std::uint64_t kMiB = 1048576;
  // The test comes before the multiplication because the product could wrap. The largest value
  // multiplied is 17592186044415.
  return mb > UINT64_MAX / kMiB ? UINT64_MAX : mb * kMiB;
}

namespace thumbs_testing {
void set_dir(std::optional<fs::path> dir) {
  base::MutexLock lock(g_dir_mu);
  g_dir = dir ? std::make_shared<const fs::path>(*dir) : nullptr;
}
unsigned generations() {
  base::MutexLock lock(g_gate_mu);
  return g_running;
}
unsigned peak_generations() {
  base::MutexLock lock(g_gate_mu);
  return g_peak;
}
void reset_peak() {
  base::MutexLock lock(g_gate_mu);
  // Restarts from the generations still running, not from 0, so the peak is never below the
  // current count.
  g_peak = g_running;
}
}  // namespace thumbs_testing

}  // namespace varnel::library::thumbs
