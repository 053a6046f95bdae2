// Bytes as UTF-8 text: valid text is returned as is, each invalid sequence
// becomes one U+FFFD (ICU's conversion with substitution). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel::pemlox {

std::string repair_utf8(std::string_view bytes);

}  // namespace varnel::pemlox
