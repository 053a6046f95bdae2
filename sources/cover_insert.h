// Baking the chosen MangaDex covers into .cbz volumes: each cover is
// downloaded (three attempts, 400/800 ms apart) and written as the first
// entry of its volume, "!0000_cover_{locale}.{ext}", replacing every
// earlier cover entry; the volume is rewritten through "{name}.cbz.covertmp"
// and renamed over, so a failure leaves it exactly as it was.
//
// A download fails on a transport error, a status of 400 or more, a body
// over 40 MiB (reading stops there) or a body that is not a JPEG, PNG, GIF,
// WebP or BMP image. Every entry of the rewritten archive is deflated and
// dated 1980-01-01 00:00:00; one decompressed entry is in memory at a time.
// Failures of single volumes go to standard error as "[covers] …" lines.
// Blocking; volumes one after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "shell/result.h"
#include "sources/mangadex.h"

namespace varnel::mangadex {

inline constexpr std::uint64_t kMaxCoverBytes = 40ull * 1024 * 1024;

using VolumeFiles = std::vector<std::pair<std::int64_t, std::filesystem::path>>;
using CoverProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The (volume, url) of every volume that received its cover, in list order.
std::vector<std::pair<std::int64_t, std::string>> insert_covers(const CoverProgress& progress, const CoverMap& covers,
                                                                const VolumeFiles& volumes);

Result<void> insert_cover(net::HttpClient& client, const ChosenCover& cover, const std::filesystem::path& volume);

// "!0000_cover_{locale}.{ext}" with only ASCII letters, digits and "-" kept
// of the locale and of the file name's extension ("jpg" when none is left).
std::string cover_entry_for(const ChosenCover& cover);

Result<void> rewrite_cbz_with_cover(const std::filesystem::path& cbz, std::string_view entry_name, std::string image);

}  // namespace varnel::mangadex
