#include "translate/page_cache.h"

#include <map>
#include <set>

#include "base/mutex.h"

namespace varnel::translate {
namespace {

using Pages = std::map<std::string, std::vector<TranslatedBubble>, std::less<>>;

class PageCache {
 public:
  std::optional<std::vector<TranslatedBubble>> find(std::string_view key) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (broken_) return std::nullopt;
    try {
      auto it = pages_.find(key);
      if (it == pages_.end()) return std::nullopt;
      return it->second;
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  void store(const std::string& key, const std::vector<TranslatedBubble>& bubbles) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (broken_) return;
    try {
      if (pages_.size() >= 300) pages_.clear();
      pages_.insert_or_assign(key, bubbles);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  void forget(std::string_view series) EXCLUDES(mu_) {
    std::string prefix = std::string(series) + "|";
    base::MutexLock lock(mu_);
    if (broken_) return;
    auto it = pages_.lower_bound(prefix);
    while (it != pages_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = pages_.erase(it);
  }

  void clear() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    if (!broken_) pages_.clear();
  }

  std::size_t size() EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return pages_.size();
  }

  void set_broken(bool broken) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    broken_ = broken;
    pages_.clear();
  }

 private:
  base::Mutex mu_;
  Pages pages_ GUARDED_BY(mu_);
  bool broken_ GUARDED_BY(mu_) = false;
};

struct InFlight {
  base::Mutex mu;
  std::set<std::string, std::less<>> keys GUARDED_BY(mu);
  base::CondVar done;  // a key left `keys`
};

// Never destroyed: detached workers may still use them at exit.
PageCache& CACHE() {
  static auto* c = new PageCache;
  return *c;
}
InFlight& IN_FLIGHT() {
  static auto* f = new InFlight;
  return *f;
}

}  // namespace

Turn::Turn(Turn&& other) noexcept : key_(std::move(other.key_)), held_(other.held_) { other.held_ = false; }

Turn::~Turn() {
  if (!held_) return;
  InFlight& f = IN_FLIGHT();
  {
    base::MutexLock lock(f.mu);
    f.keys.erase(key_);
  }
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

void forget(std::string_view series) { CACHE().forget(series); }

void forget_all() { CACHE().clear(); }

namespace page_cache_testing {
std::size_t size() { return CACHE().size(); }
std::size_t claimed() {
  InFlight& f = IN_FLIGHT();
  base::MutexLock lock(f.mu);
  return f.keys.size();
}
void break_cache(bool broken) { CACHE().set_broken(broken); }
}  // namespace page_cache_testing

}  // namespace varnel::translate
