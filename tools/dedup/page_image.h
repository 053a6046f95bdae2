// One page of a duplicate report at full size, as a data URL, for the
// preview pane. The page is found by the report's coordinates (chapter
// path, entry, whether it is an archive entry), so it is still found after
// other pages of its chapter were deleted. Archive pages are read from ZIP
// archives only. The bytes are sent as stored; the media type comes from
// the name. Only image names are served, a loose page only from inside its
// chapter folder, and nothing larger than the library's entry limit.
// Blocking; any thread.
#pragma once

#include <string>

#include "shell/result.h"

namespace varnel::dedup {

// Fails with the system's or libzip's text, or the check that refused it.
Result<std::string> dedup_page_image_impl(const std::string& chapter_path, const std::string& entry, bool in_archive);

}  // namespace varnel::dedup
