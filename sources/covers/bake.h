// Baking MangaDex covers into a series' organized .cbz volumes
// (add_volume_covers): the volumes of the output folder, numbered from
// their names, are looked up on MangaDex by the series title and folder
// name, and each volume with a cover gets it as its first entry. PDF and
// EPUB volumes are never touched. A run that changed any volume advances
// the page-edit epoch, so pages cached by index are read again.
// Blocking; volumes one after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace varnel::sources {

struct CoverBakeResult {
  std::uint64_t added = 0;
  std::uint64_t total = 0;
};
nlohmann::ordered_json to_json(const CoverBakeResult& r);

// The regular .cbz files (following links) among `files` with their volume
// numbers (marker number, else first number, truncated toward zero), in a
// stable order by number; files with no number are left out.
std::vector<std::pair<std::int64_t, std::filesystem::path>> numbered_cbz_volumes(
    const std::vector<std::filesystem::path>& files);

// The names to look the series up by: the trimmed title, then the folder
// name unless it is blank or equals one of them ignoring ASCII case.
std::vector<std::string> cover_lookup_names(const std::filesystem::path& series, const std::string& title);

using CoverBakeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `only`: the volume files one organize run wrote; covers go into those
// alone (no numbered .cbz among them: nothing to do, {0, 0}).
Result<CoverBakeResult> add_volume_covers(const std::filesystem::path& series, const std::string& title,
                                          const std::optional<std::vector<std::filesystem::path>>& only,
                                          const CoverBakeProgress& progress);

void register_cover_commands();

}  // namespace varnel::sources
