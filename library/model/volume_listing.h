// The ordered volume files of one folder, as the catalog and share list
// them. One folder read; any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace varnel::library {

// The regular files (links followed) directly in `folder` with the
// extension cbz, cbr, epub or pdf, sorted stably by the Unicode lower case
// of their UTF-8 names (not naturally: 'Vol 10' before 'Vol 2').
std::vector<std::filesystem::path> volume_files(const std::filesystem::path& folder);
// The volume files whose names are UTF-8 (any other could never be asked
// for by name).
std::vector<std::filesystem::path> listed_volume_files(const std::filesystem::path& folder);

}  // namespace varnel::library
