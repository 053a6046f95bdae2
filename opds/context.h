// The request context of one running catalog server: what every request
// thread of that server shares. Made by start(), never changed afterwards
// except inside its own locks, and dropped when the last request of the
// server has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "opds/remote_state.h"
#include "shell/app.h"

namespace varnel::opds {

// One series offered by the catalog.
struct SeriesEntry {
  std::string id;             // slug of the title, "-2", "-3" … on collisions
  std::string title;          // the series folder's own name
  std::filesystem::path dir;  // the folder holding its volumes
  bool operator==(const SeriesEntry&) const = default;
};

// Built once, then only shared.
using SeriesIndex = std::shared_ptr<const std::vector<SeriesEntry>>;

// Wrong Basic credentials per client address: after 10 within a minute the
// address is answered 429 for a minute. Thread-safe.
class GuessLimiter {
 public:
  static constexpr unsigned kMaxWrong = 10;
  static constexpr std::int64_t kWindowSeconds = 60;

  // Whether `ip` is shut out at `now` (steady seconds).
  bool locked(const std::string& ip, std::int64_t now);
  // Counts one wrong guess; true when it shuts the address out.
  bool wrong(const std::string& ip, std::int64_t now);

 private:
  struct Entry {
    std::int64_t window_start = 0;
    unsigned count = 0;
    std::int64_t locked_until = 0;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  base::Guarded<Entries> entries_;
};

struct Ctx {
  App* app = nullptr;
  std::vector<std::string> roots;
  // SHA-256 (hex) of the expected "Basic" token; none without credentials.
  // The password itself is not kept.
  std::optional<std::string> auth_digest;
  std::shared_ptr<RemoteState> state;
  std::uint16_t port = 0;
  bool local = false;
  GuessLimiter guesses;

  // The series index, rebuilt when the cached one is 20 seconds old. The
  // cache lock is held for the whole build: a request arriving meanwhile
  // WAITS and then takes the new index.
  SeriesIndex series();
  // A copy of the entry whose id is `id` byte for byte.
  std::optional<SeriesEntry> find_series(std::string_view id);

  // The root feed as last written, the index it was written from and its
  // entity tag; kept while the index holds the same series.
  struct BuiltFeed {
    SeriesIndex from;
    std::shared_ptr<const std::string> body;
    std::string etag;
  };
  base::Guarded<BuiltFeed> root_feed_cache;

 private:
  base::Mutex series_mu_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, SeriesIndex>> series_cache_ GUARDED_BY(series_mu_);
};

}  // namespace varnel::opds
