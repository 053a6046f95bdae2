// Standard Base64 (RFC 4648 alphabet, "=" padding). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::base {

std::string base64_encode(std::string_view bytes);
// None unless `text` is canonical padded Base64: length a multiple of four,
// only alphabet characters, padding only at the end, unused bits zero.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace varnel::base
