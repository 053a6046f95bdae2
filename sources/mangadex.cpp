/*
 * Picks cover images for the wanted volumes of a series through the MangaDex API. resolve_covers
 * cleans the names, find_cover_manga_id searches with each title and scores the hits, and
 * covers_by_volume pages through the winner's covers and keeps the best locale per volume.
 * Requests go through md_get, which retries and returns parsed JSON; the helpers read it with type
 * checks, so an unexpected shape counts as missing data.
 */
#include "sources/mangadex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/utf8.h"
#include "library/util/unicode_lower.h"
#include "sources/net/mangadex_endpoints.h"
#include "sources/title_match.h"

namespace varnel::mangadex {
namespace {

std::atomic<double> g_pacing{1.0};

struct Hit {
  bool exact = false;
  double score = 0;
  std::string id;
};

// Lower is better. The whole string is compared, so a variant such as "ja-ro" ranks 3 with the
// other locales, still ahead of a cover without a locale at 4.
int locale_rank(const std::string& locale) {
  if (locale == "ja") return 0;
  if (locale == "en") return 1;
  if (locale == "fr") return 2;
  return locale.empty() ? 4 : 3;
}

// The pointer leads into `answer`, so the caller must keep that value alive while using it.
const nlohmann::json* data_array(const nlohmann::json& answer) {
  if (!answer.is_object()) return nullptr;
  auto d = answer.find("data");
  return d != answer.end() && d->is_array() ? &*d : nullptr;
}

// The "attributes"."volume" text of a listed cover, or null.
const std::string* volume_text(const nlohmann::json& cover) {
  if (!cover.is_object()) return nullptr;
  auto a = cover.find("attributes");
  if (a == cover.end() || !a->is_object()) return nullptr;
  auto v = a->find("volume");
  if (v == a->end() || !v->is_string()) return nullptr;
  return &v->get_ref<const std::string&>();
}

// Decimal digits fitting a signed 64-bit number.
std::optional<std::int64_t> digits_value(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With v = 922337203685477580 the
    // digit 7 still fits and gives INT64_MAX, while for 8 the limit drops to 922337203685477579
    // and the text is refused.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::size_t leading_digits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto m = object.find(key);
  return m != object.end() && m->is_string() ? m->get<std::string>() : std::string();
}

net::ClientOptions lookup_options() {
  return {.user_agent = kUserAgent,
          .total = std::chrono::seconds(60),
          .stall = std::chrono::milliseconds(0),
          .https_only = true,
          .ca_file = sources::mangadex_ca_file()};
}

}  // namespace

void set_pacing_ForTesting(double scale) { g_pacing = scale; }

void pause_ms(int ms) {
  // Counted in microseconds so that a small scale still waits: 200 ms at 0.001 becomes 200 µs,
  // which whole milliseconds would cut to 0.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000 * g_pacing.load())));
}

std::optional<nlohmann::json> md_get(net::HttpClient& client, const std::string& path, const QueryPairs& pairs) {
  std::string url = sources::mangadex_api_origin() + path;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    url.push_back(i ? '&' : '?');
    url.append(net::form_encode(pairs[i].first)).append("=").append(net::form_encode(pairs[i].second));
  }
  static const int kWaits[] = {400, 800};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) pause_ms(kWaits[attempt - 1]);
    auto reply = client.get(url);
    // A missing reply, one over the size limit and a body that is not JSON each use up an attempt.
    // A JSON error body is returned like any other, so callers must check for the "data" array
    // themselves.
    if (!reply || reply->over_limit) continue;
    auto body = nlohmann::json::parse(reply->body, nullptr, false);
    if (!body.is_discarded()) return body;
  }
  return std::nullopt;
}

std::optional<std::int64_t> cover_volume_max(net::HttpClient& client, const std::string& id) {
  auto answer = md_get(client, "/cover", {{"limit", "100"}, {"manga[]", id}});
  if (!answer) return std::nullopt;
  const auto* data = data_array(*answer);
  if (!data) return std::nullopt;
  std::optional<std::int64_t> best;
  for (const auto& cover : *data) {
    const std::string* v = volume_text(cover);
    // Only text made up wholly of digits counts here, so "10.5" is skipped; covers_by_volume would
    // file it under 10.
    if (!v || v->empty() || leading_digits(*v) != v->size()) continue;
    if (auto n = digits_value(*v); n && (!best || *n > *best)) best = n;
  }
  return best;
}

