// A whole file's bytes. Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnel::base {

// The whole file, or none when it cannot be opened or a read fails (a
// folder under the name, an I/O error part-way); `error` then gets errno.
std::optional<std::string> read_file(const std::filesystem::path& path, int* error = nullptr);

}  // namespace varnel::base
