// URL-safe Base64 without padding (the `p` value of reader URLs), and its
// strict reverse: no padding, no characters outside the alphabet and zero
// trailing bits, so every path has exactly one spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::library {

std::string b64url_encode(std::string_view bytes);
std::optional<std::string> b64url_decode(std::string_view text);

}  // namespace varnel::library
