/*
 * Converts the text to ICU's UTF-16 string, lower-cases it under the root locale, so the user's
 * language has no influence, and converts back.
 */
#include "library/util/unicode_lower.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace varnel::library {

std::string unicode_lower(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::string out;
  text.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace varnel::library
