// Small read-only library queries the interface asks between scans.
//
// Each reads the disk directly on the calling (blocking) thread; only
// chapter_numbers goes through the chapter cache. Failures are one
// sentence holding the path exactly as the caller passed it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

// How many chapters an uncached listing of the series finds.
// "Not a folder: {path}" unless `path` is a folder (links followed).
Result<std::uint64_t> chapter_count(const std::string& path);

// Each chapter's number in list order, absent for a chapter without one.
// "Not a folder: {path}" unless `path` is a folder (links followed).
Result<std::vector<std::optional<double>>> chapter_numbers(const std::string& path);

}  // namespace varnel::library
