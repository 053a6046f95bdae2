// Code-point walking and the Unicode classes the bubble-text rules share
// (letters, cases, alphanumerics, white-space words). Pure; any thread.
#pragma once

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace varnel::translate::chars {

// The code point at byte `i`, moving `i` past it; ill-formed bytes give
// base::kInvalidCodePoint, which belongs to no class below.
inline std::uint32_t next(std::string_view s, std::size_t& i) {
  std::size_t len = 1;
  auto cp = base::decode_utf8(s, i, len);
  i += len;
  return cp;
}

// The code point that ends at byte `end` (> 0), with its first byte in `start`.
std::uint32_t before(std::string_view s, std::size_t end, std::size_t& start);

inline bool valid(std::uint32_t c) { return c <= 0x10FFFF; }
inline bool letter(std::uint32_t c) {
  return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
inline bool lower(std::uint32_t c) { return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
inline bool upper(std::uint32_t c) { return valid(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
// Alphabetic, or a number of category Nd, Nl or No.
bool alnum(std::uint32_t c);

// Characters (Unicode scalar values; each ill-formed subpart counts as one).
std::size_t count(std::string_view s);

// `s` split at runs of Unicode white space, empty words dropped.
std::vector<std::string_view> words(std::string_view s);

// The full upper-case mapping of one code point, as UTF-8.
std::string upper_of(std::uint32_t c);
// The full lower-case mapping of one code point, as UTF-8.
std::string lower_of(std::uint32_t c);

}  // namespace varnel::translate::chars
