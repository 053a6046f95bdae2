// Volume files: the files organized volumes are written as.
//
// A volume file has the extension "cbz", "cbr", "epub" or "pdf" (any case);
// plain ZIP, RAR and 7z files are not volume files. Pure or one-folder
// reads; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace varnel::library {

// `ext` is a lower-cased extension without the dot (ext_lower).
bool is_volume_file_ext(std::string_view ext);

// A folder that directly holds at least one regular volume file.
// Sub-folders are not searched; a missing or unreadable folder gives false.
bool directory_has_volume_files(const std::filesystem::path& folder);

}  // namespace varnel::library
