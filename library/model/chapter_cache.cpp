/*
 * Serves chapter lists from memory and lists a series afresh only when its signature or age rules
 * the stored list out. A call takes the signature first, looks the path up, waits for the path's
 * listing lock, looks again, and only then lists and stores. During such a listing a second
 * memory, keyed by device and inode, can answer for sub-folders whose times haven't moved. Each
 * memory has its own mutex, and clocks are read before either is taken, so the hook mutex is never
 * locked inside them.
 */
#include "library/model/chapter_cache.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include "base/keyed_lock.h"
#include "base/mutex.h"
#include "library/model/dir_stat.h"
#include "library/model/folder_listing.h"

namespace varnel::library {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMaxAge = std::chrono::seconds(30);
constexpr std::size_t kMaxEntries = 32;

struct CacheEntry {
  Clock::time_point inserted;
  DirStat signature;
  ChapterList chapters;
};

struct Cache {
  base::Mutex mu;
  std::unordered_map<std::string, CacheEntry> entries GUARDED_BY(mu);
};

// One listing at a time per path.
using Listing = base::KeyedLocks<std::string>;

Cache& CHAPTER_CACHE() {
  static Cache c;
  return c;
}

Listing& CHAPTER_LISTING() {
  static Listing l;
  return l;
}

struct Hooks {
  base::Mutex mu;
  std::function<Clock::time_point()> now GUARDED_BY(mu);
  std::function<std::chrono::system_clock::time_point()> wall GUARDED_BY(mu);
  std::function<void()> on_listing GUARDED_BY(mu);
  // Whether each hook is set, so the common path takes no lock: several
  // threads list at once, each asking the time for every folder.
  std::atomic<bool> has_now{false}, has_wall{false}, has_on_listing{false};
  std::atomic<std::uint64_t> listings{0};
  std::atomic<std::uint64_t> recalled{0};
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

Clock::time_point now() {
  if (!hooks().has_now.load(std::memory_order_acquire)) return Clock::now();
  // The flag may be seen set just before the hook is cleared, so the copy can be empty and the
  // real clock answers. The copy is called after the lock is released, leaving a hook free to call
  // the setters.
  std::function<Clock::time_point()> f;
  {
    base::MutexLock lock(hooks().mu);
    f = hooks().now;
  }
  return f ? f() : Clock::now();
}

std::chrono::system_clock::time_point wall_now() {
  if (!hooks().has_wall.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  std::function<std::chrono::system_clock::time_point()> f;
  {
    base::MutexLock lock(hooks().mu);
    f = hooks().wall;
  }
  return f ? f() : std::chrono::system_clock::now();
}

// Plain sub-folders by file, with the times they had when read.
constexpr std::size_t kMaxPlainFolders = 1 << 16;
constexpr auto kSettled = std::chrono::seconds(2);

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& f) const {
    // splitmix64's finalizer: neighbouring file numbers spread over the buckets.
    std::uint64_t x = static_cast<std::uint64_t>(f.ino) ^ (static_cast<std::uint64_t>(f.dev) << 40);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
};
struct PlainFolder {
  Clock::time_point inserted;
  timespec mtime, ctime;
  bool has_entries;
};
struct PlainFolders {
  base::Mutex mu;
  std::unordered_map<FileId, PlainFolder, FileIdHash> folders GUARDED_BY(mu);
};

PlainFolders& PLAIN_FOLDERS() {
  static PlainFolders p;
  return p;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::chrono::system_clock::time_point as_wall(const timespec& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

ChapterList lookup(const std::string& key, const DirStat& signature) {
  auto t = now();
  base::MutexLock lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  auto it = entries.find(key);
  // Age runs from the store and a hit doesn't renew it: a list stored at second 100 is served at
  // 129 and refused at 130. A refused entry stays in the map until it is replaced, evicted or
  // forgotten.
  if (it == entries.end() || !(it->second.signature == signature) || t - it->second.inserted >= kMaxAge) return nullptr;
  return it->second.chapters;
}

void store(const std::string& key, const DirStat& signature, ChapterList chapters) {
  auto t = now();
  // Locals are destroyed in reverse order, so these outlive the lock declared after them, and
  // freeing a long list keeps nobody waiting for the cache.
  ChapterList evicted, replaced;  // freed after the lock
  base::MutexLock lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  if (entries.size() >= kMaxEntries) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.inserted < b.second.inserted; });
    evicted = std::move(oldest->second.chapters);
    entries.erase(oldest);
  }
  auto& slot = entries[key];
  replaced = std::move(slot.chapters);
  slot = CacheEntry{t, signature, std::move(chapters)};
}

ChapterList list_now(const FolderListing& series) {
  std::function<void()> hook;
  if (hooks().has_on_listing.load(std::memory_order_acquire)) {
    base::MutexLock lock(hooks().mu);
    hook = hooks().on_listing;
  }
  hooks().listings.fetch_add(1);
  if (hook) hook();
  // The flag lives on the caller's object, so it is turned off again once this listing is done.
  series.recall_plain_folders = true;
  auto chapters = std::make_shared<const std::vector<Chapter>>(list_chapters_impl(series, true));
  series.recall_plain_folders = false;
  return chapters;
}

}  // namespace

