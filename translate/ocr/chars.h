// Character classes by Unicode property (ICU) and the UTF-8 ↔ code point
// conversions the text rules work with. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel::ocr {

// Invalid UTF-8 becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::size_t scalar_count(std::string_view utf8);

bool is_letter(char32_t c);  // Alphabetic
bool is_lower(char32_t c);   // Lowercase
bool is_upper(char32_t c);   // Uppercase
bool is_alnum(char32_t c);   // Alphabetic, or general category Nd, Nl, No
bool is_space(char32_t c);   // White_Space

// Full case mappings, locale independent (final sigma included).
std::u32string lower(std::u32string_view text);
std::u32string upper(char32_t c);

bool has_letter(std::string_view utf8);
std::string_view trim(std::string_view utf8);  // White_Space at both ends
std::vector<std::u32string> words(std::u32string_view text);

}  // namespace varnel::ocr