CoverMap covers_by_volume(net::HttpClient& client, const std::string& id, const std::set<std::int64_t>& wanted) {
  struct Listed {
    int rank;
    std::string file_name, locale;
  };
  std::map<std::int64_t, std::vector<Listed>> groups;
  // A page with fewer than 100 entries is the last. A failed page also ends the loop, but the
  // covers gathered so far are still used.
  for (std::uint64_t offset = 0;; offset += 100) {
    auto answer = md_get(client, "/cover", {{"manga[]", id}, {"limit", "100"}, {"offset", std::to_string(offset)}});
    if (!answer) break;
    const auto* data = data_array(*answer);
    if (!data) break;
    for (const auto& cover : *data) {
      const std::string* v = volume_text(cover);
      if (!v || v->empty()) continue;
      auto n = digits_value(std::string_view(*v).substr(0, leading_digits(*v)));
      if (!n || !wanted.count(*n)) continue;
      // The key exists, since volume_text found the volume inside it; indexing a const object by a
      // missing key is undefined.
      const auto& attrs = cover["attributes"];
      std::string locale = string_member(attrs, "locale");
      std::string file = string_member(attrs, "fileName");
      if (file.empty()) continue;
      groups[*n].push_back({locale_rank(locale), std::move(file), std::move(locale)});
    }
    if (data->size() < 100) break;
  }
  CoverMap out;
  const std::string base = sources::mangadex_cover_base();
  for (auto& [volume, group] : groups) {
    // A group is created only together with its first cover, so front() exists. The strict
    // comparison below keeps the earliest listed cover among equal ranks.
    const Listed* best = &group.front();
    for (const auto& l : group)
      if (l.rank < best->rank) best = &l;
    out[volume] = {best->file_name, best->locale, base + "/" + id + "/" + best->file_name};
  }
  return out;
}

std::optional<std::string> find_cover_manga_id(net::HttpClient& client, const std::vector<std::string>& titles,
                                               const std::vector<std::string>& normalized, std::int64_t expected) {
  std::optional<Hit> best;
  for (const auto& title : titles) {
    auto answer = md_get(client, "/manga", {{"title", title}, {"limit", "10"}, {"order[relevance]", "desc"}});
    if (!answer) continue;
    const auto* hits = data_array(*answer);
    if (!hits) continue;
    for (const auto& hit : *hits) {
      const nlohmann::json attrs = hit.is_object() && hit.contains("attributes") ? hit["attributes"] : nullptr;
      std::vector<std::string> candidates;
      for (const auto& t : candidate_titles(attrs))
        if (auto n = normalize_text(t); !n.empty()) candidates.push_back(std::move(n));
      if (candidates.empty()) continue;
      double ratio = 0;
      bool exact = false, sequel = false;
      for (const auto& name : normalized)
        for (const auto& c : candidates) {
          ratio = std::max(ratio, ratio_str(name, c));
          exact = exact || name == c;
        }
      // A sequel's name can be very close to the series' own, hence the penalty below; a hit with
      // an exact match on any name is exempt.
      if (!exact)
        for (const auto& name : normalized)
          for (const auto& c : candidates) sequel = sequel || looks_like_sequel(name, c);
      std::string id = string_member(hit, "id");
      if (id.empty()) continue;
      double term = 0;
      if (auto highest = cover_volume_max(client, id); highest && expected != 0) {
        std::int64_t d = expected - *highest;
        // A hit whose covers reach `expected` gains most, and a large shortfall costs. With
        // expected 12 and a ratio of 0.8, a highest cover of 11 gives 0.8 + 0.2 = 1.0 and passes
        // the 0.9 limit, while 5 gives 0.8 - 0.45 = 0.35. If expected is 0 or the maximum unknown,
        // the term stays 0.
        term = d <= 0 ? 0.35 : d <= 2 ? 0.2 : d <= 5 ? 0.05 : -0.45;
      }
      double score = term + ratio;
      if (exact) score += 0.5;
      if (sequel) score -= 0.6;
      // Exactness outranks score: an exact hit replaces any inexact one, and an inexact hit cannot
      // replace an exact one. Equal scores keep the earlier hit.
      if (!best || (exact && !best->exact) || (exact == best->exact && score > best->score))
        best = Hit{exact, score, id};
      pause_ms(200);
    }
  }
  if (best && best->score >= 0.9) return best->id;
  return std::nullopt;
}

// Titles keep their spelling for the search and are deduplicated by lower case, while the
// normalized forms serve the comparison. With nothing to compare or no volume wanted it returns
// before a client is built.
CoverMap resolve_covers(const std::vector<std::string>& names, const std::set<std::int64_t>& wanted,
                        std::int64_t expected) {
  std::vector<std::string> titles, normalized;
  std::set<std::string> seen_lower;
  for (const auto& name : names) {
    std::string trimmed(base::trim_white_space(name));
    if (trimmed.empty() || !seen_lower.insert(library::unicode_lower(trimmed)).second) continue;
    titles.push_back(trimmed);
  }
  for (const auto& name : names) {
    auto n = normalize_text(name);
    if (!n.empty() && std::find(normalized.begin(), normalized.end(), n) == normalized.end())
      normalized.push_back(std::move(n));
  }
  if (normalized.empty() || wanted.empty()) return {};
  auto client = net::http_client(lookup_options());
  if (!client) return {};
  auto id = find_cover_manga_id(*client, titles, normalized, expected);
  if (!id) return {};
  return covers_by_volume(*client, *id, wanted);
}

std::vector<std::pair<std::int64_t, std::string>> cover_urls(const CoverMap& covers) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& [volume, cover] : covers) out.emplace_back(volume, cover.url);
  return out;
}

}  // namespace varnel::mangadex
