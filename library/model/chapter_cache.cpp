#include "library/model/chapter_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "library/model/dir_stat.h"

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
  std::mutex mu;
  std::unordered_map<std::string, CacheEntry> entries;
};

// One lock per path being listed; an entry lives only during its listing.
struct Listing {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

Cache& CHAPTER_CACHE() {
  static Cache c;
  return c;
}

Listing& CHAPTER_LISTING() {
  static Listing l;
  return l;
}

struct Hooks {
  std::mutex mu;
  std::function<Clock::time_point()> now;
  std::function<void()> on_listing;
  std::atomic<std::uint64_t> listings{0};
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

Clock::time_point now() {
  std::function<Clock::time_point()> f;
  {
    std::lock_guard lock(hooks().mu);
    f = hooks().now;
  }
  return f ? f() : Clock::now();
}

ChapterList lookup(const std::string& key, const DirStat& signature) {
  auto t = now();
  std::lock_guard lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  auto it = entries.find(key);
  if (it == entries.end() || !(it->second.signature == signature) || t - it->second.inserted >= kMaxAge)
    return nullptr;
  return it->second.chapters;
}

void store(const std::string& key, const DirStat& signature, ChapterList chapters) {
  auto t = now();
  std::lock_guard lock(CHAPTER_CACHE().mu);
  auto& entries = CHAPTER_CACHE().entries;
  if (entries.size() >= kMaxEntries) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.inserted < b.second.inserted; });
    entries.erase(oldest);
  }
  entries[key] = CacheEntry{t, signature, std::move(chapters)};
}

ChapterList list_now(const std::filesystem::path& series) {
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks().mu);
    hook = hooks().on_listing;
  }
  hooks().listings.fetch_add(1);
  if (hook) hook();
  return std::make_shared<const std::vector<Chapter>>(list_chapters_impl(series, true));
}

}  // namespace

ChapterList list_chapters_cached(const std::filesystem::path& series) {
  const std::string key = series.native();
  auto signature = dir_stat(series);
  if (auto hit = lookup(key, signature)) return hit;

  std::shared_ptr<std::mutex> path_lock;
  {
    std::lock_guard lock(CHAPTER_LISTING().mu);
    auto& slot = CHAPTER_LISTING().locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    path_lock = slot;
  }
  // The path's entry goes when this caller is done, whether it listed or
  // found another caller's result, so entries only live during a listing.
  auto release = [&] {
    std::lock_guard lock(CHAPTER_LISTING().mu);
    auto& locks = CHAPTER_LISTING().locks;
    auto it = locks.find(key);
    if (it != locks.end() && it->second == path_lock) locks.erase(it);
  };
  std::lock_guard listing(*path_lock);
  if (auto hit = lookup(key, signature)) {
    release();
    return hit;
  }

  auto chapters = list_now(series);
  store(key, signature, chapters);
  release();
  return chapters;
}

void forget_chapters(const std::filesystem::path& series) {
  std::lock_guard lock(CHAPTER_CACHE().mu);
  CHAPTER_CACHE().entries.erase(series.native());
}

namespace chapter_cache_testing {

void set_clock(std::function<Clock::time_point()> f) {
  std::lock_guard lock(hooks().mu);
  hooks().now = std::move(f);
}

std::uint64_t listings() { return hooks().listings.load(); }

void set_listing_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks().mu);
  hooks().on_listing = std::move(hook);
}

void clear() {
  std::lock_guard lock(CHAPTER_CACHE().mu);
  CHAPTER_CACHE().entries.clear();
}

}  // namespace chapter_cache_testing
}  // namespace varnel::library
