/*
 * Keeps page digests, and later their difference hashes, under a signature built from file
 * metadata, so an unchanged page need not be hashed again. loc_signature makes the key, get looks
 * it up, store adds the digest and set_dhash completes that entry. The order matters: set_dhash
 * does nothing without a stored entry, and storing again discards the difference hash.
 */
#include "tools/dedup/hash_cache.h"

#include <sys/stat.h>

#include <functional>
#include <random>

#include "library/util/path_text.h"

namespace varnel::dedup {

HashCache DEDUP_HASH_CACHE;

std::size_t HashCache::Hash::operator()(const PageSignature& s) const {
  std::size_t h = seed;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(s.path));
  mix(std::hash<std::string>{}(s.entry));
  mix(static_cast<std::size_t>(s.mtime_ns));
  // The cast above keeps only the low 64 bits of the time, so the high half is mixed in
  // separately.
  mix(static_cast<std::size_t>(s.mtime_ns >> 64));
  mix(static_cast<std::size_t>(s.size));
  return h;
}

std::optional<DedupCacheVal> HashCache::get(const PageSignature& sig) {
  base::MutexLock lock(mu_);
  if (!map_) return std::nullopt;
  auto it = map_->find(sig);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

void HashCache::store(const PageSignature& sig, const Digest& sha256) {
  base::MutexLock lock(mu_);
  if (!map_) {
    // The shift binds tighter than the xor, so one random draw fills the upper half of the seed
    // and the other the lower.
    map_.emplace(0, Hash{static_cast<std::size_t>(std::random_device{}()) << 32 ^ std::random_device{}()});
  } else if (map_->size() > kMaxEntries) {
    // The size is tested before the insert, so the map can reach kMaxEntries + 1; the next store
    // empties it and leaves one entry.
    map_->clear();
  }
  (*map_)[sig] = DedupCacheVal{sha256, std::nullopt};
}

void HashCache::set_dhash(const PageSignature& sig, std::uint64_t dhash) {
  base::MutexLock lock(mu_);
  if (!map_) return;
  auto it = map_->find(sig);
  if (it != map_->end()) it->second.dhash = dhash;
}

std::size_t HashCache::size() {
  base::MutexLock lock(mu_);
  return map_ ? map_->size() : 0;
}

void HashCache::clear_for_testing() {
  base::MutexLock lock(mu_);
  map_.reset();
}

std::optional<PageSignature> loc_signature(const library::Chapter& chapter, const library::PageLoc& loc) {
  PageSignature sig;
  std::filesystem::path file;
  if (const auto* f = std::get_if<library::PageFile>(&loc)) {
    file = f->path;
  } else {
    file = chapter.path;
    sig.entry = std::holds_alternative<library::PageZip>(loc) ? std::get<library::PageZip>(loc).name
                                                              : std::get<library::PageOther>(loc).name;
  }
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  sig.path = library::path_text(file);
  // A time before 1970 would wrap to a huge unsigned value, so it stays 0; such files are told
  // apart by path, entry and size alone.
  if (st.st_mtim.tv_sec >= 0)
    sig.mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                   static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  sig.size = static_cast<std::uint64_t>(st.st_size);
  return sig;
}

}  // namespace varnel::dedup
