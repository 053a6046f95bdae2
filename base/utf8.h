// UTF-8 text: validity, lossy conversion of raw bytes (file names, archive
// entry names) and code-point decoding. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::base {

// What decode_utf8 answers for bytes that are not one well-formed character.
inline constexpr std::uint32_t kInvalidCodePoint = 0xFFFFFFFF;

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by one U+FFFD per maximal
// subpart (the Unicode "substitution of maximal subparts" practice).
std::string lossy_utf8(std::string_view s);

// The code point starting at byte `i` of `s`, with its length in `len`
// (at least 1). Ill-formed bytes give kInvalidCodePoint and the length of
// their maximal subpart.
std::uint32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len);

// Unicode White_Space.
bool is_white_space(std::uint32_t cp);

// `s` without Unicode white space at either end; ill-formed bytes are kept.
std::string_view trim_white_space(std::string_view s);

// The first `chars` code points of `s` (a lead byte starts one).
std::string_view utf8_prefix_chars(std::string_view s, std::size_t chars);
// The longest prefix of `s` of at most `bytes` bytes that does not cut a
// character.
std::string_view utf8_prefix_bytes(std::string_view s, std::size_t bytes);

}  // namespace varnel::base
