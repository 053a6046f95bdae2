// The in-memory cache of translated pages, keyed "SERIES|…" (the series
// path first). Dropping a series' entries makes its pages translate afresh
// on their next view. One process-wide lock, never held with another; any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::translate {

void cache_put(std::string key, nlohmann::ordered_json bubbles);
std::optional<nlohmann::ordered_json> cache_get(std::string_view key);

// Removes every entry whose key begins with `series` followed by "|".
void forget(std::string_view series);
// Empties the cache.
void forget_all();

}  // namespace varnel::translate
