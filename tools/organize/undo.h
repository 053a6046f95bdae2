// Undo of an organize run: deletes the volume files a run wrote.
//
// Only a regular file with a volume extension (cbz, cbr, epub, pdf) whose
// folder, links resolved, lies inside the series folder (compared by path
// components) and is named "volumes …" is deleted; anything else stops the
// undo. Files already gone are skipped, so undoing twice succeeds. Folders
// are never removed. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::organize {

// The number of files deleted. Stops at the first refused or failing file;
// the files before it stay deleted.
Result<std::uint64_t> undo_organize_blocking(const std::filesystem::path& series,
                                             const std::vector<std::string>& files);

}  // namespace varnel::organize
