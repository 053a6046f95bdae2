// Volume file names: the user's name template turned into a file stem, and
// the first free copy name when a stem is taken. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::organize {

// The template ("{slug}_v{volume2}" when absent or blank) with "{series}",
// "{slug}", "{volume2}" (the zero-padded number text) and "{volume}" (the
// number without leading zeros, "0" when nothing is left) filled in, in
// that order. Then every " * / : < > ? \ |, control and white-space
// character becomes a separator; a run of separators is one space, none at
// the start; white space is trimmed, trailing dots removed, trimmed again.
// Never empty: "volume" when nothing is left.
std::string volume_file_stem(const std::optional<std::string>& name_template, std::string_view series,
                             std::string_view slug, std::string_view volume_number);

// `stem` when `taken` says it is free, else the first free "{stem} ({n})"
// for n = 2, 3, …
std::string copy_stem(std::string_view stem, const std::function<bool(std::string_view)>& taken);

}  // namespace varnel::organize
