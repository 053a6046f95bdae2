// Queries over a library root the interface asks between scans: its
// sub-folders (for the include picker), the series still holding loose
// chapters, and sizes on disk. Read-only, uncached, on the calling
// (blocking) thread; messages carry the argument as passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

// The names of the folders in `path` (links to folders included; hidden
// and non-UTF-8 names left out), ordered by lower-cased name, stable.
// "Can't open {path}: {system text}".
Result<std::vector<std::string>> list_subfolders(const std::string& path);

// The series folders directly under each root, in root then listing order,
// that hold loose chapters; generated folders and unreadable roots give
// nothing. Never fails.
std::vector<std::string> loose_chapter_series(const std::vector<std::string>& roots);

// Recursive size of a folder, or a file's size (0 when unreadable).
// "Not found: {root}" for anything else.
Result<std::uint64_t> library_bytes(const std::string& root);

}  // namespace varnel::library
