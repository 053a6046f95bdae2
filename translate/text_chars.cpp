/*
 * Walks UTF-8 text by code point and answers character questions through ICU. Ill-formed bytes
 * become base::kInvalidCodePoint, which valid() turns away before ICU sees it.
 */
#include "translate/text_chars.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace varnel::translate::chars {
namespace {

// Works on a string because a full mapping can grow: "ß" becomes "SS". The root locale keeps the
// result independent of the user's language, so "i" gives "I" even on a Turkish system. An invalid
// code point gives an empty text.
std::string mapped(std::uint32_t c, bool to_upper) {
  if (!valid(c)) return {};
  icu::UnicodeString one(static_cast<UChar32>(c));
  if (to_upper)
    one.toUpper(icu::Locale::getRoot());
  else
    one.toLower(icu::Locale::getRoot());
  std::string out;
  one.toUTF8String(out);
  return out;
}

}  // namespace

std::uint32_t before(std::string_view s, std::size_t end, std::size_t& start) {
  auto i = static_cast<std::int32_t>(end);
  UChar32 c;
  // Moves i back to the first byte of the character and sets c negative for ill-formed bytes.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, i, c);
  start = static_cast<std::size_t>(i);
  return c < 0 ? base::kInvalidCodePoint : static_cast<std::uint32_t>(c);
}

bool alnum(std::uint32_t c) {
  if (!valid(c)) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

// The words are views into `s`, which must outlive them. For " ab c" they cover bytes 1 to 2 and
// byte 4; the last one is added after the loop.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    std::size_t at = i;
    bool space = base::is_white_space(next(s, i));
    if (space && in_word) out.push_back(s.substr(start, at - start));
    if (!space && !in_word) start = at;
    in_word = !space;
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::string upper_of(std::uint32_t c) { return mapped(c, true); }
std::string lower_of(std::uint32_t c) { return mapped(c, false); }

}  // namespace varnel::translate::chars
