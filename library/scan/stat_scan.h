// The quick stat scan: the series folders directly under a library root
// with each folder's change signature, opening no chapter, archive or
// image. The interface compares the records with what it stored and sends
// only new or changed folders to the full scans (scan.h). Costs one listing
// of the root and one dir_stat per folder; stops early, successfully, when
// SCAN_STOP is raised. Blocking thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

struct SeriesStat {
  std::string path;
  std::uint64_t mtime = 0;
  std::uint64_t entries = 0;
};
void to_json(nlohmann::ordered_json& j, const SeriesStat& s);

// Without `only`, every entry of the root in listing order; with it, those
// names in the given order (repeats kept), after dropping "", ".", ".." and
// names holding "/" or "\". Hidden, non-UTF-8 and non-folder candidates
// give no record. "Not a folder: {root}".
Result<std::vector<SeriesStat>> scan_library_stat_blocking(const std::string& root,
                                                           const std::optional<std::vector<std::string>>& only);

}  // namespace varnel::library