bool recall_plain_folder(const FolderListing& series, std::size_t entry, bool& has_entries) {
  const auto* st = series.stamp_of(entry);
  if (!st || !st->folder) return false;
  auto t = now();
  base::MutexLock lock(PLAIN_FOLDERS().mu);
  auto& folders = PLAIN_FOLDERS().folders;
  auto it = folders.find(FileId{st->dev, st->ino});
  if (it == folders.end()) return false;
  const PlainFolder& p = it->second;
  // Both times must match: a tool can set mtime back after a change, but doing so moves ctime.
  // has_entries is written only on success, so a caller must not use it after false.
  if (t - p.inserted >= kMaxAge || !same_time(p.mtime, st->mtime) || !same_time(p.ctime, st->ctime)) return false;
  has_entries = p.has_entries;
  hooks().recalled.fetch_add(1);
  return true;
}

void remember_plain_folder(const FolderListing& series, std::size_t entry, bool has_entries) {
  const auto* st = series.stamp_of(entry);
  if (!st || !st->folder) return;
  auto settled = wall_now() - kSettled;
  // With the clock at 10:00:03 the limit is 10:00:01: a folder changed at 10:00:00 is remembered,
  // one changed at 10:00:02 isn't. A time in the future is refused too.
  if (as_wall(st->mtime) > settled || as_wall(st->ctime) > settled) return;
  auto t = now();
  base::MutexLock lock(PLAIN_FOLDERS().mu);
  auto& folders = PLAIN_FOLDERS().folders;
  if (folders.size() >= kMaxPlainFolders) {
    // Expired records go first; if 65,536 are still current, all are dropped. That only costs
    // fresh reads of those folders.
    std::erase_if(folders, [&](const auto& f) { return t - f.second.inserted >= kMaxAge; });
    if (folders.size() >= kMaxPlainFolders) folders.clear();
  }
  folders[FileId{st->dev, st->ino}] = PlainFolder{t, st->mtime, st->ctime, has_entries};
}

ChapterList list_chapters_cached(const std::filesystem::path& series) {
  return list_chapters_cached(FolderListing(series));
}

ChapterList list_chapters_cached(const FolderListing& series) {
  const std::string& key = series.path().native();
  auto signature = series.stat();
  // Tried without the listing lock, so a hit never waits for another thread's listing.
  if (auto hit = lookup(key, signature)) return hit;

  // A caller that waited for another's listing finds its result.
  Listing::Hold listing(CHAPTER_LISTING(), key);
  // Uses the signature taken before the wait. If the folder changed between the two callers'
  // signatures, this misses and the series is listed again.
  if (auto hit = lookup(key, signature)) return hit;

  auto chapters = list_now(series);
  store(key, signature, chapters);
  return chapters;
}

void forget_chapters(const std::filesystem::path& series) {
  base::MutexLock lock(CHAPTER_CACHE().mu);
  // The key is the path as spelled, so pass the spelling that was listed. Remembered sub-folders
  // stay, still checked against their own times.
  CHAPTER_CACHE().entries.erase(series.native());
}

namespace chapter_cache_testing {

void set_clock(std::function<Clock::time_point()> f) {
  base::MutexLock lock(hooks().mu);
  // Set under the mutex, so a reader that sees true waits there and copies the function assigned
  // below.
  hooks().has_now.store(static_cast<bool>(f), std::memory_order_release);
  hooks().now = std::move(f);
}

void set_wall_clock(std::function<std::chrono::system_clock::time_point()> f) {
  base::MutexLock lock(hooks().mu);
  hooks().has_wall.store(static_cast<bool>(f), std::memory_order_release);
  hooks().wall = std::move(f);
}

std::uint64_t listings() { return hooks().listings.load(); }
std::uint64_t recalled() { return hooks().recalled.load(); }

void set_listing_hook(std::function<void()> hook) {
  base::MutexLock lock(hooks().mu);
  hooks().has_on_listing.store(static_cast<bool>(hook), std::memory_order_release);
  hooks().on_listing = std::move(hook);
}

// The locks are taken one after the other, never nested. Hooks and counters keep their values, so
// a test has to compare counts from before and after.
void clear() {
  {
    base::MutexLock lock(CHAPTER_CACHE().mu);
    CHAPTER_CACHE().entries.clear();
  }
  base::MutexLock lock(PLAIN_FOLDERS().mu);
  PLAIN_FOLDERS().folders.clear();
}

}  // namespace chapter_cache_testing
}  // namespace varnel::library
