// Full Unicode lower-casing (locale-independent, final sigma included) of
// UTF-8 text, for the orders the interface sees: series titles and folder
// names. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace varnel::library {

std::string unicode_lower(std::string_view utf8);

}  // namespace varnel::library
