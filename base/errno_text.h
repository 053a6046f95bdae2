// The system's text for an errno value ("No such file or directory").
#pragma once

#include <string>
#include <system_error>

namespace varnel::base {

inline std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace varnel::base
