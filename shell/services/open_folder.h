// Showing a library folder in the desktop's file manager, through GIO's
// default handler for folders. Anything the system might run or install
// instead of showing is refused. Any thread.
#pragma once

#include <string>

#include "shell/result.h"

namespace varnel {

// Fails with "Not a folder." for a relative path, a refused bundle
// extension, a missing path or a file; else with the opener's message.
Result<void> open_folder(const std::string& path);

// Whether the last component's extension is one of the refused ones.
bool has_refused_extension(const std::string& path);

}  // namespace varnel
