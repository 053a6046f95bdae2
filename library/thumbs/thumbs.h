// The thumbnail cache: small JPEGs of pages and covers kept on disk.
//
// Every thumbnail is named by a caller-built text key; its file is the
// SHA-256 of the key's UTF-8 bytes in lower-case hex plus ".jpg", directly
// in the folder "thumbs" of the application cache. A hit reads the file and
// refreshes its modification time, which is the last-seen time that pruning
// orders by. A miss asks the caller's source for the full image, fits it
// into a box (thumb_image.h) and stores the JPEG. At most three generations
// run at once in the whole process: further callers WAIT on a gate until one
// finishes. Two callers missing the same key may both generate it; each
// writes under its own temporary name and renames it over the file, so a
// stored thumbnail is always complete.
//
// The size limit (2 GiB until set, never below 100 MiB) is enforced by
// pruning oldest-first to three quarters of it, on detached threads at
// init() and at every set_limit_bytes(). No failure reaches the caller:
// unreadable or unwritable files are ignored. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varnel::library::thumbs {

// Version of the chapter-thumbnail rendering: part of every chapter
// thumbnail key and the `t` value of chapter thumbnail URLs.
inline constexpr unsigned THUMB_VERSION = 2;

inline constexpr std::uint64_t kMinLimitBytes = 104857600;  // 100 MiB

struct Image {
  std::string mime;
  std::string bytes;
};

// The full-size image as (file name, bytes), or none. The name only picks a
// media type when the image cannot be made into a thumbnail.
using Source = std::function<std::optional<std::pair<std::string, std::string>>()>;

// Sets the cache folder to `cache_dir`/thumbs unless it is already set, and
// then starts one detached prune. The folder is made by the first write.
void init(const std::filesystem::path& cache_dir);

// The key's file; none before init().
std::optional<std::filesystem::path> cache_path(std::string_view key);

// The cached thumbnail, or a new one fitted into `width` × `height`
// ("image/jpeg"). An image that cannot be decoded or encoded is answered
// as the source's own bytes with the media type of its name, and nothing is
// stored. None only when the source gives nothing.
std::optional<Image> get_or_make(std::string_view key, std::uint32_t width, std::uint32_t height, const Source& source);

// Sets an existing file's modification time to now (never creates it).
void touch(const std::filesystem::path& file);

// Sum of the sizes of the regular files in the cache folder; 0 before init().
std::uint64_t used_bytes();

// Deletes the oldest regular files of `dir` until at most `target` bytes are
// left, but only when more than `limit` are there.
void prune(const std::filesystem::path& dir, std::uint64_t limit, std::uint64_t target);

// Sets the limit to max(bytes, 100 MiB) and, after init(), starts a
// detached prune. Returns at once.
void set_limit_bytes(std::uint64_t bytes);
std::uint64_t limit_bytes();

struct ThumbCacheStats {
  std::uint64_t limit_mb = 0;
  std::uint64_t used_mb = 0;
};
void to_json(nlohmann::ordered_json& j, const ThumbCacheStats& s);

// The limit (read first) and the used size, in whole MiB.
ThumbCacheStats cache_stats();

// `mb` × 1 MiB, saturating at the largest 64-bit value.
std::uint64_t mb_to_bytes(std::uint64_t mb);

namespace thumbs_testing {
// Sets or clears the cache folder (init() sets it only once).
void set_dir(std::optional<std::filesystem::path> dir);
// Generations in progress right now, and the most seen at once.
unsigned generations();
unsigned peak_generations();
void reset_peak();
}  // namespace thumbs_testing

}  // namespace varnel::library::thumbs
