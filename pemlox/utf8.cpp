/*
 * Checks the bytes with ICU first and takes the detour through UTF-16 only when a sequence is
 * ill-formed.
 */
#include "pemlox/utf8.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace varnel::pemlox {

std::string repair_utf8(std::string_view s) {
  bool valid = true;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(s.size()); i < n && valid;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    valid = c >= 0;
  }
  if (valid) return std::string(s);
  std::vector<UChar> wide(s.size() + 1);
  std::int32_t wlen = 0;
  UErrorCode st = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wlen, s.data(),
                       static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &st);
  // One UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair takes 4 for two units), so the
  // result fits with a terminator to spare.
  std::string out(static_cast<std::size_t>(wlen) * 3 + 1, '\0');
  std::int32_t olen = 0;
  st = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &olen, wide.data(), wlen, &st);
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

}  // namespace varnel::pemlox
