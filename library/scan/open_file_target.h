// Resolving a file opened from the system (a CBZ or CBR the user
// double-clicked) to the library series and chapter the reader opens.
// Holds the foreground window (shell/open_files.h) while it runs, so that
// background scans and cover priming step aside. Blocking thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.h"

namespace varnel::library {

struct OpenFileTarget {
  std::string series_path;
  std::uint64_t chapter_index = 0;  // into list_chapters_cached, as the reader uses it
};
void to_json(nlohmann::ordered_json& j, const OpenFileTarget& t);

// The series is `series_path` when the file lies under it, else the file's
// own folder; the chapter is the first whose path is the file or holds it.
// "File not found: {file}", "File has no folder", "Varnel can't read this file".
Result<OpenFileTarget> open_file_target(const std::string& file, const std::optional<std::string>& series_path);

}  // namespace varnel::library
