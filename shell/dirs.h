// Per-application directories under the identifier com.varnel.desktop,
// following the XDG base-directory rules. Empty when neither the XDG
// variable nor HOME gives an absolute base.
#pragma once

#include <filesystem>
#include <optional>

namespace varnel::dirs {

inline constexpr const char* kIdentifier = "com.varnel.desktop";

std::optional<std::filesystem::path> cache_dir();
std::optional<std::filesystem::path> local_data_dir();
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> config_dir();

}  // namespace varnel::dirs
