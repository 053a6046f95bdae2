// Diagnostic log: one line per call on standard error, prefixed by the
// feature ("Varnel Share: bind failed: ..."). Thread-safe. Never pass it
// command arguments or results: they carry passwords and tokens.
#pragma once

#include <string_view>

namespace varnel {

void log_line(std::string_view prefix, std::string_view text);

// Silences the log (the --invoke host keeps stderr for events only).
void log_set_quiet(bool quiet);

}  // namespace varnel
