// SHA-256 of a byte string as 64 lower-case hex digits (cache file names,
// device ids). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel::base {

std::string sha256_hex(std::string_view bytes);

}  // namespace varnel::base
