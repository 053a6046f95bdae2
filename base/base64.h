// Standard Base64 (RFC 4648 alphabet, "=" padding) of a byte string, as in
// data URLs and HTTP Basic credentials. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel::base {

std::string base64_encode(std::string_view bytes);

}  // namespace varnel::base
