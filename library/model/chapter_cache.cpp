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
  std::function<void()> on_listing GUARDED_BY(mu);
  std::atomic<std::uint64_t> listings{0};
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

Clock::time_point now() {
  std::function<Clock::time_point()> f;
  {
    base::MutexLock lock(hooks().mu);
    f = hooks().now;
  }
  return f ? f() : Clock::now();
}

ChapterList lookup(const std::string& key, const DirStat& signature) {
  auto t = now();
  base::MutexLock lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  auto it = entries.find(key);
  if (it == entries.end() || !(it->second.signature == signature) || t - it->second.inserted >= kMaxAge) return nullptr;
  return it->second.chapters;
}

void store(const std::string& key, const DirStat& signature, ChapterList chapters) {
  auto t = now();
  base::MutexLock lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  if (entries.size() >= kMaxEntries) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.inserted < b.second.inserted; });
    entries.erase(oldest);
  }
  entries[key] = CacheEntry{t, signature, std::move(chapters)};
}

ChapterList list_now(const FolderListing& series) {
  std::function<void()> hook;
  {
    base::MutexLock lock(hooks().mu);
    hook = hooks().on_listing;
  }
  hooks().listings.fetch_add(1);
  if (hook) hook();
  return std::make_shared<const std::vector<Chapter>>(list_chapters_impl(series, true));
}

}  // namespace

ChapterList list_chapters_cached(const std::filesystem::path& series) {
  return list_chapters_cached(FolderListing(series));
}

ChapterList list_chapters_cached(const FolderListing& series) {
  const std::string& key = series.path().native();
  auto signature = series.stat();
  if (auto hit = lookup(key, signature)) return hit;

  // A caller that waited for another's listing finds its result.
  Listing::Hold listing(CHAPTER_LISTING(), key);
  if (auto hit = lookup(key, signature)) return hit;

  auto chapters = list_now(series);
  store(key, signature, chapters);
  return chapters;
}

void forget_chapters(const std::filesystem::path& series) {
  base::MutexLock lock(CHAPTER_CACHE().mu);
  CHAPTER_CACHE().entries.erase(series.native());
}

namespace chapter_cache_testing {

void set_clock(std::function<Clock::time_point()> f) {
  base::MutexLock lock(hooks().mu);
  hooks().now = std::move(f);
}

std::uint64_t listings() { return hooks().listings.load(); }

void set_listing_hook(std::function<void()> hook) {
  base::MutexLock lock(hooks().mu);
  hooks().on_listing = std::move(hook);
}

void clear() {
  base::MutexLock lock(CHAPTER_CACHE().mu);
  CHAPTER_CACHE().entries.clear();
}

}  // namespace chapter_cache_testing
}  // namespace varnel::library
