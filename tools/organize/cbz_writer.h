// The CBZ volume writer: a ZIP archive of the volume's pages, stored
// without compression under their names, in the given order, with no
// folders, comment or metadata file.
//
// Each page is read just before it is written. Progress: 30 + 65 (i + 1)
// div n after page i, then 99 once the file is complete (never 100). Costs
// no image decoding; runs on the caller's (blocking) thread.
#pragma once

#include <filesystem>
#include <string>

#include "shell/result.h"
#include "tools/organize/volume_pages.h"

namespace varnel::organize {

// Writes `path` (created or truncated) and gives it back as text. Fails
// with the system's, the ZIP writer's or the page reader's message; a partly
// written file stays for the caller to remove.
// `threads`: at most that many pages checksummed at once (0: the ZIP
// writer's own choice).
Result<std::string> write_cbz(const std::filesystem::path& path, const VolumePages& pages, const PercentFn& progress,
                              unsigned threads = 0);

}  // namespace varnel::organize
