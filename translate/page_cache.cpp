#include "translate/page_cache.h"

#include <map>
#include <mutex>

namespace varnel::translate {
namespace {

struct PageCache {
  std::mutex mu;
  std::map<std::string, nlohmann::ordered_json, std::less<>> pages;  // guarded by mu
};

// Never destroyed: detached workers may still use it at exit.
PageCache& cache() {
  static auto* c = new PageCache;
  return *c;
}

}  // namespace

void cache_put(std::string key, nlohmann::ordered_json bubbles) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.pages.insert_or_assign(std::move(key), std::move(bubbles));
}

std::optional<nlohmann::ordered_json> cache_get(std::string_view key) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.pages.find(key);
  if (it == c.pages.end()) return std::nullopt;
  return it->second;
}

void forget(std::string_view series) {
  std::string prefix = std::string(series) + "|";
  auto& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.pages.lower_bound(prefix);
  while (it != c.pages.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = c.pages.erase(it);
}

void forget_all() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.pages.clear();
}

}  // namespace varnel::translate
