// What the optimizer works on below a folder: loose page images, CBZ/ZIP
// archives, the other archive formats present (to explain why nothing can
// be rewritten), an archive's entry count and the unit keys the Optimize
// screen picks by. The walks are depth-first in folder order, follow
// symbolic links and pass over the folders the tools generate ("volumes
// …", "chapters", "optimized …"). Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::optimize {

namespace fs = std::filesystem;

// "." for an image directly in `root`, else the first component below it
// (every image under "Ch 1/…" has the key "Ch 1"); an archive's key is its
// path below `root` with "/" separators, extension included. A file
// outside `root` is keyed by its whole path.
std::string optimize_unit_key(const fs::path& root, const fs::path& file, bool archive);

// Appends every image file below `folder`. Fails with the system's text
// when a folder cannot be listed (what was found stays appended).
Result<void> collect_images_recursive(const fs::path& folder, std::vector<fs::path>& out);

// The same for ".cbz" and ".zip" files (any letter case).
Result<void> collect_cbz_recursive(const fs::path& folder, std::vector<fs::path>& out);

// "CBR", "EPUB", "PDF" found below `folder`, sorted; unreadable folders
// add nothing.
std::vector<std::string> other_archive_formats(const fs::path& folder);

// Entries that open and are not folders; at least 1, also for a file that
// is not a ZIP.
std::uint64_t count_zip_entries(const fs::path& archive);

// A file's lower-cased extension without the dot (empty for none).
std::string lower_ext(const fs::path& file);

// A name as text, `fallback` when it is not UTF-8.
std::string name_text(const fs::path& file, const char* fallback);

}  // namespace varnel::optimize
