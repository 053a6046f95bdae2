// The page hash cache shared by every duplicate scan of the process.
//
// A page is known by its signature: the file whose metadata was read (the
// image itself, or the chapter's archive), the entry name inside an
// archive, that file's modification time in nanoseconds and its size. A
// changed file gets a new signature, so stale entries are never found;
// they are not removed one by one either: a store that finds more than
// kMaxEntries entries clears the map whole first. Memory only, lost when
// the program exits.
//
// DEDUP_HASH_CACHE is one mutex around the map, held for a single lookup,
// store or update, never while a page is read or decoded. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"
#include "library/model/chapters.h"
#include "library/pages/pages.h"

namespace varnel::dedup {

struct PageSignature {
  std::string path;   // lossy UTF-8 of the file whose metadata was read
  std::string entry;  // empty for a loose page
  unsigned __int128 mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const PageSignature&) const = default;
};

using Digest = std::array<std::uint8_t, 32>;

struct DedupCacheVal {
  Digest sha256{};
  std::optional<std::uint64_t> dhash;
};

inline constexpr std::size_t kMaxEntries = 400'000;

class HashCache {
 public:
  std::optional<DedupCacheVal> get(const PageSignature& sig) EXCLUDES(mu_);
  // Inserts (or replaces) the digest with no difference hash, clearing the
  // whole map first when it holds more than kMaxEntries.
  void store(const PageSignature& sig, const Digest& sha256) EXCLUDES(mu_);
  // Records the difference hash of an entry that is still there; an entry
  // that is gone is not re-created.
  void set_dhash(const PageSignature& sig, std::uint64_t dhash) EXCLUDES(mu_);
  std::size_t size() EXCLUDES(mu_);
  void clear_for_testing() EXCLUDES(mu_);

 private:
  struct Hash {
    std::size_t seed;
    std::size_t operator()(const PageSignature& s) const;
  };
  using Map = std::unordered_map<PageSignature, DedupCacheVal, Hash>;
  base::Mutex mu_;
  std::optional<Map> map_ GUARDED_BY(mu_);  // made at the first store
};

extern HashCache DEDUP_HASH_CACHE;

// The page's signature; none when the file's metadata cannot be read.
std::optional<PageSignature> loc_signature(const library::Chapter& chapter, const library::PageLoc& loc);

inline std::optional<DedupCacheVal> dedup_cache_get(const PageSignature& sig) { return DEDUP_HASH_CACHE.get(sig); }

}  // namespace varnel::dedup
