#include "translate/page_cache.h"

#include <map>

#include "base/mutex.h"

namespace varnel::translate {
namespace {

using Pages = std::map<std::string, nlohmann::ordered_json, std::less<>>;

// Never destroyed: detached workers may still use it at exit.
base::Guarded<Pages>& cache() {
  static auto* c = new base::Guarded<Pages>;
  return *c;
}

}  // namespace

void cache_put(std::string key, nlohmann::ordered_json bubbles) {
  cache().with([&](Pages& pages) { pages.insert_or_assign(std::move(key), std::move(bubbles)); });
}

std::optional<nlohmann::ordered_json> cache_get(std::string_view key) {
  return cache().with([&](Pages& pages) -> std::optional<nlohmann::ordered_json> {
    auto it = pages.find(key);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  });
}

void forget(std::string_view series) {
  std::string prefix = std::string(series) + "|";
  cache().with([&](Pages& pages) {
    auto it = pages.lower_bound(prefix);
    while (it != pages.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = pages.erase(it);
  });
}

void forget_all() {
  cache().with([](Pages& pages) { pages.clear(); });
}

}  // namespace varnel::translate
