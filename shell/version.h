/*
 * Gives each includer the same inline version text.
 */
#pragma once

namespace varnel {
inline constexpr const char* kVersion = "0.11.0";
}
