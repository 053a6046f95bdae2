// A path's bytes as UTF-8 text, each invalid byte sequence replaced by
// U+FFFD, as records sent to the interface carry paths. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace varnel::library {

using base::lossy_utf8;
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace varnel::library
