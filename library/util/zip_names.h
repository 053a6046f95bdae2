// The entry names of a ZIP archive, read from its central directory with
// libzip (no entry is decompressed). Names come as libzip gives them with
// its default encoding handling (UTF-8, CP437 guessed for legacy archives),
// so readers that later open entries by name must use the same default.
// None when the file cannot be opened as a ZIP. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel::library {

std::optional<std::vector<std::string>> zip_entry_names(const std::filesystem::path& archive);

}  // namespace varnel::library
