// Writing one volume file safely: the format's writer fills "{final}.part"
// beside the final name, which is then renamed over it.
//
// A ".part" file left by an interrupted run is removed first; any failure
// removes the temporary file, so the final name only ever holds a complete
// volume (or whatever it held before). Runs on the caller's (blocking)
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "library/model/output_format.h"
#include "shell/result.h"
#include "tools/organize/volume_pages.h"

namespace varnel::organize {

// "{final}.part".
std::filesystem::path volume_temp_path(const std::filesystem::path& final_path);

// Writes the volume as `format` (CBZ, EPUB or PDF; CBR is refused) and gives
// the final path as text. `title` is used by PDF and EPUB. Fails with the
// writer's message, or the system's text when the rename fails. `threads`
// bounds the writer's threads (0: its own choice).
Result<std::string> write_volume_file(library::OutputFormat format, const std::filesystem::path& final_path,
                                      std::string_view title, const VolumePages& pages, const PercentFn& progress,
                                      unsigned threads = 0);

}  // namespace varnel::organize
