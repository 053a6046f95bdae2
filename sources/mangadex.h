// MangaDex volume covers: finds a library series on MangaDex by its names
// and chooses one cover image per wanted volume (Japanese, then English,
// then French, then any other locale, then none).
//
// Keeps no state and caches nothing; each call builds its own client
// (User-Agent "MangaTrelo/0.1", 60 s per request) and sends its requests
// one after another, pausing 200 ms after each scored hit and 400/800 ms
// between the three attempts of a request. It never fails: any failure
// gives fewer covers or none. Blocking; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"

namespace varnel::mangadex {

struct ChosenCover {
  std::string file_name;  // "fileName" as MangaDex lists it
  std::string locale;     // empty when MangaDex gives none
  std::string url;        // cover base / series id / file name
};

using CoverMap = std::map<std::int64_t, ChosenCover>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kUserAgent = "MangaTrelo/0.1";

// GET of API origin + `path` with the pairs form-encoded in order; the
// body when it is JSON (whatever the status), after up to 3 attempts.
std::optional<nlohmann::json> md_get(net::HttpClient& client, const std::string& path, const QueryPairs& pairs);

// The highest plain-digit volume among the first 100 covers of `id`.
std::optional<std::int64_t> cover_volume_max(net::HttpClient& client, const std::string& id);

// Every cover of `id`, 100 a page, grouped by the leading digits of its
// volume; the best-ranked cover of each wanted volume.
CoverMap covers_by_volume(net::HttpClient& client, const std::string& id, const std::set<std::int64_t>& wanted);

// The best-scoring hit (exact titles first) of the searches for `names`
// when it scores 0.9 or more.
std::optional<std::string> find_cover_manga_id(net::HttpClient& client, const std::vector<std::string>& titles,
                                               const std::vector<std::string>& normalized, std::int64_t expected);

CoverMap resolve_covers(const std::vector<std::string>& names, const std::set<std::int64_t>& wanted,
                        std::int64_t expected);

// (volume, url) for each entry of the map.
std::vector<std::pair<std::int64_t, std::string>> cover_urls(const CoverMap& covers);

// Scales every pause and retry wait (1.0 normal; tests use less).
void set_pacing_ForTesting(double scale);
// The wait `ms` scaled for tests.
void pause_ms(int ms);

}  // namespace varnel::mangadex
