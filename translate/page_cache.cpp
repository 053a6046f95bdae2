/*
 * Holds finished pages in one shared cache and the keys being worked on in a separate set with its
 * own lock. Neither cached() nor store() looks at the claims, so a caller that waited in claim()
 * must look in the cache again once it holds the Turn.
 */
#include "translate/page_cache.h"

#include <set>

#include "base/mutex.h"
#include "base/reset_cache.h"

namespace varnel::translate {
namespace {

struct InFlight {
  base::Mutex mu;
  std::set<std::string, std::less<>> keys GUARDED_BY(mu);
  base::CondVar done;  // a key left `keys`
};

// Never destroyed: detached workers may still use them at exit.
base::ResetCache<std::vector<TranslatedBubble>>& CACHE() {
  static auto* c = new base::ResetCache<std::vector<TranslatedBubble>>(300);
  return *c;
}
InFlight& IN_FLIGHT() {
  static auto* f = new InFlight;
  return *f;
}

}  // namespace

// The moved-from Turn gives up its hold, or its destructor would release the key early.
Turn::Turn(Turn&& other) noexcept : key_(std::move(other.key_)), held_(other.held_) { other.held_ = false; }

Turn::~Turn() {
  if (!held_) return;
  InFlight& f = IN_FLIGHT();
  {
    base::MutexLock lock(f.mu);
    f.keys.erase(key_);
  }
  // Waiters for different keys share this condition, so waking just one could wake the wrong one.
  f.done.notify_all();
}

Turn claim(std::string key) {
  InFlight& f = IN_FLIGHT();
  base::MutexLock lock(f.mu);
  while (f.keys.contains(key)) f.done.wait(lock);
  f.keys.insert(key);
  return Turn(std::move(key));
}

std::optional<std::vector<TranslatedBubble>> cached(std::string_view key) { return CACHE().find(key); }

void store(const std::string& key, const std::vector<TranslatedBubble>& bubbles) { CACHE().store(key, bubbles); }

// The "|" keeps series "a/b" from also removing "a/bc".
void forget(std::string_view series) { CACHE().erase_prefix(std::string(series) + "|"); }

void forget_all() { CACHE().clear(); }

namespace page_cache_testing {
std::size_t size() { return CACHE().size(); }
std::size_t claimed() {
  InFlight& f = IN_FLIGHT();
  base::MutexLock lock(f.mu);
  return f.keys.size();
}
void break_cache(bool broken) { CACHE().reset_for_testing(broken); }
}  // namespace page_cache_testing

}  // namespace varnel::translate
