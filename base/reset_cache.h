// A keyed memory behind one mutex, held only for each lookup or store:
// a hit is a copy of the value; a store that finds `limit` or more entries
// empties the map whole first (no per-entry eviction). A failure while the
// lock is held (an allocation failing in a copy) leaves the cache unusable
// for the rest of the run: lookups miss and stores, erasures and clears do
// nothing. Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace varnel::base {

template <class V>
class ResetCache {
 public:
  explicit ResetCache(std::size_t limit) : limit_(limit) {}

  std::optional<V> find(std::string_view key) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (broken_) return std::nullopt;
    try {
      auto it = map_.find(key);
      if (it == map_.end()) return std::nullopt;
      return it->second;
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  void store(const std::string& key, const V& value) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (broken_) return;
    try {
      if (map_.size() >= limit_) map_.clear();
      map_.insert_or_assign(key, value);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  // Removes every entry whose key begins with `prefix` (bytes compared).
  void erase_prefix(std::string_view prefix) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (broken_) return;
    auto it = map_.lower_bound(prefix);
    while (it != map_.end() && std::string_view(it->first).starts_with(prefix)) it = map_.erase(it);
  }

  void clear() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!broken_) map_.clear();
  }

  std::size_t size() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return map_.size();
  }

  // Tests: empties the map and marks it broken (or usable again).
  void reset_for_testing(bool broken) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    map_.clear();
    broken_ = broken;
  }

 private:
  const std::size_t limit_;
  Mutex mu_;
  std::map<std::string, V, std::less<>> map_ GUARDED_BY(mu_);
  bool broken_ GUARDED_BY(mu_) = false;
};

}  // namespace varnel::base
