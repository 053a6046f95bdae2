// File helpers for the two small programs: their bundled resources (looked up
// beside the executable, then in its ../share/varnel) and an atomic write
// that leaves no output behind on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel::quicklook {

std::optional<std::vector<std::uint8_t>> read_resource(std::string_view name);

// Writes a temporary file beside `target` and renames it over; on failure
// the temporary is removed and `target` is untouched. An existing empty file
// (the temporary a thumbnail factory made for us) is filled in place instead.
bool write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace varnel::quicklook
