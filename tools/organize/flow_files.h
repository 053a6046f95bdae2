// The file operations of automation flows on a series folder: rename it,
// move or copy it into another folder, the free space of its disk, and its
// metadata.json. Their failures are short Spanish sentences that the
// interface shows unchanged; failures of the system carry its own text.
//
// Paths are used as given (relative ones against the working directory).
// Nothing is locked: each call runs on the caller's thread and blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/result.h"

namespace varnel::organize {

// Renames `path` within its parent to `new_name` (trimmed). Answers the
// folder's path afterwards; renaming to the same name touches nothing.
Result<std::string> flow_rename_path_blocking(const std::string& path, const std::string& new_name);

// Moves `path` into `dest_dir` (created with its parents). A rename that
// crosses file systems falls back to copying the tree and then removing the
// source; a failed copy removes what it wrote and leaves the source whole.
Result<std::string> flow_move_path_blocking(const std::string& path, const std::string& dest_dir);

// Copies `path` into `dest_dir` (created with its parents) and answers the
// copy's path.
Result<std::string> flow_copy_path_blocking(const std::string& path, const std::string& dest_dir);

// Bytes available to unprivileged users on the file system holding `path`.
Result<std::uint64_t> flow_free_space_blocking(const std::string& path);

// Writes `json_text` as `seriesPath`/metadata.json, in place.
Result<void> flow_write_metadata_blocking(const std::string& series_path, const std::string& json_text);

// Copies the tree `from` to `to` (created with its parents), files with
// their permission bits, symbolic links to files followed. The first
// failure ends the copy and is answered as the system's text.
Result<void> copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace varnel::organize
