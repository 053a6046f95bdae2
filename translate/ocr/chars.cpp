/*
 * Converts between UTF-8 and code points and answers character questions on the result, using ICU
 * for properties and non-ASCII case mapping. Text enters through to_u32, which replaces
 * undecodable bytes with U+FFFD, so scalar_count and has_letter accept malformed input. Case
 * mapping goes out to an ICU string and back through UTF-8. The functions share no state.
 */
#include "translate/ocr/chars.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace varnel::ocr {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound on the number of code points.
  out.reserve(s.size());
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    const std::uint32_t c = base::decode_utf8(s, i, len);
    out.push_back(c == base::kInvalidCodePoint ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
    // Surrogates and values above U+10FFFF have no UTF-8 form; they are written as the three bytes
    // of U+FFFD.
    if (error) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

std::size_t scalar_count(std::string_view utf8) { return to_u32(utf8).size(); }

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_space(char32_t c) { return base::is_white_space(c); }

bool is_alnum(char32_t c) {
  if (is_letter(c)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

std::u32string from_icu(const icu::UnicodeString& s) {
  // Going through UTF-8 turns a UTF-16 surrogate pair into one code point.
  std::string utf8;
  s.toUTF8String(utf8);
  return to_u32(utf8);
}

icu::UnicodeString to_icu(std::u32string_view text) {
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<std::int32_t>(text.size()));
}

}  // namespace

std::u32string lower(std::u32string_view text) {
  // Pure ASCII text is mapped by hand and skips the ICU round trip.
  bool ascii = true;
  for (char32_t c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::u32string out(text);
    for (auto& c : out)
      if (c >= U'A' && c <= U'Z') c += 32;
    return out;
  }
  return from_icu(to_icu(text).toLower(icu::Locale::getRoot()));
}

// Returns a string because a full mapping can grow: "ß" becomes "SS".
std::u32string upper(char32_t c) {
  if (c < 0x80) return std::u32string(1, c >= U'a' && c <= U'z' ? c - 32 : c);
  return from_icu(to_icu(std::u32string_view(&c, 1)).toUpper(icu::Locale::getRoot()));
}

bool has_letter(std::string_view utf8) {
  for (char32_t c : to_u32(utf8))
    if (is_letter(c)) return true;
  return false;
}

std::string_view trim(std::string_view s) { return base::trim_white_space(s); }

std::vector<std::u32string> words(std::u32string_view text) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : text) {
    if (is_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is emptied before the next word. Runs
      // of spaces give no empty words.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace varnel::ocr
