// The extraction cache for archives other than ZIP.
//
// RAR, 7z, tar and the older formats can only be read front to back (and
// are often solid), so each archive's sorted image-name list is kept in
// memory per file signature, and the first time a page past the third is
// wanted all image entries are extracted once into CACHE/archives/<key>,
// where <key> is the SHA-256 of "path|size|mtime". Files there are named by
// entry index (file_name), never by entry name. An extraction fills a
// folder of its own, <key>.<pid>-<n>.tmp, locked (flock) while it writes,
// and renames it into place only when it holds every listed page; one
// extraction per archive version runs at a time in a process and other
// callers wait for it. Processes sharing the cache may extract one archive
// at once: the first complete folder wins and the others use it. Old
// folders are pruned by size (least recently used first) at start-up, on
// a detached thread, with temporaries whose filler is gone. Every failure is silent: callers then stream the page
// from the archive. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/chapters.h"

namespace varnel::library {

using NameList = std::shared_ptr<const std::vector<std::string>>;

// The image entries of a non-ZIP archive, sorted by bytes; uncached.
std::vector<std::string> list_archive_images(const std::filesystem::path& archive);

// Walks the archive and hands (entry name, bytes) of each image entry, in
// archive order, to `sink`. True when the whole archive was walked without
// error.
bool extract_archive_images(const std::filesystem::path& archive,
                            const std::function<void(const std::string&, std::string&&)>& sink);

namespace archive_cache {

inline constexpr std::uint64_t PRUNE_LIMIT = 2147483648ull;   // 2 GiB
inline constexpr std::uint64_t PRUNE_TARGET = 1610612736ull;  // 1.5 GiB

struct Signature {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool operator==(const Signature&) const = default;
};

// Sets the root to CACHE/archives once and starts the start-up prune.
void init(const std::filesystem::path& cache_dir);
// The root; none before init.
std::optional<std::filesystem::path> root();

// Removes leftover ".tmp" folders (not those an extraction of any process
// still holds) and, when the folders pass `limit` bytes, the least recently
// used ones until at most `target` remain.
void prune(const std::filesystem::path& root, std::uint64_t limit, std::uint64_t target);

NameList image_names(const std::filesystem::path& archive, const Chapter& chapter);

// A complete extraction folder of `archive`, extracting it when needed;
// none when the cache is not set up or the extraction fails.
std::optional<std::filesystem::path> extracted_dir(const std::filesystem::path& archive, const NameList& names,
                                                   const Chapter& chapter);

// "00007.jpg": the index padded to five digits and up to five lower-cased
// letters and digits of the name's extension ("img" when none remain).
std::string file_name(std::size_t index, std::string_view entry_name);

std::optional<Signature> signature(const std::filesystem::path& archive);

// The folder name for an archive version (64 hex digits).
std::string key_for(const std::filesystem::path& archive, const Signature& sig);

void mark_used(const std::filesystem::path& dir);

// For tests: forget the name lists and used-marks of this run, and set or
// clear the root without starting a prune.
namespace testing {
void reset(std::optional<std::filesystem::path> root);
std::size_t names_cached();
// Runs inside every extraction after its ".tmp" folder was created.
void set_extract_hook(std::function<void(const std::filesystem::path& tmp)> hook);
}  // namespace testing

}  // namespace archive_cache
}  // namespace varnel::library
