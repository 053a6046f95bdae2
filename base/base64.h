// Standard Base64 (the "+/" alphabet with "=" padding), as whole texts
// without line breaks. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::base {

std::string base64_encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four, canonical
// padding and zero unused bits; anything else (line breaks included) is none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace varnel::base
