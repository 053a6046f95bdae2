// Series deletion: moving series folders or files that lie strictly inside
// a library root into the user's freedesktop Trash (through GIO). Nothing
// is removed for good. Blocking-pool work; keeps no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace varnel::library {

// Moves one folder or file into the Trash; the Trash's error text on failure.
Result<void> move_to_trash(const std::filesystem::path& item);

// Moves every entry of `paths` that resolves inside one of the resolvable
// `roots` (links and ".." resolved on both sides; a root itself is not
// inside) to the Trash, in order, and answers the entries, as passed, that
// were moved. Entries that no longer resolve are skipped, and so are items
// that are neither folders nor files. The first entry outside every root or
// refused by the Trash stops the run with a message; earlier ones stay moved.
Result<std::vector<std::string>> delete_series_blocking(const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& paths);

}  // namespace varnel::library
