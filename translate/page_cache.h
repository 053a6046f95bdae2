// The process-wide memory of translated pages and the claims that keep one
// page from being translated twice at once. Keys are page cache keys
// "SERIES|…" (page_key.h), the series path first.
//
// CACHE: a hit costs one lookup and a deep copy under the cache lock, held
// only for that; a store that finds 300 or more pages empties the cache
// whole first. A failure while the lock is held (an allocation failing in
// a copy) leaves the cache unusable for the run: lookups miss and stores
// and forgets do nothing.
//
// IN_FLIGHT: claim() waits, with no time limit, while another caller holds
// the same key; callers of different keys never wait for each other. The
// in-flight lock and the cache lock are never held together, nor across
// any work. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translate/translated_bubble.h"

namespace varnel::translate {

// A held claim on one key; leaving its scope releases it and wakes every
// waiter.
class Turn {
 public:
  Turn(Turn&& other) noexcept;
  Turn& operator=(Turn&&) = delete;
  Turn(const Turn&) = delete;
  ~Turn();

  const std::string& key() const { return key_; }

 private:
  friend Turn claim(std::string key);
  explicit Turn(std::string key) : key_(std::move(key)) {}
  std::string key_;
  bool held_ = true;
};

// Blocks while `key` is claimed, then claims it.
Turn claim(std::string key);

// A copy of the page's bubbles, or none.
std::optional<std::vector<TranslatedBubble>> cached(std::string_view key);
// Keeps a copy under `key`, replacing an older one.
void store(const std::string& key, const std::vector<TranslatedBubble>& bubbles);

// Removes every entry whose key begins with `series` followed by "|".
void forget(std::string_view series);
// Empties the cache.
void forget_all();

namespace page_cache_testing {
std::size_t size();
std::size_t claimed();
// Makes the cache act as after a failure under its lock (true), or new.
void break_cache(bool broken);
}  // namespace page_cache_testing

}  // namespace varnel::translate
