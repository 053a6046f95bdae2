// Diagnostic log: one line per call on standard error, prefixed by the
// feature ("Varnel Share: bind failed: ..."). Thread-safe. Never pass it
// command arguments or results: they carry passwords and tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

// `text` past kLogTextLimit bytes is cut (at a character boundary) and
// ends with "… (N more bytes)": a failure text can quote a huge argument.
void log_line(std::string_view prefix, std::string_view text);

inline constexpr std::size_t kLogTextLimit = 2048;
std::string bounded_log_text(std::string_view text);

// Silences the log (the --invoke host keeps stderr for events only).
void log_set_quiet(bool quiet);

}  // namespace varnel
