// Small file writes of the model folder, with the system's text on failure.
// Blocking; any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace varnel::offline_mt {

// Creates or truncates `path` and writes `bytes`.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// Writes a temporary file beside `path` and renames it over; on failure the
// temporary is removed and `path` is untouched.
Result<void> write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnel::offline_mt
